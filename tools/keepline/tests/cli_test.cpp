// The keepline command line end to end: every fixture through the tool,
// against the output written by hand beside it; the selection options; the
// bad inputs; several files at once; and the real DLL under Wine giving the
// same bytes as the plug-in linked in.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kFixtures = std::string(KEEPLINE_SOURCE_DIR) + "/fixtures/";
const std::string kSamples = std::string(KEEPLINE_SOURCE_DIR) + "/samples/";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs the tool with these arguments (shell-quoted here; the paths of the
// tests have no quotes in them).
Result tool(const std::string& arguments) {
    const std::string dir = ::testing::TempDir();
    const std::string outFile = dir + "keepline_stdout.txt", errFile = dir + "keepline_stderr.txt";
    const std::string command = std::string("'") + KEEPLINE_TOOL + "' " + arguments + " >'" + outFile + "' 2>'" + errFile + "'";
    Result r;
    const int status = std::system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

std::string temp(const std::string& name) { return ::testing::TempDir() + name; }

// Every NAME.musicxml (or .mxl) of the fixtures with an expected
// NAME.top.musicxml or NAME.bottom.musicxml beside it, and
// NAME.LINE.measures-A-B.musicxml for a run with --measures A-B.
struct Case {
    std::string input, line, expected, options;
};

std::vector<Case> fixtureCases() {
    std::vector<Case> cases;
    DIR* dir = opendir(kFixtures.c_str());
    if (dir == nullptr) return cases;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        for (const char* ext : {".musicxml", ".mxl"}) {
            const std::string suffix = ext;
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            const std::string stem = name.substr(0, name.size() - suffix.size());
            if (stem.find('.') != std::string::npos) continue;  // an expected output itself
            for (const char* line : {"top", "bottom"}) {
                const std::string expected = kFixtures + stem + "." + line + ".musicxml";
                if (exists(expected)) cases.push_back({kFixtures + name, line, expected, ""});
            }
        }
    }
    closedir(dir);
    // Runs with a selection: NAME.LINE.measures-A-B.musicxml.
    dir = opendir(kFixtures.c_str());
    while (dirent* e = dir == nullptr ? nullptr : readdir(dir)) {
        const std::string name = e->d_name;
        const size_t at = name.find(".measures-");
        if (at == std::string::npos) continue;
        const size_t dot = name.find('.');
        const std::string stem = name.substr(0, dot), line = name.substr(dot + 1, at - dot - 1);
        const std::string range = name.substr(at + 10, name.size() - at - 10 - 9);  // drop ".musicxml"
        cases.push_back({kFixtures + stem + ".musicxml", line, kFixtures + name, "--measures " + range});
    }
    if (dir != nullptr) closedir(dir);
    return cases;
}

// The score entry of an .mxl, through the tool's own reading: run the tool
// with an empty selection... simpler: unzip with the system's unzip.
std::string scoreOf(const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".mxl") != 0) return readFile(path);
    const std::string listing = temp("keepline_unzip");
    const std::string command = "cd '" + ::testing::TempDir() + "' && rm -rf keepline_unzip && mkdir keepline_unzip && cd keepline_unzip && unzip -q '" + path + "'";
    if (std::system(command.c_str()) != 0) return "";
    const std::string container = readFile(listing + "/META-INF/container.xml");
    const size_t at = container.find("full-path=\"");
    if (at == std::string::npos) return "";
    const size_t end = container.find('"', at + 11);
    return readFile(listing + "/" + container.substr(at + 11, end - at - 11));
}

}  // namespace

