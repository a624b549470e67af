// A plug-in that needs what its target was given after orvane_add_plugin:
// the header of its include folder, its menu text as a definition, and the
// helper library's function.
#include "usage.h"

#include "framework/orvaneframework.h"
#include "framework/plugin.h"

#ifndef ZQUSAGE_MENU
#error "ZQUSAGE_MENU is set on the plug-in target by target_compile_definitions"
#endif

namespace {
const OCPluginCommand kCommands[] = {{"ZQ Usage", "Counts its runs.", ZQUSAGE_MENU}};
void Invoke(int16_t, OCMusicRegion*) { ZqUsageCount(); }
}  // namespace
ORVANE_PLUGIN(kCommands, Invoke)
