#include "tools/keepline/keepline.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/entries/entrycell.h"
#include "framework/entries/note.h"
#include "framework/scoredata/keysignature.h"
#include "framework/scoredata/measure.h"
#include "host/exports.h"
#include "host/host.h"
#include "host/pluginapi.h"
#include "tools/keepline/extract.h"
#include "tools/keepline/invoke.h"
#include "tools/keepline/musicxml.h"
#include "tools/keepline/output.h"
#include "tools/keepline/patch.h"
#include "tools/keepline/scorefile.h"

extern char** environ;

namespace keepline {

namespace {

// The plug-in linked into this program, found once.
const orvhost::PluginApi* linkedPlugin(std::string& error) {
    static orvhost::PluginApi api;
    static bool loaded = false;
    if (!loaded) {
        orvhost::installExports("ORVANE.EXE");
        if (!orvhost::loadPlugin(api, error)) return nullptr;
        loaded = true;
    }
    return &api;
}

const char* commandOf(bool bottom) { return bottom ? kBottomCommand : kTopCommand; }

bool runLinked(const HostDocument& before, const EREGION& region, bool bottom, HostDocument& after, std::string& error) {
    const orvhost::PluginApi* api = linkedPlugin(error);
    return api != nullptr && runOnHostDocument(*api, commandOf(bottom), region, before, after, error);
}

// A folder of our own for the files exchanged with a child (the runner, the
// renderer); removed with everything in it when the run ends.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/keepline-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) return;
        _path = pattern;
        _names.emplace_back(new TemporaryName(_path));
    }
    ~TempDir() {
        if (_path.empty()) return;
        // Whatever the child left in it too; links are removed, not followed.
        nftw(_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    bool ok() const { return !_path.empty(); }
    // A file in the folder, removed on SIGINT and SIGTERM too.
    std::string file(const std::string& name) {
        _names.emplace_back(new TemporaryName(_path + "/" + name));
        return _path + "/" + name;
    }

private:
    std::string _path;
    std::vector<std::unique_ptr<TemporaryName>> _names;
};

// The DLL for the runner: its absolute Unix path, which the runner has
// Wine turn into the Windows name (a name built here would lose every
// character outside the runner's ANSI code page).
std::string absolutePath(const std::string& path) {
    std::string absolute = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        absolute = resolved;
        free(resolved);
    }
    return absolute;
}

// The folder this program runs from, for an installed layout.
std::string ownFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    const std::string self(buffer, static_cast<size_t>(n));
    return self.substr(0, self.find_last_of('/'));
}

// A file installed beside this program (PREFIX/bin/keepline finds
// PREFIX/lib/orvane/keepline/NAME), or empty.
std::string installed(const std::string& name) {
    const std::string folder = ownFolder();
    if (folder.empty()) return "";
    char* path = realpath((folder + "/../lib/orvane/keepline/" + name).c_str(), nullptr);
    if (path == nullptr) return "";
    const std::string found = path;
    free(path);
    return found;
}

// Where the win32 runner is: $KEEPLINE_RUNNER, the installed one, or the
// win32 build tree.
std::string runnerPath(bool& isInstalled) {
    isInstalled = false;
    if (const char* env = std::getenv("KEEPLINE_RUNNER"); env != nullptr && *env != 0) return env;
    const std::string path = installed("ORVANE.EXE");
    isInstalled = !path.empty();
    return isInstalled ? path : KEEPLINE_DEFAULT_RUNNER;
}

std::string renderScript() {
    const std::string path = installed("render/render.sh");
    return path.empty() ? KEEPLINE_RENDER_SCRIPT : path;
}

// The Wine prefix of an installed runner: the user's cache, made on first use.
std::string installedWinePrefix() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache != nullptr && *cache != 0) {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.cache";
    }
    ::mkdir(base.c_str(), 0700);
    ::mkdir((base + "/orvane").c_str(), 0755);
    return base + "/orvane/wineprefix";
}

