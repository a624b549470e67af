// The OX_ wrappers against a host that has every function.
#include <gtest/gtest.h>

#include <set>

#include "binding/hostcalls.h"
#include "tests/support/hostscenario.h"
#include "tests/support/wrappertable.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;
using wrappertable::Kind;

namespace {

// Kept as a 32-bit value because the host log records arguments as 32-bit words, and the expected
// lists end with this one.
const uint32_t V = PDK_VERSION_PARAMETER;
// The initialiser runs before main, which is how the environment gets registered before the tests
// start. GoogleTest takes ownership of the object, so the pointer must not be deleted.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostModuleEnvironment("ORVANE.EXE", {}));

class Binding : public HostTest {
protected:
    // The edit depth is global and outlives a test, so an edit left open earlier is cancelled
    // first. Those cancels reach the host and are logged, which is why the log is cleared after
    // them and not before.
    void SetUp() override {
        while (OrvaneEditDepth > 0) OX_CancelOrvaneEdit(V);
        host.clearCalls();
    }
    // Raw answers for every function, so that no built-in behaviour reads
    // the scratch block behind the sample addresses.
    void answerEverything(uint32_t raw) {
        for (int i = 0; i < orvhost::FN_COUNT; i++) host.setAnswer(static_cast<Fn>(i), raw);
    }
    // Ending or cancelling an edit reaches the host only inside an edit.
    void openEditFor(const wrappertable::Row& row) {
        // At depth 0 these two wrappers return without calling the host, and the row would find an
        // empty log. The start raises the depth to 1, and the row's own call brings it back down.
        if (row.fn == Fn::OX_EndOrvaneEdit || row.fn == Fn::OX_CancelOrvaneEdit) OX_StartOrvaneEdit(nullptr, V);
        // Drops the start call just made, so that the log holds the row's call alone.
        host.clearCalls();
    }
};

}  // namespace

TEST_F(Binding, EveryWrapperReachesItsOwnHostFunctionWithArgumentsAtTheirWidths) {
    // The low half is all ones and the high half is not, so one raw answer tells the widths apart:
    // -1 as signed 16 bits, 65535 as unsigned 16, 255 as unsigned 8, and the whole word at 32.
    answerEverything(0x8765FFFFu);
    // Pins the size of the table. Adding or removing a wrapper row means changing this number too.
    ASSERT_EQ(wrappertable::rows().size(), 125u);
    for (const auto& row : wrappertable::rows()) {
        openEditFor(row);
        wrappertable::Answer answer = row.call(V);
        // An assertion rather than an expectation, because the next checks read the first logged
        // call and need it to exist.
        ASSERT_EQ(host.calls().size(), 1u) << row.name;
        EXPECT_EQ(host.calls()[0].fn, row.fn) << row.name;
        EXPECT_EQ(host.calls()[0].args, row.expected(V)) << row.name;
        switch (answer.kind) {
            case Kind::I16: EXPECT_EQ(answer.value, -1) << row.name; break;
            case Kind::U16: EXPECT_EQ(answer.value, 65535) << row.name; break;
            case Kind::U8: EXPECT_EQ(answer.value, 255) << row.name; break;
            case Kind::Word32: EXPECT_EQ(static_cast<uint32_t>(answer.value), 0x8765FFFFu) << row.name; break;
            case Kind::None: break;
        }
    }
}

// The wrapper has the same name as the export it looks up. If the lookup ever found the wrapper,
// calling through the bound pointer would call itself without end.
TEST_F(Binding, ABoundPointerIsTheHostExportNeverTheWrapper) {
    for (const auto& row : wrappertable::rows()) {
        void* bound = row.bound();
        EXPECT_NE(bound, nullptr) << row.name;
        EXPECT_NE(bound, row.wrapper) << row.name;
        EXPECT_EQ(bound, orvhost::exportAddress(row.name)) << row.name;
    }
}

