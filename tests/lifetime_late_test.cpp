// A library lifetime in which the host module appears only after the first
// lookup: it is never seen (native only; the platform stand-in presents it).
#include <gtest/gtest.h>

#include "host/exports.h"
#include "platform/standin.h"
#include "tests/support/hostscenario.h"

TEST(LateHost, AModuleLoadedAfterTheFirstLookupStaysUnbound) {
    EXPECT_EQ(OX_GetMaxLayers(PDK_VERSION_PARAMETER), 4);
    EXPECT_EQ(GetOrvaneHandle(), nullptr);

    orvhost::installExports("ORVANE.EXE");
    orvhost::Host host;
    orvhost::HostScope scope(host);
    host.setMaxLayers(9);
    EXPECT_NE(GetModuleHandleA("ORVANE.EXE"), nullptr) << "the module is there now";
    EXPECT_EQ(GetOrvaneHandle(), nullptr);
    EXPECT_EQ(OX_GetMaxLayers(PDK_VERSION_PARAMETER), 4);
    EXPECT_EQ(OX_GetShowLayer(0, PDK_VERSION_PARAMETER), 0) << "a function first called now is not found either";
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(standin::moduleLookups("ORVANE.EXE"), 2);  // the library's one and the test's one
    EXPECT_EQ(standin::procLookups("OX_GetMaxLayers"), 0);
}
