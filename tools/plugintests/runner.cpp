// The main of <plugin>_tests (see plugintests.h).
//
//   <plugin>_tests [--seed S] [--runs N] [--command I]
//
// Runs N documents (default 400) from seed S (default 20261218): document
// r uses the seed runSeed(S, r) and the command r modulo the number of
// commands in the plug-in's menu, or I for every document with --command.
// Prints one line per failed run, then "N passed, N failed"; exits 0 only
// when nothing failed.
//
// Each document runs in a child process with a time limit, so that a
// sanitizer report (which ends the process that made it), a crash or a hang
// costs one document: the report stands above the FAIL line that names its
// seed. With --runs 1 the document runs in this process, for a debugger.
#include "tools/plugintests/plugintests.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "binding/orvanepdk.h"
#include "framework/core/freelist.h"
#include "framework/plugin.h"
#include "host/exports.h"

extern "C" {
uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version);
int32_t OX_CDECL OrvaneExtensionInit(uint32_t unused, uint32_t* flags);
int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t unused, int32_t index, MenuCommandRecord* record);
int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t unused);
void OX_CDECL OrvaneExtensionTerminate(uint32_t unused);
int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t unused, int32_t index, EREGION* region, uint32_t unused2);
}

// Without a hook of the plug-in's own, every run that keeps the rules passes.
__attribute__((weak)) bool OrvaneCheckRun(const OrvaneTestRun&, std::string&) { return true; }

namespace {

const char* gProgram = "plugin_tests";
// The most seconds one document may take.
constexpr unsigned kDocumentSeconds = 20;
// The exit status of a child whose document broke a rule (it printed its
// FAIL line); the sanitizers end a process with status 1.
constexpr int kDocumentFailed = 3;

// A number as strtoull reads it (decimal, 0x hex), but only digits: no
// sign, which it would wrap, and no blanks; out of range is refused too.
bool number(const char* text, uint64_t& out) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 0);
    return end != text && *end == 0 && errno != ERANGE;
}

std::string menuText(const MenuCommandRecord& record) {
    const void* zero = std::memchr(record.menuText, 0, sizeof record.menuText);
    return std::string(record.menuText, zero ? static_cast<const char*>(zero) - record.menuText : 64);
}

