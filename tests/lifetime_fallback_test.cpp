// Library lifetimes with a host that lacks functions. Built once per
// scenario into its own executable:
//   ZQ_SCENARIO_NO_HOST    neither host module is loaded
//   ZQ_SCENARIO_MISSING    the host lacks the functions of ZQ_WITHHELD
// In both, a missing function answers its fallback without any call.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "binding/frames.h"
#include "tests/support/fallbacks.h"
#include "tests/support/hostscenario.h"
#include "tests/support/wrappertable.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;

namespace {

// Every wrapper takes this value as its last argument, so one constant keeps the version the same
// across all the calls in these tests.
const uint32_t V = PDK_VERSION_PARAMETER;

// The names come from the build as one text separated by blanks, and each call rebuilds the set
// from it. Without a host nothing asks for the set, which is why the function may go unused.
[[maybe_unused]] std::set<std::string> withheld() {
#ifdef ZQ_SCENARIO_MISSING
    std::set<std::string> names;
    std::istringstream list(ZQ_WITHHELD);
    // Extraction skips runs of blanks and fails at the end of the text, so no empty name gets in
    // and an empty list gives an empty set.
    for (std::string name; list >> name;) names.insert(name);
    return names;
#else
    return {};
#endif
}

#ifdef ZQ_SCENARIO_MISSING
// Registration happens during static initialisation, so the host module is set up before the first
// test runs. googletest takes ownership of the environment, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostModuleEnvironment("ORVANE.EXE", withheld()));
#endif

// The tests below choose what to check through this predicate, so the same bodies serve both
// scenarios.
bool missing(const std::string& name) {
#ifdef ZQ_SCENARIO_NO_HOST
    (void)name;
    return true;
#else
    return withheld().count(name) != 0;
#endif
}

// The empty subclass only gives these tests a suite name of their own.
class Fallback : public HostTest {};

}  // namespace

TEST_F(Fallback, HostModuleIsFoundOrNot) {
#ifdef ZQ_SCENARIO_NO_HOST
    EXPECT_EQ(GetOrvaneHandle(), nullptr);
#else
    EXPECT_NE(GetOrvaneHandle(), nullptr);
#ifdef _WIN32
    EXPECT_EQ(GetOrvaneHandle(), GetModuleHandleA("ORVANE.EXE"));
#else
    EXPECT_EQ(GetOrvaneHandle(), standin::loadModule("ORVANE.EXE"));  // not counted as a lookup
#endif
#endif
}

TEST_F(Fallback, EveryMissingFunctionAnswersItsFallbackWithoutACall) {
    // Each function gets an answer that is not zero, so a value that did come from the host could
    // not pass for the usual fallback of 0.
    for (int i = 0; i < orvhost::FN_COUNT; i++) host.setAnswer(static_cast<Fn>(i), 0x5A5A5A5Au);
    int checked = 0;
    for (const auto& row : wrappertable::rows()) {
        if (!missing(row.name)) continue;
        // Inside an edit, so that ending or cancelling one would reach the host.
        if (row.fn == Fn::OX_EndOrvaneEdit || row.fn == Fn::OX_CancelOrvaneEdit) OX_StartOrvaneEdit(nullptr, V);
        // Cleared after the edit is started, so the count below covers only the row's own call.
        host.clearCalls();
        wrappertable::Answer answer = row.call(V);
        if (row.fn == Fn::OX_ShowHideDlgItem) continue;  // takes the window system instead; see below
        EXPECT_EQ(host.countCalls(row.fn), 0) << row.name;
        checked++;
        // The text fallback is a single space, compared as a string. The numeric comparison
        // further down does not apply to this row.
        if (std::strcmp(row.name, fallbacks::kTextFallbackName) == 0) {
            ASSERT_NE(answer.text, nullptr);
            EXPECT_STREQ(answer.text, " ");
            continue;
        }
        // Only fallbacks other than 0 are listed by name. A name that is not found is expected to
        // answer 0.
        auto special = fallbacks::nonZero().find(row.name);
        const int expected = special == fallbacks::nonZero().end() ? 0 : special->second;
        // A wrapper without a result has no value to compare, so for it the absence of a host call
        // is the whole check.
        if (answer.kind != wrappertable::Kind::None) {
            EXPECT_EQ(answer.value, expected) << row.name;
        }
    }
    // Without this the test would pass with nothing checked if no row were missing, for example
    // when the withheld names match no row.
    EXPECT_GT(checked, 0);
    while (OrvaneEditDepth > 0) OX_CancelOrvaneEdit(V);
}

