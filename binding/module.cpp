/*
 * Finds the host among the modules already loaded and resolves export names against it; without a
 * host module every lookup answers null, so the wrappers fall back.
 */
#include "binding/hostcalls.h"

int32_t OrvaneEditDepth = 0;
int32_t MassEditDepth = 0;
int32_t LoadedTGFCounter = 0;

HMODULE GetOrvaneHandle() {
    static bool looked = false;
    static HMODULE hOrvane = nullptr;
    if (!looked) {
        hOrvane = GetModuleHandleA("ORVANE.EXE");
        if (hOrvane == nullptr) hOrvane = GetModuleHandleA("ORVDEMO.EXE");
        looked = true;
    }
    return hOrvane;
}

FARPROC oxbind::lookup(const char* name) {
    HMODULE module = GetOrvaneHandle();
    return module == nullptr ? nullptr : GetProcAddress(module, name);
}
