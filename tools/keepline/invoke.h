// Running one command of a plug-in as the host does: the version
// handshake, init, the menu enumerated until the plug-in answers 0, then
// OrvaneExtensionInvoke with the index of the command whose menu text was
// asked for and a copy of the region. Shared by the native tool and the
// win32 runner.
#pragma once

#include <string>

#include "binding/hostrecords.h"
#include "host/pluginapi.h"
#include "tools/keepline/hostdocument.h"

namespace keepline {

// The menu texts of the two commands.
extern const char* const kTopCommand;     // "Keep Topmost Line"
extern const char* const kBottomCommand;  // "Keep Lowest Line"

// False with a reason when the plug-in has no command of that menu text or
// its command answers 0 (failed).
bool runCommand(const orvhost::PluginApi& api, const std::string& menuText, const EREGION& region, std::string& error);

// The whole run on a document: a fresh host stand-in holding before, the
// command, and in after the frames the host holds then. False with a
// reason when the command is missing or failed, left frames loaded, or
// saved entries where the document has no frame.
bool runOnHostDocument(const orvhost::PluginApi& api, const std::string& menuText, const EREGION& region,
                       const HostDocument& before, HostDocument& after, std::string& error);

}  // namespace keepline
