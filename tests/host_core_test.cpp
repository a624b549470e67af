// The host stand-in's core, called the way the library calls it: through
// the exported host functions, with raw 32-bit arguments.
#include <gtest/gtest.h>

#include <cstring>

#include "host/builder.h"
#include "host/exports.h"
#include "platform/win32.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;

namespace {

// Goes last in each host call here. The host records it like any other argument, so an expected
// argument list has to end with it.
const uint32_t V = PDK_VERSION_PARAMETER;

// Looks an export up the way the library does: by name in the host module.
template <class F> F hostExport(const char* name) {
    // The step through void* lets F be a function pointer type or plain void*. A name the module
    // does not export gives null, so a test that is unsure of the name must check before it calls.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ORVANE.EXE"), name)));
}

// gtest builds a new fixture for each test, so each starts with an empty call record. The host
// must stay declared before the scope: members are destroyed in reverse order, and the scope
// refers to the host.
class HostCore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifndef _WIN32
        orvhost::installExports("ORVANE.EXE");
        // A second module that lacks one function, so that the lookup of a missing export can be
        // tested beside the complete one.
        orvhost::installExports("WITHHELD.EXE", {"OX_KillTimer"});
#endif
    }
    orvhost::Host host;
    orvhost::HostScope scope{host};
};

using I16Fn = uint32_t(OX_CDECL*)(uint32_t, uint32_t, uint32_t);
using VersionOnlyFn = uint32_t(OX_CDECL*)(uint32_t);

}  // namespace

TEST_F(HostCore, EveryTableFunctionIsExportedUnderTheHostName) {
    // Walks the table by number, so a function that is in the table but not exported fails here
    // under its own name.
    for (int i = 0; i < orvhost::FN_COUNT; i++) {
        const char* name = orvhost::fnName(static_cast<Fn>(i));
        void* found = hostExport<void*>(name);
        EXPECT_EQ(found, orvhost::exportAddress(name)) << name;
        EXPECT_NE(found, nullptr) << name;
#ifndef _WIN32
        void* inWithholdingHost = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("WITHHELD.EXE"), name));
        if (std::strcmp(name, "OX_KillTimer") == 0) {
            EXPECT_EQ(inWithholdingHost, nullptr) << "withheld";
        } else {
            EXPECT_EQ(inWithholdingHost, found) << name;
        }
#endif
    }
    EXPECT_EQ(hostExport<void*>("HostFn_OX_GetMaxLayers"), nullptr) << "only the host's names are exported";
    // Adding or removing a host function changes this count, and the number here has to follow.
    EXPECT_EQ(orvhost::FN_COUNT, 125);
}

TEST_F(HostCore, RecordsRawArgumentsButReadsOnlyTheLow16Bits) {
    orvhost::HostBuilder(host).document(2).staves({7, 3, 12});
    auto slotToInst = hostExport<I16Fn>("OX_SlotToInst");
    ASSERT_NE(slotToInst, nullptr);
    // The low halves are slot 2 and list 0, and slot 2 of {7, 3, 12} holds staff 3. The record
    // checked below still has the high halves 0xABCD and 0x0001.
    EXPECT_EQ(slotToInst(0xABCD0002u, 0x00010000u, V), 3u);
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].fn, Fn::OX_SlotToInst);
    EXPECT_EQ(host.calls()[0].args, (std::vector<uint32_t>{0xABCD0002u, 0x00010000u, V}));
}

