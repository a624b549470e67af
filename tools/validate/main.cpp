// orvane-validate's host program, ORVANE.EXE: loads an Orvane plug-in the
// way the host does and reports, one line per check, whether it keeps the
// host's rules. Every call into the plug-in happens in a worker child
// process (this program, run again with --worker), watched by a watchdog,
// so that a crash or a hang of the plug-in becomes a FAIL line.
//
//   ORVANE.EXE PLUGIN.dll [--seed S] [--runs N] [--level 1-3] [--only CHECK] [--timeout SECONDS]
//              [--heap=page|--heap=off]
//
// People run it through the orvane-validate script, which gives it Wine and
// a prefix, and names itself in every message; so does this program.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <io.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/validate/generator.h"
#include "tools/validate/protocol.h"

using namespace orvvalidate;

namespace {

// The record behind one report line. Failures outrank warnings and warnings outrank a pass, and
// report() decides which from these lists alone, so a record left empty counts as passed.
struct Check {
    std::string name;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    std::vector<std::string> lines;  // the report of a passed check
    // Call counts by function, taken from the workers' C lines. They add up over several workers,
    // so the batches of one command end in one total.
    std::map<std::string, uint64_t> calls;
    uint64_t runs = 0;
    bool ran = false;
};

struct Options {
    std::string dll;
    uint64_t seed = 0;
    int level = 1;
    // -1 leaves the number of documents to the level. A value from --runs is a count per command,
    // not a total over the commands.
    int runs = -1;
    std::string only;
    // Seconds a worker may go without writing anything, not a limit on its whole run. A long batch
    // that keeps writing lines is left alone.
    int timeout = 10;
    int heap = -1;  // 1: page heap, 0: the plug-in's own heap, -1: by level (page from level 2)
    bool heapOff = false;  // --heap=off given
};

Options gOptions;
std::string gSelf;     // this program
std::string gTempDir;  // where the ORVDEMO.EXE copy goes; the worker files start with it
// Filled by check() in the order the names first come up. It is searched from the front, and its
// records move when it grows.
std::vector<Check> gChecks;
int gPassed = 0, gFailed = 0, gWarned = 0;

// The match is on the start of the name: --only inv selects the invoke check of each command, and
// an empty --only selects everything.
bool selected(const std::string& name) { return gOptions.only.empty() || name.rfind(gOptions.only, 0) == 0; }

// The checks by name; those ending in ": " go on with a command's menu text
// or a host function's name.
const char* const kCheckNames[] = {"exports", "cdecl", "handshake", "menu", "invoke: ", "keep-line model: ",
                                   "long regions: ", "edge answers: ",
                                   "withheld: ", "no OX_GetMaxLayers", "host ORVDEMO.EXE", "versions", "lifetimes"};

// Whether --only names the start of some check.
bool knownCheck(const std::string& only, const std::vector<HostFnInfo>& functions) {
    // Two directions are tried. "inv" is the start of "invoke: " and passes at once; "invoke:
    // Keep" goes beyond that entry and passes because the rest is menu text. Such a name may still
    // match no command, which finish() notices later.
    for (const char* c : kCheckNames) {
        const std::string name = c;
        if (name.rfind(only, 0) == 0) return true;
        if (name.back() != ' ' || only.rfind(name, 0) != 0) continue;
        if (name != "withheld: ") return true;  // a command: known only once the menu is read
        const std::string fn = only.substr(name.size());
        for (const HostFnInfo& f : functions) {
            if (std::string(f.name).rfind(fn, 0) == 0) return true;
        }
    }
    return false;
}

// Finds a record or makes an empty one. The reference points into a vector, so it holds only until
// a later call adds a new name: finish with it before asking for a check that may not exist yet.
Check& check(const std::string& name) {
    for (Check& c : gChecks) {
        if (c.name == name) return c;
    }
    gChecks.push_back(Check{name});
    return gChecks.back();
}

void addUnique(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// What kind of fault a failure line reports, without where it was seen:
// the run, seed, lifetime or command it names in front, the numbers, and
// the places that follow a leak; a crash by the code address it happened at.
// The failure without the run, seed, lifetime or command named in front.
std::string withoutContext(std::string text) {
    // Peels one leading part per turn. "seed 7, run 3: crashed: X" loses "seed 7, run 3", then
    // stops at "crashed", which holds none of the context words.
    for (;;) {
        const size_t colon = text.find(": ");
        if (colon == std::string::npos) break;
        const std::string head = text.substr(0, colon);
        bool context = false;
        for (const char* word : {"seed ", "command ", "lifetime ", "the rich document", "the first calls"}) {
            context |= head.find(word) != std::string::npos;
        }
        // A front part with " (" in it belongs to the message and stays, even if one of the words
        // occurs in it.
        if (!context || head.find(" (") != std::string::npos) break;
        text = text.substr(colon + 2);
    }
    // Only the first line is kept, so details on further lines do not make two failures differ.
    return text.substr(0, text.find('\n'));
}

// Two failures count as the same fault when their signatures are equal. Coarser text here makes
// report() fold more checks into a short line, finer text makes it print more of them in full.
std::string signature(const std::string& failure) {
    const std::string text = withoutContext(failure);
    if (text.rfind("crashed: ", 0) == 0) {
        // Keeps the part from " at " up to the next comma or semicolon: "crashed: X at 0x10, more"
        // becomes "crash at 0x10". Without an " at " all such crashes share the one signature
        // "crash".
        const size_t at = text.find(" at ");
        return "crash" + (at == std::string::npos ? std::string() : text.substr(at, text.find_first_of(",;", at) - at));
    }
    if (text.find("never freed") != std::string::npos) return "leak";
    std::string out;
    // Each run of digits shrinks to one #, so "entry 12 of 300" and "entry 7 of 45" both become
    // "entry # of #" and count as one kind.
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            if (out.empty() || out.back() != '#') out += '#';
        } else {
            out += ch;
        }
    }
    return out;
}

