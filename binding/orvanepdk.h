// The host binding layer: constants shared with the host, the host module
// lookup, the counters kept around paired calls, and one OX_ wrapper per
// host function (the rows of binding/hostfunctions.inc).
//
// Contract of every wrapper: it bears the host export's name and takes its
// arguments at the widths of the table, with the version parameter last
// (the library always passes PDK_VERSION_PARAMETER). On its first call it
// looks the host function up by name and keeps the pointer, null included,
// for the rest of the library's life. With the function present it passes
// 16- and 8-bit arguments as their own values and widens 16- and 8-bit
// answers by the result type's signedness; every other value crosses as it
// is. With the function missing it answers the table's fallback without a
// call; where the table gives none it answers 0 (or returns) rather than
// call a null pointer.
#pragma once

#include <cstdint>

#include "binding/hostabi.h"
#include "platform/win32.h"

// The version parameter that the library passes as the last argument of
// every host call, and the start value of RunningOrvaneVersion.
constexpr uint32_t PDK_VERSION_PARAMETER = 0x0F000200u;

// Both directions across the host boundary are cdecl.
#define OX_CDECL __attribute__((cdecl))

// The running host executable: "ORVANE.EXE", else "ORVDEMO.EXE", else null.
// Looked up on the first call and kept, null included: a host module that
// is loaded later is never seen.
HMODULE GetOrvaneHandle();

// Nesting depth of the edits begun with OX_StartOrvaneEdit and not yet
// ended or cancelled; ending or cancelling with no open edit does nothing.
extern int32_t OrvaneEditDepth;
// Raised by OX_StartMassEdit, lowered by OX_EndMassEdit, without bounds.
// Nothing in the library reads it.
extern int32_t MassEditDepth;
// Frames loaded with OX_LoadTGF and not yet released with OX_FreeTGF.
extern int32_t LoadedTGFCounter;

// Makes version agree with the record layout that a buffer of size bytes
// holds, for the record types whose layout changed between host versions;
// three wrong combinations are reported to the plug-in developer through
// the host. Size 0 changes nothing. The record calls use it on a copy of
// their caller's version parameter.
void HandleTavricVersion(uint32_t& tag, int32_t size, uint32_t& version);

extern "C" {
#define OX_FN(name, result, fallback, also, ...) result OX_CDECL name(OX_PARAMS(__VA_ARGS__) uint32_t version);
#include "binding/hostfunctions.inc"
#undef OX_FN
}
