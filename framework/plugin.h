// What every plug-in writes around its commands: the host's 64-byte menu
// record, the narrowing of a command index, and the six exported entry
// points with their fixed behaviour.
//
// Opt-in: nothing in the framework's library includes this header or
// defines an export or a DllMain, so a plug-in that writes its six
// functions itself links as cleanly as one that uses the macros below.
//
// A plug-in built on it states its commands in a table and one invoke
// function, then expands ORVANE_PLUGIN once in one source file:
//
//     const OCPluginCommand kCommands[] = {
//         {"ZQ Mine", "What the command does, for the host's menu manager.", "My Command"},
//     };
//     void MineInvoke(int16_t command, OCMusicRegion* region) { ... }
//     ORVANE_PLUGIN(kCommands, MineInvoke)
//
// What the exports then do, and why a plug-in must do it:
// - OrvaneExtensionVersion passes the host's version word to
//   SetOrvaneFrameworkVersion: record classes pick their layout by it, so
//   a plug-in that skips the handshake reads newer hosts' records wrongly.
// - OrvaneExtensionInit sets bit value 1 in the host's flag word.
// - OrvaneExtensionEnumerate fills one MenuCommandRecord per row of the
//   table (index 0 upward) and answers 0 past the last row.
// - OrvaneExtensionGetMenuStatus answers 1: every command is available.
// - OrvaneExtensionInvoke builds an OCMusicRegion from the host's region
//   record and calls the invoke function with the narrowed index; it
//   answers 1 whatever happened, as the host expects.
// - OrvaneExtensionTerminate does nothing.
// - On Windows, DllMain gives the framework's free-list blocks back to the
//   heap when the host unloads the plug-in (FreeLibrary), so that loading
//   and unloading it again and again piles nothing up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binding/hostrecords.h"
#include "binding/orvanepdk.h"
#include "framework/core/frameworkversion.h"
#include "framework/core/freelist.h"
#include "framework/regions/region.h"

#pragma pack(push, 1)
/// The host's record for one menu command. The host owns the memory; a
/// plug-in writes exactly these fields.
///
/// Rationale: the texts are fixed-width copies. A text of 64 bytes or more
/// fills its field with no terminating zero; the host reads at most 64 bytes.
struct MenuCommandRecord {
    char internalName[64];  ///< the command's internal name
    char description[64];   ///< what the command does
    char menuText[64];      ///< the text of the menu entry
    uint16_t commandWord1;  ///< written as 1
    uint16_t commandWord2;  ///< written as 0
};
#pragma pack(pop)
static_assert(sizeof(MenuCommandRecord) == 196, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, description) == 64, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, menuText) == 128, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, commandWord1) == 192, "MenuCommandRecord layout");
static_assert(__builtin_offsetof(MenuCommandRecord, commandWord2) == 194, "MenuCommandRecord layout");

/// Fills a menu record as the host reads it: each text in its 64-byte field
/// (zero-padded when shorter, cut without terminator when 64 bytes or
/// longer), the command words 1 and 0.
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

/// A command index as the exports read it: its low 16 bits, signed (the
/// host passes 32-bit stack values whose upper half is not defined).
inline int16_t MenuCommandIndex(int32_t index) { return static_cast<int16_t>(static_cast<uint16_t>(index & 0xFFFF)); }

/// One row of a plug-in's command table. Any struct with these three
/// members (and more of the plug-in's own) serves as a row.
struct OCPluginCommand {
    const char* internalName;  ///< e.g. "ZQ Keep Topmost Line"
    const char* description;   ///< longer than 64 bytes is cut to 64, without terminator
    const char* menuText;      ///< what the user sees in the menu
};

/// The invoke function of a plug-in: runs the command with the (narrowed,
/// unchecked) index on the host's region. The region lives on the export's
/// stack for the call only.
using OCPluginInvoke = void (*)(int16_t command, OCMusicRegion* region);

/// The enumerate step over any command table: answers 1 after filling the
/// record for row index, 0 (record untouched) for an index outside it.
template <class Row, size_t N> int32_t OCPluginEnumerate(const Row (&table)[N], int32_t index, MenuCommandRecord* record) {
    const int16_t command = MenuCommandIndex(index);
    if (command < 0 || static_cast<size_t>(command) >= N || record == nullptr) return 0;
    FillMenuCommandRecord(record, table[command].internalName, table[command].description, table[command].menuText);
    return 1;
}

/// What a DllMain of the plug-in's own calls on DLL_PROCESS_DETACH: at an
/// unload (reserved null) the free lists go back to the heap; at process
/// end (reserved non-null) there is nothing to gain.
inline void OCPluginUnloading(const void* reserved) {
    if (reserved == nullptr) OCReleaseFreeLists();
}

/// The five exports that only read the command table, and the invoke export
/// that calls invoke. The table must be a C array with at least one row.
#define ORVANE_PLUGIN_EXPORTS(table, invoke)                                                                       \
    static_assert(sizeof(table) / sizeof((table)[0]) > 0, "the command table of a plug-in needs at least one entry"); \
    extern "C" {                                                                                                   \
    uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version) {                                                  \
        SetOrvaneFrameworkVersion(version);                                                                        \
        return version;                                                                                            \
    }                                                                                                              \
    int32_t OX_CDECL OrvaneExtensionInit(uint32_t, uint32_t* flags) {                                             \
        if (flags != nullptr) *flags |= 1u;                                                                        \
        return 1;                                                                                                  \
    }                                                                                                              \
    int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t, int32_t index, MenuCommandRecord* record) {               \
        return OCPluginEnumerate(table, index, record);                                                            \
    }                                                                                                              \
    int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t) { return 1; }                                         \
    void OX_CDECL OrvaneExtensionTerminate(uint32_t) {}                                                           \
    int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {                  \
        OCMusicRegion selection(region);                                                                           \
        OCPluginInvoke run = (invoke);                                                                             \
        run(MenuCommandIndex(index), &selection);                                                                  \
        return 1;                                                                                                  \
    }                                                                                                              \
    }

#ifdef _WIN32
#include <windows.h>
/// DllMain that releases the free lists when the host unloads the plug-in.
#define ORVANE_PLUGIN_DLLMAIN()                                                                  \
    extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {                  \
        if (reason == DLL_PROCESS_DETACH) OCPluginUnloading(reserved);                           \
        return TRUE;                                                                             \
    }
#else
// Natively the plug-in is linked into its host or test runner: no DLL, no
// unload.
#define ORVANE_PLUGIN_DLLMAIN()
#endif

/// The six exports and the DllMain: what a plug-in expands once.
#define ORVANE_PLUGIN(table, invoke)         \
    ORVANE_PLUGIN_EXPORTS(table, invoke)     \
    ORVANE_PLUGIN_DLLMAIN()