// The fault kinds reported so far, with the check and line that showed each first.
std::map<std::string, std::string> gRootFaults;

// Prints a check's line once it is done. A check that fails only in ways
// an earlier check already reported gets one line that points there.
void report(const std::string& name) {
    // To be called once per check, since each call prints and counts. A name that no worker line
    // mentioned gets an empty record here and is counted as a pass.
    Check& c = check(name);
    if (!c.failures.empty()) {
        std::string root;
        // One unknown signature is enough to print the check in full. The short line names the
        // check that first showed this check's first failure, even if its other failures were
        // first seen elsewhere.
        bool allKnown = true;
        for (const std::string& f : c.failures) {
            auto it = gRootFaults.find(signature(f));
            if (it == gRootFaults.end()) {
                allKnown = false;
                break;
            }
            if (root.empty()) root = it->second;
        }
        if (allKnown) {
            gFailed++;
            std::printf("FAIL  %s: same fault as %s\n", name.c_str(), root.c_str());
            std::fflush(stdout);
            return;
        }
        // All failures are entered, also those beyond the twelve printed below. emplace leaves an
        // existing entry alone, so a fault keeps pointing at the check that showed it first.
        for (const std::string& f : c.failures) {
            std::string what = withoutContext(f);
            // For a leak the text after the first ": " is dropped from the pointer line.
            if (what.find("never freed") != std::string::npos) what = what.substr(0, what.find(": "));
            // 77 characters and three dots make exactly 80, the longest text let through whole.
            if (what.size() > 80) what = what.substr(0, 77) + "...";
            gRootFaults.emplace(signature(f), name + " (" + what + ")");
        }
    }
    // Indents each line of a text that may hold several. The <= lets an empty text still give one
    // line, and a = b + 1 ends the loop after the last line.
    auto indent = [](const std::string& text) {
        std::string out;
        size_t a = 0;
        while (a <= text.size()) {
            size_t b = text.find('\n', a);
            if (b == std::string::npos) b = text.size();
            out += "      " + text.substr(a, b - a) + "\n";
            a = b + 1;
        }
        return out;
    };
    std::string out;
    if (!c.failures.empty()) {
        gFailed++;
        out = "FAIL  " + name + "\n";
        const size_t shown = std::min<size_t>(c.failures.size(), 12);
        for (size_t i = 0; i < shown; i++) out += indent(c.failures[i]);
        if (c.failures.size() > shown) out += "      ... and " + std::to_string(c.failures.size() - shown) + " more\n";
        // Warnings of a failed check are printed under it but not counted, because a check adds to
        // just one of the three totals.
        for (const std::string& w : c.warnings) out += indent("warning: " + w);
    } else if (!c.warnings.empty()) {
        gWarned++;
        out = "WARN  " + name + "\n";
        for (const std::string& w : c.warnings) out += indent(w);
    } else {
        gPassed++;
        out = "PASS  " + name + "\n";
        for (const std::string& l : c.lines) out += indent(l);
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// Keeps a path or menu text with spaces in it one argument on the worker's command line.
std::string quote(const std::string& s) { return "\"" + s + "\""; }

// Everything written to a scratch file, read through its handle from the start.
std::string readAll(HANDLE file) {
    std::string text;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return text;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
}

// The lines of text that hold anything, without their line ends (LF or
// CRLF).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t a = 0;
    while (a < text.size()) {
        size_t b = text.find('\n', a);
        if (b == std::string::npos) b = text.size();
        std::string l = text.substr(a, b - a);
        a = b + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) lines.push_back(std::move(l));
    }
    return lines;
}

