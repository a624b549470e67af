// zqexample.dll: the example command of examples/highestpitch.h as a
// plug-in of its own, with the six entry points a host calls. A plug-in
// developer starts from here: a command table, the five small exports, and
// an invoke export that runs the command on the host's region.
//
// The command only reads the score. Its report (one line per measure with
// chords, e.g. "Measure 2: G F# C") goes to OutputDebugStringA, which a
// debugger or a debug-output viewer shows and which returns at once even
// when nobody listens: a message box would stop the host until someone
// clicks it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "examples/highestpitch.h"
#include "framework/core/freelist.h"
#include "framework/orvaneframework.h"
#include "plugin/zqkeepline.h"

namespace {

// One row of the menu: the three texts of its MenuCommandRecord.
struct ExampleCommand {
    const char* internalName;
    const char* description;
    const char* menuText;
};

// The menu: one command, at index 0.
const ExampleCommand kCommands[] = {
    {"ZQ Report Highest Pitches",
     "Reports the highest note of every chord in the region, measure by measure, without changing the score.",
     "Report Highest Pitches"},
};
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace

extern "C" {

uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version) {
    SetOrvaneFrameworkVersion(version);
    return version;
}

int32_t OX_CDECL OrvaneExtensionInit(uint32_t, uint32_t* flags) {
    if (flags != nullptr) *flags |= 1u;
    return 1;
}

int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t, int32_t index, MenuCommandRecord* record) {
    const int16_t command = MenuCommandIndex(index);
    if (command < 0 || command >= kCommandCount || record == nullptr) return 0;
    const ExampleCommand& row = kCommands[command];
    FillMenuCommandRecord(record, row.internalName, row.description, row.menuText);
    return 1;
}

int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t) { return 1; }

void OX_CDECL OrvaneExtensionTerminate(uint32_t) {}

int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {
    if (MenuCommandIndex(index) == 0) {
        // A null region is an all-zero one (measure 0): the report is then empty.
        OCMusicRegion selection(region);
        const std::string text = FormatHighestPitches(ReportHighestPitches(&selection));
        if (!text.empty()) OutputDebugStringA(("Report Highest Pitches:\n" + text).c_str());
    }
    // The host expects 1 whatever happened.
    return 1;
}

// When the host unloads the plug-in, the blocks that the framework's free
// lists keep go back to the heap, so that loading and unloading it again
// and again piles nothing up. At process end there is nothing to gain.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) OCReleaseFreeLists();
    return TRUE;
}

}  // extern "C"
