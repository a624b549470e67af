// "Octave Up" done wrong: only the highest note of a chord moves.
#include "browse.h"

namespace {
class Handler : public OCIteratorHandler {
public:
    bool Iterate(__OCBase* item) override {
        OCNote* top = static_cast<OCNoteEntry*>(item)->FindHighestNote();
        if (top != nullptr) top->SetDisplacement(static_cast<int16_t>(top->GetDisplacement() + 7));
        return true;
    }
};
const OCPluginCommand kCommands[] = {{"ZQ Top Only", "Moves the top note up an octave.", "Top Only"}};
void Invoke(int16_t, OCMusicRegion* region) { BrowseWith<Handler>(region, true); }
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
