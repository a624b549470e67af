// The plug-in's face towards the host: the exported entry points and the
// command table.
//
// Every export takes 32-bit stack arguments and is cdecl; where an argument
// carries a 16-bit value, only its low 16 bits count, as a signed number.
#pragma once

#include <cstdint>

#include "binding/orvanepdk.h"
// The menu record, the index narrowing and the six exports' boilerplate.
#include "framework/plugin.h"

// One row of the command table.
struct ZQCommand {
    const char* internalName;
    const char* description;
    const char* menuText;
    bool topLine;  // true: the highest note of a chord survives
};

constexpr int ZQ_COMMAND_COUNT = 2;
extern const ZQCommand ZQ_COMMANDS[ZQ_COMMAND_COUNT];

// The exports, defined by ORVANE_PLUGIN_EXPORTS in zqkeepline.cpp.
extern "C" {
// Stores the host's version word in RunningOrvaneVersion; answers it back.
uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version);
// Sets bit value 1 in the host's flag word; answers 1.
int32_t OX_CDECL OrvaneExtensionInit(uint32_t unused, uint32_t* flags);
// Fills the record for command index 0 or 1 and answers 1; any other index
// answers 0 and leaves the record untouched.
int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t unused, int32_t index, MenuCommandRecord* record);
// Both commands are always available: answers 1.
int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t unused);
// Nothing to tear down.
void OX_CDECL OrvaneExtensionTerminate(uint32_t unused);
}
