// Writing an output: both ways of holding the data until it is complete
// (an unnamed file, or a short temporary name where the file system has no
// unnamed files), what a failure leaves, and the temporary's removal on
// SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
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

// The names of this process's own descriptors, however they are spelled,
// and what they are not: a number in another folder, another process's
// descriptor, a name /proc would not list.
TEST_F(Output, OwnDescriptorsByAnyName) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string n = std::to_string(ends[1]), pid = std::to_string(getpid());
    ASSERT_EQ(symlink(("/dev/fd/" + n).c_str(), path("link").c_str()), 0);
    ASSERT_EQ(symlink("link", path("link2").c_str()), 0);
    put(n, "a file named like a descriptor");
    const struct {
        std::string name;
        bool ours;
        int fd;
    } cases[] = {
        {"/dev/fd/" + n, true, ends[1]},
        {"/proc/self/fd/" + n, true, ends[1]},
        {"/proc/" + pid + "/fd/" + n, true, ends[1]},
        {"/proc/thread-self/fd/" + n, true, ends[1]},
        {"/dev/fd/../fd/" + n, true, ends[1]},
        {"/dev/stdout", true, 1},
        {path("link2"), true, ends[1]},  // a chain of links that ends there
        {"/dev/fd/999999", true, -1},     // in the folder, but not open
        {path(n), false, 0},
        {"/proc/" + std::to_string(getppid()) + "/fd/" + n, false, 0},
        {"/dev/fd/0" + n, false, 0},
        {"/dev/fd/", false, 0},
        {path("no-such-file"), false, 0},
    };
    for (const auto& c : cases) {
        int fd = 12345;
        EXPECT_EQ(keepline::namesOwnDescriptor(c.name, fd), c.ours) << c.name;
        if (c.ours) {
            EXPECT_EQ(fd, c.fd) << c.name;
        }
    }
    close(ends[0]);
    close(ends[1]);
}

// Written through its own descriptor, a file the caller opened keeps its
// name and inode and gets the bytes where the descriptor stands.
TEST_F(Output, ADescriptorIsWrittenFromWhereItStands) {
    for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
        put("file", "0123456789");
        const int fd = open(path("file").c_str(), flags);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
        struct stat before;
        ASSERT_EQ(stat(path("file").c_str(), &before), 0);
        keepline::OutputTarget target;
        std::string error;
        ASSERT_TRUE(keepline::resolveOutput("/dev/fd/" + std::to_string(fd), target, error)) << error;
        EXPECT_EQ(target.ino, before.st_ino);  // what an input is compared with
        EXPECT_TRUE(keepline::writeOutput(target, "abcdefghijklmnop", error)) << error;
        close(fd);
        struct stat after;
        ASSERT_EQ(stat(path("file").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(get("file"), flags & O_APPEND ? "0123456789abcdefghijklmnop" : "0123abcdefghijklmnop");
        EXPECT_EQ(entries(), std::vector<std::string>{"file"});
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