TEST(KeeplineTool, EveryFixtureGivesTheOutputWrittenByHand) {
    const std::vector<Case> cases = fixtureCases();
    ASSERT_GE(cases.size(), 10u) << "fixtures in " << kFixtures;
    for (const Case& c : cases) {
        const bool mxl = c.input.size() > 4 && c.input.compare(c.input.size() - 4, 4, ".mxl") == 0;
        const std::string out = temp(std::string("keepline_fixture_out") + (mxl ? ".mxl" : ".musicxml"));
        std::remove(out.c_str());
        const Result r = tool(c.line + " '" + c.input + "' -o '" + out + "' " + c.options);
        EXPECT_EQ(r.status, 0) << c.input << ": " << r.err;
        EXPECT_EQ(scoreOf(out), readFile(c.expected)) << c.input << " " << c.line << " " << c.options;
    }
}

TEST(KeeplineTool, TheSampleGivesItsExpectedOutput) {
    const std::string out = temp("keepline_sample_out.musicxml");
    const Result r = tool("top '" + kSamples + "sample.musicxml' -o '" + out + "' --show");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), readFile(kSamples + "sample.top.musicxml"));
    EXPECT_NE(r.out.find("chords reduced"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("measure 1, staff 1:"), std::string::npos) << r.out;
}

TEST(KeeplineTool, TheSummaryLineCountsChordsNotesMeasuresAndStaves) {
    // The chord fixture written bottom-up: every chord of it is reduced.
    const std::string out = temp("keepline_summary_out.musicxml");
    const Result r = tool("top '" + kFixtures + "chord-order.musicxml' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = kFixtures + "chord-order.musicxml -> " + out + ": ";
    EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find(" chords reduced, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" notes removed; measures 1-"), std::string::npos) << r.out;
}

TEST(KeeplineTool, ASelectionOutsideTheScoreOrMalformedFailsWithoutOutput) {
    const std::string out = temp("keepline_refused.musicxml");
    const struct {
        const char* options;
        const char* says;
    } cases[] = {
        {"--measures 40-50", "measure"},
        {"--staves 7-9", "staff"},
        {"--measures 3-1", "--measures"},
        {"--from 1", "--from"},
        {"--to x:1", "--to"},
    };
    for (const auto& c : cases) {
        std::remove(out.c_str());
        const Result r = tool("top '" + kFixtures + "chord-order.musicxml' -o '" + out + "' " + c.options);
        EXPECT_NE(r.status, 0) << c.options;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.options << ": " << r.err;
        EXPECT_FALSE(exists(out)) << c.options;
    }
}

TEST(KeeplineTool, BadInputsGetOneLineNamingTheFileAndNoOutput) {
    const std::string out = temp("keepline_bad_out.musicxml");
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"not-xml.musicxml", "this is not < xml"},
        {"not-musicxml.musicxml", "<?xml version=\"1.0\"?><html><body/></html>"},
        {"timewise.musicxml",
         "<?xml version=\"1.0\"?><score-timewise><part-list><score-part id=\"P1\"/></part-list>"
         "<measure number=\"1\"><part id=\"P1\"/></measure></score-timewise>"},
        {"no-divisions.musicxml",
         "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\"><part-name>P</part-name></score-part>"
         "</part-list><part id=\"P1\"><measure number=\"1\"><note><pitch><step>C</step><octave>4</octave></pitch>"
         "<duration>1</duration></note></measure></part></score-partwise>"},
        {"unknown-encoding.musicxml", "<?xml version=\"1.0\" encoding=\"X-NOTHING\"?><score-partwise/>"},
    };
    for (const auto& c : cases) {
        const std::string in = temp(c.name);
        writeFile(in, c.bytes);
        std::remove(out.c_str());
        const Result r = tool("top '" + in + "' -o '" + out + "'");
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(in), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(out)) << c.name;
        std::remove(in.c_str());
    }
    const Result missing = tool("top '" + temp("no-such-file.musicxml") + "' -o '" + out + "'");
    EXPECT_NE(missing.status, 0);
    EXPECT_FALSE(exists(out));
    const Result unwritable = tool("top '" + kFixtures + "chord-order.musicxml' -o /no/such/dir/out.musicxml");
    EXPECT_NE(unwritable.status, 0);
    EXPECT_NE(unwritable.err.find("/no/such/dir/out.musicxml"), std::string::npos) << unwritable.err;
}

