// Library lifetimes with a host that lacks functions. Built once per
// scenario into its own executable:
//   ZQ_SCENARIO_NO_HOST    neither host module is loaded
//   ZQ_SCENARIO_MISSING    the host lacks the functions of ZQ_WITHHELD
// In both, a missing function answers its fallback without any call.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "tests/support/fallbacks.h"
#include "tests/support/hostscenario.h"
#include "tests/support/wrappertable.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;

namespace {

const uint32_t V = PDK_VERSION_PARAMETER;

[[maybe_unused]] std::set<std::string> withheld() {
#ifdef ZQ_SCENARIO_MISSING
    std::set<std::string> names;
    std::istringstream list(ZQ_WITHHELD);
    for (std::string name; list >> name;) names.insert(name);
    return names;
#else
    return {};
#endif
}

#ifdef ZQ_SCENARIO_MISSING
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostModuleEnvironment("ORVANE.EXE", withheld()));
#endif

bool missing(const std::string& name) {
#ifdef ZQ_SCENARIO_NO_HOST
    (void)name;
    return true;
#else
    return withheld().count(name) != 0;
#endif
}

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
    for (int i = 0; i < orvhost::FN_COUNT; i++) host.setAnswer(static_cast<Fn>(i), 0x5A5A5A5Au);
    int checked = 0;
    for (const auto& row : wrappertable::rows()) {
        if (!missing(row.name)) continue;
        // Inside an edit, so that ending or cancelling one would reach the host.
        if (row.fn == Fn::OX_EndOrvaneEdit || row.fn == Fn::OX_CancelOrvaneEdit) OX_StartOrvaneEdit(nullptr, V);
        host.clearCalls();
        wrappertable::Answer answer = row.call(V);
        if (row.fn == Fn::OX_ShowHideDlgItem) continue;  // takes the window system instead; see below
        EXPECT_EQ(host.countCalls(row.fn), 0) << row.name;
        checked++;
        if (std::strcmp(row.name, fallbacks::kTextFallbackName) == 0) {
            ASSERT_NE(answer.text, nullptr);
            EXPECT_STREQ(answer.text, " ");
            continue;
        }
        auto special = fallbacks::nonZero().find(row.name);
        const int expected = special == fallbacks::nonZero().end() ? 0 : special->second;
        if (answer.kind != wrappertable::Kind::None) {
            EXPECT_EQ(answer.value, expected) << row.name;
        }
    }
    EXPECT_GT(checked, 0);
    while (OrvaneEditDepth > 0) OX_CancelOrvaneEdit(V);
}

TEST_F(Fallback, StartingAnEditRaisesTheDepthEvenWithoutTheHost) {
    if (!missing("OX_StartOrvaneEdit") || !missing("OX_EndOrvaneEdit")) GTEST_SKIP() << "the host has the edit calls";
    const int32_t before = OrvaneEditDepth;
    EXPECT_EQ(OX_StartOrvaneEdit(nullptr, V), 0);
    EXPECT_EQ(OrvaneEditDepth, before + 1);
    EXPECT_EQ(OX_EndOrvaneEdit(V), 0);
    EXPECT_EQ(OrvaneEditDepth, before);
}

TEST_F(Fallback, ShowHideDlgItemWithoutTheHostFunctionUsesTheWindowSystem) {
    if (!missing("OX_ShowHideDlgItem")) GTEST_SKIP() << "the host has the dialog call";
#ifndef _WIN32
    standin::clearCaptures();
#endif
    OX_ShowHideDlgItem(nullptr, 3, 1, V);
    EXPECT_EQ(host.countCalls(Fn::OX_ShowHideDlgItem), 0);
#ifndef _WIN32
    const std::vector<std::string> expected = {"GetDlgItem(null,3)", "ShowWindow(item3,1)"};
    EXPECT_EQ(standin::calls(), expected);
#endif
}

TEST_F(Fallback, PresentFunctionsStillReachTheHost) {
#ifdef ZQ_SCENARIO_NO_HOST
    GTEST_SKIP() << "no function is present without a host";
#endif
    for (const auto& row : wrappertable::rows()) {
        if (missing(row.name) || row.fn == Fn::OX_EndOrvaneEdit || row.fn == Fn::OX_CancelOrvaneEdit) continue;
        host.setAnswer(row.fn, 0);
        host.clearCalls();
        row.call(V);
        EXPECT_EQ(host.countCalls(row.fn), 1) << row.name;
    }
}

#ifndef _WIN32
TEST_F(Fallback, AFailedLookupIsNotRepeated) {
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
        EXPECT_EQ(standin::procLookups(row.name), 1) << row.name;
#endif
    }
    EXPECT_EQ(standin::moduleLookups("ORVANE.EXE"), 1);
#ifdef ZQ_SCENARIO_NO_HOST
    EXPECT_EQ(standin::moduleLookups("ORVDEMO.EXE"), 1);
#endif
}
#endif
