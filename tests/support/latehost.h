// A host module that turns up only in the middle of a library lifetime.
//
// It offers three host functions, each of which counts the calls it gets.
// On Windows they live in a DLL of their own whose file is named ORVANE.EXE
// and which a test loads with LoadLibraryA; natively the test presents them
// to the platform stand-in under the host's names.
#pragma once

#include <cstdint>

#include "binding/orvanepdk.h"

extern "C" {
// How many calls the three functions below have received.
int32_t OX_CDECL LateHost_Calls();
// Exported as OX_ShowHideDlgItem, OX_GetMaxLayers (answers 9) and
// OX_GetShowLayer (answers 1).
void OX_CDECL LateHost_OX_ShowHideDlgItem(uint32_t dialog, uint32_t item, uint32_t show, uint32_t version);
uint32_t OX_CDECL LateHost_OX_GetMaxLayers(uint32_t version);
uint32_t OX_CDECL LateHost_OX_GetShowLayer(uint32_t layer, uint32_t version);
}
