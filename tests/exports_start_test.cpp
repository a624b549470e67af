// The version word before the host's first handshake, in a process of its
// own: nothing here may run an export or a record class before it.
#include <gtest/gtest.h>

#include "framework/core/frameworkversion.h"
#include "plugin/zqkeepline.h"

TEST(ExportsStart, TheVersionWordIsTheLibrarysOwnUntilTheFirstHandshake) {
    EXPECT_EQ(RunningOrvaneVersion, 0x0F000200u);
    EXPECT_EQ(RunningOrvaneVersion, PDK_VERSION_PARAMETER);
    EXPECT_EQ(OrvaneExtensionVersion(0x0B020000u), 0x0B020000u);
    EXPECT_EQ(RunningOrvaneVersion, 0x0B020000u) << "the handshake replaces it";
}
