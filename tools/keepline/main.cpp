// keepline: "Keep Topmost Line" or "Keep Lowest Line" on MusicXML scores,
// through the plug-in's exports as the host calls them.
//
//   keepline top|bottom IN... (-o OUT | --in-place [--backup SUFFIX] | --dry-run | --show)
//            [--measures A-B | --measure-index A-B] [--part NAME|ID|N] [--staves S-T]
//            [--from M:BEAT] [--to M:BEAT] [--voice N] [--extract] [--report FILE.json|-]
//            [--dll PATH] [--render PREFIX] [--max-size SIZE] [--quiet] [--timings]
//
// Exit status: 0 every file done, 1 a file failed (the others were still
// done), 2 the command line was refused before anything was written.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "binding/orvanepdk.h"
#include "tools/keepline/keepline.h"
#include "tools/keepline/message.h"
#include "tools/keepline/output.h"
#include "tools/keepline/report.h"

namespace {

using keepline::baseName;
using keepline::folderOf;

// Follows symbolic links, so a link to a directory counts as one. A path that cannot be examined
// gives false, the same as a missing one.
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string inodeKey(const struct stat& st) {
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// What a path names, however it is spelled: the file's device and inode
// when it exists, else its folder's real path and its name.
std::string identity(const std::string& path) {
    struct stat st;
    if (path == "-" ? fstat(0, &st) == 0 : stat(path.c_str(), &st) == 0) return inodeKey(st);
    if (char* folder = realpath(folderOf(path).c_str(), nullptr)) {
        const std::string key = std::string("path ") + folder + "/" + baseName(path);
        free(folder);
        return key;
    }
    return "path " + path;
}

// Standard output's identity when it is a regular file, which the shell may
// have opened on an input (1<> IN, >> IN); else empty: a pipe or a terminal
// holds no file to lose.
std::string standardOutputIdentity() {
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) ? inodeKey(st) : std::string();
}

// A standard descriptor that the caller left closed is filled with the null
// device, opened the way that makes using it fail (standard output and error
// read-only, standard input write-only). Left closed, the next file this
// program opens would take its number, and lines meant for the user, or a
// runner's pipe, would land in that file.
void fillClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened < 0 || opened == fd) continue;
        dup2(opened, fd);
        close(opened);
    }
}

// SIZE in bytes, or with K, M or G (powers of 1024), an optional B after.
bool parseSize(const std::string& text, uint64_t& size) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Tested before the multiplication: at or below this bound n * 10 + 9 still fits in 64
        // bits, whatever the next digit is.
        if (n > (UINT64_MAX - 9) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(text[i++] - '0');
    }
    // At least one digit must come first, so a sign, a leading space or a bare "M" is refused.
    if (i == 0) return false;
    std::string unit = text.substr(i);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::map<std::string, int> shifts = {{"", 0},   {"B", 0},   {"K", 10}, {"KB", 10},
                                                      {"M", 20}, {"MB", 20}, {"G", 30}, {"GB", 30}};
    const auto shift = shifts.find(unit);
    // Comparing with the maximum shifted right finds an overflow before any bit is lost. "256M" is
    // 256 << 20 = 268435456, while "17179869184G" (2^34 shifted by 30) no longer fits. size is
    // assigned only on success, so a refused text leaves the caller's value alone.
    if (shift == shifts.end() || n == 0 || n > (UINT64_MAX >> shift->second)) return false;
    size = n << shift->second;
    return true;
}

// Returns the exit status for a refused command line, so that a check in run can print and leave
// in one statement. It fits only the checks that come before the first file is processed.
int usage(const std::string& message) {
    keepline::say(stderr, message);
    return 2;
}

// The first error writing standard output (an errno), 0 while there is none.
int gStandardOutputError = 0;

void toStandardOutput(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && gStandardOutputError == 0) {
        gStandardOutputError = errno != 0 ? errno : EIO;
    }
}

// Everything still buffered for standard output written: false (with the
// first error's reason) when any of it could not be.
bool standardOutputWritten(std::string& error) {
    if (std::fflush(stdout) != 0 && gStandardOutputError == 0) gStandardOutputError = errno != 0 ? errno : EIO;
    if (gStandardOutputError == 0) return true;
    error = std::string("cannot write standard output (") + std::strerror(gStandardOutputError) + ")";
    return false;
}

