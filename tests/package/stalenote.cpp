// Writes through a note after DeleteNote freed it.
#include "browse.h"

namespace {
class Handler : public OCIteratorHandler {
public:
    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
        if (entry->GetNoteCount() < 2) return true;
        OCNote* lowest = entry->FindLowestNote();
        entry->DeleteNote(lowest);
        lowest->SetRaiseLower(0);  // the fault: lowest was deleted with its entry's old notes
        return true;
    }
};
const OCPluginCommand kCommands[] = {{"ZQ Stale Note", "Drops the lowest note.", "Stale Note"}};
void Invoke(int16_t, OCMusicRegion* region) { BrowseWith<Handler>(region, true); }
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
