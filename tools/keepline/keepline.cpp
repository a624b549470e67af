#include "tools/keepline/keepline.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "tools/keepline/invoke.h"
#include "tools/keepline/musicxml.h"
#include "tools/keepline/patch.h"
#include "tools/keepline/scorefile.h"

extern char** environ;

namespace keepline {

namespace {

bool parseRange(const std::string& text, const char* what, int& first, int& last, std::string& error) {
    if (text.empty()) return true;
    int a = 0, b = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d-%d%c", &a, &b, &end) == 2 && a >= 1 && b >= a) {
        first = a;
        last = b;
        return true;
    }
    if (std::sscanf(text.c_str(), "%d%c", &a, &end) == 1 && a >= 1) {
        first = last = a;
        return true;
    }
    error = std::string("--") + what + " wants A-B with 1 <= A <= B, not \"" + text + "\"";
    return false;
}

// M:BEAT, beat counted from 1 in quarters: position (beat - 1) x 1024.
bool parsePoint(const std::string& text, const char* what, int& measure, int32_t& position, std::string& error) {
    int m = 0;
    double beat = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d:%lf%c", &m, &beat, &end) == 2 && m >= 1 && beat >= 1 && beat < 1e6) {
        measure = m;
        position = static_cast<int32_t>(std::lround((beat - 1) * 1024));
        return true;
    }
    error = std::string("--") + what + " wants M:BEAT (measure from 1, beat from 1, e.g. 3:2.5), not \"" + text + "\"";
    return false;
}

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

// A folder of our own for the files exchanged with the runner; removed with
// its contents when the run ends.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/keepline-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) != nullptr) _path = name.data();
    }
    ~TempDir() {
        if (_path.empty()) return;
        for (const std::string& f : _files) std::remove(f.c_str());
        rmdir(_path.c_str());
    }
    bool ok() const { return !_path.empty(); }
    std::string file(const std::string& name) {
        _files.push_back(_path + "/" + name);
        return _files.back();
    }

private:
    std::string _path;
    std::vector<std::string> _files;
};

// Wine sees the Unix root as drive Z:.
std::string windowsPath(const std::string& path) {
    std::string absolute = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        absolute = resolved;
        free(resolved);
    }
    std::string out = "Z:";
    for (char c : absolute) out += c == '/' ? '\\' : c;
    return out;
}

// Where the win32 runner is: $KEEPLINE_RUNNER, or the win32 build tree.
std::string runnerPath() {
    if (const char* env = std::getenv("KEEPLINE_RUNNER"); env != nullptr && *env != 0) return env;
    return KEEPLINE_DEFAULT_RUNNER;
}