// A line of the run's report: standard output, or standard error when
// standard output carries the score.
void report(bool toStderr, const std::string& line) {
    if (toStderr) {
        keepline::say(stderr, line);
    } else {
        toStandardOutput(keepline::escapeControls(line) + "\n");
    }
}

std::string versionText() {
    // "0x", eight hex digits and the terminator take 11 of the 16 bytes.
    char parameter[16];
    std::snprintf(parameter, sizeof parameter, "0x%08X", static_cast<unsigned>(PDK_VERSION_PARAMETER));
    return std::string("keepline ") + KEEPLINE_VERSION + ", framework version parameter " + parameter;
}

int run(int argc, char** argv) {
    fillClosedStandardDescriptors();
    keepline::installTemporaryCleanup();
    CLI::App app{"Keeps only the top (or the lowest) note of every chord of a MusicXML score, by running the "
                 "zqkeepline plug-in's command on it.",
                 "keepline"};
    std::string line;
    std::vector<std::string> inputs;
    std::string output, maxSize;
    keepline::Options options;
    keepline::SelectionText selection;
    std::string reportFile;
    bool timings = false, quiet = false, dryRun = false;
    app.set_version_flag("--version", versionText());
    app.add_option("line", line, "top: \"Keep Topmost Line\"; bottom: \"Keep Lowest Line\"")
        ->required()
        ->check(CLI::IsMember({"top", "bottom"}));
    app.add_option("IN", inputs, "MusicXML scores (.musicxml, .xml, compressed .mxl); - reads standard input")
        ->required();
    app.add_option("-o,--output", output,
                   "the output file, a directory (ending in /) for several inputs, or - for standard output");
    app.add_flag("--in-place", options.inPlace, "replace each input with its result");
    CLI::Option* backup =
        app.add_option("--backup", options.backupSuffix, "with --in-place: keep each original as IN+SUFFIX first");
    app.add_flag("--dry-run", dryRun, "run and report, but write no file");
    std::vector<CLI::Option*> selecting;
    selecting.push_back(app.add_option("--measures", selection.measures, "measures A-B (or A) by the numbers printed in the score (a pickup is 0)"));
    selecting.push_back(app.add_option("--measure-index", selection.measureIndex, "measures A-B (or A) by position (a pickup is 1)"));
    selecting.push_back(app.add_option("--part", selection.part, "one part, by its name, its id or its number from 1"));
    selecting.push_back(app.add_option("--staves", selection.staves,
                   "staves S-T: of the part with --part (1 = its top staff), else from the top of the score"));
    selecting.push_back(app.add_option("--from", selection.from,
                   "start inside a measure: M:BEAT, the measure as --measures takes it, the beat from 1 in the time "
                   "signature's unit (in 6/8 an eighth; 3:2.5 and 3:1+1/3 allowed)"));
    selecting.push_back(app.add_option("--to", selection.to, "end inside a measure: M:BEAT, inclusive"));
    selecting.push_back(app.add_option("--voice", selection.voice, "only the notes of this MusicXML voice"));
    app.add_flag("--extract", options.extract,
                 "write only what was selected: the part, its selected staves, the voice (every measure)");
    app.add_option("--report", reportFile, "write every change as JSON to FILE.json, or - for standard output");
    app.add_option("--dll", options.dll, "run this zqkeepline.dll under Wine instead of the plug-in linked in");
    app.add_option("--render", options.renderPrefix, "write PREFIX-before.png and PREFIX-after.png");
    app.add_option("--max-size", maxSize,
                   "the largest input, and the largest score or container inside an .mxl (default 256M; K, M, G)");
    app.add_flag("--timings", timings, "print the time spent reading, in the command and writing");
    app.add_flag("--show", options.show,
                 "print the selection before and after, measure by measure, as note names from the "
                 "framework's pitch calculation");
    app.add_flag("-q,--quiet", quiet, "print only what went wrong");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::string what = e.what();
        return usage(what + " (keepline --help lists the options)");
    }

    options.bottom = line == "bottom";
    std::string error;
    // An empty value (an unset shell variable) would read as the option
    // not given, and the command would run on the whole score.
    for (const CLI::Option* option : selecting) {
        if (option->count() > 0 && option->as<std::string>().empty()) {
            return usage(option->get_name() + " \"\" selects nothing: give a value, or leave the option out");
        }
    }
    if (!keepline::parseSelection(selection, options.selection, error)) return usage(error);
    // Descriptor 1 by any name is standard output, with all that -o - implies.
    const bool outputToStdout = !output.empty() && keepline::isStandardOutput(output);
    const bool reportToStdout = !reportFile.empty() && keepline::isStandardOutput(reportFile);
    if (reportToStdout && outputToStdout) {
        return usage("--report " + reportFile + " and -o " + output + " cannot both use standard output");
    }
    if (!maxSize.empty() && !parseSize(maxSize, options.maxSize)) {
        return usage("--max-size wants a size such as 1048576, 512K, 256M or 1G, not \"" + maxSize + "\"");
    }
    // Given is what counts: an empty suffix would name the input itself.
    options.backup = backup->count() > 0;
    if (options.backup && !options.inPlace) return usage("--backup works only with --in-place");
    if (options.backup && options.backupSuffix.empty()) return usage("--backup needs a suffix, such as .orig");
    if (options.inPlace && !output.empty()) return usage("--in-place writes each input itself; it takes no -o");
    if (output.empty() && !options.inPlace && !dryRun && !options.show) {
        return usage("nowhere to write: give -o OUT, --in-place, --dry-run or --show");
    }
    size_t fromStdin = 0;
    for (const std::string& in : inputs) fromStdin += in == "-";
    if (fromStdin > 1) return usage("standard input (-) can be read only once");
    if (fromStdin > 0 && options.inPlace) return usage("--in-place cannot replace standard input");
    if (outputToStdout && inputs.size() > 1) return usage("-o " + output + " (standard output) takes one input");
    const bool toDirectory = !output.empty() && !outputToStdout && (output.back() == '/' || isDirectory(output));
    if (inputs.size() > 1 && !output.empty() && !toDirectory) return usage("several inputs need -o DIR/ (a directory)");
    if (toDirectory && !isDirectory(output)) return usage(output + ": no such directory");
    if (toDirectory && fromStdin > 0) return usage("standard input has no name to write under: give -o FILE or -o -");
    if (inputs.size() > 1 && !options.renderPrefix.empty()) return usage("--render takes one input");
    if (!options.dll.empty() && !keepline::looksLikeDll(options.dll, error)) return usage(error);
    if (dryRun) options.renderPrefix.clear();
    options.changes = !reportFile.empty();

    // Every output, decided and checked before anything is written: none
    // may be an input (unless replacing it is asked for) or another's.
    // Standard output counts when it is a regular file.
    const std::string stdoutKey = standardOutputIdentity();
    std::vector<std::string> outs;
    std::map<std::string, size_t> inputOf, written;
    for (size_t i = 0; i < inputs.size(); i++) inputOf.emplace(identity(inputs[i]), i);
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string& in = inputs[i];
        std::string out = options.inPlace ? in : output;
        if (toDirectory) out = output + (output.back() == '/' ? "" : "/") + baseName(in);
        outs.push_back(out);
        if (out.empty()) continue;
        // What is written, by the name a message gives it, and what it is;
        // standard output is never what --in-place would replace.
        std::vector<std::pair<std::string, std::string>> targets;
        if (outputToStdout) {
            if (!stdoutKey.empty()) targets.emplace_back(out == "-" ? "standard output" : out + " (standard output)", stdoutKey);
        } else {
            // A descriptor of ours must be one the caller gave: one that
            // opens only later (a runner's pipe, an input) is no output.
            int fd = -1;
            if (keepline::namesOwnDescriptor(out, fd) && fd < 0) {
                keepline::say(stderr, out + ": cannot write the file (no such descriptor is open)");
                return 1;
            }
            targets.emplace_back(out, identity(out));
            if (options.backup) targets.emplace_back(in + options.backupSuffix, identity(in + options.backupSuffix));
        }
        for (size_t t = 0; t < targets.size(); t++) {
            const std::string& key = targets[t].second;
            const auto input = inputOf.find(key);
            if (input != inputOf.end() && !(options.inPlace && t == 0 && input->second == i)) {
                return usage(targets[t].first + " is the input " + inputs[input->second] +
                             (options.inPlace || outputToStdout ? "" : " (--in-place replaces inputs)"));
            }
            const auto other = written.emplace(key, i);
            if (!other.second) {
                return usage(inputs[other.first->second] + " and " + in + " would both be written to " + targets[t].first);
            }
        }
    }

    keepline::OutputTarget reportTarget;
    if (!reportFile.empty()) {
        const std::string key = reportToStdout ? stdoutKey : identity(reportFile);
        const std::string named = "--report " + reportFile + (reportToStdout && reportFile != "-" ? " (standard output)" : "");
        const auto input = key.empty() ? inputOf.end() : inputOf.find(key);
        if (input != inputOf.end()) return usage(named + " is the input " + inputs[input->second]);
        if (!key.empty() && written.count(key) != 0) return usage(named + " is also an output");
        // Checked before any input is read: a report with nowhere to go
        // stops the run before it starts.
        if (!reportToStdout && !keepline::resolveOutput(reportFile, reportTarget, error)) {
            keepline::say(stderr, error);
            return 1;
        }
    }
    std::vector<keepline::FileReport> reports;

    // Wine starts while the first input is read.
    if (!options.dll.empty()) keepline::startRunner(options.dll);
    std::vector<std::string> failed;
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string& in = inputs[i];
        const std::string& out = outs[i];
        const bool toStderr = outputToStdout || reportToStdout;
        keepline::Summary summary;
        bool ok = false;
        try {
            ok = keepline::processFile(in, dryRun ? std::string() : out, options, summary, error);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
        keepline::FileReport fileReport;
        fileReport.file = in;
        fileReport.command = options.bottom ? "bottom" : "top";
        fileReport.ok = ok;
        if (ok) {
            fileReport.changes = std::move(summary.changes);
            fileReport.chords = summary.chordsReduced;
            fileReport.notesRemoved = summary.notesRemoved;
        } else {
            fileReport.error = error;
        }
        reports.push_back(std::move(fileReport));
        if (!ok) {
            keepline::say(stderr, in + ": " + error);
            failed.push_back(in);
            continue;
        }
        for (const std::string& warning : summary.warnings) keepline::say(stderr, in + ": " + warning);
        if (!quiet) {
            std::string text = inputs.size() > 1 ? "[" + std::to_string(i + 1) + "/" + std::to_string(inputs.size()) + "] " : "";
            text += in + (out.empty() ? "" : " -> " + out) + ": " + keepline::describe(summary);
            if (dryRun && !out.empty()) text += " (dry run: not written)";
            report(toStderr, text);
        }
        for (size_t at = 0; at < summary.shown.size();) {
            const size_t nl = summary.shown.find('\n', at);
            const size_t end = nl == std::string::npos ? summary.shown.size() : nl;
            report(toStderr, summary.shown.substr(at, end - at));
            at = end + 1;
        }
        if (quiet) continue;
        if (timings) {
            char text[128];
            std::snprintf(text, sizeof text, "  read %.3f s, command %.3f s, write %.3f s", summary.readSeconds,
                          summary.commandSeconds, summary.writeSeconds);
            report(toStderr, text);
        }
        for (const std::string& picture : summary.pictures) report(toStderr, "  picture: " + picture);
    }
    if (!reportFile.empty()) {
        const std::string json = keepline::reportJson(reports);
        if (reportToStdout) {
            toStandardOutput(json);
        } else if (!keepline::writeOutput(reportTarget, json, error)) {
            keepline::say(stderr, error);
            if (!standardOutputWritten(error)) keepline::say(stderr, error);
            return 1;
        }
    }
    // What went to standard output counts: a summary or a report that did
    // not arrive is a failure.
    const bool stdoutFailed = !standardOutputWritten(error);
    if (stdoutFailed) keepline::say(stderr, error);
    if (failed.empty()) return stdoutFailed ? 1 : 0;
    if (inputs.size() > 1) {
        std::string list;
        for (const std::string& f : failed) list += (list.empty() ? "" : ", ") + f;
        keepline::say(stderr, std::to_string(failed.size()) + " of " + std::to_string(inputs.size()) +
                                  " files failed: " + list);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A large score's text, tree and run come and go in blocks of many
    // megabytes. Taken from the heap, and kept there when freed, a later
    // block reuses the pages of an earlier one; mapped afresh each time,
    // every one of its pages would fault in anew.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // The last resort: each file's run catches its own exhaustion.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        keepline::say(stderr, "out of memory");
        return 1;
    }
}
