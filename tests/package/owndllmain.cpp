// A plug-in that writes its six exports and its DllMain itself.
#include <windows.h>

#include "framework/orvaneframework.h"
#include "framework/plugin.h"

extern "C" {
uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version) {
    SetOrvaneFrameworkVersion(version);
    return version;
}
int32_t OX_CDECL OrvaneExtensionInit(uint32_t, uint32_t* flags) {
    // Sets bit 0 and keeps the other bits already there.
    if (flags != nullptr) *flags |= 1u;
    return 1;
}
int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t, int32_t index, MenuCommandRecord* record) {
    // The single command has index 0; every other index answers 0 with the record untouched.
    if (MenuCommandIndex(index) != 0 || record == nullptr) return 0;
    FillMenuCommandRecord(record, "ZQ Own", "Does nothing.", "Own");
    return 1;
}
int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t) { return 1; }
void OX_CDECL OrvaneExtensionTerminate(uint32_t) {}
#ifndef LEAVE_OUT_INVOKE
int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t, int32_t, EREGION*, uint32_t) { return 1; }
#endif
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // Windows passes a null reserved for FreeLibrary and a non-null one when the process is
    // ending, so handing it on keeps the two kinds of detach distinguishable.
    if (reason == DLL_PROCESS_DETACH) OCPluginUnloading(reserved);
    return TRUE;
}
}
