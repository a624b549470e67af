// Built into zqkeepline.dll only, so that it never takes the place of a
// test runner's main.
#include "framework/plugin.h"

// Nothing calls it.
int main() { return 0; }

// When the host unloads the plug-in (FreeLibrary), the blocks that the
// framework's free lists keep go back to the process heap, so that a host
// that loads and unloads the plug-in repeatedly does not pile them up.
ORVANE_PLUGIN_DLLMAIN()
