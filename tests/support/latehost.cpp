/*
 * Answers three host functions with fixed values or nothing, each call raising one shared counter
 * that LateHost_Calls reports and nothing here resets.
 */
#include "tests/support/latehost.h"

namespace {
int32_t gCalls = 0;
}

extern "C" {

int32_t OX_CDECL LateHost_Calls() { return gCalls; }

void OX_CDECL LateHost_OX_ShowHideDlgItem(uint32_t, uint32_t, uint32_t, uint32_t) { gCalls++; }

uint32_t OX_CDECL LateHost_OX_GetMaxLayers(uint32_t) {
    gCalls++;
    return 9;
}

uint32_t OX_CDECL LateHost_OX_GetShowLayer(uint32_t, uint32_t) {
    gCalls++;
    return 1;
}

}  // extern "C"
