// Dereferences the highest note of a rest.
#include "browse.h"

namespace {
class Handler : public OCIteratorHandler {
public:
    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
        if (entry->IsRest()) _sum += entry->FindHighestNote()->GetDisplacement();  // the fault: null for a rest
        return true;
    }
    long _sum = 0;
};
const OCPluginCommand kCommands[] = {{"ZQ Crash", "Reads a rest's note.", "Crash"}};
void Invoke(int16_t, OCMusicRegion* region) { BrowseWith<Handler>(region, false); }
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