int spawnAndWait(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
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
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool runUnderWine(const HostDocument& before, const EREGION& region, bool bottom, const std::string& dll, HostDocument& after,
                  std::string& error) {
    if (access(dll.c_str(), R_OK) != 0) {
        error = "cannot read the DLL " + dll;
        return false;
    }
    const std::string runner = runnerPath();
    if (access(runner.c_str(), R_OK) != 0) {
        error = "the win32 runner " + runner + " is missing (build it with make, or set KEEPLINE_RUNNER)";
        return false;
    }
    TempDir dir;
    if (!dir.ok()) {
        error = "cannot make a temporary folder";
        return false;
    }
    const std::string docPath = dir.file("document.kld"), framesPath = dir.file("frames.kld");
    if (!writeHostDocument(docPath, before, error)) return false;
    std::vector<std::string> extraEnv = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    if (std::getenv("WINEPREFIX") == nullptr) extraEnv.push_back(std::string("WINEPREFIX=") + KEEPLINE_DEFAULT_WINEPREFIX);
    const int status = spawnAndWait({"wine", runner, windowsPath(docPath), windowsPath(framesPath), windowsPath(dll),
                                     commandOf(bottom), std::to_string(region.startSlot), std::to_string(region.endSlot),
                                     std::to_string(region.startMeas), std::to_string(region.startMeasPos),
                                     std::to_string(region.endMeas), std::to_string(region.endMeasPos)},
                                    extraEnv);
    if (status != 0) {
        error = status < 0 ? "cannot start wine" : "the win32 runner failed (exit " + std::to_string(status) + ")";
        return false;
    }
    return readHostDocument(framesPath, after, error);
}

bool render(const std::string& xml, const std::string& png, const Summary& summary, std::string& error) {
    TempDir dir;
    if (!dir.ok()) {
        error = "cannot make a temporary folder";
        return false;
    }
    const std::string source = dir.file("score.musicxml");
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr || std::fwrite(xml.data(), 1, xml.size(), f) != xml.size() || std::fclose(f) != 0) {
        error = "cannot write a temporary file for the picture";
        return false;
    }
    const std::string range = std::to_string(summary.firstMeasure) + "-" + std::to_string(summary.lastMeasure);
    const int status = spawnAndWait({KEEPLINE_RENDER_SCRIPT, source, png, range}, {});
    if (status != 0) {
        error = "cannot draw " + png + " (" + KEEPLINE_RENDER_SCRIPT + " failed)";
        return false;
    }
    return true;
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

// Every entry of one cell, layer by layer, as text.
std::vector<std::string> cellText(int measure, int staff) {
    OCMeasure record(PDK_VERSION_PARAMETER);
    int rootFromC = 0;
    if (record.Load(static_cast<unsigned short>(measure))) {
        if (OCKeySignature* key = record.GetKeySignature()) {
            const int root = key->CalcScaleRootIndex();  // A = 0 ... G = 6
            if (root >= 0) rootFromC = (root + 5) % 7;    // C = 0 ... B = 6
        }
    }
    std::vector<std::string> texts;
    OCNoteEntryCell cell(measure, staff);
    if (!cell.Load()) return texts;
    for (int i = 0; i < cell.GetCount(); i++) {
        auto* entry = static_cast<OCNoteEntry*>(cell.GetItemAt(i));
        std::string text = "[" + std::to_string(entry->_frame->layer) + "] ";
        if (entry->IsRest()) {
            text += "rest";
        } else {
            for (int n = 0; n < entry->GetNoteCount(); n++) text += (n ? " " : "") + noteName(entry->GetNoteAt(n), rootFromC);
        }
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::vector<std::string>> scoreText(const HostDocument& document, const EREGION& region) {
    std::vector<std::vector<std::string>> cells;
    orvhost::Host host;
    orvhost::HostScope scope(host);
    host.setRecording(false);
    putIntoHost(document, host);
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int s = region.startSlot; s <= region.endSlot; s++) cells.push_back(cellText(m, s));
    }
    return cells;
}

void show(const HostDocument& before, const HostDocument& after, const EREGION& region, std::string& text) {
    std::string error;
    if (linkedPlugin(error) == nullptr) return;  // binds the framework's calls to the stand-in
    const auto a = scoreText(before, region), b = scoreText(after, region);
    size_t cell = 0;
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int s = region.startSlot; s <= region.endSlot; s++, cell++) {
            text += "  measure " + std::to_string(m) + ", staff " + std::to_string(s) + ":";
            if (a[cell].empty()) text += " (empty)";
            for (size_t i = 0; i < a[cell].size(); i++) {
                text += (i ? " |" : "") + std::string(" ") + a[cell][i];
                if (i < b[cell].size() && b[cell][i] != a[cell][i]) text += " -> " + b[cell][i].substr(b[cell][i].find(' ') + 1);
            }
            text += "\n";
        }
    }
}

}  // namespace

bool parseSelection(const std::string& measures, const std::string& staves, const std::string& from,
                    const std::string& to, Selection& selection, std::string& error) {
    selection = Selection();
    if (!parseRange(measures, "measures", selection.firstMeasure, selection.lastMeasure, error)) return false;
    if (!parseRange(staves, "staves", selection.firstStaff, selection.lastStaff, error)) return false;
    if (!from.empty()) {
        if (!parsePoint(from, "from", selection.fromMeasure, selection.fromPosition, error)) return false;
        selection.hasFrom = true;
    }
    if (!to.empty()) {
        if (!parsePoint(to, "to", selection.toMeasure, selection.toPosition, error)) return false;
        selection.hasTo = true;
    }
    return true;
}