#ifndef _WIN32
TEST_F(Binding, EachFunctionIsLookedUpOncePerLifetime) {
    answerEverything(0);
    // Three rounds over the table must still leave a single lookup for each name, so the pointer
    // found first has to be kept and reused.
    for (int round = 0; round < 3; round++) {
        for (const auto& row : wrappertable::rows()) {
            openEditFor(row);
            row.call(V);
        }
    }
    for (const auto& row : wrappertable::rows()) EXPECT_EQ(standin::procLookups(row.name), 1) << row.name;
    EXPECT_EQ(standin::moduleLookups("ORVANE.EXE"), 1);
    EXPECT_EQ(standin::moduleLookups("ORVDEMO.EXE"), 0) << "the second name is asked only without the first";
}
#endif

// Only the low 16 (or 8) bits of a narrow answer count.
TEST_F(Binding, NarrowAnswersAreWidenedBySignedness) {
    // One raw answer and what remains of it at each width. 0x00018000 reads as -32768 signed,
    // 32768 unsigned and 0 as a byte; 0x000001FF reads as 511 in both 16-bit types but 255 as a
    // byte.
    struct Case {
        uint32_t raw;
        int16_t asInt16;
        uint16_t asUint16;
        uint8_t asUint8;
    } cases[] = {
        {0x0000FFFFu, -1, 65535, 255}, {0xFFFF0000u, 0, 0, 0},         {0x12340007u, 7, 7, 7},
        {0x00018000u, -32768, 32768, 0}, {0x000001FFu, 511, 511, 255}, {0xFFFF7FFFu, 32767, 32767, 255},
    };
    for (const Case& c : cases) {
        // The four functions stand for the four return types: signed 16, unsigned 16, unsigned 8
        // and 32 bits.
        host.setAnswer(Fn::OX_GetMaxLayers, c.raw);
        host.setAnswer(Fn::OX_CreatePercMapRefData, c.raw);
        host.setAnswer(Fn::OX_DisposeOrvClipFileToken, c.raw);
        host.setAnswer(Fn::OX_GetMeasureDuration, c.raw);
        EXPECT_EQ(OX_GetMaxLayers(V), c.asInt16) << std::hex << c.raw;
        EXPECT_EQ(OX_CreatePercMapRefData(nullptr, nullptr, V), c.asUint16) << std::hex << c.raw;
        EXPECT_EQ(OX_DisposeOrvClipFileToken(nullptr, V), c.asUint8) << std::hex << c.raw;
        EXPECT_EQ(static_cast<uint32_t>(OX_GetMeasureDuration(1, 1, V)), c.raw) << "32-bit answers cross as they are";
    }
}

TEST_F(Binding, NarrowArgumentsCrossAsTheirOwnValues) {
    const int values[] = {-1, 0x7FFF, 0x12348000, 0xFFFF};
    OX_Playback(static_cast<int16_t>(values[0]), static_cast<int16_t>(values[1]), static_cast<int16_t>(values[2]),
                static_cast<uint16_t>(values[3]), V);
    OX_InsertMergeMusic(nullptr, nullptr, static_cast<uint8_t>(0x301), V);
    ASSERT_EQ(host.calls().size(), 2u);
    // Signed values are sign-extended and unsigned ones zero-extended: 0x12348000 is cut to -32768
    // and crosses as 0xFFFF8000, while 0xFFFF stays 0xFFFF. In the next call 0x301 is cut to a
    // byte and crosses as 1.
    EXPECT_EQ(host.calls()[0].args, (std::vector<uint32_t>{0xFFFFFFFFu, 0x7FFFu, 0xFFFF8000u, 0xFFFFu, V}));
    EXPECT_EQ(host.calls()[1].args, (std::vector<uint32_t>{0u, 0u, 0x01u, V}));
}

