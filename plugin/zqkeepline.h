// The plug-in's face towards the host: the exported entry points and the
// command table.
//
// Every export takes 32-bit stack arguments and is cdecl; where an argument
// carries a 16-bit value, only its low 16 bits count, as a signed number.
#pragma once

#include <cstdint>
#include <cstring>

#include "binding/orvanepdk.h"

#pragma pack(push, 1)
// The host's record for one menu command. The host owns the memory; the
// library writes exactly these fields.
//
// Rationale: the texts are fixed-width copies. A text of 64 bytes or more
// fills its field with no terminating zero; the host reads at most 64 bytes.
struct MenuCommandRecord {
    char internalName[64];
    char description[64];
    char menuText[64];
    uint16_t commandWord1;  // written as 1
    uint16_t commandWord2;  // written as 0
};
#pragma pack(pop)
static_assert(sizeof(MenuCommandRecord) == 196, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, description) == 64, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, menuText) == 128, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, commandWord1) == 192, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, commandWord2) == 194, "MenuCommandRecord layout");

// Fills a menu record as the host reads it: each text in its 64-byte field
// (zero-padded when shorter, cut without terminator when 64 bytes or
// longer), the command words 1 and 0. Inline, so that any plug-in can use
// it without the library's sources.
inline void FillMenuCommandRecord(MenuCommandRecord* record, const char* internalName, const char* description,
                                  const char* menuText) {
    auto copy = [](char (&field)[64], const char* text) {
        const size_t length = strnlen(text, sizeof field);
        std::memcpy(field, text, length);
        std::memset(field + length, 0, sizeof field - length);
    };
    copy(record->internalName, internalName);
    copy(record->description, description);
    copy(record->menuText, menuText);
    record->commandWord1 = 1;
    record->commandWord2 = 0;
}

// A command index as the exports read it: its low 16 bits, signed.
inline int16_t MenuCommandIndex(int32_t index) { return static_cast<int16_t>(static_cast<uint16_t>(index & 0xFFFF)); }

// One row of the command table.
struct ZQCommand {
    const char* internalName;
    const char* description;
    const char* menuText;
    bool topLine;  // true: the highest note of a chord survives
};

constexpr int ZQ_COMMAND_COUNT = 2;
extern const ZQCommand ZQ_COMMANDS[ZQ_COMMAND_COUNT];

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
