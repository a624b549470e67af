#include "tools/keepline/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace keepline {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The temporaries a signal handler removes, newest last: a slot is filled
// before it is marked used and marked unused before it is reused, so the
// handler never reads a half-written name.
constexpr int kSlots = 8;
char gTemporary[kSlots][PATH_MAX];
volatile sig_atomic_t gUsed[kSlots] = {};

void removeTemporaryAndDie(int sig) {
    for (int i = kSlots - 1; i >= 0; i--) {
        // Files first (newest first), then the folders that held them.
        if (gUsed[i] && ::unlink(gTemporary[i]) != 0) ::rmdir(gTemporary[i]);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Blocks SIGINT and SIGTERM while it lives, so that creating a temporary
// and registering its name happen as one step for the handler.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, &_old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &_old, nullptr); }

private:
    sigset_t _old;
};

std::string reason(int code) { return std::strerror(code); }

// Whether folder is where /proc lists this process's descriptors: /proc/PID/fd,
// or /proc/PID/task/TID/fd of one of its threads (which share them), however
// it is spelled (/proc/self/fd, /dev/fd, /proc/thread-self/fd).
bool isOwnDescriptorFolder(const std::string& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const std::string real = resolved;
    std::free(resolved);
    const std::string own = "/proc/" + std::to_string(::getpid());
    if (real == own + "/fd") return true;
    const std::string task = own + "/task/";
    if (real.compare(0, task.size(), task) != 0 || real.size() < task.size() + 4) return false;
    const std::string tid = real.substr(task.size(), real.size() - task.size() - 3);
    return real.compare(real.size() - 3, 3, "/fd") == 0 && !tid.empty() &&
           std::all_of(tid.begin(), tid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A descriptor's number as /proc names it (no sign, no leading zero), or -1.
int descriptorNumber(const std::string& name) {
    if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == '0')) return -1;
    int n = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A short name beside the output, whatever the output's own length: the
// output's name may be as long as the file system allows.
std::string shortTemporaryIn(const std::string& folder) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + counter++;
        for (size_t i = 0; i < sizeof random; i++) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = folder + "/.kl";
    for (unsigned char r : random) name += letters[r % (sizeof letters - 1)];
    return name;
}

using Pieces = std::vector<OutputPiece>;

bool writeAll(int fd, const Pieces& pieces, int& code) {
    // At most this many pieces to one call (the smallest IOV_MAX allowed).
    constexpr size_t kBatch = 1024;
    struct iovec batch[kBatch];
    size_t next = 0, offset = 0;  // the first byte not yet written: pieces[next].data + offset
    while (next < pieces.size()) {
        if (offset == pieces[next].size) {
            next++;
            offset = 0;
            continue;
        }
        size_t count = 0;
        for (size_t k = next; k < pieces.size() && count < kBatch; k++) {
            const size_t skip = k == next ? offset : 0;
            if (pieces[k].size == skip) continue;
            batch[count].iov_base = const_cast<char*>(pieces[k].data + skip);
            batch[count].iov_len = pieces[k].size - skip;
            count++;
        }
        if (count == 0) break;
        const ssize_t put = ::writev(fd, batch, static_cast<int>(count));
        if (put < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        size_t left = static_cast<size_t>(put);
        while (left > 0) {
            const size_t here = std::min(left, pieces[next].size - offset);
            offset += here;
            left -= here;
            if (offset == pieces[next].size) {
                next++;
                offset = 0;
            }
        }
    }
    return true;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the data the mode (and, where allowed, the owner) the file it
// replaces had, and makes it durable.
bool finish(int fd, const OutputTarget& target, int& code) {
    if (target.kind == OutputTarget::Replace) {
        struct stat st;
        // Only root may give a file away; an owner that stays the same
        // needs no call. A refusal keeps our own ownership.
        if (::fstat(fd, &st) == 0 && (st.st_uid != target.uid || st.st_gid != target.gid))
            (void)::fchown(fd, target.uid, target.gid);
    }
    const mode_t mode = target.keepMode ? target.mode : newFileMode();
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        code = errno;
        return false;
    }
    return true;
}

// Gives an unnamed file a name.
int linkUnnamed(int fd, const std::string& path) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int code = errno;
    // Without /proc, a privileged process can still link the descriptor.
    if (code == ENOENT && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return code;
}

// The file's data in an unnamed file, then named: answers -1 when the file
// system has no unnamed files (the caller takes the named way), else 0 or
// the error.
int writeUnnamed(const OutputTarget& target, const Pieces& bytes) {
    const std::string folder = folderOf(target.path);
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        return code == EOPNOTSUPP || code == EISDIR || code == EINVAL ? -1 : code;
    }
    int code = 0;
    if (!writeAll(fd, bytes, code) || !finish(fd, target, code)) {
        ::close(fd);
        return code;
    }
    if (target.kind == OutputTarget::Create) {
        code = linkUnnamed(fd, target.path);
        ::close(fd);
        return code;
    }
    // Replacing: rename is the one call that swaps a name atomically, and
    // it needs a name to move.
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string temporary = shortTemporaryIn(folder);
        SignalsHeld held;
        code = linkUnnamed(fd, temporary);
        if (code == EEXIST) continue;
        if (code != 0) break;
        // Signals are held until the name is gone again.
        if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
            code = errno;
            ::unlink(temporary.c_str());
        }
        break;
    }
    ::close(fd);
    return code;
}