TEST_F(Binding, EndingOrCancellingWithoutAnOpenEditCallsNothing) {
    ASSERT_EQ(OrvaneEditDepth, 0);
    // The 1 comes from the wrapper itself, as the empty log below confirms.
    EXPECT_EQ(OX_EndOrvaneEdit(V), 1);
    OX_CancelOrvaneEdit(V);
    EXPECT_EQ(OrvaneEditDepth, 0);
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(Binding, EditsNestAndEachEndOrCancelReachesTheHost) {
    host.setAnswer(Fn::OX_StartOrvaneEdit, 0xABCD1234u);
    host.setAnswer(Fn::OX_EndOrvaneEdit, 0x00010002u);
    EXPECT_EQ(static_cast<uint32_t>(OX_StartOrvaneEdit(nullptr, V)), 0xABCD1234u);
    OX_StartOrvaneEdit(nullptr, V);
    EXPECT_EQ(OrvaneEditDepth, 2);
    // The host's 0x00010002 is narrowed to its low 16 bits, giving 2. The start answer above keeps
    // all 32.
    EXPECT_EQ(OX_EndOrvaneEdit(V), 2);
    EXPECT_EQ(OrvaneEditDepth, 1);
    OX_CancelOrvaneEdit(V);
    EXPECT_EQ(OrvaneEditDepth, 0);
    EXPECT_EQ(host.countCalls(Fn::OX_StartOrvaneEdit), 2);
    EXPECT_EQ(host.countCalls(Fn::OX_EndOrvaneEdit), 1);
    EXPECT_EQ(host.countCalls(Fn::OX_CancelOrvaneEdit), 1);
}

TEST_F(Binding, MassEditDepthHasNoLowerBound) {
    // The counter is global, so the checks are relative to its value on entry. It goes to one
    // below, then one above, and ends where it began, leaving later tests unaffected.
    const int32_t before = MassEditDepth;
    OX_EndMassEdit(nullptr, 0, V);
    EXPECT_EQ(MassEditDepth, before - 1);
    EXPECT_EQ(host.countCalls(Fn::OX_EndMassEdit), 1) << "the host is called all the same";
    OX_StartMassEdit(nullptr, nullptr, V);
    OX_StartMassEdit(nullptr, nullptr, V);
    EXPECT_EQ(MassEditDepth, before + 1);
    OX_EndMassEdit(nullptr, 0, V);
    EXPECT_EQ(MassEditDepth, before);
}

TEST_F(Binding, FrameCounterMovesAroundLoadAndFreeWhateverTheHostAnswers) {
    const int32_t before = LoadedTGFCounter;
    // A null result still raises the counter, so it is the free call, even with a null frame, that
    // brings it back.
    EXPECT_EQ(OX_LoadTGF(1, 2, 3, 4, 0, V), nullptr);  // the stand-in has no frame for it
    EXPECT_EQ(LoadedTGFCounter, before + 1);
    OX_FreeTGF(nullptr, V);
    EXPECT_EQ(LoadedTGFCounter, before);
}

// Hosts up to 0x0B01FFFF lack a working dialog call: the window system
// does it for them.
TEST_F(Binding, ShowHideDlgItemTakesTheHostOnlyAfterTheVersionThreshold) {
    void* dialog = nullptr;
#ifndef _WIN32
    standin::clearCaptures();
#endif
    // The version passed in the call makes the choice. 0x0B01FFFF is the last value that stays
    // with the window system, and 0x0B020000 below already goes to the host.
    OX_ShowHideDlgItem(dialog, 7, 1, 0x0B01FFFFu);
    OX_ShowHideDlgItem(dialog, 7, 0, 0x0B000000u);
    EXPECT_EQ(host.countCalls(Fn::OX_ShowHideDlgItem), 0);
#ifndef _WIN32
    // The window path takes two steps for each call: find the item in the dialog, then show or
    // hide what was found.
    const std::vector<std::string> expected = {"GetDlgItem(null,7)", "ShowWindow(item7,1)", "GetDlgItem(null,7)",
                                               "ShowWindow(item7,0)"};
    EXPECT_EQ(standin::calls(), expected);
    standin::clearCaptures();
#endif
    // Cutting 0x10000 to 16 bits leaves 0, so the host must be given 0 and not the wider value.
    OX_ShowHideDlgItem(dialog, 7, static_cast<int16_t>(0x10000), 0x0B020000u);
    ASSERT_EQ(host.countCalls(Fn::OX_ShowHideDlgItem), 1);
    EXPECT_EQ(host.calls()[0].args, (std::vector<uint32_t>{0u, 7u, 0u, 0x0B020000u}));
#ifndef _WIN32
    EXPECT_TRUE(standin::calls().empty());
#endif
}
