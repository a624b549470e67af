#include "plugin/zqkeepline.h"

#include "framework/orvaneframework.h"
#include "plugin/keepline.h"

const ZQCommand ZQ_COMMANDS[ZQ_COMMAND_COUNT] = {
    {"ZQ Keep Topmost Line", "Removes all notes except the top line from the chords in the region.",
     "Keep Topmost Line", true},
    {"ZQ Keep Lowest Line", "Removes all notes except the lowest line from the chords in the region.",
     "Keep Lowest Line", false},
};

// The six exports. The DllMain that releases the free lists is in main.cpp,
// which only the DLL builds, so that test runners linking this file have
// none.
ORVANE_PLUGIN_EXPORTS(ZQ_COMMANDS, KeepLineInvoke)