// One command run on the document of seed s; prints a FAIL line and
// answers false when a rule or the plug-in's own check is broken.
bool runDocument(uint64_t s, int16_t command, const std::string& menuText) {
    orvhost::Host host;
    orvhost::HostScope scope(host);
    host.setRecording(false);
    orvvalidate::RandomDoc doc;
    orvvalidate::makeRandomDocument(host, s, doc);
    bool null = false;
    EREGION region = orvvalidate::randomRegion(s, doc, &null);
    const EREGION passedRegion = region;
    const orvvalidate::Snapshot before = orvvalidate::snapshot(host, doc);
    OrvaneExtensionInvoke(0, command, null ? nullptr : &region, 0);
    const orvvalidate::Snapshot after = orvvalidate::snapshot(host, doc);

    std::string why;
    const auto& frames = host.frames();
    if (frames.live() != 0) why += std::to_string(frames.live()) + " frame(s) left loaded; ";
    if (frames.doubleFrees() != 0) why += std::to_string(frames.doubleFrees()) + " frame(s) freed twice; ";
    if (frames.unknownFrees() != 0) why += std::to_string(frames.unknownFrees()) + " unknown frame(s) freed; ";
    if (frames.usesAfterFree() != 0) why += std::to_string(frames.usesAfterFree()) + " use(s) of a freed frame; ";
    if (frames.poisonDamaged()) why += "a freed frame was written to; ";
    if (why.empty()) {
        const OrvaneTestRun result{s, command, menuText, &doc, null ? nullptr : &passedRegion, &before, &after, &host};
        std::string own;
        if (!OrvaneCheckRun(result, own)) why = "the plug-in's check failed: " + (own.empty() ? "no reason given" : own);
    }
    if (why.empty()) return true;
    std::printf("FAIL  seed %llu, command %d \"%s\": %s\n      document: %s\n      reproduce: %s --seed %llu --runs 1 --command %d\n",
                static_cast<unsigned long long>(s), command, menuText.c_str(), why.c_str(), doc.describe().c_str(),
                gProgram, static_cast<unsigned long long>(s), command);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    gProgram = argv[0];
    uint64_t seed = 20261218, runs = 400, only = 0;
    bool onlyOne = false;
    for (int i = 1; i < argc; i++) {
        uint64_t* target = nullptr;
        if (std::strcmp(argv[i], "--seed") == 0) target = &seed;
        if (std::strcmp(argv[i], "--runs") == 0) target = &runs;
        if (std::strcmp(argv[i], "--command") == 0) {
            target = &only;
            onlyOne = true;
        }
        // No documents would be no test: a run count of 0 is refused.
        if (target == nullptr || i + 1 >= argc || !number(argv[i + 1], *target) || (target == &runs && runs == 0)) {
            std::fprintf(stderr, "usage: %s [--seed S] [--runs N] [--command I]\n", gProgram);
            return 2;
        }
        i++;
    }
    orvhost::installExports("ORVANE.EXE");

    orvhost::Host handshakeHost;
    std::vector<std::string> menu;
    {
        orvhost::HostScope scope(handshakeHost);
        OrvaneExtensionVersion(PDK_VERSION_PARAMETER);
        uint32_t flags = 0;
        OrvaneExtensionInit(0, &flags);
        for (int32_t index = 0; index < 1000; index++) {
            MenuCommandRecord record;
            std::memset(&record, 0, sizeof record);
            if (OrvaneExtensionEnumerate(0, index, &record) == 0) break;
            menu.push_back(menuText(record));
        }
    }
    if (menu.empty()) {
        std::printf("%s: the plug-in lists no command (OrvaneExtensionEnumerate answered 0 for index 0)\n", gProgram);
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    if (onlyOne && only >= menu.size()) {
        std::fprintf(stderr, "%s: no command %llu (the menu has %zu)\n", gProgram, static_cast<unsigned long long>(only),
                     menu.size());
        return 2;
    }
    std::printf("%s: %llu documents from seed %llu, free lists %s, over %zu command(s):", gProgram,
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed),
                OCFreeListsPooled() ? "ON (set ORVANE_FREELISTS=off)" : "off", menu.size());
    for (const std::string& text : menu) std::printf(" \"%s\"", text.c_str());
    std::printf("\n");

    uint64_t passed = 0, failed = 0;
    for (uint64_t run = 0; run < runs; run++) {
        const uint64_t s = orvvalidate::runSeed(seed, run);
        const int16_t command = static_cast<int16_t>(onlyOne ? only : run % menu.size());
        std::fflush(stdout);
        const pid_t child = runs == 1 ? 0 : fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        if (child == 0) {
            if (runs != 1) alarm(kDocumentSeconds);
            const bool ok = runDocument(s, command, menu[command]);
            if (runs == 1) {
                passed += ok ? 1 : 0;
                failed += ok ? 0 : 1;
                break;
            }
            std::fflush(stdout);
            _exit(ok ? 0 : kDocumentFailed);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            passed++;
            continue;
        }
        failed++;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != kDocumentFailed) {
            std::string how = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM
                                  ? "no answer within " + std::to_string(kDocumentSeconds) + " s"
                              : WIFSIGNALED(status) ? "crashed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                                    : "ended by a sanitizer report above (exit " +
                                                          std::to_string(WEXITSTATUS(status)) + ")";
            std::printf("FAIL  seed %llu, command %d \"%s\": %s\n      reproduce: %s --seed %llu --runs 1 --command %d\n",
                        static_cast<unsigned long long>(s), command, menu[command].c_str(), how.c_str(), gProgram,
                        static_cast<unsigned long long>(s), command);
        }
        if (failed >= 10) {
            std::printf("(stopped after 10 failures)\n");
            break;
        }
    }
    {
        orvhost::HostScope scope(handshakeHost);
        OrvaneExtensionTerminate(0);
    }
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
                static_cast<unsigned long long>(failed));
    return failed == 0 ? 0 : 1;
}
