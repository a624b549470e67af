// Writing an output: both ways of holding the data until it is complete
// (an unnamed file, or a short temporary name where the file system has no
// unnamed files), what a failure leaves, and the temporary's removal on
// SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/keepline/output.h"
#include "tools/keepline/tests/tempfolder.h"

namespace {

class Output : public keepline_test::TempFolderTest {
protected:
    // Writes in a child process whose files may grow to limit bytes; true
    // when the write succeeded.
    // With pieces, the bytes go as thousands of small pieces (some empty)
    // in one writeOutput.
    bool writeLimited(const std::string& name, const std::string& bytes, keepline::TempMethod method, rlim_t limit,
                      bool pieces = false) const {
        const pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit r = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
            keepline::OutputTarget target;
            std::string error;
            if (!keepline::resolveOutput(path(name), target, error)) _exit(1);
            if (!pieces) _exit(keepline::writeOutput(target, bytes, error, method) ? 0 : 1);
            std::vector<keepline::OutputPiece> split;
            for (size_t at = 0, k = 0; at < bytes.size(); k++) {
                const size_t size = std::min<size_t>(k % 4, bytes.size() - at);
                split.push_back({bytes.data() + at, size});
                at += size;
            }
            _exit(keepline::writeOutput(target, split, error, method) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(Output, BothWaysWriteWholeFilesAndLeaveNothingWhenCutShort) {
    std::string data(5000, 'x');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i * 7 % 26);
    for (const bool pieces : {false, true})
    for (const keepline::TempMethod method : {keepline::TempMethod::Auto, keepline::TempMethod::Named}) {
        const std::string how = std::string(method == keepline::TempMethod::Auto ? "unnamed" : "named") +
                                (pieces ? ", in pieces" : "");
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/*").c_str()), 0);
        // New, and replacing with the mode kept.
        EXPECT_TRUE(writeLimited("new", data, method, RLIM_INFINITY, pieces)) << how;
        EXPECT_EQ(get("new"), data) << how;
        put("old", "old");
        ASSERT_EQ(chmod(path("old").c_str(), 0751), 0);
        EXPECT_TRUE(writeLimited("old", data, method, RLIM_INFINITY, pieces)) << how;
        EXPECT_EQ(get("old"), data) << how;
        struct stat st;
        ASSERT_EQ(stat(path("old").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u) << how;
        // Cut short: no new file, the old one as it was, no temporary.
        put("kept", "kept");
        EXPECT_FALSE(writeLimited("kept", data, method, 1000, pieces)) << how;
        EXPECT_FALSE(writeLimited("never", data, method, 1000, pieces)) << how;
        EXPECT_EQ(get("kept"), "kept") << how;
        EXPECT_EQ(entries(), (std::vector<std::string>{"kept", "new", "old"})) << how;
    }
}

// SIGTERM while a temporary exists removes it and still ends the process
// by that signal.
TEST_F(Output, ATerminatedWriteRemovesItsTemporary) {
    put(".klTEMP01", "partial");
    const pid_t pid = fork();
    if (pid == 0) {
        keepline::installTemporaryCleanup();
        keepline::TemporaryName guard(path(".klTEMP01"));
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
