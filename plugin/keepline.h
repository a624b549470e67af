// The keep-line command: in every chord of a region all notes but the
// highest (or the lowest) are removed; rests and single notes stay as they
// are.
#pragma once

#include <cstdint>

#include "framework/core/iterator.h"
#include "framework/regions/region.h"
#include "plugin/zqkeepline.h"

// Marks, in each chord it is shown, every note but the survivor; the entry
// packs the marked notes away right after (the browser does that), and the
// cell is saved because _saveafteriterate stays on. Always answers true, so
// every cell of the region is visited. It never marks the survivor, so a
// chord never becomes a rest.
class OCKeepLineHandler : public OCIteratorHandler {
public:
    explicit OCKeepLineHandler(bool topLine) : _topline(topLine) {}
    bool Iterate(__OCBase* item) override;

    bool _topline;  // true: the highest note survives; false: the lowest
};

// Runs the command over region; answers the number of cells visited.
int ProcessKeepLine(OCMusicRegion* region, bool topLine);

// The invoke function of the plug-in's exports: command index 0 runs "Keep
// Topmost Line", any other index "Keep Lowest Line". The export answers 1
// to the host whatever happened.
void KeepLineInvoke(int16_t command, OCMusicRegion* region);

extern "C" {
// Runs command index 0 ("Keep Topmost Line") or any other index ("Keep
// Lowest Line") on the host's region record; answers 1 whatever happened.
int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t unused, int32_t index, EREGION* region, uint32_t unused2);
}