// The last lines the plug-in printed, for the report of a worker that
// crashed or hung: often the best hint at where it was.
std::string lastLines(const std::string& printed) {
    std::vector<std::string> lines = linesOf(printed);
    for (std::string& l : lines) {
        if (l.size() > 120) l = l.substr(0, 117) + "...";
    }
    if (lines.empty()) return "";
    const size_t shown = std::min<size_t>(lines.size(), 3);
    std::string out = "\nthe plug-in's last output (" + std::to_string(lines.size()) + " line(s) in all):";
    for (size_t i = lines.size() - shown; i < lines.size(); i++) out += "\n  " + lines[i];
    return out;
}

// A job that ends the workers when this program ends, even by a kill: a
// hung worker must not outlive the run and keep its files.
HANDLE workerJob() {
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectA(nullptr, nullptr);
        if (j == nullptr) return j;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;
    }();
    return job;
}

// Runs a worker over units [from, to), restarting it after the unit in which
// it crashed or hung; unitCheck names the check a unit's crash belongs to,
// describe names the unit in the failure. Answers false when the worker
// could not go on (more than `restarts` crashes, or one before any unit).
struct WorkerResult {
    // Also set when the output file or the process could not be created, so a caller that tests it
    // stops in those cases too.
    bool crashed = false;  // at least one crash or hang
    bool hung = false;
    std::set<std::string> checksHit;
};

WorkerResult runWorker(const std::string& exe, const std::string& args, int from, int to,
                       const std::function<std::string(int)>& unitCheck, const std::function<std::string(int)>& describe,
                       int restarts = 3, bool goOnAfterHang = false) {
    WorkerResult result;
    int next = from;
    int crashes = 0;
    static int counter = 0;
    while (next < to) {
        // Two files per worker: its protocol lines, which alone count as
        // progress, and its standard output and error, which are the
        // plug-in's too (a plug-in that prints in a loop is still a hang).
        // Both vanish when the last handle on them closes, also when an
        // outer limit ends this program.
        const std::string base = gTempDir + "-worker" + std::to_string(counter++);
        const std::string protocolPath = base + ".txt", outputPath = base + "-output.txt";
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        auto scratch = [&](const std::string& path) {
            return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        };
        HANDLE protocol = scratch(protocolPath);
        HANDLE out = protocol == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : scratch(outputPath);
        if (out == INVALID_HANDLE_VALUE) {
            if (protocol != INVALID_HANDLE_VALUE) CloseHandle(protocol);
            check(unitCheck(next)).failures.push_back("cannot create the worker's output files " + base + "*.txt");
            result.crashed = true;
            return result;
        }
        std::string cmd = quote(exe) + " --worker " + args + " --dll " + quote(gOptions.dll) +
                          (gOptions.heap == 1 ? " --heap page" : "") + " --from " +
                          std::to_string(next) + " --to " + std::to_string(to) +
                          " --protocol " + std::to_string(reinterpret_cast<uintptr_t>(protocol));
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out;
        si.hStdError = out;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION pi{};
        std::vector<char> line(cmd.begin(), cmd.end());
        line.push_back(0);
        if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
            CloseHandle(out);
            CloseHandle(protocol);
            check(unitCheck(next)).failures.push_back("cannot start the worker " + exe + " (error " + std::to_string(GetLastError()) + ")");
            result.crashed = true;
            return result;
        }
        // In the job, the worker ends with this program, however that ends.
        if (HANDLE job = workerJob()) AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        // The watchdog: the worker must make progress (write a protocol
        // line) at least every timeout seconds.
        LONGLONG lastSize = -1;
        DWORD lastProgress = GetTickCount();
        bool hung = false;
        for (;;) {
            if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
            LARGE_INTEGER size{};
            GetFileSizeEx(protocol, &size);
            if (size.QuadPart != lastSize) {
                lastSize = size.QuadPart;
                lastProgress = GetTickCount();
            } else if (GetTickCount() - lastProgress > static_cast<DWORD>(gOptions.timeout) * 1000) {
                TerminateProcess(pi.hProcess, 99);
                WaitForSingleObject(pi.hProcess, 5000);
                hung = true;
                break;
            }
        }
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);

        const std::string text = readAll(protocol);
        const std::string printed = readAll(out);
        CloseHandle(protocol);
        CloseHandle(out);
        int lastUnit = -1;
        bool finished = false;
        std::string crash;
        for (const std::string& l : linesOf(text)) {
            const char kind = l[0];
            const std::string rest = l.size() > 2 ? l.substr(2) : "";
            const size_t tab = rest.find('\t');
            const std::string name = rest.substr(0, tab);
            const std::string body = tab == std::string::npos ? "" : manyLines(rest.substr(tab + 1));
            if (kind == 'U') {
                lastUnit = std::atoi(rest.c_str());
            } else if (kind == 'E' && l.size() == 1) {
                finished = true;
            } else if (kind == 'X') {
                crash = rest;
            } else if (kind == 'F' && tab != std::string::npos) {
                check(name).failures.push_back(body);
            } else if (kind == 'W' && tab != std::string::npos) {
                addUnique(check(name).warnings, body);
            } else if (kind == 'I' && tab != std::string::npos) {
                check(name).lines.push_back(body);
            } else if (kind == 'C' && tab != std::string::npos) {
                const size_t t2 = body.find('\t');
                if (t2 != std::string::npos) check(name).calls[body.substr(0, t2)] += std::strtoull(body.c_str() + t2 + 1, nullptr, 10);
            }
        }
        if (finished && !hung) break;
        result.crashed = true;
        result.hung = result.hung || hung;
        const int unit = lastUnit < 0 ? next : lastUnit;
        std::string what = hung ? "no answer within " + std::to_string(gOptions.timeout) + " s (a hang): the worker was killed"
                           : !crash.empty() ? "crashed: " + crash
                                            : "the worker ended without finishing (exit code " + std::to_string(code) + ")";
        const std::string name = unitCheck(unit);
        result.checksHit.insert(name);
        check(name).failures.push_back(describe(unit) + ": " + what + lastLines(printed));
        next = unit + 1;
        if (++crashes > restarts || (hung && !goOnAfterHang)) {
            if (next < to) check(name).failures.push_back("stopped there: " + std::to_string(to - next) + " further run(s) not tried");
            break;
        }
    }
    return result;
}

