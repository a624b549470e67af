// The keepline command line end to end: every fixture through the tool,
// against the output written by hand beside it; the selection options; the
// bad inputs; several files at once; and the real DLL under Wine giving the
// same bytes as the plug-in linked in. Every test runs the tool in a folder
// of its own (TMPDIR pointed there too), so that nothing outside it is read
// as an output or written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/keepline/hostdocument.h"
#include "tools/keepline/keepline.h"
#include "tools/keepline/musicxml.h"
#include "tools/keepline/tests/tempfolder.h"

namespace {

const std::string kFixtures = std::string(KEEPLINE_SOURCE_DIR) + "/fixtures/";
const std::string kSamples = std::string(KEEPLINE_SOURCE_DIR) + "/samples/";
const std::string kChords = kFixtures + "chord-order.musicxml";
const std::string kChordsTop = kFixtures + "chord-order.top.musicxml";
const std::string kSong = kSamples + "song.musicxml";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Every line of a tool's standard error is one "keepline:" line.
::testing::AssertionResult allKeeplineLines(const std::string& err) {
    if (!err.empty() && err.back() != '\n') return ::testing::AssertionFailure() << "unterminated: " << err;
    for (const std::string& line : lines(err)) {
        if (line.rfind("keepline: ", 0) != 0) return ::testing::AssertionFailure() << "line \"" << line << "\" in:\n" << err;
    }
    return ::testing::AssertionSuccess();
}

struct Result {
    int status = -1;  // exit code; 128 + N for death by signal N
    std::string out, err;
};

struct Invocation {
    std::vector<std::string> args;
    std::string stdinFile;                          // else /dev/null
    std::vector<std::string> env;                   // NAME=VALUE added
    std::vector<std::string> wrapper;               // run as WRAPPER... TOOL ARGS...
    std::string tool = KEEPLINE_TOOL;
    std::function<void()> inChild;                  // after fork, before exec
    // TMPDIR in the test's folder. Off for runs of the real Wine, whose
    // server folder goes to TMPDIR and outlives the run by a few seconds.
    bool ownTmpdir = true;
};

class KeeplineTool : public ::testing::Test {
public:
    void SetUp() override {
        root_ = keepline_test::makeTempFolder("keepline-cli");
        ASSERT_FALSE(root_.empty());
        dir_ = root_ + "/w";
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/tmp").c_str(), 0700), 0);
    }
    void TearDown() override {
        // What the tool made in TMPDIR, it removed.
        EXPECT_EQ(list(root_ + "/tmp"), std::vector<std::string>{}) << "left in TMPDIR";
        ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
    }

    // A path in the test's working folder.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static std::vector<std::string> list(const std::string& folder) { return keepline_test::listFolder(folder); }
    std::vector<std::string> files() const { return list(dir_); }

    // Starts the tool; finish() waits for it.
    pid_t start(const Invocation& how) const {
        const std::string outFile = root_ + "/stdout", errFile = root_ + "/stderr";
        std::vector<std::string> argv = how.wrapper;
        argv.push_back(how.tool);
        argv.insert(argv.end(), how.args.begin(), how.args.end());
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open(how.stdinFile.empty() ? "/dev/null" : how.stdinFile.c_str(), O_RDONLY);
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (chdir(dir_.c_str()) != 0) _exit(126);
            if (how.ownTmpdir) setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
            for (const std::string& e : how.env) putenv(const_cast<char*>(e.c_str()));
            // The tool as a user starts it, whatever this runner inherited: a
            // shell gives its background jobs SIGINT ignored, and the tool
            // keeps an ignored signal ignored.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            if (how.inChild) how.inChild();
            alarm(120);  // a hang ends as a failure, not as a stuck suite
            std::vector<char*> v;
            for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
            v.push_back(nullptr);
            execvp(v[0], v.data());
            _exit(127);
        }
        return pid;
    }
    Result finish(pid_t pid) const {
        int status = 0;
        waitpid(pid, &status, 0);
        Result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = readFile(root_ + "/stdout");
        r.err = readFile(root_ + "/stderr");
        return r;
    }
    Result run(const Invocation& how) const { return finish(start(how)); }
    Result tool(const std::vector<std::string>& args) const { return run(Invocation{args}); }

    // Runs the tool with the write end of a pipe as its descriptor fd (as
    // a pipeline or bash's >(...) gives it); what came through goes to piped.
    Result runPiped(Invocation how, int fd, std::string& piped) const {
        int ends[2];
        if (pipe(ends) != 0) return Result();
        // Far from the numbers the child sets, and closed by its exec.
        const int reader = fcntl(ends[0], F_DUPFD_CLOEXEC, 100), writer = fcntl(ends[1], F_DUPFD_CLOEXEC, 100);
        close(ends[0]);
        close(ends[1]);
        const std::function<void()> before = how.inChild;
        how.inChild = [=] {
            if (before) before();
            dup2(writer, fd);
        };
        const pid_t pid = start(how);
        close(writer);
        piped.clear();
        char buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) != 0;) {
            if (n > 0) piped.append(buffer, static_cast<size_t>(n));
            else if (errno != EINTR) break;
        }
        close(reader);
        return finish(pid);
    }

    std::string root_, dir_;
};

// Every NAME.musicxml (or .mxl) of the fixtures with an expected
// NAME.top.musicxml or NAME.bottom.musicxml beside it, and
// NAME.LINE.measures-A-B.musicxml for a run on measures A-B by position
// (--measure-index A-B).
struct Case {
    std::string input, line, expected;
    std::vector<std::string> options;
};

std::vector<Case> fixtureCases() {
    std::vector<Case> cases;
    DIR* dir = opendir(kFixtures.c_str());
    if (dir == nullptr) return cases;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        for (const char* ext : {".musicxml", ".mxl"}) {
            const std::string suffix = ext;
            if (name.size() <= suffix.size() || !endsWith(name, suffix)) continue;
            const std::string stem = name.substr(0, name.size() - suffix.size());
            if (stem.find('.') != std::string::npos) continue;  // an expected output itself
            for (const char* line : {"top", "bottom"}) {
                const std::string expected = kFixtures + stem + "." + line + ".musicxml";
                if (exists(expected)) cases.push_back({kFixtures + name, line, expected, {}});
            }
        }
        // Runs with a selection: NAME.LINE.measures-A-B.musicxml.
        const size_t at = name.find(".measures-");
        if (at == std::string::npos) continue;
        const size_t dot = name.find('.');
        const std::string stem = name.substr(0, dot), line = name.substr(dot + 1, at - dot - 1);
        const std::string range = name.substr(at + 10, name.size() - at - 10 - 9);  // drop ".musicxml"
        cases.push_back({kFixtures + stem + ".musicxml", line, kFixtures + name, {"--measure-index", range}});
    }
    closedir(dir);
    return cases;
}

}  // namespace

