// Keeps the last entry of one cell and reads it in the next.
#include "browse.h"

namespace {
class Handler : public OCIteratorHandler {
public:
    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
        // The fault: _last belongs to a cell that is done and freed.
        if (_last != nullptr && _last->GetMeasure() != entry->GetMeasure()) _sum += _last->GetDuration();
        _last = entry;
        return true;
    }
    OCNoteEntry* _last = nullptr;
    long _sum = 0;
};
const OCPluginCommand kCommands[] = {{"ZQ Stale Entry", "Sums durations.", "Stale Entry"}};
void Invoke(int16_t, OCMusicRegion* region) { BrowseWith<Handler>(region, false); }
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