TEST_F(HostCore, SlotsAndStaffNumbersDifferAndConvertBothWays) {
    orvhost::HostBuilder(host).document(1).staves({7, 3, 12}).instrumentList(2, {12, 7});
    auto slotToInst = hostExport<I16Fn>("OX_SlotToInst");
    auto instToSlot = hostExport<I16Fn>("OX_InstToSlot");
    struct Case {
        // List 2 orders the staves differently, so slot 1 is staff 7 in list 0 but staff 12 in
        // list 2. Slots 0 and 4 and the undefined list 5 all answer 0.
        uint32_t slot, list, staff;
    } cases[] = {{1, 0, 7}, {2, 0, 3}, {3, 0, 12}, {4, 0, 0}, {0, 0, 0}, {1, 2, 12}, {2, 2, 7}, {1, 5, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(slotToInst(c.slot, c.list, V), c.staff) << c.slot << "/" << c.list;
        // Several slots answer 0, so 0 has no single slot to convert back to.
        if (c.staff != 0) {
            EXPECT_EQ(instToSlot(c.staff, c.list, V), c.slot) << c.staff << "/" << c.list;
        }
    }
    EXPECT_EQ(instToSlot(99, 0, V), 0u);
}

TEST_F(HostCore, DocumentsHaveNumbersAndACurrentOne) {
    orvhost::HostBuilder(host).document(4).document(9);
    auto getCurrent = hostExport<VersionOnlyFn>("OX_GetCurrentTavricDocument");
    auto setCurrent = hostExport<uint32_t(OX_CDECL*)(uint32_t, uint32_t)>("OX_SetCurrentTavricDocument");
    auto next = hostExport<uint32_t(OX_CDECL*)(uint32_t, uint32_t)>("OX_GetNextTavricDocument");
    // The first document added is the current one until another is set.
    EXPECT_EQ(getCurrent(V), 4u);
    EXPECT_EQ(setCurrent(9, V), 1u);
    EXPECT_EQ(getCurrent(V), 9u);
    // An unknown number is refused with 0 and leaves document 9 current.
    EXPECT_EQ(setCurrent(5, V), 0u);
    EXPECT_EQ(getCurrent(V), 9u);
    // Asking for the one after 0 starts the walk, and 0 after the last document ends it.
    EXPECT_EQ(next(0, V), 4u);
    EXPECT_EQ(next(4, V), 9u);
    EXPECT_EQ(next(9, V), 0u);
}

TEST_F(HostCore, LayersFontsAlertsAndLayoutCalls) {
    orvhost::HostBuilder(host).layers(3).hiddenLayer(1).font(2, "Maestro");
    EXPECT_EQ(hostExport<VersionOnlyFn>("OX_GetMaxLayers")(V), 3u);
    auto showLayer = hostExport<uint32_t(OX_CDECL*)(uint32_t, uint32_t)>("OX_GetShowLayer");
    EXPECT_NE(showLayer(0, V), 0u);
    EXPECT_EQ(showLayer(1, V), 0u);
    EXPECT_NE(showLayer(2, V), 0u);
    // With three layers the valid numbers are 0 to 2; one past the end answers 0, just like a
    // hidden layer.
    EXPECT_EQ(showLayer(3, V), 0u);

    char name[256];
    // No zero byte is left in the buffer, so the string compare below passes only if the host
    // writes the terminator itself.
    std::memset(name, 'x', sizeof name);
    auto fontName = hostExport<uint32_t(OX_CDECL*)(uint32_t, char*, uint32_t)>("OX_FontNumToName");
    EXPECT_EQ(fontName(2, name, V), 1u);
    EXPECT_STREQ(name, "Maestro");
    EXPECT_EQ(fontName(3, name, V), 0u);
    // A failed lookup empties the buffer, so the "Maestro" of the previous call does not linger.
    EXPECT_STREQ(name, "");

    auto alert = hostExport<uint32_t(OX_CDECL*)(void*, uint32_t, void*, const char*, uint32_t)>("OX_AlertMessage");
    alert(nullptr, 0, nullptr, "Warning to plug-in developer: test", V);
    ASSERT_EQ(host.alerts().size(), 1u);
    EXPECT_EQ(host.alerts()[0], "Warning to plug-in developer: test");

    auto layout = hostExport<uint32_t(OX_CDECL*)(uint32_t, uint32_t, uint32_t)>("OX_UpdateLayout");
    layout(0x00020005u, 1, V);
    ASSERT_EQ(host.layoutCalls().size(), 1u);
    EXPECT_EQ(host.layoutCalls()[0].page, 5);
    EXPECT_EQ(host.layoutCalls()[0].flag, 1);
}

TEST_F(HostCore, SetAnswerReplacesTheBehaviourWithARawWord) {
    // The high half must come back too: a set answer is returned as the full 32 bits.
    host.setAnswer(Fn::OX_GetMaxLayers, 0xFFFF0006u);
    EXPECT_EQ(hostExport<VersionOnlyFn>("OX_GetMaxLayers")(V), 0xFFFF0006u);
    host.clearAnswer(Fn::OX_GetMaxLayers);
    EXPECT_EQ(hostExport<VersionOnlyFn>("OX_GetMaxLayers")(V), 4u);
    EXPECT_EQ(hostExport<VersionOnlyFn>("OX_GetWindowCount")(V), 0u) << "functions without behaviour answer 0";
}

TEST_F(HostCore, RecordingCanBeSwitchedOffAndNoCurrentHostAnswersZero) {
    host.setRecording(false);
    hostExport<VersionOnlyFn>("OX_GetMaxLayers")(V);
    EXPECT_TRUE(host.calls().empty());
    host.setRecording(true);
    {
        // Recording is on again here, so the empty call list at the end shows that this call never
        // reached the host.
        orvhost::setCurrent(nullptr);
        EXPECT_EQ(hostExport<VersionOnlyFn>("OX_GetMaxLayers")(V), 0u);
        orvhost::setCurrent(&host);
    }
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(HostCore, DoubleArgumentsAreRecordedAsTwoWords) {
    auto setUser = hostExport<uint32_t(OX_CDECL*)(void*, uint32_t, uint32_t, double, uint32_t)>("OX_SetDlgItemUser");
    setUser(nullptr, 5, 6, 1.5, V);
    ASSERT_EQ(host.calls().size(), 1u);
    const auto& args = host.calls()[0].args;
    // Null, 5 and 6 take one word each, the double takes words 3 and 4, and the version is word 5.
    ASSERT_EQ(args.size(), 6u);
    double value;
    std::memcpy(&value, &args[3], sizeof value);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(args[5], V);
}