// The score entry of an .mxl, unpacked with the system's unzip.
TEST_F(KeeplineTool, EveryFixtureGivesTheOutputWrittenByHand) {
    const std::vector<Case> cases = fixtureCases();
    ASSERT_GE(cases.size(), 10u) << "fixtures in " << kFixtures;
    for (const Case& c : cases) {
        const bool mxl = endsWith(c.input, ".mxl");
        const std::string out = path(mxl ? "out.mxl" : "out.musicxml");
        std::vector<std::string> args = {c.line, c.input, "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = tool(args);
        EXPECT_EQ(r.status, 0) << c.input << ": " << r.err;
        std::string score = readFile(out);
        if (mxl) {
            const std::string unpacked = path("unpacked");
            ASSERT_EQ(std::system(("rm -rf '" + unpacked + "' && mkdir '" + unpacked + "' && cd '" + unpacked +
                                   "' && unzip -q '" + out + "'")
                                      .c_str()),
                      0);
            const std::string container = readFile(unpacked + "/META-INF/container.xml");
            const size_t at = container.find("full-path=\"");
            ASSERT_NE(at, std::string::npos) << c.input;
            score = readFile(unpacked + "/" + container.substr(at + 11, container.find('"', at + 11) - at - 11));
        }
        EXPECT_EQ(score, readFile(c.expected)) << c.input << " " << c.line;
        std::remove(out.c_str());
    }
}

TEST_F(KeeplineTool, TheSampleGivesItsExpectedOutput) {
    const Result r = tool({"top", kSamples + "sample.musicxml", "-o", path("out.musicxml"), "--show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("out.musicxml")), readFile(kSamples + "sample.top.musicxml"));
    EXPECT_NE(r.out.find("chords reduced"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("measure 1, staff 1:"), std::string::npos) << r.out;
}

TEST_F(KeeplineTool, TheSummaryLineCountsChordsNotesMeasuresAndStaves) {
    // The chord fixture written bottom-up: every chord of it is reduced.
    const std::string out = path("out.musicxml");
    const Result r = tool({"top", kChords, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kChords + " -> " + out + ": 6 chords reduced, 11 notes removed; measures 1-2, staff 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tool({"top", kChords, "-o", path("quiet.musicxml"), "--quiet"}).out, "");
}

// What the score does not have fails the file (exit 1); what is not a
// number or a range is refused as a usage error (exit 2). Either way one
// line, naming what was asked, and no output.
TEST_F(KeeplineTool, ASelectionTheScoreLacksOrMalformedFailsWithoutOutput) {
    const struct {
        std::vector<std::string> options;
        int status;
        const char* says;
    } cases[] = {
        {{"--measures", "40-50"}, 1, "--measures: the score has no measure numbered \"40\" (its measures are numbered 1 to 2)"},
        {{"--measures", "2-1"}, 1, "measure 1 comes before measure 2"},
        {{"--measure-index", "3"}, 1, "the score has 2 measures, not 3"},
        {{"--staves", "7-9"}, 1, "staff"},
        {{"--to", "x:1"}, 1, "--to: the score has no measure numbered \"x\""},
        {{"--from", "1:5"}, 1, "--from 1:5: measure 1 has 4 beats of a 1/4 note"},
        {{"--to", "2:5"}, 1, "--to 2:5: measure 2 has 4 beats"},
        {{"--part", "Organ"}, 1, "--part Organ: no part has that name, id or number (the parts: 1 P1 \"Piano\""},
        {{"--part", "Piano", "--staves", "2"}, 1, "part Piano has 1 staff"},
        {{"--voice", "9"}, 1, "--voice 9: the voice has no notes in the selection"},
        {{"--measure-index", "3-1"}, 2, "--measure-index"},
        {{"--measure-index", "a"}, 2, "--measure-index"},
        {{"--measures", "1", "--measure-index", "1"}, 2, "cannot both"},
        {{"--from", "1"}, 2, "--from"},
        {{"--from", "1:x"}, 2, "--from"},
        {{"--from", "1:0.5"}, 2, "--from"},
        {{"--to", "1:2/0"}, 2, "--to"},
        {{"--measure-index", "1-2", "--to", "b:1"}, 2, "--to"},
        {{"--staves", "two"}, 2, "--staves"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"top", kChords, "-o", path("out.musicxml")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = tool(args);
        EXPECT_EQ(r.status, c.status) << c.options[0] << " " << c.options[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.options[0] << ": " << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.err.rfind("keepline: " + kChords + ": ", 0), 0u) << r.err;
        }
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(allKeeplineLines(r.err));
        EXPECT_EQ(files(), std::vector<std::string>{}) << c.options[0];
    }
}

TEST_F(KeeplineTool, BadInputsGetOneLineNamingTheFileAndNoOutput) {
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"not-xml.musicxml", "this is not < xml"},
        {"not-musicxml.musicxml", "<?xml version=\"1.0\"?><html><body/></html>"},
        {"timewise.musicxml",
         "<?xml version=\"1.0\"?><score-timewise><part-list><score-part id=\"P1\"/></part-list>"
         "<measure number=\"1\"><part id=\"P1\"/></measure></score-timewise>"},
        {"nested-note.musicxml",
         "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\"><part-name>P</part-name></score-part>"
         "</part-list><part id=\"P1\"><measure number=\"1\"><note><pitch><step>C</step><octave>4</octave></pitch>"
         "<duration>1</duration><notations><note/></notations></note></measure></part></score-partwise>"},
        {"zero-divisions.musicxml",
         "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\"><part-name>P</part-name></score-part>"
         "</part-list><part id=\"P1\"><measure number=\"1\"><attributes><divisions>0</divisions></attributes>"
         "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note></measure></part></score-partwise>"},
        {"unknown-encoding.musicxml", "<?xml version=\"1.0\" encoding=\"X-NOTHING\"?><score-partwise/>"},
        {"empty.musicxml", ""},
    };
    for (const auto& c : cases) {
        const std::string in = path(c.name);
        writeFile(in, c.bytes);
        const Result r = tool({"top", in, "-o", path("out.musicxml")});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err.rfind("keepline: " + in + ": ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out.musicxml"))) << c.name;
        EXPECT_EQ(readFile(in), c.bytes);
        std::remove(in.c_str());
    }
    const Result missing = tool({"top", path("no-such-file.musicxml"), "-o", path("out.musicxml")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// Quoted bytes of the input come out escaped: no second line, no terminal
// control.
TEST_F(KeeplineTool, ControlCharactersInMessagesAreEscaped) {
    writeFile(path("in.musicxml"), "<?xml version=\"1.0\" encoding=\"X\nkeepline: fake\x1b[2J\"?><score-partwise/>");
    const Result r = tool({"top", path("in.musicxml"), "-o", path("out.musicxml")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("X\\nkeepline: fake\\x1b[2J"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    // A file name is quoted input too.
    const std::string odd = path("a\nb.musicxml");
    writeFile(odd, readFile(kChords));
    const Result named = tool({"top", odd, "-o", path("out.musicxml")});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("a\\nb.musicxml -> "), std::string::npos) << named.out;
    EXPECT_EQ(lines(named.out).size(), 1u);
}

TEST_F(KeeplineTool, SeveralInputsGoToADirectoryAndAFailureDoesNotStopTheRest) {
    ASSERT_EQ(mkdir(path("many").c_str(), 0755), 0);
    const std::string bad = path("broken.musicxml");
    writeFile(bad, "<not-closed>");
    const Result r = tool({"top", kChords, bad, kFixtures + "voices2.musicxml", "-o", path("many/")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list(path("many")), (std::vector<std::string>{"chord-order.musicxml", "voices2.musicxml"}));
    EXPECT_NE(r.out.find("[1/3]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[3/3]"), std::string::npos) << r.out;
    ASSERT_EQ(lines(r.err).size(), 2u) << r.err;
    EXPECT_EQ(lines(r.err)[0].rfind("keepline: " + bad + ": ", 0), 0u) << r.err;
    EXPECT_EQ(lines(r.err)[1], "keepline: 1 of 3 files failed: " + bad);
}

// A command line that cannot be carried out is refused whole before any
// file is read or written: exit 2 and one line.
TEST_F(KeeplineTool, UsageErrorsExitTwoWithOneLine) {
    writeFile(path("a.musicxml"), readFile(kChords));
    ASSERT_EQ(mkdir(path("x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("y").c_str(), 0755), 0);
    writeFile(path("x/s.musicxml"), readFile(kChords));
    writeFile(path("y/s.musicxml"), readFile(kChords));
    const std::string a = path("a.musicxml");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"sideways", a, "-o", "out.musicxml"}, "sideways"},
        {{"top"}, "IN"},
        {{"top", a, "-o", "out.musicxml", "--no-such-option"}, "--no-such-option"},
        {{"top", a, "-o"}, "-o"},
        {{"top", a}, "nowhere to write"},
        {{"top", a, "-o", "out.musicxml", "--backup", ".bak"}, "--backup"},
        // An empty suffix is given all the same: it would name the input.
        {{"top", a, "-o", "out.musicxml", "--backup", ""}, "--backup works only with --in-place"},
        {{"top", a, "--in-place", "--backup", ""}, "--backup needs a suffix"},
        {{"top", a, "--in-place", "-o", "out.musicxml"}, "--in-place"},
        {{"top", a, kChords, "-o", "-"}, "standard output"},
        {{"top", "-", "-", "-o", "dir/"}, "only once"},
        {{"top", "-", "--in-place"}, "standard input"},
        {{"top", a, "-o", "out.musicxml", "--max-size", "lots"}, "--max-size"},
        // An empty selection (an unset shell variable) would select the whole score.
        {{"top", a, "-o", "out.musicxml", "--measures", ""}, "--measures \"\" selects nothing"},
        {{"top", a, "-o", "out.musicxml", "--voice", ""}, "--voice \"\" selects nothing"},
        {{"top", a, "-o", "-", "--report", "-"}, "--report - and -o -"},
        // Standard output by another name is standard output.
        {{"top", a, kChords, "-o", "/dev/stdout"}, "-o /dev/stdout (standard output) takes one input"},
        {{"top", a, "-o", "/dev/fd/1", "--report", "/proc/self/fd/1"}, "cannot both use standard output"},
        {{"top", a, "-o", "out.musicxml", "--report", a}, "is the input"},
        {{"top", a, "-o", "out.musicxml", "--report", "out.musicxml"}, "is also an output"},
        {{"top", a, kChords, "-o", "no-such-dir/"}, "no such directory"},
        {{"top", a, kChords, "-o", "one-file.musicxml"}, "-o DIR/"},
        // Conflicts between files.
        {{"top", a, "-o", a}, "is the input"},
        {{"top", a, "-o", path("./x/../a.musicxml")}, "is the input"},
        {{"top", path("x/s.musicxml"), path("y/s.musicxml"), "-o", "x/"}, "is the input"},
        {{"top", path("x/s.musicxml"), path("y/s.musicxml"), "-o", "./"}, "would both be written to"},
        {{"top", a, path("./a.musicxml"), "--in-place"}, "a.musicxml"},
        {{"top", a, path("a.musicxml.bak"), "--in-place", "--backup", ".bak"}, "a.musicxml.bak"},
    };
    writeFile(path("a.musicxml.bak"), "older");
    const std::vector<std::string> before = files();
    for (const auto& c : cases) {
        const Result r = tool(c.args);
        const std::string what = c.args.size() > 1 ? c.args[1] + " ... " + c.args.back() : c.args[0];
        EXPECT_EQ(r.status, 2) << what << ": " << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << what << ": " << r.err;
        EXPECT_TRUE(allKeeplineLines(r.err)) << what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(files(), before) << what;
        EXPECT_EQ(readFile(a), readFile(kChords)) << what;
        EXPECT_EQ(readFile(path("x/s.musicxml")), readFile(kChords)) << what;
    }
}

TEST_F(KeeplineTool, HelpAndVersion) {
    const Result help = tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--measures"), std::string::npos);
    EXPECT_NE(help.out.find("--in-place"), std::string::npos);
    const Result version = tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // The framework's version parameter, as the plug-in gives it to the host.
    EXPECT_EQ(version.out.rfind("keepline ", 0), 0u) << version.out;
    EXPECT_TRUE(endsWith(version.out, ", framework version parameter 0x0F000200\n")) << version.out;
}

// Where an output may go, and what is there afterwards. The input is never
// changed; nothing is left beside the output.
TEST_F(KeeplineTool, OutputTargets) {
    const std::string original = readFile(kChords), expected = readFile(kChordsTop);
    struct Target {
        const char* what;
        std::function<bool(KeeplineTool&)> make;  // false: skipped here
        std::string output;
        int status;
        const char* says;  // in the one line on standard error ("" when none)
        std::function<void(KeeplineTool&, const Result&)> check;
        Invocation how;
    };
    auto unchanged = [](const char* name) {
        return [name](KeeplineTool& t, const Result&) { EXPECT_EQ(readFile(t.path(name)), "old") << name; };
    };
    auto onlyInput = [](KeeplineTool& t, const Result&) { EXPECT_EQ(t.files(), std::vector<std::string>{"in.musicxml"}); };
    const Target targets[] = {
        {"a new file", nullptr, "out.musicxml", 0, "",
         [&](KeeplineTool& t, const Result&) {
             EXPECT_EQ(readFile(t.path("out.musicxml")), expected);
             EXPECT_EQ(t.files(), (std::vector<std::string>{"in.musicxml", "out.musicxml"}));
         }},
        {"an existing file, its mode kept",
         [](KeeplineTool& t) {
             writeFile(t.path("out.musicxml"), "old");
             return chmod(t.path("out.musicxml").c_str(), 0604) == 0;
         },
         "out.musicxml", 0, "",
         [&](KeeplineTool& t, const Result&) {
             struct stat st;
             ASSERT_EQ(stat(t.path("out.musicxml").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0604u);
             EXPECT_EQ(readFile(t.path("out.musicxml")), expected);
             EXPECT_EQ(t.files(), (std::vector<std::string>{"in.musicxml", "out.musicxml"}));
         }},
        {"the input itself", nullptr, "in.musicxml", 2, "is the input", onlyInput},
        {"the input spelled otherwise", nullptr, "./in.musicxml", 2, "is the input", onlyInput},
        {"a hard link to the input",
         [](KeeplineTool& t) { return link(t.path("in.musicxml").c_str(), t.path("hard.musicxml").c_str()) == 0; },
         "hard.musicxml", 2, "is the input", nullptr},
        {"a symbolic link to the input",
         [](KeeplineTool& t) { return symlink("in.musicxml", t.path("link.musicxml").c_str()) == 0; }, "link.musicxml",
         2, "is the input", nullptr},
        {"a symbolic link to another file: written through, the link stays",
         [](KeeplineTool& t) {
             writeFile(t.path("target.musicxml"), "old");
             return chmod(t.path("target.musicxml").c_str(), 0640) == 0 &&
                    symlink("target.musicxml", t.path("link.musicxml").c_str()) == 0;
         },
         "link.musicxml", 0, "",
         [&](KeeplineTool& t, const Result&) {
             struct stat st;
             ASSERT_EQ(lstat(t.path("link.musicxml").c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             ASSERT_EQ(stat(t.path("target.musicxml").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
             EXPECT_EQ(readFile(t.path("target.musicxml")), expected);
             EXPECT_EQ(t.files(), (std::vector<std::string>{"in.musicxml", "link.musicxml", "target.musicxml"}));
         }},
        {"a dangling symbolic link",
         [](KeeplineTool& t) { return symlink("nothing.musicxml", t.path("link.musicxml").c_str()) == 0; },
         "link.musicxml", 1, "symbolic link",
         [](KeeplineTool& t, const Result&) {
             EXPECT_EQ(t.files(), (std::vector<std::string>{"in.musicxml", "link.musicxml"}));
         }},
        {"a socket",
         [](KeeplineTool& t) {
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             const std::string name = t.path("socket");
             if (name.size() >= sizeof address.sun_path) return false;
             std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             if (fd >= 0) close(fd);
             return bound;
         },
         "socket", 1, "is a socket", nullptr},
        {"a FIFO: written as a stream",
         [](KeeplineTool& t) {
             if (mkfifo(t.path("fifo").c_str(), 0600) != 0) return false;
             // A reader, so that the tool's open does not wait forever.
             return std::system(("timeout 60 cat '" + t.path("fifo") + "' >'" + t.root_ + "/from-fifo' &").c_str()) == 0;
         },
         "fifo", 0, "",
         [&](KeeplineTool& t, const Result&) {
             struct stat st;
             ASSERT_EQ(lstat(t.path("fifo").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
             for (int i = 0; i < 100 && readFile(t.root_ + "/from-fifo") != expected; i++) usleep(20000);
             EXPECT_EQ(readFile(t.root_ + "/from-fifo"), expected);
         }},
        {"a character device (the null device, made here): written as a stream",
         [](KeeplineTool& t) {
             if (mknod(t.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
             const int fd = open(t.path("null").c_str(), O_WRONLY);  // a nodev mount refuses it
             if (fd >= 0) close(fd);
             return fd >= 0;
         },
         "null", 0, "",
         [](KeeplineTool& t, const Result&) {
             struct stat st;
             ASSERT_EQ(lstat(t.path("null").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_EQ(st.st_rdev, makedev(1, 3));
         }},
        {"standard output", nullptr, "-", 0, "",
         [&](KeeplineTool& t, const Result& r) {
             EXPECT_EQ(r.out, expected);
             ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
             EXPECT_NE(r.err.find("keepline: in.musicxml -> -: 6 chords reduced"), std::string::npos) << r.err;
             EXPECT_EQ(t.files(), std::vector<std::string>{"in.musicxml"});
         }},
        {"a missing folder", nullptr, "no/such/out.musicxml", 1, "no/such/out.musicxml", onlyInput},
        {"a name as long as the system allows", nullptr, std::string(255, 'n'), 0, "",
         [&](KeeplineTool& t, const Result&) { EXPECT_EQ(readFile(t.path(std::string(255, 'n'))), expected); }},
        {"an existing file of such a name",
         [](KeeplineTool& t) {
             writeFile(t.path(std::string(255, 'n')), "old");
             return true;
         },
         std::string(255, 'n'), 0, "",
         [&](KeeplineTool& t, const Result&) {
             EXPECT_EQ(readFile(t.path(std::string(255, 'n'))), expected);
             EXPECT_EQ(t.files().size(), 2u);
         }},
        {"a read-only folder (a read-only bind mount of it, in a mount namespace of its own)",
         [](KeeplineTool&) { return std::system("unshare -m true 2>/dev/null") == 0; }, "out.musicxml", 1,
         "Read-only file system", onlyInput,
         Invocation{{}, "", {}, {"unshare", "-m", "sh", "-c", "d=$(pwd -P) && mount --bind -o ro \"$d\" \"$d\" && cd \"$d\" && exec \"$0\" \"$@\""}}},
        {"a write that fails part-way (a file size limit)",
         [](KeeplineTool& t) {
             writeFile(t.path("out.musicxml"), "old");
             return true;
         },
         "out.musicxml", 1, "File too large", unchanged("out.musicxml"),
         Invocation{{}, "", {}, {}, KEEPLINE_TOOL, [] {
                 signal(SIGXFSZ, SIG_IGN);
                 const rlimit limit = {1000, 1000};
                 setrlimit(RLIMIT_FSIZE, &limit);
             }}},
        {"a new file whose write fails part-way", nullptr, "out.musicxml", 1, "File too large", onlyInput,
         Invocation{{}, "", {}, {}, KEEPLINE_TOOL, [] {
                 signal(SIGXFSZ, SIG_IGN);
                 const rlimit limit = {1000, 1000};
                 setrlimit(RLIMIT_FSIZE, &limit);
             }}},
    };
    for (const Target& target : targets) {
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' '" + root_ + "/from-fifo' && mkdir '" + dir_ + "'").c_str()), 0);
        writeFile(path("in.musicxml"), original);
        if (target.make && !target.make(*this)) {
            std::printf("[ SKIPPED  ] output target \"%s\": cannot be made here\n", target.what);
            continue;
        }
        Invocation how = target.how;
        how.args = {"top", "in.musicxml", "-o", target.output};
        const Result r = run(how);
        EXPECT_EQ(r.status, target.status) << target.what << ": " << r.err;
        if (*target.says != 0 || target.status != 0) {
            EXPECT_EQ(lines(r.err).size(), 1u) << target.what << ": " << r.err;
            EXPECT_NE(r.err.find(target.says), std::string::npos) << target.what << ": " << r.err;
        }
        EXPECT_TRUE(allKeeplineLines(r.err)) << target.what;
        EXPECT_EQ(readFile(path("in.musicxml")), original) << target.what;
        if (target.check) target.check(*this, r);
    }
}

// Standard input and output: the form (plain or .mxl) read from the first
// bytes and kept.
TEST_F(KeeplineTool, StandardInputAndOutput) {
    for (const char* input : {"chord-order.musicxml", "compressed.mxl"}) {
        const std::string in = kFixtures + input;
        ASSERT_EQ(tool({"top", in, "-o", path("file.out")}).status, 0) << input;
        Invocation how{{"top", "-", "-o", "-"}, in};
        const Result r = run(how);
        EXPECT_EQ(r.status, 0) << input << ": " << r.err;
        EXPECT_EQ(r.out, readFile(path("file.out"))) << input;
        EXPECT_TRUE(allKeeplineLines(r.err)) << input;
        EXPECT_EQ(r.out.compare(0, 2, "PK") == 0, endsWith(input, ".mxl")) << input;
        std::remove(path("file.out").c_str());
    }
    // With --show, the note names go to standard error as well.
    Invocation how{{"top", kChords, "-o", "-", "--show"}};
    const Result shown = run(how);
    EXPECT_EQ(shown.out, readFile(kChordsTop));
    EXPECT_NE(shown.err.find("keepline:   measure 1, staff 1:"), std::string::npos) << shown.err;
    EXPECT_TRUE(allKeeplineLines(shown.err));
    // An empty standard input is refused.
    EXPECT_EQ(tool({"top", "-", "-o", path("out.musicxml")}).status, 1);
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// An output that names one of the tool's own descriptors, however it is
// spelled, is written to that descriptor as it was left open: a pipe is
// written, a file gets the score where its offset is (at its end when
// opened to append) and is never replaced. Descriptor 1 is standard output,
// so the summary goes to standard error.
TEST_F(KeeplineTool, AnOwnDescriptorIsWrittenWhereTheCallerLeftIt) {
    const std::string expected = readFile(kChordsTop);
    const struct {
        const char* output;
        int fd;
    } piped[] = {{"/dev/stdout", 1}, {"/proc/self/fd/1", 1}, {"/dev/fd/3", 3}, {"/dev/fd/../fd/3", 3},
                 {"/proc/thread-self/fd/3", 3}};
    for (const auto& c : piped) {
        std::string got;
        const Result r = runPiped(Invocation{{"top", kChords, "-o", c.output}}, c.fd, got);
        EXPECT_EQ(r.status, 0) << c.output << ": " << r.err;
        EXPECT_EQ(got, expected) << c.output;
        const std::string summary = kChords + " -> " + c.output + ": 6 chords reduced";
        EXPECT_NE((c.fd == 1 ? r.err : r.out).find(summary), std::string::npos) << c.output << ": " << r.out << r.err;
        EXPECT_TRUE(allKeeplineLines(r.err)) << c.output;
        EXPECT_EQ(files(), std::vector<std::string>{}) << c.output;
    }
    // The report too: the summary then goes to standard error.
    std::string json;
    const Result report = runPiped(Invocation{{"top", kChords, "--dry-run", "--report", "/dev/fd/1"}}, 1, json);
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(nlohmann::json::parse(json, nullptr, false)[0]["summary"]["notesRemoved"], 11) << json;
    EXPECT_NE(report.err.find("6 chords reduced"), std::string::npos) << report.err;

    // Files opened by the caller: appended to, or written from their offset.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int fd, flags;
        off_t offset;
        std::string result;  // of the file, which held "0123456789"
    } opened[] = {
        {"standard output, appending", {"top", kChords, "-o", "/dev/stdout"}, 1, O_WRONLY | O_APPEND, 0,
         "0123456789" + expected},
        {"a descriptor at an offset", {"top", kChords, "-o", "/dev/fd/3"}, 3, O_RDWR, 4, "0123" + expected},
        {"the report on standard output, appending", {"top", kChords, "-q", "--dry-run", "--report", "/dev/stdout"}, 1,
         O_WRONLY | O_APPEND, 0, ""},
    };
    for (const auto& c : opened) {
        writeFile(path("log"), "0123456789");
        Invocation how{c.args};
        const std::string log = path("log");
        how.inChild = [&c, log] {
            const int fd = open(log.c_str(), c.flags);
            lseek(fd, c.offset, SEEK_SET);
            dup2(fd, c.fd);
        };
        const Result r = run(how);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_TRUE(allKeeplineLines(r.err)) << c.what;
        const std::string written = readFile(path("log"));
        if (c.result.empty()) {
            ASSERT_EQ(written.compare(0, 10, "0123456789"), 0) << c.what << ": " << written;
            EXPECT_EQ(nlohmann::json::parse(written.substr(10), nullptr, false)[0]["summary"]["chords"], 6) << written;
        } else {
            EXPECT_EQ(written, c.result) << c.what;
        }
        EXPECT_EQ(files(), std::vector<std::string>{"log"}) << c.what;
    }

    // Another process's descriptor is a link like any other: its target is
    // replaced (here a file that this test holds open to append).
    writeFile(path("other.musicxml"), "old");
    const int held = open(path("other.musicxml").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string theirs = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
    const Result other = tool({"top", kChords, "-o", theirs});
    close(held);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(readFile(path("other.musicxml")), expected);
    // A descriptor that is not open is no output.
    const Result closed = tool({"top", kChords, "-o", "/dev/fd/9"});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "keepline: /dev/fd/9: cannot write the file (no such descriptor is open)\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"log", "other.musicxml"}));
}

// Standard output that the shell opened on an input (1<> IN, >> IN) is an
// output that is an input: refused before anything is read or written.
TEST_F(KeeplineTool, StandardOutputOnAnInputIsRefused) {
    const std::string original = readFile(kChords);
    const struct {
        std::vector<std::string> args;
        const char* stdoutFile;
        int flags;
        const char* says;  // the one line
    } cases[] = {
        {{"top", "a.xml", "-o", "-"}, "a.xml", O_RDWR, "standard output is the input a.xml"},
        {{"top", "a.xml", "-o", "-"}, "a.xml", O_WRONLY | O_APPEND, "standard output is the input a.xml"},
        {{"top", "a.xml", "-o", "/dev/stdout"}, "a.xml", O_WRONLY | O_APPEND,
         "/dev/stdout (standard output) is the input a.xml"},
        {{"top", "-", "-o", "-"}, "a.xml", O_RDWR, "standard output is the input -"},
        {{"top", "a.xml", "--dry-run", "-q", "--report", "-"}, "a.xml", O_WRONLY | O_APPEND, "--report - is the input a.xml"},
        {{"top", "a.xml", "-o", "out.xml", "--report", "-"}, "out.xml", O_WRONLY | O_APPEND, "--report - is also an output"},
        {{"top", "a.xml", "-o", "-", "--report", "r.json"}, "r.json", O_WRONLY | O_APPEND,
         "--report r.json is also an output"},
    };
    for (const auto& c : cases) {
        writeFile(path("a.xml"), original);
        writeFile(path("out.xml"), "old");
        writeFile(path("r.json"), "old");
        Invocation how{c.args, path("a.xml")};
        const std::string file = path(c.stdoutFile);
        const int flags = c.flags;
        how.inChild = [file, flags] { dup2(open(file.c_str(), flags), 1); };
        const Result r = run(how);
        const std::string what = c.args[1] + " ... " + c.args.back() + " >" + c.stdoutFile;
        EXPECT_EQ(r.status, 2) << what << ": " << r.err;
        EXPECT_EQ(r.err, "keepline: " + std::string(c.says) + "\n") << what;
        EXPECT_EQ(readFile(path("a.xml")), original) << what;
        EXPECT_EQ(readFile(path("out.xml")), "old") << what;
        EXPECT_EQ(readFile(path("r.json")), "old") << what;
    }
    // A run that reaches the file anyway (the output resolved after the
    // command line was checked) refuses it too, before writing.
    writeFile(path("a.xml"), original);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(path("a.xml").c_str(), O_RDWR), 1);
        keepline::Options options;
        keepline::Summary summary;
        std::string error;
        const bool ok = keepline::processFile(path("a.xml"), "-", options, summary, error);
        _exit(!ok && error == "- is the input itself (--in-place replaces inputs)" ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(path("a.xml")), original);
}

// What the tool writes to standard output, when it is not the score: the
// summary lines, --show and --report -. A write of it that fails fails the
// run with one line, as a failed score on standard output does.
TEST_F(KeeplineTool, AFailedWriteToStandardOutputFailsTheRun) {
    const std::string dev = root_ + "/dev";
    ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
    // The full device, made on a tmpfs of a mount namespace of its own.
    const std::vector<std::string> full = {
        "unshare", "-m", "sh", "-c",
        "mount -t tmpfs tmpfs \"$D\" && mknod \"$D/full\" c 1 7 && exec \"$0\" \"$@\" >\"$D/full\""};
    const bool haveFull = std::system("unshare -m true 2>/dev/null") == 0;
    const struct {
        const char* what;
        std::function<void()> inChild;
        std::vector<std::string> wrapper;
        const char* reason;
    } outputs[] = {
        {"a closed pipe", [] {
             signal(SIGPIPE, SIG_IGN);  // kept ignored through exec
             int ends[2];
             if (pipe(ends) == 0) {
                 dup2(ends[1], 1);
                 close(ends[0]);
                 close(ends[1]);
             }
         }, {}, "Broken pipe"},
        {"a closed descriptor", [] { close(1); }, {}, "Bad file descriptor"},
        {"a full device", nullptr, full, "No space left on device"},
    };
    const std::vector<std::string> runs[] = {
        {"top", kChords, "--dry-run"},
        {"top", kChords, "--show"},
        {"top", kChords, "--dry-run", "-q", "--report", "-"},
        {"top", kChords, "-o", "out.musicxml", "--timings"},
    };
    for (const auto& o : outputs) {
        if (!o.wrapper.empty() && !haveFull) {
            std::printf("[ SKIPPED  ] standard output on %s: no mount namespace here\n", o.what);
            continue;
        }
        for (const auto& args : runs) {
            Invocation how{args};
            how.inChild = o.inChild;
            how.wrapper = o.wrapper;
            how.env = {"D=" + dev};
            const Result r = run(how);
            const std::string what = std::string(o.what) + ", " + args.back();
            EXPECT_EQ(r.status, 1) << what << ": " << r.err;
            EXPECT_EQ(r.err, "keepline: cannot write standard output (" + std::string(o.reason) + ")\n") << what;
        }
    }
    // The score itself is still written where it goes.
    EXPECT_EQ(readFile(path("out.musicxml")), readFile(kChordsTop));
}

// Only regular files, FIFOs and standard input are read, within the size
// limit.
TEST_F(KeeplineTool, WhatIsReadAndHowMuch) {
    ASSERT_EQ(mkfifo(path("silent-fifo").c_str(), 0600), 0);
    std::string big = readFile(kChords);
    big.insert(big.find("<score-partwise"), std::string(4096, ' '));
    writeFile(path("big.musicxml"), big);
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"a FIFO nobody writes to", {"top", "silent-fifo", "-o", "out.musicxml"}, "empty"},
        {"a folder", {"top", ".", "-o", "out.musicxml"}, "directory"},
        {"more than --max-size", {"top", "big.musicxml", "-o", "out.musicxml", "--max-size", "4K"}, "larger than"},
    };
    for (const auto& c : cases) {
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(exists(path("out.musicxml"))) << c.what;
    }
    EXPECT_EQ(tool({"top", "big.musicxml", "-o", "out.musicxml", "--max-size", "16K"}).status, 0);
    // A device that never ends (the zero device, made here) is not read at all.
    if (mknod(path("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
        const Result r = tool({"top", "zero", "-o", "zero.musicxml"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("not a regular file or FIFO"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("zero.musicxml")));
    } else {
        std::printf("[ SKIPPED  ] the zero device: mknod refused here\n");
    }
}

TEST_F(KeeplineTool, InPlaceWithBackups) {
    const std::string original = readFile(kChords);
    writeFile(path("a.musicxml"), original);
    writeFile(path("b.musicxml"), original);
    ASSERT_EQ(chmod(path("a.musicxml").c_str(), 0640), 0);
    writeFile(path("b.musicxml.orig"), "an older backup");
    const Result r = tool({"top", "a.musicxml", "b.musicxml", "--in-place", "--backup", ".orig"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[1/2] a.musicxml -> a.musicxml: 6 chords reduced, 11 notes removed; measures 1-2, staff 1\n"
                     "[2/2] b.musicxml -> b.musicxml: 6 chords reduced, 11 notes removed; measures 1-2, staff 1\n");
    for (const char* name : {"a.musicxml", "b.musicxml"}) {
        EXPECT_EQ(readFile(path(name)), readFile(kChordsTop)) << name;
        EXPECT_EQ(readFile(path(std::string(name) + ".orig")), original) << name;
    }
    struct stat st;
    ASSERT_EQ(stat(path("a.musicxml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(path("a.musicxml.orig").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.musicxml", "a.musicxml.orig", "b.musicxml", "b.musicxml.orig"}));
    // Without --backup only the input itself changes; an archive stays one
    // whatever its name.
    writeFile(path("c.musicxml"), original);
    writeFile(path("packed.xml"), readFile(kFixtures + "compressed.mxl"));
    ASSERT_EQ(tool({"top", "c.musicxml", "packed.xml", "--in-place"}).status, 0);
    EXPECT_EQ(readFile(path("c.musicxml")), readFile(kChordsTop));
    EXPECT_EQ(readFile(path("packed.xml")).compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_NE(readFile(path("packed.xml")), readFile(kFixtures + "compressed.mxl"));
    EXPECT_EQ(files().size(), 6u);
}

TEST_F(KeeplineTool, DryRunAndShowWriteNothing) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"top", kChords, "--dry-run", "-o", "out.musicxml"},
                                                 std::vector<std::string>{"top", kChords, "--dry-run"},
                                                 std::vector<std::string>{"top", kChords, "--show"}}) {
        const Result r = tool(args);
        EXPECT_EQ(r.status, 0) << args.back() << ": " << r.err;
        EXPECT_NE(r.out.find("6 chords reduced, 11 notes removed"), std::string::npos) << r.out;
        EXPECT_EQ(files(), std::vector<std::string>{}) << args.back();
    }
}

// A picture that cannot be drawn is one warning; the score is written.
TEST_F(KeeplineTool, AFailedPictureIsAWarning) {
    const Result r = tool({"top", kChords, "-o", "out.musicxml", "--render", "no/such/folder/picture"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("warning: cannot draw no/such/folder/picture-before.png"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(path("out.musicxml")), readFile(kChordsTop));
}

// --dll refuses what is no DLL before anything is run, and the installed
// layout (PREFIX/bin/keepline beside PREFIX/lib/orvane/keepline) finds its
// runner, its Wine prefix and its renderer there. A stand-in "wine" on the
// PATH records how it was called.
TEST_F(KeeplineTool, DllAndTheInstalledLayout) {
    writeFile(path("not.dll"), "not a DLL at all");
    for (const std::string& dll : {path("not.dll"), dir_}) {
        const Result r = tool({"top", kChords, "-o", "out.musicxml", "--dll", dll});
        EXPECT_EQ(r.status, 2) << dll;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("is not a Windows DLL"), std::string::npos) << r.err;
    }
    const std::string prefix = root_ + "/prefix", lib = prefix + "/lib/orvane/keepline";
    ASSERT_EQ(std::system(("mkdir -p '" + prefix + "/bin' '" + lib + "/render' '" + root_ + "/path' && cp '" +
                           KEEPLINE_TOOL + "' '" + prefix + "/bin/keepline' && echo runner >'" + lib + "/ORVANE.EXE'")
                              .c_str()),
              0);
    writeFile(lib + "/render/render.sh", "#!/bin/sh\necho drawn >\"$2\"\n");
    writeFile(root_ + "/path/wine",
              "#!/bin/sh\necho \"$1 $WINEPREFIX\" >\"" + root_ + "/wine-called\"\necho 'runner: no such plug-in' >&2\nexit 1\n");
    ASSERT_EQ(chmod((lib + "/render/render.sh").c_str(), 0755), 0);
    ASSERT_EQ(chmod((root_ + "/path/wine").c_str(), 0755), 0);
    writeFile(path("fake.dll"), "MZ and nothing else");
    Invocation how{{"top", kChords, "-o", "out.musicxml", "--dll", "fake.dll"}};
    how.tool = prefix + "/bin/keepline";
    how.env = {"PATH=" + root_ + "/path:/usr/bin:/bin", "XDG_CACHE_HOME=" + root_ + "/cache"};
    const char* savedPrefix = std::getenv("WINEPREFIX");
    unsetenv("WINEPREFIX");
    const Result r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("runner: no such plug-in"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(root_ + "/wine-called"), lib + "/ORVANE.EXE " + root_ + "/cache/orvane/wineprefix\n");
    EXPECT_FALSE(exists(path("out.musicxml")));
    // A DLL whose path no Windows name can hold is refused before Wine
    // starts: a backslash would be read as a folder, and another file loaded.
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    writeFile(path("a/b.dll"), "MZ another DLL");
    for (const char* name : {"a\\b.dll", "say \"hi\".dll"}) {
        writeFile(path(name), "MZ and nothing else");
        std::remove((root_ + "/wine-called").c_str());
        Invocation odd = how;
        odd.args = {"top", kChords, "-o", "out.musicxml", "--dll", name};
        const Result o = run(odd);
        EXPECT_EQ(o.status, 2) << name << ": " << o.err;
        EXPECT_NE(o.err.find("Wine cannot open"), std::string::npos) << o.err;
        EXPECT_FALSE(exists(root_ + "/wine-called")) << name;
    }
    // A standard descriptor left closed is not taken by the runner's pipes
    // or its log: the runner's last line still reaches the message.
    for (const int fd : {0, 1}) {
        Invocation closed = how;
        closed.inChild = [fd] { close(fd); };
        const Result c = run(closed);
        EXPECT_EQ(c.status, 1) << fd;
        EXPECT_EQ(lines(c.err).size(), 1u) << fd << ": " << c.err;
        EXPECT_NE(c.err.find("runner: no such plug-in"), std::string::npos) << fd << ": " << c.err;
    }
    // KEEPLINE_RUNNER still overrides.
    how.env.push_back("KEEPLINE_RUNNER=" + path("not.dll"));
    run(how);
    EXPECT_EQ(readFile(root_ + "/wine-called").rfind(path("not.dll") + " ", 0), 0u) << readFile(root_ + "/wine-called");
    if (savedPrefix != nullptr) setenv("WINEPREFIX", savedPrefix, 1);
    // The installed renderer draws.
    how.args = {"top", kChords, "-o", "out.musicxml", "--render", "pic"};
    const Result drawn = run(how);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(readFile(path("pic-before.png")), "drawn\n");
    EXPECT_EQ(readFile(path("pic-after.png")), "drawn\n");
}

// Memory running out on one file fails that file with one line; the next
// is still done. --extract holds the whole result in memory twice, more
// than a file this size leaves room for under the limit.
TEST_F(KeeplineTool, RunningOutOfMemoryFailsOneFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address space limit";
#endif
    std::string huge = readFile(kChords);
    huge.insert(huge.find("<score-partwise"), "<!--" + std::string(40 << 20, ' ') + "-->");
    writeFile(path("huge.musicxml"), huge);
    huge.clear();
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    Invocation how{{"top", "huge.musicxml", kChords, "-o", "out/", "--extract", "--part", "1"}};
    how.inChild = [] {
        const rlimit limit = {100 << 20, 100 << 20};
        setrlimit(RLIMIT_AS, &limit);
    };
    const Result r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "keepline: huge.musicxml: out of memory\nkeepline: 1 of 2 files failed: huge.musicxml\n");
    EXPECT_EQ(list(path("out")), std::vector<std::string>{"chord-order.musicxml"});
}

// Killed by SIGINT or SIGTERM while the runner works, the tool leaves no
// file or folder of its own, and the runner, whose input then ends, ends
// too. A stand-in "wine" that reads its input to the end stands for the
// runner.
TEST_F(KeeplineTool, AKilledDllRunLeavesNothingAndItsRunnerEnds) {
    ASSERT_EQ(mkdir((root_ + "/path").c_str(), 0755), 0);
    writeFile(root_ + "/path/wine", "#!/bin/sh\necho $$ >\"" + root_ + "/wine-pid\"\ncat >/dev/null\necho ended >\"" + root_ +
                                        "/wine-ended\"\n");
    ASSERT_EQ(chmod((root_ + "/path/wine").c_str(), 0755), 0);
    writeFile(path("fake.dll"), "MZ and nothing else");
    writeFile(path("runner"), "a runner");
    for (int sig : {SIGINT, SIGTERM}) {
        std::remove((root_ + "/wine-pid").c_str());
        std::remove((root_ + "/wine-ended").c_str());
        Invocation how{{"top", kChords, "-o", "out.musicxml", "--dll", "fake.dll"}};
        how.env = {"PATH=" + root_ + "/path:/usr/bin:/bin", "KEEPLINE_RUNNER=" + path("runner")};
        const pid_t pid = start(how);
        std::string wine;
        for (int i = 0; i < 500 && (wine = readFile(root_ + "/wine-pid")).empty(); i++) usleep(10000);
        ASSERT_FALSE(wine.empty()) << "the stand-in never ran";
        EXPECT_EQ(list(root_ + "/tmp"), std::vector<std::string>{}) << "nothing on disk for the runner";
        kill(pid, sig);
        const Result r = finish(pid);
        EXPECT_EQ(r.status, 128 + sig);
        std::string ended;
        for (int i = 0; i < 500 && (ended = readFile(root_ + "/wine-ended")).empty(); i++) usleep(10000);
        EXPECT_EQ(ended, "ended\n") << "the runner outlived the tool (signal " << sig << ")";
        if (ended.empty()) kill(static_cast<pid_t>(std::atoi(wine.c_str())), SIGKILL);
        EXPECT_EQ(list(root_ + "/tmp"), std::vector<std::string>{});
        EXPECT_FALSE(exists(path("out.musicxml")));
    }
}

// The real DLL, loaded by the win32 runner under Wine, gives the same bytes
// as the plug-in linked into the tool. Needs the win32 tree and Wine (make
// test builds both); the sanitizer tree leaves it to the plain one.
TEST_F(KeeplineTool, TheRealDllUnderWineGivesTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "run by the plain native tree";
#endif
    const std::string dll = std::string(KEEPLINE_SOURCE_DIR) + "/../../build/win32/zqkeepline.dll";
    const std::string runner = std::string(KEEPLINE_SOURCE_DIR) + "/../../build/win32/keepline/ORVANE.EXE";
    if (!exists(dll) || !exists(runner) || std::system("command -v wine >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no win32 build or no Wine";
    }
    // The last two limit the run to one voice: the hidden layers go to the
    // runner too.
    const struct {
        const char* fixture;
        std::vector<std::string> options;
    } cases[] = {{"chord-order", {}}, {"voices2", {}}, {"ties", {}}, {"cross-staff", {}},
                 {"voices5", {"--voice", "2"}}, {"voices5", {"--voice", "5", "--staves", "2"}}};
    for (const auto& c : cases) {
        const char* fixture = c.fixture;
        const std::string in = kFixtures + fixture + ".musicxml";
        if (!exists(in)) continue;
        std::vector<std::string> linked = {"bottom", in, "-o", "linked.musicxml"};
        linked.insert(linked.end(), c.options.begin(), c.options.end());
        const Result a = tool(linked);
        Invocation how{{"bottom", in, "-o", "real.musicxml", "--dll", dll}};
        how.args.insert(how.args.end(), c.options.begin(), c.options.end());
        how.ownTmpdir = false;
        const Result b = run(how);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(readFile(path("real.musicxml")), readFile(path("linked.musicxml"))) << fixture;
        EXPECT_EQ(a.out.substr(a.out.find(": ")), b.out.substr(b.out.find(": "))) << "the same summary";
    }

    // A name outside the ANSI code page, with a space, loads as well.
    const std::string named = path("zq é 日本.dll");
    ASSERT_EQ(std::system(("cp '" + dll + "' '" + named + "'").c_str()), 0);
    {
        const Result a = tool({"top", kChords, "-o", "linked.musicxml"});
        Invocation how{{"top", kChords, "-o", "real.musicxml", "--dll", named}};
        how.ownTmpdir = false;
        const Result b = run(how);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(readFile(path("real.musicxml")), readFile(path("linked.musicxml")));
    }

    // Several inputs share one runner, started once, and each still comes
    // out as the linked plug-in writes it. A "wine" on the PATH counts the
    // starts and hands over to the real one.
    std::vector<std::string> inputs;
    for (const char* fixture : {"chord-order", "voices2", "ties", "cross-staff", "key-clef", "tuplets", "grace-cue", "voices5"}) {
        if (exists(kFixtures + fixture + ".musicxml")) inputs.push_back(kFixtures + fixture + ".musicxml");
    }
    ASSERT_GE(inputs.size(), 2u);
    ASSERT_EQ(mkdir(path("linked").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/path").c_str(), 0755), 0);
    std::vector<std::string> linked = {"top"}, real = {"top"};
    linked.insert(linked.end(), inputs.begin(), inputs.end());
    real.insert(real.end(), inputs.begin(), inputs.end());
    linked.insert(linked.end(), {"-o", "linked/"});
    real.insert(real.end(), {"-o", "real/", "--dll", dll});
    writeFile(root_ + "/path/wine", "#!/bin/sh\necho started >>'" + root_ + "/starts'\nPATH='" +
                                        (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin") +
                                        "'\nexec wine \"$@\"\n");
    ASSERT_EQ(chmod((root_ + "/path/wine").c_str(), 0755), 0);
    const Result a = tool(linked);
    Invocation how{real};
    how.env = {"PATH=" + root_ + "/path:" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin")};
    how.ownTmpdir = false;
    const Result b = run(how);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(readFile(root_ + "/starts"), "started\n");
    for (const std::string& in : inputs) {
        const std::string name = in.substr(in.find_last_of('/') + 1);
        EXPECT_EQ(readFile(path("real/" + name)), readFile(path("linked/" + name))) << name;
        EXPECT_FALSE(readFile(path("real/" + name)).empty()) << name;
    }
}

// The selection options decide what is covered: --measures by number,
// --staves from the top, --from/--to inside a measure (both ends inclusive,
// and overriding the ends --measures gives).
TEST_F(KeeplineTool, TheSelectionOptionsChooseTheEntriesCovered) {
    const struct {
        const char* line;
        std::vector<std::string> options;
        const char* summary;
    } cases[] = {
        {"top", {"--from", "1:2", "--to", "1:2"}, "1 chord reduced, 2 notes removed; measure 1, staves 1-2"},
        {"top", {"--measures", "1-1", "--staves", "2-2"}, "2 chords reduced, 2 notes removed; measure 1, staff 2"},
        {"bottom", {"--measures", "2-3", "--staves", "2-2", "--from", "2:3"}, "3 chords reduced, 4 notes removed; measures 2-3, staff 2"},
        {"top", {"--measures", "5-6", "--to", "5:1"}, "2 chords reduced, 4 notes removed; measure 5, staves 1-2"},
        // --from replaces the start of --measures, its measure too.
        {"top", {"--measures", "1-3", "--from", "2:1"}, "9 chords reduced, 12 notes removed; measures 2-3, staves 1-2"},
        {"top", {"--measures", "1-3", "--from", "2:1", "--to", "3:2"}, "6 chords reduced, 8 notes removed; measures 2-3, staves 1-2"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.line, kSamples + "sample.musicxml", "-o", "out.musicxml"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << c.options[0] << ": " << r.err;
        EXPECT_NE(r.out.find(std::string(": ") + c.summary), std::string::npos) << c.options[0] << ": " << r.out;
    }
}

// Measures are named as printed: the pickup is 0, so --measures 1-1 is the
// second measure by position, the measure that --measure-index 2-2 names;
// the summary and --show print the printed numbers either way.
TEST_F(KeeplineTool, MeasuresByPrintedNumberOrByPosition) {
    const std::string pickup = kFixtures + "pickup.musicxml";
    const std::string expected = readFile(kFixtures + "pickup.top.measures-2-2.musicxml");
    for (const std::vector<std::string>& selection :
         {std::vector<std::string>{"--measures", "1-1"}, std::vector<std::string>{"--measure-index", "2-2"},
          std::vector<std::string>{"--measures", "1"}}) {
        std::vector<std::string> args = {"top", pickup, "-o", "out.musicxml", "--show"};
        args.insert(args.end(), selection.begin(), selection.end());
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << selection[0] << ": " << r.err;
        EXPECT_EQ(readFile(path("out.musicxml")), expected) << selection[0];
        EXPECT_NE(r.out.find(": 2 chords reduced, 3 notes removed; measure 1, staff 1\n  measure 1, staff 1: "),
                  std::string::npos)
            << r.out;
    }
    const Result whole = tool({"top", pickup, "--dry-run"});
    EXPECT_NE(whole.out.find("; measures 0-2, staff 1"), std::string::npos) << whole.out;
}

namespace {

// A one-part score of 4/4 measures with these number attributes, a chord
// of two notes in each.
std::string numberedScore(const std::vector<std::string>& numbers) {
    std::string xml = "<?xml version=\"1.0\"?>\n<score-partwise><part-list><score-part id=\"P1\"><part-name>P</part-name>"
                      "</score-part></part-list><part id=\"P1\">\n";
    for (size_t i = 0; i < numbers.size(); i++) {
        xml += "<measure number=\"" + numbers[i] + "\">" +
               (i == 0 ? "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>" : "") +
               "<note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration></note>"
               "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration></note></measure>\n";
    }
    return xml + "</part></score-partwise>\n";
}

}  // namespace

// A number printed twice is ambiguous (its positions named), letters are
// part of a number, and --measure-index still reaches every measure.
TEST_F(KeeplineTool, PrintedNumbersThatRepeatOrCarryLetters) {
    writeFile(path("in.musicxml"), numberedScore({"1", "2", "2", "12a", "X1"}));
    const struct {
        std::vector<std::string> options;
        int status;
        const char* says;
    } cases[] = {
        {{"--measures", "2"}, 1, "--measures: measure number \"2\" is ambiguous: measures 2 and 3 carry it"},
        {{"--from", "2:1"}, 1, "--from: measure number \"2\" is ambiguous"},
        {{"--measures", "12a-X1"}, 0, "2 chords reduced, 2 notes removed; measures 12a-X1"},
        {{"--measures", "12a"}, 0, "1 chord reduced, 1 note removed; measure 12a"},
        {{"--measure-index", "2-3"}, 0, "2 chords reduced, 2 notes removed; measures 2-2"},
        {{"--measures", "1-12a", "--to", "X1:1"}, 0, "5 chords reduced"},
        {{"--measures", "13"}, 1, "no measure numbered \"13\" (its measures are numbered 1 to X1)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"top", "in.musicxml", "--dry-run"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = tool(args);
        EXPECT_EQ(r.status, c.status) << c.options[1] << ": " << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << c.options[1] << ": " << r.out << r.err;
    }
}

// Beats count in the unit of the time signature in force: in 6/8 an eighth.
// The song's third piano measure has a quarter chord (beats 1-2), an eighth
// chord on beat 3 and a dotted quarter chord on beat 4.
TEST_F(KeeplineTool, BeatsCountInTheTimeSignaturesUnit) {
    const struct {
        std::vector<std::string> options;
        const char* summary;
    } cases[] = {
        {{"--from", "3:3", "--to", "3:3"}, "1 chord reduced, 1 note removed"},
        {{"--from", "3:2", "--to", "3:3.5"}, "1 chord reduced, 1 note removed"},
        {{"--from", "3:3.5", "--to", "3:6"}, "1 chord reduced, 2 notes removed"},
        {{"--from", "3:1+1/2", "--to", "3:2"}, "0 chords reduced"},
        {{"--from", "3:4"}, "2 chords reduced, 4 notes removed; measures 3-4, Piano staff 1"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"top", kSong, "--dry-run", "--part", "Piano", "--staves", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << c.options[1] << ": " << r.err;
        EXPECT_NE(r.out.find(std::string(": ") + c.summary), std::string::npos) << c.options[1] << ": " << r.out;
    }
    const Result past = tool({"top", kSong, "--dry-run", "--to", "3:7"});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("--to 3:7: measure 3 has 6 beats of a 1/8 note"), std::string::npos) << past.err;
    // The pickup lasts one eighth: beat 2 is past it.
    const Result pickup = tool({"top", kSong, "--dry-run", "--from", "0:2"});
    EXPECT_EQ(pickup.status, 1);
    EXPECT_NE(pickup.err.find("--from 0:2: measure 0 has 1 beats"), std::string::npos) << pickup.err;
}

// A part by its name (in any case), its id or its number, and --staves
// counted within it, all name the same staves as --staves over the score.
TEST_F(KeeplineTool, APartByNameIdOrNumberWithItsOwnStaves) {
    const Result reference = tool({"bottom", kSong, "-o", "reference.musicxml", "--staves", "3"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_NE(reference.out.find("; measures 0-4, staff 3\n"), std::string::npos) << reference.out;
    for (const char* part : {"Piano", "piano", "P2", "2"}) {
        const Result r = tool({"bottom", kSong, "-o", "out.musicxml", "--part", part, "--staves", "2"});
        ASSERT_EQ(r.status, 0) << part << ": " << r.err;
        EXPECT_EQ(readFile(path("out.musicxml")), readFile(path("reference.musicxml"))) << part;
        EXPECT_NE(r.out.find("7 chords reduced, 10 notes removed; measures 0-4, Piano staff 2\n"), std::string::npos) << r.out;
    }
    const Result whole = tool({"top", kSong, "--dry-run", "--part", "Voice"});
    EXPECT_NE(whole.out.find(": 0 chords reduced, 0 notes removed; measures 0-4, Voice staff 1\n"), std::string::npos) << whole.out;
    // Two parts of one name: the name is ambiguous, the ids are not.
    std::string twice = readFile(kSong);
    twice.replace(twice.find("<part-name>Voice</part-name>"), 28, "<part-name>Piano</part-name>");
    writeFile(path("twice.musicxml"), twice);
    const Result ambiguous = tool({"top", "twice.musicxml", "--dry-run", "--part", "Piano"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_NE(ambiguous.err.find("--part Piano: it names more than one part (1 P1 \"Piano\", 2 P2 \"Piano\"; give the id or number)"),
              std::string::npos)
        << ambiguous.err;
    EXPECT_EQ(tool({"top", "twice.musicxml", "--dry-run", "--part", "P2"}).status, 0);
}

namespace {

// The changes of a --report, as "voice measure beat before>kept" lines.
std::vector<std::string> changesOf(const nlohmann::json& file) {
    std::vector<std::string> out;
    for (const auto& c : file.at("changes")) {
        std::string before;
        for (const auto& p : c.at("before")) before += (before.empty() ? "" : " ") + p.get<std::string>();
        out.push_back(c.at("part").get<std::string>() + "/" + std::to_string(c.at("staff").get<int>()) + " v" +
                      c.at("voice").get<std::string>() + " m" + c.at("measure").get<std::string>() + " b" +
                      c.at("beat").get<std::string>() + " " + before + ">" + c.at("kept").get<std::string>());
    }
    return out;
}

}  // namespace

// --voice limits the command to one MusicXML voice: exactly the changes a
// run on every voice makes in that voice, on every staff it has.
TEST_F(KeeplineTool, OneVoiceGetsExactlyItsOwnChanges) {
    for (const char* fixture : {"voices5", "voices2"}) {
        const std::string in = kFixtures + fixture + ".musicxml";
        const Result all = tool({"top", in, "--dry-run", "--report", "all.json"});
        ASSERT_EQ(all.status, 0) << all.err;
        const std::vector<std::string> every = changesOf(nlohmann::json::parse(readFile(path("all.json"))).at(0));
        for (const char* voice : {"1", "2", "3", "5", "6"}) {
            std::vector<std::string> expected;
            for (const std::string& c : every) {
                if (c.find(std::string(" v") + voice + " ") != std::string::npos) expected.push_back(c);
            }
            const Result one = tool({"top", in, "-o", "one.musicxml", "--voice", voice, "--report", "one.json"});
            if (one.status == 1) {
                EXPECT_NE(one.err.find("has no notes in the selection"), std::string::npos) << one.err;
                EXPECT_TRUE(expected.empty()) << fixture << " voice " << voice;
                continue;
            }
            ASSERT_EQ(one.status, 0) << fixture << " voice " << voice << ": " << one.err;
            EXPECT_EQ(changesOf(nlohmann::json::parse(readFile(path("one.json"))).at(0)), expected) << fixture << " voice " << voice;
            EXPECT_NE(one.out.find(std::string(", voice ") + voice + "\n"), std::string::npos) << one.out;
        }
    }
}

// A part in another meter than the first counts beats in its own: a bar
// of 6/8 over a bar of 3/4 quarters (beats 1, 2, 3), then both in 4/4.
TEST_F(KeeplineTool, APartInAnotherMeterCountsItsOwnBeats) {
    auto part = [](const char* id, const char* time, const char* duration, int count) {
        std::string xml = std::string("<part id=\"") + id + "\"><measure number=\"1\"><attributes><divisions>2</divisions>" + time +
                          "</attributes>";
        for (int i = 0; i < count; i++) {
            xml += std::string("<note><pitch><step>G</step><octave>3</octave></pitch><duration>") + duration +
                   "</duration></note><note><chord/><pitch><step>B</step><octave>3</octave></pitch><duration>" + duration +
                   "</duration></note>";
        }
        return xml + "</measure><measure number=\"2\"><attributes><time><beats>4</beats><beat-type>4</beat-type></time>"
                     "</attributes><note><rest/><duration>8</duration></note></measure></part>";
    };
    writeFile(path("in.musicxml"),
              "<score-partwise><part-list><score-part id=\"P1\"><part-name>Flute</part-name></score-part><score-part id=\"P2\">"
              "<part-name>Oboe</part-name></score-part></part-list>" +
                  part("P1", "<time><beats>6</beats><beat-type>8</beat-type></time>", "1", 6) +
                  part("P2", "<time><beats>3</beats><beat-type>4</beat-type></time>", "2", 3) + "</score-partwise>");
    const Result oboe = tool({"top", "in.musicxml", "--dry-run", "--part", "Oboe", "--from", "1:2", "--to", "1:3", "--report", "r.json"});
    ASSERT_EQ(oboe.status, 0) << oboe.err;
    EXPECT_EQ(changesOf(nlohmann::json::parse(readFile(path("r.json"))).at(0)),
              (std::vector<std::string>{"P2/1 v1 m1 b2 G3 B3>B3", "P2/1 v1 m1 b3 G3 B3>B3"}));
    const Result past = tool({"top", "in.musicxml", "--dry-run", "--part", "Oboe", "--from", "1:4"});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("--from 1:4: measure 1 has 3 beats of a 1/4 note"), std::string::npos) << past.err;
    // Every part's beats in its own meter, and the first part's as before.
    const Result all = tool({"top", "in.musicxml", "--dry-run", "--show"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("measure 1, staff 1: voice 1: beat 1 G3 B3 -> B3 | beat 2 G3 B3 -> B3 | beat 3"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("beat 6 G3 B3 -> B3\n  measure 1, staff 2: voice 1: beat 1 G3 B3 -> B3 | beat 2 G3 B3 -> B3 | beat 3 G3 B3 -> B3\n"),
              std::string::npos)
        << all.out;
}

// The report: one object per input in one array, every change with its
// part, staff, voice, printed measure, beat and pitches; a failed input
// says why.
TEST_F(KeeplineTool, TheReportRecordsEveryChange) {
    writeFile(path("broken.musicxml"), "<not-closed>");
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    const Result r = tool({"top", kFixtures + "tuplets.musicxml", kSong, "broken.musicxml", "-o", "out/", "--report", "changes.json"});
    EXPECT_EQ(r.status, 1);
    const nlohmann::json report = nlohmann::json::parse(readFile(path("changes.json")));
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0].at("file"), kFixtures + "tuplets.musicxml");
    EXPECT_EQ(report[0].at("command"), "top");
    EXPECT_EQ(changesOf(report[0]), (std::vector<std::string>{"P1/1 v1 m1 b1 C5 E5>E5", "P1/1 v1 m1 b1+1/3 D5 F5>F5",
                                                             "P1/1 v1 m1 b1+2/3 E5 G5>G5", "P1/1 v1 m1 b2 C5 E5 G5>G5"}));
    EXPECT_EQ(report[0].at("summary"), nlohmann::json::parse(R"({"chords":4,"notesRemoved":5})"));
    const std::vector<std::string> song = changesOf(report[1]);
    ASSERT_EQ(song.size(), 15u);
    EXPECT_EQ(song[0], "P2/1 v1 m1 b1 A4 C5 F5>F5");
    EXPECT_EQ(song[5], "P2/1 v1 m3 b3 A4 C5>C5");  // the third eighth in 6/8
    EXPECT_EQ(song[6], "P2/1 v1 m3 b4 Bb4 D5 G5>G5");
    EXPECT_EQ(song[8], "P2/2 v5 m1 b1 F2 C3 A3>A3");
    EXPECT_EQ(report[2].at("file"), "broken.musicxml");
    EXPECT_NE(report[2].at("error").get<std::string>().find("not XML"), std::string::npos) << report[2];
    EXPECT_FALSE(report[2].contains("changes"));
    // On standard output the report is all there is; the summary goes to
    // standard error.
    const Result out = tool({"bottom", kChords, "-o", "out.musicxml", "--report", "-"});
    ASSERT_EQ(out.status, 0) << out.err;
    const nlohmann::json parsed = nlohmann::json::parse(out.out);
    EXPECT_EQ(parsed.at(0).at("summary").at("chords"), 6);
    EXPECT_EQ(parsed.at(0).at("command"), "bottom");
    EXPECT_NE(out.err.find("6 chords reduced"), std::string::npos) << out.err;
    // A report that cannot be written fails the run, and is checked before
    // anything is read or written.
    const Result nowhere = tool({"top", kChords, "-o", "x.musicxml", "--report", "no/such/folder/r.json"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(lines(nowhere.err).size(), 1u) << nowhere.err;
    EXPECT_FALSE(exists(path("x.musicxml")));
}

namespace {

// The cells --show prints, without their "measure M, staff S:" names.
std::vector<std::string> shownCells(const std::string& out) {
    std::vector<std::string> cells;
    for (const std::string& line : lines(out)) {
        if (line.rfind("  measure ", 0) != 0) continue;
        const size_t colon = line.find(": ");
        cells.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return cells;
}

// Every line of out is a line of in, in the same order, but for lines
// that renumber a staff or move the time.
::testing::AssertionResult linesOfTheInput(const std::string& out, const std::string& in) {
    // Old Macintosh line ends are lines too.
    auto split = [](std::string text) {
        std::replace(text.begin(), text.end(), '\r', '\n');
        return lines(text);
    };
    const std::vector<std::string> a = split(out), b = split(in);
    size_t j = 0;
    for (const std::string& line : a) {
        bool changed = false;
        for (const char* mark : {"<staves>", "<staff>", "number=\"", "backup>", "forward>", "<duration>"}) {
            changed = changed || line.find(mark) != std::string::npos;
        }
        if (changed) continue;
        const auto at = std::find(b.begin() + static_cast<std::ptrdiff_t>(j), b.end(), line);
        if (at == b.end()) return ::testing::AssertionFailure() << "a line not in the input, or out of its order: " << line;
        j = static_cast<size_t>(at - b.begin()) + 1;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// What --extract writes holds exactly the selection of what the run
// without it writes: the same entries at the same beats, voice by voice,
// read back by the tool itself; every other line comes from the input.
TEST_F(KeeplineTool, ExtractWritesTheSelectionAndOnlyIt) {
    const struct {
        std::string input;
        const char* line;
        std::vector<std::string> options;
        size_t staves;  // in the output
    } cases[] = {
        {kSong, "top", {"--part", "Piano", "--staves", "1", "--voice", "1"}, 1},  // the lead sheet
        {kSong, "bottom", {"--part", "Piano", "--staves", "2"}, 1},              // the bass line
        {kSong, "top", {"--part", "Voice"}, 1},
        {kSong, "top", {"--part", "Piano"}, 2},
        {kFixtures + "voices2.musicxml", "top", {"--voice", "2"}, 1},
        {kFixtures + "voices2.musicxml", "bottom", {"--voice", "1"}, 1},
        {kFixtures + "voices5.musicxml", "top", {"--staves", "2"}, 1},
        {kFixtures + "voices5.musicxml", "bottom", {"--staves", "1", "--voice", "3"}, 1},
        {kFixtures + "transpose.musicxml", "top", {"--part", "2"}, 1},
        {kSamples + "sample.musicxml", "top", {"--staves", "2", "--measures", "3-4"}, 1},
        {kFixtures + "cr-line-ends.musicxml", "top", {"--part", "2", "--staves", "1", "--voice", "1"}, 1},
        {kFixtures + "voice-staff.musicxml", "top", {"--staves", "1", "--voice", "2"}, 1},
        {kFixtures + "time-grid.musicxml", "top", {"--voice", "1"}, 1},
    };
    for (const auto& c : cases) {
        const std::string what = c.input.substr(c.input.rfind('/') + 1) + " " + c.line + " " + c.options[0] + " " + c.options[1];
        std::vector<std::string> full = {c.line, c.input, "-o", "full.musicxml"}, cut = {c.line, c.input, "-o", "cut.musicxml", "--extract"};
        full.insert(full.end(), c.options.begin(), c.options.end());
        cut.insert(cut.end(), c.options.begin(), c.options.end());
        const Result a = tool(full), b = tool(cut);
        ASSERT_EQ(a.status, 0) << what << ": " << a.err;
        ASSERT_EQ(b.status, 0) << what << ": " << b.err;
        EXPECT_EQ(a.out.substr(a.out.find(": ")), b.out.substr(b.out.find(": "))) << what << ": the same summary";
        // The selection of the full result, and all of the cut one; outside
        // --measures the extract keeps every measure.
        std::vector<std::string> look = {"top", "full.musicxml", "--show"};
        for (size_t i = 0; i + 1 < c.options.size(); i += 2) {
            if (c.options[i] != "--measures") look.insert(look.end(), {c.options[i], c.options[i + 1]});
        }
        const Result selected = tool(look), extracted = tool({"top", "cut.musicxml", "--show"});
        ASSERT_EQ(selected.status, 0) << what << ": " << selected.err;
        ASSERT_EQ(extracted.status, 0) << what << ": " << extracted.err;
        EXPECT_EQ(shownCells(extracted.out), shownCells(selected.out)) << what << "\n" << extracted.out << selected.out;
        EXPECT_NE(extracted.out.find(c.staves == 1 ? ", staff 1\n" : ", staves 1-2\n"), std::string::npos) << what << extracted.out;
        EXPECT_TRUE(linesOfTheInput(readFile(path("cut.musicxml")), readFile(path("full.musicxml")))) << what;
    }
    // Without anything cut away, the extract is the whole result.
    ASSERT_EQ(tool({"top", kChords, "-o", "cut.musicxml", "--extract"}).status, 0);
    EXPECT_EQ(readFile(path("cut.musicxml")), readFile(kChordsTop));
}

// A piano part whose left hand is written between two notes of the right:
// cutting either staff keeps the other's notes in time with a <forward> of
// its own, renumbers what stays and drops the other staff's clef and
// direction.
TEST_F(KeeplineTool, ExtractKeepsTheTimeOfTheStaffThatStays) {
    const std::string head = "<?xml version=\"1.0\"?>\n<score-partwise>\n  <part-list>\n"
                             "    <score-part id=\"P1\"><part-name>Piano</part-name></score-part>\n  </part-list>\n"
                             "  <part id=\"P1\">\n    <measure number=\"1\">\n      <attributes>\n        <divisions>1</divisions>\n";
    const std::string tail = "    </measure>\n  </part>\n</score-partwise>\n";
    const std::string c5 = "      <note><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration><voice>1</voice><staff>1</staff></note>\n";
    const std::string d5 = "      <note><pitch><step>D</step><octave>5</octave></pitch><duration>1</duration><voice>1</voice><staff>1</staff></note>\n";
    auto c3 = [](const char* staff) {
        return std::string("      <note><pitch><step>C</step><octave>3</octave></pitch><duration>2</duration><voice>5</voice><staff>") +
               staff + "</staff></note>\n";
    };
    auto e3 = [](const char* staff) {
        return std::string("      <note><pitch><step>E</step><octave>3</octave></pitch><duration>1</duration><voice>5</voice><staff>") +
               staff + "</staff></note>\n";
    };
    auto cresc = [](const char* staff) {
        return std::string("      <direction><direction-type><words>cresc.</words></direction-type><staff>") + staff +
               "</staff></direction>\n";
    };
    const std::string forward = "      <forward>\n        <duration>1</duration>\n      </forward>\n";
    const std::string treble = "        <clef number=\"1\"><sign>G</sign><line>2</line></clef>\n";
    const std::string in = head + "        <staves>2</staves>\n" + treble + "        <clef number=\"2\"><sign>F</sign><line>4</line></clef>\n" +
                           "      </attributes>\n" + c5 + "      <backup><duration>1</duration></backup>\n" + c3("2") + d5 +
                           cresc("2") + e3("2") + tail;
    writeFile(path("in.musicxml"), in);
    const struct {
        const char* staves;
        std::string expected;
    } cases[] = {
        {"1", head + "        <staves>1</staves>\n" + treble + "      </attributes>\n" + c5 + forward + d5 + tail},
        {"2", head + "        <staves>1</staves>\n        <clef number=\"1\"><sign>F</sign><line>4</line></clef>\n" +
                  "      </attributes>\n" + c3("1") + forward + cresc("1") + e3("1") + tail},
    };
    for (const auto& c : cases) {
        const Result r = tool({"top", "in.musicxml", "-o", "out.musicxml", "--staves", c.staves, "--extract"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(path("out.musicxml")), c.expected) << "--staves " << c.staves;
    }
    // A chord with a note on each staff cannot be split: refused, nothing
    // written.
    const Result split = tool({"top", kFixtures + "cross-staff.musicxml", "-o", "out2.musicxml", "--staves", "1", "--extract"});
    EXPECT_EQ(split.status, 1);
    EXPECT_NE(split.err.find("--extract: a chord in measure 1 of part P1 has notes on staves"), std::string::npos) << split.err;
    EXPECT_FALSE(exists(path("out2.musicxml")));
}

// What stays keeps its own moves and its staves' brace: a voice's closing
// <forward> (the bar keeps its length), a hidden rest's <forward> with its
// voice (only the <backup> that served the cut staff goes), and a
// <part-symbol> spanning the staves that stay, or none when one stays; a
// direction written for a cut voice goes with it.
TEST_F(KeeplineTool, ExtractKeepsTheMovesAndTheBraceOfWhatStays) {
    auto score = [](const std::string& attributes, const std::string& body) {
        return "<?xml version=\"1.0\"?>\n<score-partwise>\n  <part-list>\n"
               "    <score-part id=\"P1\"><part-name>Piano</part-name></score-part>\n  </part-list>\n"
               "  <part id=\"P1\">\n    <measure number=\"1\">\n      <attributes><divisions>1</divisions>" +
               attributes + "</attributes>\n" + body + "    </measure>\n  </part>\n</score-partwise>\n";
    };
    auto note = [](const char* pitch, int duration, int voice, int staff) {
        return std::string("      <note><pitch><step>") + pitch[0] + "</step><octave>" + pitch[1] + "</octave></pitch><duration>" +
               std::to_string(duration) + "</duration><voice>" + std::to_string(voice) + "</voice><staff>" + std::to_string(staff) +
               "</staff></note>\n";
    };
    auto move = [](const char* name, int duration, const std::string& more = "") {
        return std::string("      <") + name + "><duration>" + std::to_string(duration) + "</duration>" + more + "</" + name + ">\n";
    };
    const std::string brace = "<part-symbol top-staff=\"1\" bottom-staff=\"2\">brace</part-symbol>";
    const std::string p = "      <direction><direction-type><dynamics><p/></dynamics></direction-type><voice>2</voice></direction>\n";
    const struct {
        std::string in;
        std::vector<std::string> select;
        std::string expected;
    } cases[] = {
        {score("<staves>2</staves>" + brace, note("C5", 1, 1, 1) + move("forward", 3, "<voice>1</voice><staff>1</staff>") +
                                                 move("backup", 4) + note("C3", 4, 5, 2)),
         {"--staves", "1"}, score("<staves>1</staves>", note("C5", 1, 1, 1) + move("forward", 3, "<voice>1</voice><staff>1</staff>"))},
        {score("<staves>2</staves>" + brace, note("C5", 4, 1, 1) + move("backup", 4) +
                                                 move("forward", 2, "<voice>6</voice><staff>2</staff>") + note("C3", 2, 6, 2)),
         {"--staves", "2"}, score("<staves>1</staves>", move("forward", 2, "<voice>6</voice><staff>1</staff>") + note("C3", 2, 6, 1))},
        {score("<staves>3</staves><part-symbol top-staff=\"2\" bottom-staff=\"3\">bracket</part-symbol>",
               note("C5", 4, 1, 1) + move("backup", 4) + note("C4", 4, 2, 2) + move("backup", 4) + note("C3", 4, 3, 3)),
         {"--staves", "2-3"}, score("<staves>2</staves><part-symbol top-staff=\"1\" bottom-staff=\"2\">bracket</part-symbol>",
                      note("C4", 4, 2, 1) + move("backup", 4) + note("C3", 4, 3, 2))},
        {score("", note("C5", 4, 1, 1) + move("backup", 4) + p + note("C4", 4, 2, 1)), {"--voice", "1"},
         score("", note("C5", 4, 1, 1))},
    };
    for (const auto& c : cases) {
        writeFile(path("in.musicxml"), c.in);
        std::vector<std::string> args = {"top", "in.musicxml", "-o", "out.musicxml", "--extract"};
        args.insert(args.end(), c.select.begin(), c.select.end());
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(path("out.musicxml")), c.expected) << c.select[0] << " " << c.select[1];
    }
}

namespace {

// A PNG's height, from its header; 0 when it is none.
unsigned pngHeight(const std::string& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return 0;
    unsigned h = 0;
    for (int i = 20; i < 24; i++) h = h << 8 | static_cast<unsigned char>(bytes[i]);
    return h;
}

// keepline copied into an installed layout under root (PREFIX/bin beside
// PREFIX/lib/orvane/keepline) with script as its renderer; the tool's path.
std::string installedWithRenderer(const std::string& root, const std::string& script) {
    const std::string prefix = root + "/prefix", lib = prefix + "/lib/orvane/keepline";
    EXPECT_EQ(std::system(("mkdir -p '" + prefix + "/bin' '" + lib + "/render' && cp '" + KEEPLINE_TOOL + "' '" + prefix +
                           "/bin/keepline'")
                              .c_str()),
              0);
    writeFile(lib + "/render/render.sh", script);
    EXPECT_EQ(chmod((lib + "/render/render.sh").c_str(), 0755), 0);
    return prefix + "/bin/keepline";
}

}  // namespace

// The pictures go through the renderer installed beside the tool (a
// stand-in here, which writes the range it was given and says how many
// notes it drew): the range is the selection by position, and a count
// other than the file's is a warning for each picture, which is still
// drawn.
TEST_F(KeeplineTool, PicturesOfTheSelectionAndTheEngraversNoteCount) {
    const struct {
        const char* drawn;  // what the stand-in says it drew
        std::vector<std::string> warnings;
    } cases[] = {
        // The notes of measure 1 of the pickup score: 5 before (when the
        // file has all its 10 pitches), 2 after.
        {"$(case $(grep -c '<step>' \"$1\") in 10) echo 5;; *) echo 2;; esac)", {}},
        {"1", {"keepline: pickup.musicxml: warning: pic-before.png shows 1 notes where the input has 5 in the measures drawn: "
               "the engraver (Verovio) misread the file, not keepline",
               "keepline: pickup.musicxml: warning: pic-after.png shows 1 notes where the output has 2"}},
    };
    writeFile(path("pickup.musicxml"), readFile(kFixtures + "pickup.musicxml"));
    for (const auto& c : cases) {
        Invocation how{{"top", "pickup.musicxml", "-o", "out.musicxml", "--measures", "1", "--render", "pic"}};
        how.tool = installedWithRenderer(root_, std::string("#!/bin/sh\necho \"$3\" >\"$2\"\necho \"notes ") + c.drawn + "\"\n");
        const Result r = run(how);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(path("pic-before.png")), "2-2\n");
        EXPECT_EQ(readFile(path("pic-after.png")), "2-2\n");
        EXPECT_NE(r.out.find("  picture: pic-after.png\n"), std::string::npos) << r.out;
        for (const std::string& w : c.warnings) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err).size(), c.warnings.empty() ? 0u : 2u) << r.err;
    }
}

// A prefix that starts with '-' is a name, not an option, to the renderer
// (the stand-in moves its picture into place, as the real one does).
TEST_F(KeeplineTool, APictureNameThatLooksLikeAnOption) {
    Invocation how{{"top", kChords, "-o", "out.musicxml", "--render", "-pic"}};
    how.tool = installedWithRenderer(root_, "#!/bin/sh\necho drawn >\"$2.part\" && mv -f \"$2.part\" \"$2\"\n");
    const Result r = run(how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(path("-pic-before.png")), "drawn\n");
    EXPECT_EQ(readFile(path("-pic-after.png")), "drawn\n");
    EXPECT_NE(r.out.find("  picture: -pic-before.png\n  picture: -pic-after.png\n"), std::string::npos) << r.out;
}

// With Verovio installed: a score of several pages is drawn whole, taller
// than one page (2970 units at 40 %: 1188 pixels), and where the engraver
// reads the file right there is no warning.
TEST_F(KeeplineTool, TheRealEngraverDrawsEveryPage) {
    const std::string render = std::string(KEEPLINE_SOURCE_DIR) + "/render/node_modules/verovio";
    if (!exists(render) || std::system("command -v node >/dev/null 2>&1 && command -v rsvg-convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no Verovio (npm ci in tools/keepline/render), node or rsvg-convert";
    }
    std::vector<std::string> numbers;
    for (int i = 1; i <= 300; i++) numbers.push_back(std::to_string(i));
    writeFile(path("long.musicxml"), numberedScore(numbers));
    const Result r = tool({"top", "long.musicxml", "-o", "out.musicxml", "--render", "long"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GT(pngHeight(path("long-before.png")), 1188u);
    EXPECT_GT(pngHeight(path("long-after.png")), 1188u);
    // A selection of two measures fits on one.
    const Result two = tool({"top", "long.musicxml", "-o", "out2.musicxml", "--measures", "5-6", "--render", "two"});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.err, "");
    EXPECT_GT(pngHeight(path("two-after.png")), 0u);
    EXPECT_LT(pngHeight(path("two-after.png")), 1188u);
}

// A picture of the whole score keeps its title; one of a selection has
// none (the engraver drops the page header when it selects).
TEST_F(KeeplineTool, TheRealEngraverDrawsTheWholeScoreWithItsTitle) {
    const std::string renderDir = std::string(KEEPLINE_SOURCE_DIR) + "/render";
    if (!exists(renderDir + "/node_modules/verovio") || std::system("command -v node >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no Verovio (npm ci in tools/keepline/render) or node";
    }
    const struct {
        const char* measures;
        bool titled;
    } cases[] = {{"1-8", true}, {"2-3", false}};
    for (const auto& c : cases) {
        const std::string svg = path(std::string("sample-") + c.measures + ".svg");
        ASSERT_EQ(std::system(("node '" + renderDir + "/render.js' '" + kSamples + "sample.musicxml' '" + svg + "' --measures " +
                               c.measures + " >/dev/null")
                                  .c_str()),
                  0);
        EXPECT_EQ(readFile(svg).find("Evening Song") != std::string::npos, c.titled) << c.measures;
    }
}

// The real renderer's commands take a prefix that starts with '-' as a name.
TEST_F(KeeplineTool, TheRealEngraverDrawsUnderANameThatLooksLikeAnOption) {
    const std::string render = std::string(KEEPLINE_SOURCE_DIR) + "/render/node_modules/verovio";
    if (!exists(render) || std::system("command -v node >/dev/null 2>&1 && command -v rsvg-convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no Verovio (npm ci in tools/keepline/render), node or rsvg-convert";
    }
    const Result r = tool({"top", kChords, "-o", "out.musicxml", "--render", "-pic"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GT(pngHeight(path("-pic-before.png")), 0u);
    EXPECT_GT(pngHeight(path("-pic-after.png")), 0u);
}

// --show prints each voice by its MusicXML number and each entry by its
// beat; with --voice only that voice, with --part the part's own staves.
TEST_F(KeeplineTool, ShowNamesVoicesAndBeats) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    } cases[] = {
        {{"top", kFixtures + "voices2.musicxml", "--measures", "1"},
         {"  measure 1, staff 1: voice 1: beat 1 C5 E5 -> E5 | beat 2 D5 F5 -> F5 | beat 3 E5 G5 -> G5; "
          "voice 2: beat 2 F4 A4 -> A4 | beat 3 E4 G4 -> G4"}},
        {{"top", kSong, "--part", "Piano", "--measures", "3"},
         {"  measure 3, Piano staff 1: voice 1: beat 1 C5 F5 -> F5 | beat 3 A4 C5 -> C5 | beat 4 Bb4 D5 G5 -> G5; "
          "voice 2: beat 1 F4 | beat 4 E4",
          "  measure 3, Piano staff 2: voice 5: beat 1 F2 C3 -> C3 | beat 3 A2 | beat 4 C3 E3 Bb3 -> Bb3"}},
        {{"bottom", kSong, "--part", "Piano", "--measures", "3", "--voice", "2"},
         {"  measure 3, Piano staff 1: voice 2: beat 1 F4 | beat 4 E4", "  measure 3, Piano staff 2: (empty)"}},
        {{"top", kFixtures + "tuplets.musicxml", "--to", "1:1+1/3"},
         {"  measure 1, staff 1: voice 1: beat 1 C5 E5 -> E5 | beat 1+1/3 D5 F5 -> F5 | beat 1+2/3 E5 G5 | beat 2 C5 E5 G5"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--show");
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> shown = lines(r.out);
        ASSERT_FALSE(shown.empty());
        shown.erase(shown.begin());  // the summary
        EXPECT_EQ(shown, c.shown) << r.out;
    }
}

// The command's result is matched note by note to the file's <note>
// elements; a result that does not match (a note the document never had,
// an entry lost or renumbered, a frame missing) or that did more than
// remove notes of a chord, which the patch cannot write, is refused and
// nothing is written. So is a reply that is not one, a failure that the runner
// reports, and a runner that goes before it has answered (also while
// something else holds its pipes open, as Wine's server does), each with
// one line. A stand-in "wine" hands back replies made here in place of the
// runner's.
TEST_F(KeeplineTool, AResultThatCannotBeMatchedIsRefused) {
    keepline::ImportedScore score;
    keepline::HostDocument document;
    keepline::DocMap map;
    std::string error;
    ASSERT_TRUE(keepline::readMusicXml(readFile(kChords), score, error)) << error;
    ASSERT_TRUE(keepline::buildHostDocument(score, document, map, error)) << error;
    ASSERT_GE(document.frames.size(), 2u);
    ASSERT_GE(document.frames[0].entries.size(), 2u);
    ASSERT_GE(document.frames[0].entries[0].noteCount, 2);
    const std::string reply = root_ + "/reply", failure = root_ + "/failure", holder = root_ + "/holder";
    ASSERT_EQ(mkdir((root_ + "/path").c_str(), 0755), 0);
    writeFile(path("fake.dll"), "MZ and nothing else");
    writeFile(path("runner"), "a runner");
    auto standIn = [&](const std::string& script) {
        writeFile(root_ + "/path/wine", "#!/bin/sh\n" + script + "\n");
        ASSERT_EQ(chmod((root_ + "/path/wine").c_str(), 0755), 0);
    };
    auto runIt = [&](const std::vector<std::string>& args) {
        Invocation how{args};
        how.env = {"PATH=" + root_ + "/path:/usr/bin:/bin", "KEEPLINE_RUNNER=" + path("runner")};
        return run(how);
    };
    const std::vector<std::string> args = {"top", kChords, "-o", "out.musicxml", "--dll", "fake.dll", "--report", "r.json"};

    const struct {
        const char* what;
        std::function<void(keepline::HostDocument&)> spoil;
        const char* says;
    } cases[] = {
        {"a note ID", [](keepline::HostDocument& d) { d.frames[0].entries[0].notes[1].noteID = 99; }, "an ID the document never gave it"},
        {"an entry lost", [](keepline::HostDocument& d) { d.frames[0].entries.pop_back(); }, "another number of entries"},
        {"an entry renumbered", [](keepline::HostDocument& d) { d.frames[0].entries[1].entryNumber += 500; }, "under another number"},
        {"a frame missing", [](keepline::HostDocument& d) { d.frames.pop_back(); }, "other frames"},
        {"a pitch changed", [](keepline::HostDocument& d) { d.frames[0].entries[0].notes[0].displacement += 1; }, "another pitch or tie"},
        {"an alteration changed", [](keepline::HostDocument& d) { d.frames[0].entries[0].notes[1].raiseLower -= 1; }, "another pitch or tie"},
        {"a tie made", [](keepline::HostDocument& d) { d.frames[0].entries[0].notes[0].noteFlags ^= NOTEFLAG_TIE; }, "another pitch or tie"},
        {"a note kept twice",
         [](keepline::HostDocument& d) { d.frames[0].entries[0].notes[1] = d.frames[0].entries[0].notes[0]; }, "twice in its entry"},
        {"every note gone", [](keepline::HostDocument& d) { d.frames[0].entries[0].noteCount = 0; }, "none of its notes"},
        {"a chord made a rest",
         [](keepline::HostDocument& d) {
             EXENTRY& e = d.frames[0].entries[0];
             SetEntryFlags(&e, (EntryFlags(&e) & ~ENTRYFLAG_NOTE) | ENTRYFLAG_RESTNOTERECORD);
             e.noteCount = 1;
         },
         "none of its notes"},
        {"a rest made a note",
         [](keepline::HostDocument& d) {
             for (keepline::DocFrame& f : d.frames) {
                 for (EXENTRY& e : f.entries) {
                     if ((EntryFlags(&e) & ENTRYFLAG_NOTE) == 0) SetEntryFlags(&e, ENTRYFLAG_NOTE);
                 }
             }
         },
         "a rest came back as a note"},
        {"a duration halved", [](keepline::HostDocument& d) { d.frames[0].entries[0].duration /= 2; }, "another duration, position or clef"},
        {"an entry moved", [](keepline::HostDocument& d) { d.frames[0].entries[1].durationPosition += 1; }, "another duration, position or clef"},
        {"a clef changed", [](keepline::HostDocument& d) { d.frames[0].entries[0].clefIndex += 1; }, "another duration, position or clef"},
    };
    standIn("cat '" + reply + "'\nexec cat >/dev/null");
    for (const auto& c : cases) {
        keepline::HostDocument spoiled = document;
        c.spoil(spoiled);
        writeFile(reply, keepline::encodeReply(document, spoiled));
        const Result r = runIt(args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(exists(path("out.musicxml"))) << c.what;
    }

    keepline::HostDocument changed = document;
    changed.frames[0].entries[0].noteCount = 1;
    writeFile(reply, keepline::encodeReply(document, changed));
    writeFile(failure, keepline::encodeFailure("the plug-in has no command \"Keep Topmost Line\""));
    const struct {
        const char* what;
        std::string script;
        std::string says;
    } broken[] = {
        {"not a reply", "printf 'garbage!'\nexec cat >/dev/null", "keepline: " + kChords + ": the win32 runner's reply cannot be read\n"},
        {"a failure", "cat '" + failure + "'\nexec cat >/dev/null",
         "keepline: " + kChords + ": the win32 runner failed: the plug-in has no command \"Keep Topmost Line\"\n"},
        {"half a reply", "head -c 20 '" + reply + "'\necho 'runner: broke' >&2\nexit 4",
         "keepline: " + kChords + ": the win32 runner failed (exit 4): runner: broke\n"},
        {"gone, its pipes held", "sleep 60 &\necho $! >'" + holder + "'\necho 'runner: broke' >&2\nexit 4",
         "keepline: " + kChords + ": the win32 runner failed (exit 4): runner: broke\n"},
    };
    for (const auto& c : broken) {
        std::remove(path("out.musicxml").c_str());
        standIn(c.script);
        const Result r = runIt(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.says) << c.what;
        EXPECT_FALSE(exists(path("out.musicxml"))) << c.what;
    }
    const std::string held = readFile(holder);
    if (!held.empty()) kill(static_cast<pid_t>(std::atoi(held.c_str())), SIGKILL);

    // A runner that takes the request and never answers (a plug-in that
    // hangs) is given up on after KEEPLINE_DLL_TIMEOUT seconds of silence.
    standIn("exec sleep 60");
    Invocation hung{args};
    hung.env = {"PATH=" + root_ + "/path:/usr/bin:/bin", "KEEPLINE_RUNNER=" + path("runner"), "KEEPLINE_DLL_TIMEOUT=1"};
    hung.wrapper = {"timeout", "30"};
    const Result silent = run(hung);
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "keepline: " + kChords + ": the win32 runner did not answer within 1 s\n");
    EXPECT_FALSE(exists(path("out.musicxml")));

    // The same document handed back unchanged is a run that changed nothing.
    writeFile(reply, keepline::encodeReply(document, document));
    standIn("cat '" + reply + "'\nexec cat >/dev/null");
    const Result same = runIt({"top", kChords, "-o", "out.musicxml", "--dll", "fake.dll"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(readFile(path("out.musicxml")), readFile(kChords));

    // A runner that went fails its file only: the next one gets a new runner.
    writeFile(path("a.musicxml"), readFile(kChords));
    writeFile(path("b.musicxml"), readFile(kChords));
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    standIn("echo started >>'" + root_ + "/starts'\nif [ -e '" + root_ + "/first' ]; then cat '" + reply +
            "'; exec cat >/dev/null; fi\ntouch '" + root_ + "/first'\necho 'runner: the plug-in crashed' >&2\nexit 3");
    const Result next = runIt({"top", "a.musicxml", "b.musicxml", "-o", "out/", "--dll", "fake.dll"});
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.err, "keepline: a.musicxml: the win32 runner failed (exit 3): runner: the plug-in crashed\n"
                        "keepline: 1 of 2 files failed: a.musicxml\n");
    EXPECT_EQ(list(path("out")), std::vector<std::string>{"b.musicxml"});
    EXPECT_EQ(readFile(root_ + "/starts"), "started\nstarted\n");
}