// ---- the DLL file itself: a PE image with the six names exported ---------

const char* const kExports[6] = {"OrvaneExtensionVersion", "OrvaneExtensionInit", "OrvaneExtensionEnumerate",
                                 "OrvaneExtensionGetMenuStatus", "OrvaneExtensionTerminate", "OrvaneExtensionInvoke"};

// Names the DLL exports beside the six: the host never calls them, and a
// decorated one is most often a build that went wrong.
std::vector<std::string> gExtraExports;

// Answers an empty text when the file is a 32-bit DLL exporting the six
// names undecorated, else what is wrong.
std::string inspectFile(const std::string& path) {
    // The file is read as plain bytes instead of being loaded, because loading a DLL would run its
    // code in this process, outside the watchdog.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "cannot open " + path;
    std::vector<uint8_t> image;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + n);
    std::fclose(f);
    // Asked before a structure is copied out of the image, since the offsets come from the file
    // itself and may point past its end.
    auto at = [&](size_t offset, size_t size) { return offset + size <= image.size(); };
    if (!at(0, sizeof(IMAGE_DOS_HEADER)) || image[0] != 'M' || image[1] != 'Z') return "not a DLL: no MZ header (" + std::to_string(image.size()) + " bytes)";
    IMAGE_DOS_HEADER dos;
    // Copied rather than read through a cast pointer, as an offset from the file need not be
    // aligned for the structure.
    std::memcpy(&dos, image.data(), sizeof dos);
    IMAGE_NT_HEADERS32 nt;
    if (!at(dos.e_lfanew, sizeof nt)) return "not a DLL: no PE header";
    std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE) return "not a DLL: no PE signature";
    // The file header has the same layout in 32-bit and 64-bit images, so the machine can be
    // tested first. The optional header differs between them and is used only after these tests.
    if (nt.FileHeader.Machine != IMAGE_FILE_MACHINE_I386) return "not a 32-bit x86 image (machine 0x" + std::to_string(nt.FileHeader.Machine) + ")";
    if ((nt.FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) return "not a DLL: the image is an executable";
    if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return "not a 32-bit image";
    // The section table follows the signature, the file header and an optional header whose size
    // the file states. With e_lfanew 128 and an optional header of 224 bytes that is 128 + 4 + 20
    // + 224 = 376.
    const size_t sections = dos.e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER) + nt.FileHeader.SizeOfOptionalHeader;
    // Turns an address in the loaded image into a place in the file by finding the section that
    // covers it. A section at 0x2000 stored from 0x600 puts 0x2010 at 0x610. The answer is -1 when
    // no section covers it.
    auto fileOffset = [&](uint32_t rva) -> long {
        for (int i = 0; i < nt.FileHeader.NumberOfSections; i++) {
            IMAGE_SECTION_HEADER s;
            if (!at(sections + i * sizeof s, sizeof s)) return -1;
            std::memcpy(&s, image.data() + sections + i * sizeof s, sizeof s);
            // The larger size counts, so an address in the part of a section that is not stored
            // also gets an offset. That offset can lie past the end of the file, which is why
            // callers test it again.
            const uint32_t size = std::max(s.Misc.VirtualSize, s.SizeOfRawData);
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + size) return static_cast<long>(rva - s.VirtualAddress + s.PointerToRawData);
        }
        return -1;
    };
    const IMAGE_DATA_DIRECTORY dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    // A zero address means there is no export table. The set of names then stays empty, and all
    // six are reported missing.
    if (dir.VirtualAddress != 0) {
        IMAGE_EXPORT_DIRECTORY ex;
        const long o = fileOffset(dir.VirtualAddress);
        if (o < 0 || !at(o, sizeof ex)) return "its export table lies outside the file";
        std::memcpy(&ex, image.data() + o, sizeof ex);
        const long namesAt = fileOffset(ex.AddressOfNames);
        // Walks the table of name addresses, four bytes each. Functions exported by number alone
        // have no entry here and so count as not exported.
        for (uint32_t i = 0; i < ex.NumberOfNames && namesAt >= 0 && at(namesAt + 4 * i, 4); i++) {
            uint32_t rva;
            std::memcpy(&rva, image.data() + namesAt + 4 * i, 4);
            const long s = fileOffset(rva);
            if (s < 0) continue;
            std::string name;
            for (long k = s; k < static_cast<long>(image.size()) && image[k] != 0; k++) name += static_cast<char>(image[k]);
            names.insert(name);
        }
    }
    std::string problems;
    for (const char* e : kExports) {
        if (names.count(e) != 0) continue;
        std::string decorated;
        // A longer name that contains the wanted one, such as "_OrvaneExtensionInit@4", is shown
        // as its decorated form, which tells a wrong calling convention or a missing .def file
        // from a missing function.
        for (const std::string& n : names) {
            if (n != e && n.find(e) != std::string::npos) decorated = n;
        }
        problems += std::string(problems.empty() ? "" : "\n") + e + ": " +
                    (decorated.empty() ? "not exported" : "exported only decorated, as " + decorated);
    }
    if (!problems.empty() && names.empty()) return "the DLL exports nothing\n" + problems;
    // Further names are gathered only when all six are there; main() turns them into a warning,
    // not a failure.
    if (problems.empty()) {
        for (const std::string& n : names) {
            if (std::find(std::begin(kExports), std::end(kExports), n) == std::end(kExports)) gExtraExports.push_back(n);
        }
    }
    return problems;
}

