// A command table without rows must not compile.
#include "framework/plugin.h"

const OCPluginCommand kCommands[] = {};
void Invoke(int16_t, OCMusicRegion*) {}
ORVANE_PLUGIN(kCommands, Invoke)