int writeNamed(const OutputTarget& target, const Pieces& bytes) {
    const std::string folder = folderOf(target.path);
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string temporary = shortTemporaryIn(folder);
        std::unique_ptr<TemporaryName> guard;
        int fd = -1, opened = 0;
        {
            SignalsHeld held;
            fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            opened = errno;
            if (fd >= 0) guard.reset(new TemporaryName(temporary));
        }
        if (fd < 0) {
            if (opened == EEXIST) continue;
            return opened;
        }
        int code = 0;
        bool ok = writeAll(fd, bytes, code) && finish(fd, target, code);
        if (::close(fd) != 0 && ok) {
            code = errno;
            ok = false;
        }
        SignalsHeld held;
        if (ok && ::rename(temporary.c_str(), target.path.c_str()) != 0) {
            code = errno;
            ok = false;
        }
        if (!ok) ::unlink(temporary.c_str());
        return code;
    }
    return EEXIST;
}

}  // namespace

TemporaryName::TemporaryName(const std::string& path) {
    for (int i = 0; i < kSlots; i++) {
        if (gUsed[i] || path.size() >= sizeof gTemporary[i]) continue;
        std::memcpy(gTemporary[i], path.c_str(), path.size() + 1);
        gUsed[i] = 1;
        _slot = i;
        return;
    }
}

TemporaryName::~TemporaryName() {
    if (_slot >= 0) gUsed[_slot] = 0;
}

void installTemporaryCleanup() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // A signal the caller's parent ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

bool namesOwnDescriptor(const std::string& out, int& fd) {
    // The name is looked at before its link is followed: /proc's own links
    // lead to what the descriptor is open on (a pipe has no name there at
    // all), and a file reached that way would be replaced, not appended to.
    std::string path = out;
    for (int hop = 0; hop < 40; hop++) {
        const int number = descriptorNumber(baseName(path));
        if (number >= 0 && isOwnDescriptorFolder(folderOf(path))) {
            fd = ::fcntl(number, F_GETFD) == -1 ? -1 : number;
            return true;
        }
        struct stat st;
        char target[PATH_MAX];
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        const std::string link(target, static_cast<size_t>(n));
        path = link[0] == '/' ? link : folderOf(path) + "/" + link;
    }
    return false;
}

bool isStandardOutput(const std::string& out) {
    int fd = -1;
    return out == "-" || (namesOwnDescriptor(out, fd) && fd == STDOUT_FILENO);
}

bool resolveOutput(const std::string& out, OutputTarget& target, std::string& error) {
    target = OutputTarget();
    target.named = target.path = out;
    int fd = STDOUT_FILENO;
    if (out == "-" || namesOwnDescriptor(out, fd)) {
        if (fd < 0) {
            error = out + ": cannot write the file (no such descriptor is open)";
            return false;
        }
        target.kind = fd == STDOUT_FILENO ? OutputTarget::Stdout : OutputTarget::Descriptor;
        target.fd = fd;
        // A regular file under the descriptor may be an input.
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            target.dev = st.st_dev;
            target.ino = st.st_ino;
        }
        return true;
    }
    struct stat st;
    if (::lstat(out.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = out + ": cannot write the file (" + reason(errno) + ")";
            return false;
        }
        struct stat folder;
        const std::string dir = folderOf(out);
        if (::stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            error = out + ": cannot write the file (no folder " + dir + ")";
            return false;
        }
        target.kind = OutputTarget::Create;
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(out.c_str(), nullptr);
        if (resolved == nullptr) {
            error = errno == ENOENT ? out + ": is a symbolic link to nothing (its target does not exist)"
                                    : out + ": cannot follow the symbolic link (" + reason(errno) + ")";
            return false;
        }
        target.path = resolved;
        std::free(resolved);
        if (::lstat(target.path.c_str(), &st) != 0) {
            error = out + ": cannot follow the symbolic link (" + reason(errno) + ")";
            return false;
        }
    }
    target.dev = st.st_dev;
    target.ino = st.st_ino;
    if (S_ISREG(st.st_mode)) {
        target.kind = OutputTarget::Replace;
        target.keepMode = true;
        target.mode = st.st_mode & 07777;
        target.uid = st.st_uid;
        target.gid = st.st_gid;
        return true;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        target.kind = OutputTarget::Stream;
        return true;
    }
    const char* what = S_ISDIR(st.st_mode) ? "a directory" : S_ISBLK(st.st_mode) ? "a block device" : "a socket";
    error = out + ": is " + what + ", not a file that can be written";
    return false;
}

bool writeOutput(const OutputTarget& target, const std::string& bytes, std::string& error, TempMethod method) {
    return writeOutput(target, Pieces{OutputPiece{bytes.data(), bytes.size()}}, error, method);
}

bool writeOutput(const OutputTarget& target, const Pieces& bytes, std::string& error, TempMethod method) {
    int code = 0;
    switch (target.kind) {
    case OutputTarget::Stdout:
        if (!writeAll(STDOUT_FILENO, bytes, code)) {
            error = "cannot write standard output (" + reason(code) + ")";
            return false;
        }
        return true;
    case OutputTarget::Descriptor:
        writeAll(target.fd, bytes, code);
        break;
    case OutputTarget::Stream: {
        // Never created here: a device or pipe that went away is not
        // replaced by a plain file.
        const int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
            code = errno;
        } else if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            code = ENODEV;
        } else {
            writeAll(fd, bytes, code);
        }
        if (fd >= 0 && ::close(fd) != 0 && code == 0) code = errno;
        break;
    }
    case OutputTarget::Create:
    case OutputTarget::Replace:
        code = method == TempMethod::Auto ? writeUnnamed(target, bytes) : -1;
        if (code < 0) code = writeNamed(target, bytes);
        break;
    }
    if (code != 0) {
        error = target.named + ": cannot write the file (" + reason(code) + ")";
        return false;
    }
    return true;
}

}  // namespace keepline