TEST_F(Fallback, StartingAnEditRaisesTheDepthEvenWithoutTheHost) {
    // Both calls must be missing, because the test checks the fallback of each.
    if (!missing("OX_StartOrvaneEdit") || !missing("OX_EndOrvaneEdit")) GTEST_SKIP() << "the host has the edit calls";
    // The depth is compared with its value on entry, so the test does not depend on it starting at
    // 0.
    const int32_t before = OrvaneEditDepth;
    EXPECT_EQ(OX_StartOrvaneEdit(nullptr, V), 0);
    EXPECT_EQ(OrvaneEditDepth, before + 1);
    EXPECT_EQ(OX_EndOrvaneEdit(V), 0);
    EXPECT_EQ(OrvaneEditDepth, before);
}

TEST_F(Fallback, ShowHideDlgItemWithoutTheHostFunctionUsesTheWindowSystem) {
    if (!missing("OX_ShowHideDlgItem")) GTEST_SKIP() << "the host has the dialog call";
#ifndef _WIN32
    // Drops what was captured earlier, so the list compared below holds just this call's steps.
    standin::clearCaptures();
#endif
    OX_ShowHideDlgItem(nullptr, 3, 1, V);
    EXPECT_EQ(host.countCalls(Fn::OX_ShowHideDlgItem), 0);
#ifndef _WIN32
    // The whole list is compared, so the order counts too: item 3 is looked up first, then shown
    // with the value 1.
    const std::vector<std::string> expected = {"GetDlgItem(null,3)", "ShowWindow(item3,1)"};
    EXPECT_EQ(standin::calls(), expected);
#endif
}

