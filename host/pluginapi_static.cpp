/*
 * Fills a PluginApi with the addresses of the plug-in's linked-in functions; a missing one would
 * stop the build, so loading always succeeds.
 */
#include "host/pluginapi.h"
#include "plugin/keepline.h"
#include "plugin/zqkeepline.h"

namespace orvhost {

bool loadPlugin(PluginApi& api, std::string&) {
    api.version = &OrvaneExtensionVersion;
    api.init = &OrvaneExtensionInit;
    api.enumerate = &OrvaneExtensionEnumerate;
    api.menuStatus = &OrvaneExtensionGetMenuStatus;
    api.terminate = &OrvaneExtensionTerminate;
    api.invoke = &OrvaneExtensionInvoke;
    return true;
}

}  // namespace orvhost
