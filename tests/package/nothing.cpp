// "Octave Up" done wrong: the command is given the region's entries and
// moves none of them.
#include "browse.h"

namespace {
class Handler : public OCIteratorHandler {
public:
    bool Iterate(__OCBase*) override { return true; }
};
const OCPluginCommand kCommands[] = {{"ZQ Nothing", "Moves nothing.", "Nothing"}};
void Invoke(int16_t, OCMusicRegion* region) { BrowseWith<Handler>(region, true); }
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