// The frame calls keep their own steps when the host lacks them: a load
// still counts, and a call that hands a frame to the host still cleans its
// entries first.
TEST_F(Fallback, FrameCallsDoTheirOwnStepsWithoutTheHostFunction) {
    if (!missing("OX_LoadTGF") || !missing("OX_SaveTGF")) GTEST_SKIP() << "the host has the frame calls";
    const int32_t before = LoadedTGFCounter;
    EXPECT_EQ(OX_LoadTGF(0, 1, 1, 0, 1, V), nullptr);
    EXPECT_EQ(LoadedTGFCounter, before + 1);
    // The load gave no frame, yet it was counted. The counter is put back by hand so that the
    // extra count does not carry over.
    LoadedTGFCounter = before;

    // Lambdas that capture nothing convert to plain function pointers, which brings wrappers with
    // different parameters to one signature.
    struct FrameCall {
        const char* name;
        int32_t (*call)(EXTGF2005a*);
    } calls[] = {
        {"OX_SaveTGF", [](EXTGF2005a* f) -> int32_t { return OX_SaveTGF(f, V); }},
        {"OX_InsertEXENTRY", [](EXTGF2005a* f) -> int32_t { return OX_InsertEXENTRY(f, 0, 1, V); }},
        {"OX_DeleteEXENTRY", [](EXTGF2005a* f) -> int32_t { return OX_DeleteEXENTRY(f, 0, 1, V); }},
        {"OX_ReduceEntries", [](EXTGF2005a* f) -> int32_t { return OX_ReduceEntries(f, V); }},
    };
    int checked = 0;
    for (const FrameCall& c : calls) {
        if (!missing(c.name)) continue;
        SCOPED_TRACE(c.name);
        // A chord whose note IDs clash, and a rest with stale slots.
        EXENTRY entries[2];
        std::memset(entries, 0, sizeof entries);
        // IDs 3, 3, 0 must come out as 4, 3, 5: the later 3 keeps its value, while the earlier 3
        // and the 0 get new ones.
        const int16_t ids[] = {3, 3, 0};
        entries[0].noteCount = 3;
        for (int i = 0; i < 3; i++) entries[0].notes[i].noteID = ids[i];
        // Slot 5 lies beyond the note count of 3, so its value is stale and must be gone after the
        // call.
        entries[0].notes[5].displacement = 9;
        // The second entry keeps a note count of 0, which makes it the rest, while all its note
        // slots hold leftover bytes.
        std::memset(&entries[1].notes, 0x77, sizeof entries[1].notes);
        EXTGF2005a frame;
        std::memset(&frame, 0, sizeof frame);
        frame.entries = entries;
        frame.entryCount = 2;

        host.clearCalls();
        EXPECT_EQ(c.call(&frame), 0);
        // No host function at all may be reached, not just the one under test.
        EXPECT_TRUE(host.calls().empty());
        // The unary plus makes a temporary value, so EXPECT_EQ does not bind a reference to the
        // member itself.
        EXPECT_EQ(+entries[0].notes[0].noteID, 4);
        EXPECT_EQ(+entries[0].notes[1].noteID, 3);
        EXPECT_EQ(+entries[0].notes[2].noteID, 5);
        // The new ID 5 is repeated in the upper 16 bits of the flags: 5 shifted left by 16 is
        // 0x00050000.
        EXPECT_EQ(+entries[0].notes[2].noteFlags, 0x00050000u) << "the ID copy";
        EXPECT_EQ(+entries[0].notes[5].displacement, 0) << "unused slots are cleared";
        EXPECT_EQ(+entries[1].noteCount, 1) << "a rest gets its note record";
        EXPECT_EQ(EntryFlags(&entries[1]), ENTRYFLAG_RESTNOTERECORD);
        EXPECT_EQ(+entries[1].notes[0].noteFlags, NOTEFLAG_BIT31);
        EXPECT_EQ(+entries[1].notes[11].noteFlags, 0u);
        checked++;
    }
    // OX_SaveTGF is missing whenever this point is reached, so at least one call must have been
    // checked.
    EXPECT_GT(checked, 0);
}

TEST_F(Fallback, PresentFunctionsStillReachTheHost) {
#ifdef ZQ_SCENARIO_NO_HOST
    GTEST_SKIP() << "no function is present without a host";
#endif
    for (const auto& row : wrappertable::rows()) {
        // Ending and cancelling reach the host only inside an edit, and none is opened for them
        // here.
        if (missing(row.name) || row.fn == Fn::OX_EndOrvaneEdit || row.fn == Fn::OX_CancelOrvaneEdit) continue;
        host.setAnswer(row.fn, 0);
        host.clearCalls();
        row.call(V);
        EXPECT_EQ(host.countCalls(row.fn), 1) << row.name;
    }
}

#ifndef _WIN32
TEST_F(Fallback, AFailedLookupIsNotRepeated) {
    // Three rounds over all the rows would show a repeated lookup as a count above 1.
    for (int round = 0; round < 3; round++) {
        for (const auto& row : wrappertable::rows()) {
            host.setAnswer(row.fn, 0);
            row.call(V);
        }
    }
    while (OrvaneEditDepth > 0) OX_CancelOrvaneEdit(V);
    for (const auto& row : wrappertable::rows()) {
#ifdef ZQ_SCENARIO_NO_HOST
        // Without a module there is nothing to ask.
        EXPECT_EQ(standin::procLookups(row.name), 0) << row.name;
#else
        // One lookup is expected for present and withheld functions alike: a found address and a
        // failure are both kept.
        EXPECT_EQ(standin::procLookups(row.name), 1) << row.name;
#endif
    }
    // However many wrappers ran, they share a single lookup of the module.
    EXPECT_EQ(standin::moduleLookups("ORVANE.EXE"), 1);
#ifdef ZQ_SCENARIO_NO_HOST
    // The second name is asked for once as well, after the first has not been found.
    EXPECT_EQ(standin::moduleLookups("ORVDEMO.EXE"), 1);
#endif
}
#endif
