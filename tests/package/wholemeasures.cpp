// "Octave Up" done wrong: the region's first and last measures are taken
// whole, so the chords before its start and after its end move too.
#include "browse.h"

namespace {
class Handler : public OCIteratorHandler {
public:
    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
        for (int i = 0; i < entry->GetNoteCount(); i++) {
            OCNote* note = entry->GetNoteAt(i);
            note->SetDisplacement(static_cast<int16_t>(note->GetDisplacement() + 7));
        }
        return true;
    }
};
const OCPluginCommand kCommands[] = {{"ZQ Whole Measures", "Moves the region's whole measures.", "Whole Measures"}};
void Invoke(int16_t, OCMusicRegion* region) {
    if (region == nullptr) return;
    EREGION r{};
    r.startMeas = region->GetStartMeasure();
    r.endMeas = region->GetEndMeasure();
    r.startSlot = region->GetStartSlot();
    r.endSlot = region->GetEndSlot();
    r.startMeasPos = 0;
    r.endMeasPos = EREGION_TO_MEASURE_END;
    OCMusicRegion whole(&r);
    BrowseWith<Handler>(&whole, true);
}
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
