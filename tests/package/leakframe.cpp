// Loads the frame of the region's first cell with the host call itself and
// never frees it.
#include "framework/orvaneframework.h"
#include "framework/plugin.h"

namespace {
const OCPluginCommand kCommands[] = {{"ZQ Leak Frame", "Loads a frame and keeps it.", "Leak Frame"}};
void Invoke(int16_t, OCMusicRegion* region) {
    if (region->GetStartMeasure() < 1) return;
    OX_LoadTGF(0, region->GetStartSlot(), region->GetStartMeasure(), 0, 1, PDK_VERSION_PARAMETER);
}
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
