// How the host stand-in reaches the plug-in: on Windows it loads
// zqkeepline.dll with LoadLibraryA and looks the exports up by name, as the
// host does; natively the plug-in is linked in and its exports are taken
// directly.
#pragma once

#include <cstdint>
#include <string>

struct MenuCommandRecord;
struct EREGION;

namespace orvhost {

struct PluginApi {
    uint32_t(__attribute__((cdecl)) * version)(uint32_t) = nullptr;
    int32_t(__attribute__((cdecl)) * init)(uint32_t, uint32_t*) = nullptr;
    int32_t(__attribute__((cdecl)) * enumerate)(uint32_t, int32_t, MenuCommandRecord*) = nullptr;
    int32_t(__attribute__((cdecl)) * menuStatus)(uint32_t) = nullptr;
    void(__attribute__((cdecl)) * terminate)(uint32_t) = nullptr;
    int32_t(__attribute__((cdecl)) * invoke)(uint32_t, int32_t, EREGION*, uint32_t) = nullptr;
};

// Fills api with every export found; false (with a reason) when the
// library cannot be loaded or lacks one of its six exports.
bool loadPlugin(PluginApi& api, std::string& error);

#ifdef _WIN32
// The same for the plug-in DLL at path (any name).
bool loadPluginFrom(const std::string& path, PluginApi& api, std::string& error);
// The same for a path outside the ANSI code page; messages name it shown.
bool loadPluginFrom(const std::wstring& path, const std::string& shown, PluginApi& api, std::string& error);
#endif

}  // namespace orvhost
