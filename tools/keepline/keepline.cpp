#include "tools/keepline/keepline.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// The last line a child wrote, for a one-line message.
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
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Runs a child with both its output streams into capture (our own standard
// output may be the score itself), and answers its exit code, -1 when it
// could not be started or did not exit.
int spawnAndWait(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                 const std::string& capture) {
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    return true;
}

namespace {

bool runUnderWine(const HostDocument& before, const EREGION& region, bool bottom, const std::string& dll, HostDocument& after,
                  std::string& error) {
    if (!looksLikeDll(dll, error)) return false;
    bool isInstalled = false;
    const std::string runner = runnerPath(isInstalled);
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
    if (std::getenv("WINEPREFIX") == nullptr) {
        extraEnv.push_back("WINEPREFIX=" + (isInstalled ? installedWinePrefix() : std::string(KEEPLINE_DEFAULT_WINEPREFIX)));
    }
    const std::string log = dir.file("runner.log");
    const int status = spawnAndWait({"wine", runner, windowsPath(docPath), windowsPath(framesPath), windowsPath(dll),
                                     commandOf(bottom), std::to_string(region.startSlot), std::to_string(region.endSlot),
                                     std::to_string(region.startMeas), std::to_string(region.startMeasPos),
                                     std::to_string(region.endMeas), std::to_string(region.endMeasPos)},
                                    extraEnv, log);
    if (status != 0) {
        const std::string said = lastLine(log);
        error = status < 0 ? "cannot start wine" : "the win32 runner failed (exit " + std::to_string(status) + ")";
        if (!said.empty()) error += ": " + said;
        return false;
    }
    return readHostDocument(framesPath, after, error);
}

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
    const int status = spawnAndWait({script, source, png, range}, {}, log);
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
        const auto place = map.placeOf.find(static_cast<int32_t>(entry->GetEntryNumber()));
        if (place != map.placeOf.end()) {
            const EntryPlace& p = place->second;
            const ImportedEntry& imported = score.staves[p.staff].frames[p.measure][p.layer][p.index];
            shown.voice = imported.voice;
            shown.beat = "beat " + beatText(score, p.measure + 1, imported) + " ";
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
        const EntryPlace& p = map.placeOf.at(reduced.entryNumber);
        const ImportedStaff& staff = score.staves[p.staff];
        const ImportedEntry& entry = staff.frames[p.measure][p.layer][p.index];
        Change c;
        c.part = staff.partId;
        c.staff = staff.staffInPart;
        c.voice = entry.voice;
        c.measure = measureLabel(score, p.measure + 1);
        c.beat = beatText(score, p.measure + 1, entry);
        for (const ImportedNote& note : entry.notes) {
            c.before.push_back(pitchName(note));
            if (reduced.kept.count(note.ordinal) != 0) c.kept += (c.kept.empty() ? "" : " ") + pitchName(note);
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
    ScoreFile file;
    if (!readScoreFile(in, file, error, options.maxSize)) return false;
    if (!out.empty() && !options.inPlace && target.kind != OutputTarget::Create && target.kind != OutputTarget::Stdout &&
        target.dev == file.dev && target.ino == file.ino) {
        error = out + " is the input itself (--in-place replaces inputs)";
        return false;
    }
    ImportedScore score;
    // One parse serves the reader and the patch.
    pugi::xml_document parsed;
    if (!readMusicXml(file.xml, score, error, parsed)) return false;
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
    summary.changes = changesOf(score, map, result);
    PatchRequest request;
    request.removed = result.removed;
    request.tieNext = score.tieNext;
    request.tiePrev = score.tiePrev;
    const Clock::time_point ran = Clock::now();
    std::string patched, bytes;
    if (!patchScore(file.xml, parsed, request, patched, error)) return false;
    if (options.extract) {
        ExtractRequest cut;
        for (int s : selected.staves) cut.keep[score.staves[s - 1].partId].insert(score.staves[s - 1].staffInPart);
        cut.voice = selected.voice;
        std::string extracted;
        if (!extractScore(patched, cut, extracted, error)) return false;
        patched.swap(extracted);
    }
    if (!out.empty()) {
        if (!scoreFileBytes(file, patched, out, bytes, error)) return false;
        if (options.inPlace && !options.backupSuffix.empty()) {
            // The original first, complete, under its backup name.
            OutputTarget backup;
            std::string original;
            if (!resolveOutput(in + options.backupSuffix, backup, error) || !originalBytes(file, original, error)) return false;
            backup.keepMode = true;
            backup.mode = file.mode;
            if (!writeOutput(backup, original, error)) return false;
        }
        if (!writeOutput(target, bytes, error)) return false;
    }
    const Clock::time_point written = Clock::now();
    summary.readSeconds = seconds(start, read);
    summary.commandSeconds = seconds(read, ran);
    summary.writeSeconds = seconds(ran, written);
    if (!options.renderPrefix.empty()) drawPictures(options.renderPrefix, file.xml, score, patched, summary);
    return true;
}

}  // namespace keepline
