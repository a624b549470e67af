// The demo host: loads the plug-in as Orvane does (zqkeepline.dll through
// LoadLibraryA on Windows; linked in natively), does the version handshake
// and the init call, and prints the menu that the host receives.
#include <cstdio>
#include <cstring>
#include <string>

#include "binding/orvanepdk.h"
#include "host/host.h"
#include "platform/win32.h"
#include "host/pluginapi.h"
#include "plugin/zqkeepline.h"
#ifndef _WIN32
#include "host/exports.h"
#endif

namespace {

// A 64-byte field as received: up to its first zero byte, or all 64 bytes.
std::string field(const char (&text)[64], bool& terminated) {
    const void* zero = std::memchr(text, 0, sizeof text);
    terminated = zero != nullptr;
    size_t length = terminated ? static_cast<const char*>(zero) - text : sizeof text;
    return std::string(text, length);
}

// The host functions as the plug-in finds them: in the module "ORVANE.EXE",
// or "ORVDEMO.EXE" without it, by their export names. A check for plug-in
// developers who run the demo against their own host.
void printHostFunctions() {
    HMODULE module = GetModuleHandleA("ORVANE.EXE");
    if (module == nullptr) module = GetModuleHandleA("ORVDEMO.EXE");
    std::printf("Host functions:\n");
    int found = 0;
    for (int i = 0; i < orvhost::FN_COUNT; i++) {
        const char* name = orvhost::fnName(static_cast<orvhost::Fn>(i));
        bool present = module != nullptr && GetProcAddress(module, name) != nullptr;
        found += present ? 1 : 0;
        std::printf("  %-8s %s\n", present ? "found" : "MISSING", name);
    }
    std::printf("  %d of %d host functions found\n", found, orvhost::FN_COUNT);
}

}  // namespace

int main() {
#ifndef _WIN32
    orvhost::installExports("ORVANE.EXE");
#endif
    orvhost::Host host;
    orvhost::HostScope scope(host);

    orvhost::PluginApi api;
    std::string error;
    if (!orvhost::loadPlugin(api, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        return 1;
    }
#ifdef _WIN32
    std::printf("Host ORVANE.EXE loaded zqkeepline.dll.\n");
#else
    std::printf("Host stand-in (native) with the plug-in linked in.\n");
#endif

    const uint32_t hostVersion = PDK_VERSION_PARAMETER;
    std::printf("Version handshake: host sent 0x%08X, plug-in answered 0x%08X\n", hostVersion,
                api.version(hostVersion));
    uint32_t flags = 0;
    int32_t initAnswer = api.init(0, &flags);
    std::printf("Init: answered %d, flag word 0x%08X\n", initAnswer, flags);

    std::printf("Menu commands:\n");
    for (int32_t index = 0;; index++) {
        MenuCommandRecord record;
        std::memset(&record, 0, sizeof record);
        if (api.enumerate(0, index, &record) == 0) {
            std::printf("  enumerate(%d) answered 0: end of the command table\n", index);
            break;
        }
        bool nameEnds, descriptionEnds, textEnds;
        std::string name = field(record.internalName, nameEnds);
        std::string description = field(record.description, descriptionEnds);
        std::string text = field(record.menuText, textEnds);
        std::printf("  [%d] internal name: \"%s\"\n", index, name.c_str());
        std::printf("      description:   \"%s\"%s\n", description.c_str(),
                    descriptionEnds ? "" : " (64 bytes, no terminator)");
        std::printf("      menu text:     \"%s\"\n", text.c_str());
        std::printf("      command words: %u, %u; menu status %d\n", record.commandWord1, record.commandWord2,
                    api.menuStatus(0));
    }
    printHostFunctions();
    api.terminate(0);
    std::printf("Terminate: done.\n");
    return 0;
}