// The position in this list is the number handed to workers as --command, and names and directions
// in main() run parallel to it.
std::vector<std::string> gCommands;  // menu texts, by index

const char* const kUsage =
    "usage: orvane-validate PLUGIN.dll [--seed S] [--runs N] [--level 1-3] [--only CHECK]\n"
    "                       [--timeout SECONDS] [--heap=page|--heap=off]\n"
    "       orvane-validate --help | --list-checks\n";


// The largest --runs and --timeout taken: the documents of one command are
// counted in an int with a batch added, and the timeout in milliseconds in
// a DWORD; a day is far beyond any run this program is for.
constexpr uint64_t kMaxRuns = 100000000;
constexpr uint64_t kMaxTimeout = 86400;

// A decimal number of digits only, from least to most.
bool parseCount(const char* text, uint64_t least, uint64_t most, uint64_t* out) {
    if (*text == 0) return false;
    uint64_t n = 0;
    for (const char* p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    if (n < least || n > most) return false;
    *out = n;
    return true;
}

int usage(const std::string& why) {
    std::fprintf(stderr, "orvane-validate: %s\n%s", why.c_str(), kUsage);
    // Exit code 2 stands for a wrong call, apart from 0 and 1, which finish() gives for a run
    // without and with failures.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) return workerMain(argc, argv);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);  // usage errors without a CR before each line end
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    bool seeded = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--heap=page" || a == "--heap=off" || a == "--heap") {
            const std::string v = a == "--heap" ? (i + 1 < argc ? argv[++i] : "") : a.substr(7);
            if (v != "page" && v != "off") return usage("--heap takes page or off");
            gOptions.heap = v == "page" ? 1 : 0;
            gOptions.heapOff = v == "off";
            continue;
        }
        if (a == "--seed" || a == "--runs" || a == "--level" || a == "--only" || a == "--timeout") {
            const char* v = value();
            if (v == nullptr) return usage("missing value after " + a);
            if (a == "--only") {
                gOptions.only = v;
                continue;
            }
            // Plain decimal digits only: strtoull alone would take a sign,
            // blanks and wrap-around, and a cast to int would wrap again.
            const uint64_t most = a == "--seed" ? UINT64_MAX : a == "--runs" ? kMaxRuns : a == "--level" ? 3 : kMaxTimeout;
            const uint64_t least = a == "--seed" ? 0 : 1;
            uint64_t n = 0;
            if (!parseCount(v, least, most, &n)) {
                return usage(a + " " + v + ": " + (a == "--seed" ? "not a number from 0 to 18446744073709551615"
                                                   : a == "--level" ? "takes 1, 2 or 3"
                                                                    : "not a whole number from 1 to " + std::to_string(most)));
            }
            if (a == "--seed") {
                gOptions.seed = n;
                seeded = true;
            } else if (a == "--runs") {
                gOptions.runs = static_cast<int>(n);
            } else if (a == "--level") {
                gOptions.level = static_cast<int>(n);
            } else {
                gOptions.timeout = static_cast<int>(n);
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (gOptions.dll.empty()) {
            gOptions.dll = a;
        } else {
            return usage("more than one plug-in given");
        }
    }
    if (gOptions.dll.empty()) return usage("no plug-in given");
    if (!gOptions.only.empty() && !knownCheck(gOptions.only, hostFunctions())) {
        return usage("--only " + gOptions.only + ": no check has that name (orvane-validate --list-checks shows them)");
    }
    if (gOptions.heap < 0) gOptions.heap = gOptions.level >= 2 ? 1 : 0;
    // The framework's free lists would keep a freed object's block alive
    // and hand it out again, hiding every use after free from the page
    // heap: the workers (and so the plug-in) start with them switched off.
    if (gOptions.heap == 1) SetEnvironmentVariableA("ORVANE_FREELISTS", "off");
    if (!seeded) gOptions.seed = (static_cast<uint64_t>(GetTickCount()) << 16) ^ GetCurrentProcessId();
    {
        char full[MAX_PATH];
        if (GetFullPathNameA(gOptions.dll.c_str(), MAX_PATH, full, nullptr) > 0) gOptions.dll = full;
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        gSelf = self;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        gTempDir = std::string(temp) + "orvane-validate-" + std::to_string(GetCurrentProcessId());
    }
    const int level = gOptions.level;
    const std::string seedText = std::to_string(gOptions.seed);
    std::printf("orvane-validate: %s (seed %s, level %d%s)\n", gOptions.dll.c_str(), seedText.c_str(), level,
                gOptions.heap == 1 ? ", page heap" : "");
    std::fflush(stdout);
    auto finish = [&]() {
        if (!gOptions.only.empty() && gPassed + gFailed + gWarned == 0) {
            usage("--only " + gOptions.only + ": no check of this plug-in has that name");
            RemoveDirectoryA(gTempDir.c_str());
            return 2;
        }
        std::printf("%d passed, %d failed, %d warnings\n", gPassed, gFailed, gWarned);
        std::fflush(stdout);
        RemoveDirectoryA(gTempDir.c_str());
        return gFailed == 0 ? 0 : 1;
    };
    auto same = [](const std::string& name) { return [name](int) { return name; }; };

    // The file: a DLL with the six exports, undecorated.
    const std::string problem = inspectFile(gOptions.dll);
    if (!problem.empty()) {
        check("exports").failures.push_back(problem);
        report("exports");
        std::printf("      (no further check can run on this file)\n");
        return finish();
    }

    if (!gExtraExports.empty()) {
        std::string list;
        for (const std::string& n : gExtraExports) list += (list.empty() ? "" : ", ") + n;
        check("exports").warnings.push_back("exported beside the six: " + list);
    }

    // Load, cdecl, handshake, menu: one worker, one unit each.
    const char* const basicChecks[4] = {"exports", "cdecl", "handshake", "menu"};
    WorkerResult basic = runWorker(gSelf, "basic --seed " + seedText, 0, 4,
                                   [&](int u) { return std::string(basicChecks[u < 0 ? 0 : u > 3 ? 3 : u]); },
                                   [&](int u) { return std::string(u == 0 ? "loading the DLL" : u == 1 ? "the first calls of the exports" : u == 2 ? "the version handshake" : "enumerating the menu"); },
                                   4, true);
    // The menu's report: "command <i>\t<text>" lines name the commands.
    {
        Check& menu = check("menu");
        std::vector<std::string> kept;
        for (const std::string& l : menu.lines) {
            if (l.rfind("command ", 0) == 0 && l.find('\t') != std::string::npos) {
                gCommands.push_back(l.substr(l.find('\t') + 1));
            } else {
                kept.push_back(l);
            }
        }
        menu.lines = kept;
    }
    bool loaded = check("exports").failures.empty();
    for (const char* name : basicChecks) {
        if (selected(name) || !check(name).failures.empty()) report(name);
    }
    if (!loaded || basic.crashed || gCommands.empty()) {
        std::printf("FAIL  further checks\n      not run: %s\n",
                    !loaded ? "the DLL could not be loaded with its exports"
                    : basic.crashed ? "the plug-in crashed or hung in its first calls"
                                    : "its menu has no commands");
        gFailed++;
        return finish();
    }

    // Check names per command: "invoke: <menu text>", unique.
    std::vector<std::string> names;
    std::string directions;
    for (size_t i = 0; i < gCommands.size(); i++) {
        std::string n = gCommands[i];
        for (size_t j = 0; j < i; j++) {
            if (gCommands[j] == gCommands[i]) n += " (" + std::to_string(i) + ")";
        }
        names.push_back(n);
        directions += gCommands[i] == "Keep Topmost Line" ? 't' : gCommands[i] == "Keep Lowest Line" ? 'l' : '-';
    }

    // Random documents through every command.
    const int total = level == 1 ? 300 : level == 2 ? 10000 : 100000;
    const int perCommand = gOptions.runs >= 0 ? gOptions.runs : (total + static_cast<int>(names.size()) - 1) / static_cast<int>(names.size());
    uint64_t documents = 0;
    for (size_t c = 0; c < names.size(); c++) {
        const std::string inv = "invoke: " + names[c];
        const std::string model = directions[c] != '-' ? "keep-line model: " + names[c] : "";
        if (!selected(inv) && !(model.size() && selected(model))) continue;
        // Batches of documents per worker: a child costs about 0.1 s to start.
        const int batch = 5000;
        for (int from = 0; from < perCommand; from += batch) {
            const int to = std::min(perCommand, from + batch);
            std::string args = "invoke --seed " + seedText + " --command " + std::to_string(c) + " --check " + quote(inv) +
                               " --top " + (directions[c] == 't' ? "1" : "0");
            if (!model.empty()) args += " --model " + quote(model);
            runWorker(gSelf, args, from, to, same(inv), [&](int u) {
                return "seed " + std::to_string(runSeed(gOptions.seed, static_cast<uint64_t>(u))) + ", run " + std::to_string(u);
            });
        }
        documents += static_cast<uint64_t>(perCommand);
        Check& ic = check(inv);
        ic.lines.push_back(std::to_string(perCommand) + (perCommand == 1 ? " random document" : " random documents") + "; host calls made:");
        for (const auto& kv : ic.calls) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-28s %10llu  (%.1f per document)", kv.first.c_str(),
                          static_cast<unsigned long long>(kv.second), perCommand ? static_cast<double>(kv.second) / perCommand : 0.0);
            ic.lines.push_back(line);
        }
        report(inv);
        if (!model.empty()) {
            check(model).lines.push_back(std::to_string(perCommand) + " documents checked entry by entry");
            report(model);
        }
    }

    // Regions of hundreds of measures and the whole score.
    for (size_t c = 0; c < names.size(); c++) {
        const std::string name = "long regions: " + names[c];
        if (!selected(name)) continue;
        const int runs = level == 1 ? 3 : level == 2 ? 10 : 30;
        std::string args = "invoke --long 1 --seed " + seedText + " --command " + std::to_string(c) + " --check " + quote(name) +
                           " --top " + (directions[c] == 't' ? "1" : "0");
        if (directions[c] != '-') args += " --model " + quote(name);
        runWorker(gSelf, args, 0, runs, same(name), [&](int u) {
            return "seed " + std::to_string(runSeed(gOptions.seed, static_cast<uint64_t>(u))) + ", run " + std::to_string(u);
        });
        check(name).calls.clear();
        check(name).lines.push_back(std::to_string(runs) + " long documents (120 to 500 measures), the whole score or 100 measures and more");
        report(name);
    }

    // Every 16-bit host answer at its failure and edge values.
    {
        std::string list;
        bool any = false;
        for (size_t c = 0; c < names.size(); c++) {
            list += (c ? "|" : "") + names[c];
            any = any || selected("edge answers: " + names[c]);
        }
        if (any) {
            runWorker(gSelf, "edges --seed " + seedText + " --directions " + quote(directions) + " --commands " + quote(list), 0,
                      static_cast<int>(names.size()), [&](int u) { return "edge answers: " + names[u < 0 ? 0 : u]; },
                      [&](int) { return std::string("the edge document"); }, static_cast<int>(names.size()));
            for (size_t c = 0; c < names.size(); c++) {
                if (selected("edge answers: " + names[c])) report("edge answers: " + names[c]);
            }
        }
    }

    // Host functions withheld in turn: every one that the commands look up
    // on the rich document, at every level.
    std::vector<std::string> withheld;
    const bool someWithheld = selected("withheld") || gOptions.only.rfind("withheld: ", 0) == 0;
    if (someWithheld) {
        runWorker(gSelf, "withheld --seed " + seedText + " --directions " + quote(directions), 0, 1, same("withheld"),
                  [&](int) { return std::string("the commands on the rich document, nothing withheld"); });
        Check& base = check("withheld");
        std::vector<std::string> kept;
        for (const std::string& l : base.lines) {
            if (l.rfind("looked up ", 0) == 0) {
                const std::string name = l.substr(10);
                if (selected("withheld: " + name)) withheld.push_back(name);
            } else {
                kept.push_back(l);
            }
        }
        base.lines = kept;
        if (!base.failures.empty()) report("withheld");
    }
    // A worker per function: a host lacks a function for the whole process,
    // and a DLL that stays loaded after FreeLibrary (pinned by its runtime)
    // would bring the look-ups of the lifetime before into the next.
    for (const std::string& n : withheld) {
        runWorker(gSelf, "withheld --seed " + seedText + " --directions " + quote(directions) + " --names " + n, 0, 1,
                  same("withheld: " + n), [&](int) { return std::string("the rich document"); });
        report("withheld: " + n);
    }

    if (selected("no OX_GetMaxLayers")) {
        runWorker(gSelf, "nomax --seed " + seedText, 0, 1, same("no OX_GetMaxLayers"), [&](int) { return "seed " + seedText; });
        report("no OX_GetMaxLayers");
    }

    // The module found only as ORVDEMO.EXE: the worker runs as a copy of
    // this program under that name.
    if (selected("host ORVDEMO.EXE")) {
        const std::string demoDir = gTempDir + "\\demo";
        const std::string demo = demoDir + "\\ORVDEMO.EXE";
        CreateDirectoryA(gTempDir.c_str(), nullptr);
        CreateDirectoryA(demoDir.c_str(), nullptr);
        const std::string name = "host ORVDEMO.EXE";
        if (!CopyFileA(gSelf.c_str(), demo.c_str(), FALSE)) {
            check(name).failures.push_back("cannot copy the validator to " + demo);
        } else {
            const int runs = level == 1 ? 10 : 100;
            for (size_t c = 0; c < names.size(); c++) {
                std::string args = "invoke --seed " + seedText + " --command " + std::to_string(c) + " --check " + quote(name) +
                                   " --top " + (directions[c] == 't' ? "1" : "0");
                if (directions[c] != '-') args += " --model " + quote(name);
                runWorker(demo, args, 0, runs, same(name), [&](int u) {
                    return "seed " + std::to_string(runSeed(gOptions.seed, static_cast<uint64_t>(u))) + ", run " + std::to_string(u);
                });
            }
            check(name).calls.clear();
            check(name).lines.push_back(std::to_string(runs) + " documents per command, host found as ORVDEMO.EXE");
            DeleteFileA(demo.c_str());
        }
        RemoveDirectoryA(demoDir.c_str());
        report(name);
    }

    if (selected("versions")) {
        runWorker(gSelf, "versions --seed " + seedText + " --directions " + quote(directions), 0, 3, same("versions"),
                  [&](int u) { return std::string(u == 0 ? "running version older" : u == 1 ? "running version equal" : "running version newer"); });
        report("versions");
    }

    int lifetimes = 0;
    if (selected("lifetimes")) {
        lifetimes = level == 1 ? 20 : level == 2 ? 50 : 100;
        // With the page heap on and the free lists as a host runs them, so
        // that blocks kept past FreeLibrary show (unless --heap=off).
        const int heap = gOptions.heap;
        if (!gOptions.heapOff) gOptions.heap = 1;
        SetEnvironmentVariableA("ORVANE_FREELISTS", nullptr);
        runWorker(gSelf, "lifetimes --seed " + seedText + " --directions " + quote(directions), 0, lifetimes, same("lifetimes"),
                  [&](int u) { return "lifetime " + std::to_string(u + 1) + ", seed " + seedText; });
        gOptions.heap = heap;
        check("lifetimes").lines.clear();
        check("lifetimes").lines.push_back(std::to_string(lifetimes) + " lifetimes: load, handshake, enumerate, invoke, terminate, FreeLibrary");
        report("lifetimes");
    }

    std::printf("documents run: %llu, host functions withheld in turn: %zu, lifetimes repeated: %d\n",
                static_cast<unsigned long long>(documents), withheld.size(), lifetimes);
    return finish();
}
