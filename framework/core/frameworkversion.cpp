/*
 * Keeps the version word in one global, narrowed to 32 bits.
 */
#include "framework/core/frameworkversion.h"

#include "binding/orvanepdk.h"

uint32_t RunningOrvaneVersion = PDK_VERSION_PARAMETER;

void SetOrvaneFrameworkVersion(unsigned long version) { RunningOrvaneVersion = static_cast<uint32_t>(version); }