// The last line of a child's text, for a one-line message.
std::string lastLineOf(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// The last line a child wrote to a file.
std::string lastLine(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, got);
        if (text.size() > 65536) text.erase(0, text.size() - 4096);
    }
    std::fclose(f);
    return lastLineOf(text);
}

// Our environment for a child, with extraEnv added.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        // No window for the runner; our own values for Wine's settings.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WINEDEBUG=", 0) == 0 ||
            entry.rfind("WINEDLLOVERRIDES=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
}

// Starts args[0] (found on the PATH) with the file actions given; the pid,
// or -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t& actions) {
    const std::vector<std::string> env = childEnvironment(extraEnv);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// Waits for a child; its wait status, or -1.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Runs a child with both its output streams into capture (our own standard
// output may be the score itself), and answers its exit code, -1 when it
// could not be started or did not exit.
int spawnAndWait(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                 const std::string& capture) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const pid_t pid = spawn(args, extraEnv, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return -1;
    const int status = waitFor(pid);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGPIPE held back while it lives: a write to a runner that has gone
// fails with EPIPE instead of ending the tool. A SIGPIPE that our writes
// raised meanwhile is taken away before the old mask comes back.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&_pipe);
        sigaddset(&_pipe, SIGPIPE);
        sigprocmask(SIG_BLOCK, &_pipe, &_old);
        sigset_t pending;
        _wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~SigpipeHeld() {
        sigset_t pending;
        if (!_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec now = {0, 0};
            sigtimedwait(&_pipe, nullptr, &now);
        }
        sigprocmask(SIG_SETMASK, &_old, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t _pipe, _old;
    bool _wasPending = false;
};

// The win32 runner under Wine, started once for every input of a run
// (starting Wine is most of what --dll costs) and sent one document at a
// time through a pipe. Nothing of it is on disk: its standard error goes
// to an unnamed memory file, and a runner whose input ends (the tool is
// done, or was killed) ends too.
//
// Wine's server, started by a runner when none runs, inherits the runner's
// pipes and outlives it by seconds: an end of the stream therefore does not
// tell that the runner has gone, the wait for it does.
class Runner {
public:
    Runner() = default;
    ~Runner() { stop(); }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts the runner for dll unless it runs for dll already.
    bool start(const std::string& dll, std::string& error) {
        if (_pid > 0 && dll == _dll) return true;
        stop();
        bool isInstalled = false;
        const std::string runner = runnerPath(isInstalled);
        if (access(runner.c_str(), R_OK) != 0) {
            error = "the win32 runner " + runner + " is missing (build it with make, or set KEEPLINE_RUNNER)";
            return false;
        }
        std::vector<std::string> extraEnv = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
        if (std::getenv("WINEPREFIX") == nullptr) {
            extraEnv.push_back("WINEPREFIX=" + (isInstalled ? installedWinePrefix() : std::string(KEEPLINE_DEFAULT_WINEPREFIX)));
        }
        int toRunner[2] = {-1, -1}, fromRunner[2] = {-1, -1};
        const int log = memfd_create("keepline-runner", MFD_CLOEXEC);
        if (log < 0 || pipe2(toRunner, O_CLOEXEC) != 0 || pipe2(fromRunner, O_CLOEXEC) != 0) {
            error = std::string("cannot make the pipes to the win32 runner (") + std::strerror(errno) + ")";
            for (int fd : {log, toRunner[0], toRunner[1], fromRunner[0], fromRunner[1]}) {
                if (fd >= 0) ::close(fd);
            }
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toRunner[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromRunner[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
        // Whatever else we hold open stays ours, not Wine's server's.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        _pid = spawn({"wine", runner, absolutePath(dll)}, extraEnv, actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toRunner[0]);
        ::close(fromRunner[1]);
        _toRunner = toRunner[1];
        _fromRunner = fromRunner[0];
        _log = log;
        if (_pid < 0) {
            stop();
            error = "cannot start wine";
            return false;
        }
        fcntl(_toRunner, F_SETFL, fcntl(_toRunner, F_GETFL) | O_NONBLOCK);
        fcntl(_fromRunner, F_SETFL, fcntl(_fromRunner, F_GETFL) | O_NONBLOCK);
        _dll = dll;
        return true;
    }

    // Sends a request and answers the reply's payload. On failure the
    // runner is stopped and error says why, with its last line. A runner
    // that neither takes nor gives a byte for silenceLimit() seconds (a
    // plug-in that hangs) is killed.
    bool exchange(const std::string& request, std::string& reply, std::string& error) {
        using Clock = std::chrono::steady_clock;
        SigpipeHeld held;
        Incoming incoming;
        size_t sent = 0;
        const int limit = silenceLimit();
        Clock::time_point lastProgress = Clock::now();
        while (sent < request.size() || !incoming.complete()) {
            pollfd fds[2] = {{_fromRunner, POLLIN, 0}, {_toRunner, POLLOUT, 0}};
            const int ready = ::poll(fds, sent < request.size() ? 2 : 1, 100);
            if (ready < 0 && errno != EINTR) return failed("cannot wait for the win32 runner", error);
            if (ready > 0) lastProgress = Clock::now();
            if (ready == 0) {
                // Nothing for a while: see whether the runner is still there.
                int status = 0;
                if (waitpid(_pid, &status, WNOHANG) != _pid) {
                    if (Clock::now() - lastProgress < std::chrono::seconds(limit)) continue;
                    kill(_pid, SIGKILL);
                    return failed("the win32 runner did not answer within " + std::to_string(limit) + " s", error);
                }
                // It has gone; what it wrote before is all there is.
                while (incoming.read(_fromRunner) == Incoming::More) {
                }
                _pid = -1;
                if (sent < request.size() || !incoming.complete()) return gone(status, error);
                stop();
                break;
            }
            if (ready < 0) continue;
            if (sent < request.size() && fds[1].revents != 0) {
                const ssize_t n = ::write(_toRunner, request.data() + sent, request.size() - sent);
                if (n > 0) sent += static_cast<size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) return gone(-1, error);
            }
            if (fds[0].revents != 0) {
                const Incoming::State state = incoming.read(_fromRunner);
                if (state == Incoming::Ended) return gone(-1, error);
                if (state == Incoming::Broken) {
                    kill(_pid, SIGKILL);
                    return failed("the win32 runner's reply cannot be read", error);
                }
            }
        }
        reply = incoming.payload();
        return true;
    }

private:
    // Seconds without a byte either way before a runner counts as hung:
    // $KEEPLINE_DLL_TIMEOUT, else long enough for Wine to make its prefix
    // on first use and for the command on the largest score.
    static int silenceLimit() {
        const char* env = std::getenv("KEEPLINE_DLL_TIMEOUT");
        if (env != nullptr && *env != 0) {
            char* end = nullptr;
            const long seconds = std::strtol(env, &end, 10);
            if (*end == 0 && seconds >= 1 && seconds <= 86400) return static_cast<int>(seconds);
        }
        return 300;
    }

    // A reply as it arrives: its header, then as many bytes as that says.
    // Nothing is read past its end: the runner says nothing unasked.
    class Incoming {
    public:
        enum State { More, Waiting, Ended, Broken };
        State read(int fd) {
            if (complete()) return Waiting;
            const size_t want = (_length >= 0 ? kMessageHeaderSize + static_cast<size_t>(_length) : kMessageHeaderSize) - _bytes.size();
            const size_t at = _bytes.size();
            _bytes.resize(at + want);
            const ssize_t n = ::read(fd, &_bytes[at], want);
            _bytes.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
            if (n == 0) return Ended;
            if (n < 0) return errno == EAGAIN || errno == EINTR ? Waiting : Ended;
            if (_length < 0 && _bytes.size() == kMessageHeaderSize) {
                char header[kMessageHeaderSize];
                std::memcpy(header, _bytes.data(), sizeof header);
                uint32_t length = 0;
                if (!messageLength(header, MessageKind::Reply, length)) return Broken;
                _length = length;
            }
            return More;
        }
        bool complete() const { return _length >= 0 && _bytes.size() == kMessageHeaderSize + static_cast<size_t>(_length); }
        std::string payload() const { return _bytes.substr(kMessageHeaderSize); }

    private:
        std::string _bytes;
        int64_t _length = -1;  // the payload's, once the header is in
    };

    // The runner has gone, or its stream broke: why, with its last line.
    // status is its wait status when it was already reaped, else -1.
    bool gone(int status, std::string& error) {
        status = stop(status);
        if (status >= 0 && WIFSIGNALED(status)) {
            error = "the win32 runner was killed (signal " + std::to_string(WTERMSIG(status)) + ")";
        } else {
            error = "the win32 runner failed (exit " + std::to_string(status >= 0 ? WEXITSTATUS(status) : -1) + ")";
        }
        if (!_said.empty()) error += ": " + _said;
        return false;
    }
    bool failed(const std::string& why, std::string& error) {
        stop();
        error = why;
        if (!_said.empty()) error += ": " + _said;
        return false;
    }

    // Ends the input (the runner then ends), waits for the runner unless it
    // was reaped already (status is then how it ended), and keeps its last
    // line. The wait status.
    int stop(int status = -1) {
        if (_toRunner >= 0) ::close(_toRunner);
        if (_fromRunner >= 0) ::close(_fromRunner);
        _toRunner = _fromRunner = -1;
        if (_pid > 0) status = waitFor(_pid);
        _pid = -1;
        _said.clear();
        if (_log >= 0) {
            struct stat st;
            if (fstat(_log, &st) == 0 && st.st_size > 0) {
                const off_t from = st.st_size > 65536 ? st.st_size - 65536 : 0;
                std::string text(static_cast<size_t>(st.st_size - from), '\0');
                const ssize_t n = pread(_log, &text[0], text.size(), from);
                text.resize(n > 0 ? static_cast<size_t>(n) : 0);
                _said = lastLineOf(text);
            }
            ::close(_log);
            _log = -1;
        }
        return status;
    }

    std::string _dll;
    pid_t _pid = -1;
    int _toRunner = -1, _fromRunner = -1, _log = -1;
    std::string _said;  // the runner's last line, once stopped
};

Runner& theRunner() {
    static Runner runner;
    return runner;
}

}  // namespace

bool looksLikeDll(const std::string& dll, std::string& error) {
    struct stat st;
    if (::stat(dll.c_str(), &st) != 0) {
        error = "cannot read the DLL " + dll + " (" + std::strerror(errno) + ")";
        return false;
    }
    char magic[2] = {0, 0};
    std::FILE* f = S_ISREG(st.st_mode) ? std::fopen(dll.c_str(), "rb") : nullptr;
    const bool read = f != nullptr && std::fread(magic, 1, 2, f) == 2;
    if (f != nullptr) std::fclose(f);
    if (!S_ISREG(st.st_mode) || !read || magic[0] != 'M' || magic[1] != 'Z') {
        error = dll + " is not a Windows DLL";
        return false;
    }
    // Windows names cannot hold these: Wine would read a backslash as a
    // folder (and load another file) and find no file for the others.
    if (absolutePath(dll).find_first_of("\\\"*?<>|") != std::string::npos) {
        error = "Wine cannot open " + dll + ": its path holds one of \\ \" * ? < > |";
        return false;
    }
    return true;
}

namespace {

bool runUnderWine(const HostDocument& before, const EREGION& region, bool bottom, const std::string& dll, HostDocument& after,
                  std::string& error) {
    if (!looksLikeDll(dll, error) || !theRunner().start(dll, error)) return false;
    std::string reply;
    if (!theRunner().exchange(encodeRequest(commandOf(bottom), region, before), reply, error)) return false;
    if (decodeReply(reply, before, after, error)) return true;
    error = "the win32 runner failed: " + error;
    return false;
}

// A file name as an argument to a child: a relative name that starts with
// '-' would read as an option to the commands the child runs.
std::string asFileArgument(const std::string& path) { return path[0] == '-' ? "./" + path : path; }

// Engraves measures first to last (positions) of xml into png: every page,
// stacked. notes is Verovio's count of the notes it drew there.
bool render(const std::string& xml, const std::string& png, int first, int last, long& notes, std::string& error) {
    TempDir dir;
    if (!dir.ok()) {
        error = "cannot make a temporary folder";
        return false;
    }
    const std::string source = dir.file("score.musicxml");
    std::FILE* f = std::fopen(source.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    if (f == nullptr || std::fclose(f) != 0 || !written) {
        error = "cannot write a temporary file for the picture";
        return false;
    }
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    const std::string script = renderScript(), log = dir.file("render.log");
    const int status = spawnAndWait({script, asFileArgument(source), asFileArgument(png), range}, {}, log);
    const std::string said = lastLine(log);
    if (status != 0) {
        error = "cannot draw " + png + " (" + script + " failed" + (said.empty() ? "" : ": " + said) + ")";
        return false;
    }
    // The script's last line: "notes N".
    char* end = nullptr;
    notes = said.rfind("notes ", 0) == 0 ? std::strtol(said.c_str() + 6, &end, 10) : -1;
    if (end == nullptr || *end != 0) notes = -1;
    return true;
}

// The notes (not rests) of measures first to last on every staff.
long notesIn(const ImportedScore& score, int first, int last) {
    long count = 0;
    for (const ImportedStaff& staff : score.staves) {
        for (int m = first; m <= last && m <= static_cast<int>(staff.frames.size()); m++) {
            for (const auto& layer : staff.frames[m - 1]) {
                for (const ImportedEntry& e : layer) count += static_cast<long>(e.notes.size());
            }
        }
    }
    return count;
}

// The two pictures; what cannot be drawn, and an engraving that drew
// another number of notes than the file holds, are warnings.
void drawPictures(const std::string& prefix, const std::string& original, const ImportedScore& score, const std::string& result,
                  Summary& summary) {
    ImportedScore written;
    std::string why;
    if (!readMusicXml(result, written, why)) {
        summary.warnings.push_back("warning: the result cannot be read back to draw it: " + why);
        return;
    }
    const struct {
        const char* side;
        const std::string& xml;
        const ImportedScore& score;
    } sides[] = {{"before", original, score}, {"after", result, written}};
    std::vector<std::string> pictures;
    for (const auto& side : sides) {
        const std::string png = prefix + "-" + side.side + ".png";
        long drawn = -1;
        if (!render(side.xml, png, summary.firstMeasure, summary.lastMeasure, drawn, why)) {
            summary.warnings.push_back("warning: " + why);
            return;
        }
        const long held = notesIn(side.score, summary.firstMeasure, summary.lastMeasure);
        if (drawn >= 0 && drawn != held) {
            summary.warnings.push_back("warning: " + png + " shows " + std::to_string(drawn) + " notes where the " +
                                       (side.side[0] == 'b' ? "input" : "output") + " has " + std::to_string(held) +
                                       " in the measures drawn: the engraver (Verovio) misread the file, not keepline");
        }
        pictures.push_back(png);
    }
    summary.pictures = pictures;
}

// Note names from the framework's own pitch calculation: the letter
// (CalcPitchChar) and the alteration against the natural letter
// (CalcPitchRaiseLower); the octave from the staff step and the measure's
// key root.
std::string noteName(OCNote* note, int rootFromC) {
    const char letter = note->CalcPitchChar();
    if (letter == 0) return "?";
    const int step = note->GetDisplacement() + 28 + rootFromC;
    const int octave = step >= 0 ? step / 7 : -((-step + 6) / 7);
    std::string name(1, letter);
    const int alteration = note->CalcPitchRaiseLower();
    for (int i = 0; i < alteration; i++) name += '#';
    for (int i = 0; i > alteration; i--) name += 'b';
    return name + std::to_string(octave);
}

// One entry of a cell as --show prints it: its voice, and its beat with
// its notes (or "rest").
struct ShownEntry {
    std::string voice, beat, notes;
};

// Every entry of one cell that the host shows, layer by layer.
std::vector<ShownEntry> cellText(int measure, int staff, const ImportedScore& score, const DocMap& map) {
    OCMeasure record(PDK_VERSION_PARAMETER);
    int rootFromC = 0;
    if (record.Load(static_cast<unsigned short>(measure))) {
        if (OCKeySignature* key = record.GetKeySignature()) {
            const int root = key->CalcScaleRootIndex();  // A = 0 ... G = 6
            if (root >= 0) rootFromC = (root + 5) % 7;    // C = 0 ... B = 6
        }
    }
    std::vector<ShownEntry> texts;
    OCNoteEntryCell cell(measure, staff);
    if (!cell.Load()) return texts;
    for (int i = 0; i < cell.GetCount(); i++) {
        auto* entry = static_cast<OCNoteEntry*>(cell.GetItemAt(i));
        ShownEntry shown;
        if (const EntryPlace* place = map.placeOf(static_cast<int32_t>(entry->GetEntryNumber()))) {
            const EntryPlace& p = *place;
            const ImportedEntry& imported = score.staves[p.staff].frames[p.measure][p.layer][p.index];
            shown.voice = imported.voice;
            shown.beat = "beat " + beatText(score, p.staff + 1, p.measure + 1, imported) + " ";
        }
        if (entry->IsRest()) {
            shown.notes = "rest";
        } else {
            for (int n = 0; n < entry->GetNoteCount(); n++) shown.notes += (n ? " " : "") + noteName(entry->GetNoteAt(n), rootFromC);
        }
        texts.push_back(shown);
    }
    return texts;
}

std::vector<std::vector<ShownEntry>> scoreText(const HostDocument& document, const EREGION& region, const ImportedScore& score,
                                               const DocMap& map) {
    std::vector<std::vector<ShownEntry>> cells;
    orvhost::Host host;
    orvhost::HostScope scope(host);
    host.setRecording(false);
    putIntoHost(document, host);
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int s = region.startSlot; s <= region.endSlot; s++) cells.push_back(cellText(m, s, score, map));
    }
    return cells;
}

// The staff as the summary names it: of the score, or of the part.
std::string staffName(const Summary& summary, const ImportedScore& score, int staff) {
    if (summary.partName.empty()) return "staff " + std::to_string(staff);
    return summary.partName + " staff " + std::to_string(score.staves[staff - 1].staffInPart);
}

// Measure by measure and staff by staff, each voice by its MusicXML number
// with its entries: "measure 12a, staff 1: voice 1: beat 1 C4 E4 G4 -> G4 |
// beat 2 rest; voice 2: beat 1 E4".
void show(const HostDocument& before, const HostDocument& after, const EREGION& region, const ImportedScore& score,
          const DocMap& map, const Summary& summary, std::string& text) {
    std::string error;
    if (linkedPlugin(error) == nullptr) return;  // binds the framework's calls to the stand-in
    const auto a = scoreText(before, region, score, map), b = scoreText(after, region, score, map);
    size_t cell = 0;
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int s = region.startSlot; s <= region.endSlot; s++, cell++) {
            text += "  measure " + measureLabel(score, m) + ", " + staffName(summary, score, s) + ":";
            if (a[cell].empty()) text += " (empty)";
            for (size_t i = 0; i < a[cell].size(); i++) {
                const bool newVoice = i == 0 || a[cell][i].voice != a[cell][i - 1].voice;
                text += newVoice ? std::string(i == 0 ? "" : ";") + " voice " + a[cell][i].voice + ": " : " | ";
                text += a[cell][i].beat + a[cell][i].notes;
                if (i < b[cell].size() && b[cell][i].notes != a[cell][i].notes) text += " -> " + b[cell][i].notes;
            }
            text += "\n";
        }
    }
}

// A pitch as the file spells it: "C4", "F#5", "Bbb3".
std::string pitchName(const ImportedNote& note) {
    std::string name(1, note.step);
    for (int i = 0; i < note.alter; i++) name += '#';
    for (int i = 0; i > note.alter; i--) name += 'b';
    return name + std::to_string(note.octave);
}

std::vector<Change> changesOf(const ImportedScore& score, const DocMap& map, const RunResult& result) {
    std::vector<Change> changes;
    for (const ReducedEntry& reduced : result.reduced) {
        const EntryPlace& p = *map.placeOf(reduced.entryNumber);
        const ImportedStaff& staff = score.staves[p.staff];
        const ImportedEntry& entry = staff.frames[p.measure][p.layer][p.index];
        Change c;
        c.part = staff.partId;
        c.staff = staff.staffInPart;
        c.voice = entry.voice;
        c.measure = measureLabel(score, p.measure + 1);
        c.beat = beatText(score, p.staff + 1, p.measure + 1, entry);
        for (const ImportedNote& note : entry.notes) {
            c.before.push_back(pitchName(note));
            if (std::find(reduced.kept.begin(), reduced.kept.end(), note.ordinal) != reduced.kept.end()) {
                c.kept += (c.kept.empty() ? "" : " ") + pitchName(note);
            }
        }
        changes.push_back(std::move(c));
    }
    return changes;
}

}  // namespace

