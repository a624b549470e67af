// The host binding layer: constants shared with the host, the module lookup
// and the OX_ wrappers of the host functions.
#pragma once

#include <cstdint>

// The version parameter that the library passes as the last argument of
// every host call, and the start value of RunningOrvaneVersion.
constexpr uint32_t PDK_VERSION_PARAMETER = 0x0F000200u;

// Both directions across the host boundary are cdecl.
#define OX_CDECL __attribute__((cdecl))
