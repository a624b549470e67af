/*
 * Loads a plug-in DLL and resolves its exports into a PluginApi. Each loader hands its module
 * handle, null or not, to bindExports, which words both kinds of failure. The handle is never
 * released here, so the bound pointers outlive the call.
 */
#include <windows.h>

#include "host/pluginapi.h"

namespace orvhost {

namespace {
template <class F> void find(HMODULE module, const char* name, F& slot) {
    // A missing export stores null, which bindExports tests for afterwards.
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool bindExports(HMODULE module, const std::string& shown, PluginApi& api, std::string& error) {
    // A failed load leaves api untouched.
    if (module == nullptr) {
        error = "cannot load " + shown + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    find(module, "OrvaneExtensionVersion", api.version);
    find(module, "OrvaneExtensionInit", api.init);
    find(module, "OrvaneExtensionEnumerate", api.enumerate);
    find(module, "OrvaneExtensionGetMenuStatus", api.menuStatus);
    find(module, "OrvaneExtensionTerminate", api.terminate);
    find(module, "OrvaneExtensionInvoke", api.invoke);
    // All six slots are already overwritten here, so on failure api can mix found and null
    // pointers.
    if (!api.version || !api.init || !api.enumerate || !api.menuStatus || !api.terminate || !api.invoke) {
        error = shown + " lacks one of its exports";
        return false;
    }
    return true;
}
}  // namespace

// The bare name leaves the directory to the Windows DLL search order.
bool loadPlugin(PluginApi& api, std::string& error) { return loadPluginFrom("zqkeepline.dll", api, error); }

bool loadPluginFrom(const std::string& path, PluginApi& api, std::string& error) {
    return bindExports(LoadLibraryA(path.c_str()), path, api, error);
}

bool loadPluginFrom(const std::wstring& path, const std::string& shown, PluginApi& api, std::string& error) {
    return bindExports(LoadLibraryW(path.c_str()), shown, api, error);
}

}  // namespace orvhost
