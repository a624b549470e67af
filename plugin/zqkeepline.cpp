#include "plugin/zqkeepline.h"

#include <cstring>

#include "framework/orvaneframework.h"

const ZQCommand ZQ_COMMANDS[ZQ_COMMAND_COUNT] = {
    {"ZQ Keep Topmost Line", "Removes all notes except the top line from the chords in the region.",
     "Keep Topmost Line", true},
    {"ZQ Keep Lowest Line", "Removes all notes except the lowest line from the chords in the region.",
     "Keep Lowest Line", false},
};

namespace {

}  // namespace

extern "C" {

uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version) {
    SetOrvaneFrameworkVersion(version);
    return version;
}

int32_t OX_CDECL OrvaneExtensionInit(uint32_t, uint32_t* flags) {
    // The host passes a valid address; a null one is not written through.
    if (flags != nullptr) *flags |= 1u;
    return 1;
}

int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t, int32_t index, MenuCommandRecord* record) {
    const int16_t command = MenuCommandIndex(index);
    if (command < 0 || command >= ZQ_COMMAND_COUNT || record == nullptr) return 0;
    const ZQCommand& row = ZQ_COMMANDS[command];
    FillMenuCommandRecord(record, row.internalName, row.description, row.menuText);
    return 1;
}

int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t) { return 1; }

void OX_CDECL OrvaneExtensionTerminate(uint32_t) {}

}  // extern "C"
