// The host's version word, as the host gave it at the version handshake.
#pragma once

#include <cstdint>

// Starts as PDK_VERSION_PARAMETER (0x0F000200); replaced only by
// SetOrvaneFrameworkVersion, which the OrvaneExtensionVersion export calls.
// Record classes compare it with fixed thresholds to pick a layout.
extern uint32_t RunningOrvaneVersion;

void SetOrvaneFrameworkVersion(unsigned long version);