std::string describe(const Summary& s) {
    auto plural = [](int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    std::string text = plural(s.chordsReduced, "chord reduced", "chords reduced") + ", " +
                       plural(s.notesRemoved, "note removed", "notes removed") + "; ";
    text += s.firstLabel == s.lastLabel && s.firstMeasure == s.lastMeasure ? "measure " + s.firstLabel
                                                                           : "measures " + s.firstLabel + "-" + s.lastLabel;
    text += ", " + (s.partName.empty() ? std::string() : s.partName + " ");
    text += s.firstStaff == s.lastStaff ? "staff " + std::to_string(s.firstStaff)
                                        : "staves " + std::to_string(s.firstStaff) + "-" + std::to_string(s.lastStaff);
    if (!s.voice.empty()) text += ", voice " + s.voice;
    return text;
}

// Starts the win32 runner for dll in the background when dll looks like a
// DLL, so that Wine starts while the first input is read; runOnDocument
// then finds it running, and reports what went wrong starting it. One
// runner serves every input of the run and ends with this program.
void startRunner(const std::string& dll) {
    std::string error;
    if (looksLikeDll(dll, error)) theRunner().start(dll, error);
}

bool runOnDocument(const HostDocument& before, const EREGION& region, bool bottom, const std::string& dll, HostDocument& after,
                   std::string& error) {
    if (dll.empty()) return runLinked(before, region, bottom, after, error);
    return runUnderWine(before, region, bottom, dll, after, error);
}

bool processFile(const std::string& in, const std::string& out, const Options& options, Summary& summary,
                 std::string& error) {
    summary = Summary();
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    const Clock::time_point start = Clock::now();
    // Before the input is read: a run whose result has nowhere to go is
    // not started.
    OutputTarget target;
    if (!out.empty() && !resolveOutput(out, target, error)) return false;
    if (!out.empty() && options.inPlace && target.kind != OutputTarget::Replace) {
        error = "--in-place replaces regular files only";
        return false;
    }
    if (options.inPlace && options.backup && options.backupSuffix.empty()) {
        error = "--backup needs a suffix, such as .orig";
        return false;
    }
    ScoreFile file;
    if (!readScoreFile(in, file, error, options.maxSize)) return false;
    // Standard output or a descriptor counts too when open on a regular file
    // (a shell's 1<> IN or >> IN): written, it would overwrite the input.
    if (!out.empty() && !options.inPlace && target.kind != OutputTarget::Create &&
        target.dev == file.dev && target.ino == file.ino) {
        error = out + " is the input itself (--in-place replaces inputs)";
        return false;
    }
    ImportedScore score;
    // One parse serves the reader and the patch.
    XmlTree parsed;
    std::vector<XmlNode> notes;
    if (!readMusicXml(file.xml, score, error, parsed, &notes)) return false;
    summary.warnings = score.warnings;
    Resolved selected;
    if (!resolveSelection(options.selection, score, selected, error)) return false;
    const EREGION& region = selected.region;
    HostDocument before, after;
    DocMap map;
    if (!buildHostDocument(score, before, map, error, selected.voice)) return false;
    summary.firstMeasure = region.startMeas;
    summary.lastMeasure = region.endMeas;
    summary.firstLabel = measureLabel(score, region.startMeas);
    summary.lastLabel = measureLabel(score, region.endMeas);
    summary.firstStaff = region.startSlot;
    summary.lastStaff = region.endSlot;
    if (selected.partIndex >= 0) {
        summary.partName = selected.partName;
        summary.firstStaff = score.staves[region.startSlot - 1].staffInPart;
        summary.lastStaff = score.staves[region.endSlot - 1].staffInPart;
    }
    summary.voice = selected.voice;
    const Clock::time_point read = Clock::now();
    if (!runOnDocument(before, region, options.bottom, options.dll, after, error)) return false;
    RunResult result;
    if (!compareRun(before, after, map, result, error)) return false;
    if (options.show) show(before, after, region, score, map, summary, summary.shown);
    summary.chordsReduced = result.chordsReduced;
    summary.notesRemoved = result.notesRemoved;
    if (options.changes) summary.changes = changesOf(score, map, result);
    PatchRequest request;
    request.removed = std::move(result.removed);
    request.tieNext = std::move(score.tieNext);
    request.tiePrev = std::move(score.tiePrev);
    // What the run needed is let go of before the patch makes its pieces:
    // the peak of a large file is the parsed tree with whatever lives
    // beside it.
    before = HostDocument();
    after = HostDocument();
    map = DocMap();
    if (options.renderPrefix.empty()) {
        for (ImportedStaff& staff : score.staves) std::vector<std::vector<std::vector<ImportedEntry>>>().swap(staff.frames);
    }
    const Clock::time_point ran = Clock::now();
    // The plain UTF-8 result goes to the file in pieces, straight from the
    // original bytes and the inserted texts; the patched text is built in
    // memory only where something reads it whole.
    const bool whole = options.extract || !options.renderPrefix.empty() || out.empty() || !storedAsText(file, out);
    PatchedPieces pieces;
    std::string patched, bytes;
    if (!patchScore(file.xml, notes, request, pieces, error)) return false;
    std::vector<XmlNode>().swap(notes);
    parsed.clear();  // the pieces point into file.xml and their own texts
    if (whole) {
        patched = pieces.joined();
        pieces = PatchedPieces();
    }
    if (options.extract) {
        ExtractRequest cut;
        for (int s : selected.staves) cut.keep[score.staves[s - 1].partId].insert(score.staves[s - 1].staffInPart);
        cut.voice = selected.voice;
        std::string extracted;
        if (!extractScore(patched, cut, extracted, error)) return false;
        patched.swap(extracted);
    }
    if (!out.empty()) {
        if (whole && !scoreFileBytes(file, patched, out, bytes, error)) return false;
        if (options.inPlace && options.backup) {
            // The original first, complete, under its backup name.
            OutputTarget backup;
            std::string original;
            if (!resolveOutput(in + options.backupSuffix, backup, error) || !originalBytes(file, original, error)) return false;
            backup.keepMode = true;
            backup.mode = file.mode;
            if (!writeOutput(backup, original, error)) return false;
        }
        if (whole) {
            if (!writeOutput(target, bytes, error)) return false;
        } else {
            pieces.pieces.insert(pieces.pieces.begin(), OutputPiece{file.bom.data(), file.bom.size()});
            if (!writeOutput(target, pieces.pieces, error)) return false;
        }
    }
    const Clock::time_point written = Clock::now();
    summary.readSeconds = seconds(start, read);
    summary.commandSeconds = seconds(read, ran);
    summary.writeSeconds = seconds(ran, written);
    if (!options.renderPrefix.empty()) drawPictures(options.renderPrefix, file.xml, score, patched, summary);
    return true;
}

}  // namespace keepline
