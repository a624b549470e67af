// A library lifetime in which only the demo host, "ORVDEMO.EXE", is loaded.
#include <gtest/gtest.h>

#include "tests/support/hostscenario.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostModuleEnvironment("ORVDEMO.EXE", {}));

class DemoHost : public HostTest {};

}  // namespace

TEST_F(DemoHost, TheDemoHostIsTakenWhenTheMainOneIsMissing) {
    EXPECT_EQ(GetModuleHandleA("ORVANE.EXE"), nullptr);
    ASSERT_NE(GetOrvaneHandle(), nullptr);
    EXPECT_EQ(GetOrvaneHandle(), GetModuleHandleA("ORVDEMO.EXE"));
    host.setMaxLayers(6);
    EXPECT_EQ(OX_GetMaxLayers(PDK_VERSION_PARAMETER), 6);
    EXPECT_EQ(host.countCalls(orvhost::Fn::OX_GetMaxLayers), 1);
}

#ifndef _WIN32
TEST_F(DemoHost, EachModuleNameIsAskedOnce) {
    OX_GetMaxLayers(PDK_VERSION_PARAMETER);
    OX_GetShowLayer(0, PDK_VERSION_PARAMETER);
    GetOrvaneHandle();
    // The test itself asked once for each in the test above.
    EXPECT_EQ(standin::moduleLookups("ORVANE.EXE"), 2);
    EXPECT_EQ(standin::moduleLookups("ORVDEMO.EXE"), 2);
}
#endif
