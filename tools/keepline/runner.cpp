// keepline --dll: the win32 half. Named ORVANE.EXE, so that the plug-in
// finds its host in it, this program builds the host stand-in's document
// from a file that the native tool wrote, loads the DLL it is given as the
// host does, runs one command and writes the frames back.
//
//   ORVANE.EXE DOC FRAMES DLL MENUTEXT START_SLOT END_SLOT START_MEAS START_POS END_MEAS END_POS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/pluginapi.h"
#include "tools/keepline/hostdocument.h"
#include "tools/keepline/invoke.h"

namespace {

// A crash in the plug-in ends this process with exit code 3, not in
// Wine's debugger.
LONG WINAPI crashed(EXCEPTION_POINTERS*) {
    std::fprintf(stderr, "keepline runner: the plug-in crashed\n");
    std::fflush(stderr);
    ExitProcess(3);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "keepline runner: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
    if (argc != 11) return fail("usage: ORVANE.EXE DOC FRAMES DLL MENUTEXT START_SLOT END_SLOT START_MEAS START_POS END_MEAS END_POS");
    keepline::HostDocument document;
    std::string error;
    if (!keepline::readHostDocument(argv[1], document, error)) return fail(error);

    orvhost::PluginApi api;
    if (!orvhost::loadPluginFrom(argv[3], api, error)) return fail(error);

    EREGION region{};
    region.startSlot = static_cast<int16_t>(std::atoi(argv[5]));
    region.endSlot = static_cast<int16_t>(std::atoi(argv[6]));
    region.startMeas = static_cast<int16_t>(std::atoi(argv[7]));
    region.startMeasPos = static_cast<int32_t>(std::strtol(argv[8], nullptr, 10));
    region.endMeas = static_cast<int16_t>(std::atoi(argv[9]));
    region.endMeasPos = static_cast<int32_t>(std::strtol(argv[10], nullptr, 10));

    keepline::HostDocument after;
    if (!keepline::runOnHostDocument(api, argv[4], region, document, after, error)) return fail(error);
    if (api.terminate) api.terminate(0);
    if (!keepline::writeHostDocument(argv[2], after, error)) return fail(error);
    return 0;
}
