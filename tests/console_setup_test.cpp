// The console set-up of the first debug line in a process. Each scenario
// runs in its own executable, because the set-up is tried once per process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/orvaneframework.h"
#include "platform/standin.h"

#if defined(ZQ_CONSOLE_ALLOC_FAILS)
TEST(ConsoleSetup, FailedAllocationSkipsTitleAndWindowAndIsNeverRetried) {
    standin::setAllocConsoleSucceeds(false);
    __OCBase::DebugOut("one");
    __OCBase::DebugOut("two");
    const std::vector<std::string> expected = {
        "AllocConsole",      "GetStdHandle(-11)",       "WriteConsoleA(stdout,3)", "GetStdHandle(-11)",
        "WriteConsoleA(stdout,1)", "GetStdHandle(-11)", "WriteConsoleA(stdout,3)", "GetStdHandle(-11)",
        "WriteConsoleA(stdout,1)",
    };
    EXPECT_EQ(standin::calls(), expected);
    EXPECT_EQ(standin::consoleText(), "one\ntwo\n");
}
#elif defined(ZQ_CONSOLE_WINDOW_MISSING)
TEST(ConsoleSetup, UnfoundWindowIsLeftInItsPlace) {
    // This has to come before the debug line, which uses up the only set-up attempt.
    standin::setConsoleWindowFindable(false);
    __OCBase::DebugOutDigit("x", 1);
    const std::vector<std::string> expected = {
        "AllocConsole",
        "SetConsoleTitleA(Orvane PDK Framework Console)",
        "Sleep(40)",
        "FindWindowA(null,Orvane PDK Framework Console)",
        "GetStdHandle(-11)",
        "WriteConsoleA(stdout,3)",
        "GetStdHandle(-11)",
        "WriteConsoleA(stdout,1)",
    };
    // The list has no SetWindowPos: without a window there is nothing to move, but the line is
    // still written.
    EXPECT_EQ(standin::calls(), expected);
}
#else
// The set-up calls stand once at the front, and the second line adds only its own writes, of 6
// characters and 1.
TEST(ConsoleSetup, FirstLineOpensTitlesAndLowersTheConsoleThenWrites) {
    __OCBase::DebugOut("first");
    __OCBase::DebugOut("second");
    const std::vector<std::string> expected = {
        "AllocConsole",
        "SetConsoleTitleA(Orvane PDK Framework Console)",
        "Sleep(40)",
        "FindWindowA(null,Orvane PDK Framework Console)",
        "SetWindowPos(console,1,0,0,0,0,3)",
        "GetStdHandle(-11)",
        "WriteConsoleA(stdout,5)",
        "GetStdHandle(-11)",
        "WriteConsoleA(stdout,1)",
        "GetStdHandle(-11)",
        "WriteConsoleA(stdout,6)",
        "GetStdHandle(-11)",
        "WriteConsoleA(stdout,1)",
    };
    EXPECT_EQ(standin::calls(), expected);
    EXPECT_EQ(standin::consoleText(), "first\nsecond\n");
}
#endif