TEST(KeeplineTool, SeveralInputsGoToADirectoryAndAFailureDoesNotStopTheRest) {
    const std::string dir = temp("keepline_many/");
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    const std::string bad = temp("broken.musicxml");
    writeFile(bad, "<not-closed>");
    const Result r = tool("top '" + kFixtures + "chord-order.musicxml' '" + bad + "' '" + kFixtures +
                          "voices2.musicxml' -o '" + dir + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(exists(dir + "chord-order.musicxml"));
    EXPECT_TRUE(exists(dir + "voices2.musicxml"));
    EXPECT_FALSE(exists(dir + "broken.musicxml"));
    EXPECT_NE(r.out.find("[1/3]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[3/3]"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    const Result notADirectory = tool("top '" + kFixtures + "chord-order.musicxml' '" + kFixtures +
                                      "voices2.musicxml' -o '" + temp("one-file.musicxml") + "'");
    EXPECT_NE(notADirectory.status, 0);
    std::remove(bad.c_str());
}

TEST(KeeplineTool, HelpAndUsage) {
    const Result help = tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--measures"), std::string::npos);
    EXPECT_NE(tool("sideways x.musicxml -o y.musicxml").status, 0);
    EXPECT_NE(tool("top").status, 0);
}

// The real DLL, loaded by the win32 runner under Wine, gives the same bytes
// as the plug-in linked into the tool. Needs the win32 tree and Wine (make
// test builds both); the sanitizer tree leaves it to the plain one.
TEST(KeeplineTool, TheRealDllUnderWineGivesTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "run by the plain native tree";
#endif
    const std::string dll = std::string(KEEPLINE_SOURCE_DIR) + "/../../build/win32/zqkeepline.dll";
    const std::string runner = std::string(KEEPLINE_SOURCE_DIR) + "/../../build/win32/keepline/ORVANE.EXE";
    if (!exists(dll) || !exists(runner) || std::system("command -v wine >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no win32 build or no Wine";
    }
    for (const char* fixture : {"chord-order", "voices2", "ties", "cross-staff"}) {
        const std::string in = kFixtures + fixture + ".musicxml";
        if (!exists(in)) continue;
        const std::string linked = temp("keepline_linked.musicxml"), real = temp("keepline_real.musicxml");
        const Result a = tool("bottom '" + in + "' -o '" + linked + "'");
        const Result b = tool("bottom '" + in + "' -o '" + real + "' --dll '" + dll + "'");
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(readFile(real), readFile(linked)) << fixture;
        EXPECT_EQ(a.out.substr(a.out.find(": ")), b.out.substr(b.out.find(": "))) << "the same summary";
    }
}

// The selection options decide what is covered: --measures by position,
// --staves from the top, --from/--to inside a measure (both ends inclusive,
// and overriding the ends --measures gives).
TEST(KeeplineTool, TheSelectionOptionsChooseTheEntriesCovered) {
    const struct {
        const char* line;
        const char* options;
        const char* summary;
    } cases[] = {
        {"top", "--from 1:2 --to 1:2", "1 chord reduced, 2 notes removed; measure 1, staves 1-2"},
        {"top", "--measures 1-1 --staves 2-2", "2 chords reduced, 2 notes removed; measure 1, staff 2"},
        {"bottom", "--measures 2-3 --staves 2-2 --from 2:3", "3 chords reduced, 4 notes removed; measures 2-3, staff 2"},
        {"top", "--measures 5-6 --to 5:1", "2 chords reduced, 4 notes removed; measure 5, staves 1-2"},
    };
    const std::string out = temp("keepline_selection.musicxml");
    for (const auto& c : cases) {
        const Result r = tool(std::string(c.line) + " '" + kSamples + "sample.musicxml' -o '" + out + "' " + c.options);
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        EXPECT_NE(r.out.find(std::string(": ") + c.summary), std::string::npos) << c.options << ": " << r.out;
    }
}