bool regionFor(const Selection& s, int measures, int staves, EREGION& region, std::string& error) {
    region = EREGION{};
    int firstMeasure = s.firstMeasure > 0 ? s.firstMeasure : 1;
    int lastMeasure = s.lastMeasure > 0 ? s.lastMeasure : measures;
    int32_t startPos = 0, endPos = EREGION_TO_MEASURE_END;
    if (s.hasFrom) {
        firstMeasure = s.fromMeasure;
        startPos = s.fromPosition;
    }
    if (s.hasTo) {
        lastMeasure = s.toMeasure;
        endPos = s.toPosition;
    }
    const int firstStaff = s.firstStaff > 0 ? s.firstStaff : 1;
    const int lastStaff = s.lastStaff > 0 ? s.lastStaff : staves;
    if (lastMeasure > measures || firstMeasure > measures) {
        error = "the selection reaches measure " + std::to_string(lastMeasure > firstMeasure ? lastMeasure : firstMeasure) +
                ", but the score has " + std::to_string(measures) + " measures";
        return false;
    }
    if (lastStaff > staves) {
        error = "the selection reaches staff " + std::to_string(lastStaff) + ", but the score has " +
                std::to_string(staves) + " staves";
        return false;
    }
    if (firstMeasure > lastMeasure || (firstMeasure == lastMeasure && startPos > endPos)) {
        error = "the selection ends before it starts";
        return false;
    }
    region.startInstList = 0;
    region.startSlot = static_cast<int16_t>(firstStaff);
    region.startMeas = static_cast<int16_t>(firstMeasure);
    region.startMeasPos = startPos;
    region.endInstList = 0;
    region.endSlot = static_cast<int16_t>(lastStaff);
    region.endMeas = static_cast<int16_t>(lastMeasure);
    region.endMeasPos = endPos;
    return true;
}

std::string describe(const Summary& s) {
    auto plural = [](int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    auto span = [](const char* what, int a, int b) {
        return std::string(what) + " " + std::to_string(a) + (a == b ? "" : "-" + std::to_string(b));
    };
    return plural(s.chordsReduced, "chord reduced", "chords reduced") + ", " +
           plural(s.notesRemoved, "note removed", "notes removed") + "; " +
           span(s.firstMeasure == s.lastMeasure ? "measure" : "measures", s.firstMeasure, s.lastMeasure) + ", " +
           span(s.firstStaff == s.lastStaff ? "staff" : "staves", s.firstStaff, s.lastStaff);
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
    ScoreFile file;
    if (!readScoreFile(in, file, error)) return false;
    ImportedScore score;
    if (!readMusicXml(file.xml, score, error)) return false;
    summary.warnings = score.warnings;
    HostDocument before, after;
    DocMap map;
    if (!buildHostDocument(score, before, map, error)) return false;
    EREGION region;
    if (!regionFor(options.selection, before.measures, before.staves, region, error)) return false;
    summary.firstMeasure = region.startMeas;
    summary.lastMeasure = region.endMeas;
    summary.firstStaff = region.startSlot;
    summary.lastStaff = region.endSlot;
    const Clock::time_point read = Clock::now();
    if (!runOnDocument(before, region, options.bottom, options.dll, after, error)) return false;
    RunResult result;
    if (!compareRun(before, after, map, result, error)) return false;
    if (options.show) show(before, after, region, summary.shown);
    summary.chordsReduced = result.chordsReduced;
    summary.notesRemoved = result.notesRemoved;
    PatchRequest request;
    request.removed = result.removed;
    request.tieNext = score.tieNext;
    request.tiePrev = score.tiePrev;
    const Clock::time_point ran = Clock::now();
    std::string patched;
    if (!patchScore(file.xml, request, patched, error)) return false;
    if (!writeScoreFile(file, patched, out, error)) return false;
    const Clock::time_point written = Clock::now();
    summary.readSeconds = seconds(start, read);
    summary.commandSeconds = seconds(read, ran);
    summary.writeSeconds = seconds(ran, written);
    if (!options.renderPrefix.empty()) {
        const std::string beforePng = options.renderPrefix + "-before.png", afterPng = options.renderPrefix + "-after.png";
        if (!render(file.xml, beforePng, summary, error) || !render(patched, afterPng, summary, error)) return false;
        summary.pictures = {beforePng, afterPng};
    }
    return true;
}

}  // namespace keepline
