// The plain loop as a plug-in of its own, for the benchmark under Wine:
// the host calls it through the same export as zqkeepline.dll.
#include <cstdint>

#include "bench/plainloop.h"
#include "binding/orvanepdk.h"

extern "C" int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {
    if (region != nullptr) PlainKeepLine(region, (index & 0xFFFF) == 0);
    return 1;
}
