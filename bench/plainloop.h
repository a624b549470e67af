// Keep Topmost / Lowest Line written as one plain loop straight on the
// frames: the yardstick for the framework's own cost. It makes exactly the
// host calls that the framework's command makes, in the same order (the
// same shown-layer, layer-count and slot questions at the same steps), so
// that the two differ only in what the library does between them.
#pragma once

#include "binding/frames.h"
#include "binding/hostrecords.h"

// Runs the change over region; answers the cells visited.
int PlainKeepLine(const EREGION* region, bool topLine);
