// What the validator's parent and its worker processes share: the worker's
// line protocol, the table of host functions and the run settings.
//
// A worker writes one line per event to the protocol file whose handle it
// inherits (--protocol; a file the parent polls, so that a worker that
// stops making progress can be told from a slow one). Its standard output
// and error, which the plug-in shares, go to another file: what the
// plug-in prints never counts as progress, and its last lines are shown
// when the worker crashed or hung.
//   U <unit>                 a unit of work begins (a document, a lifetime, ...)
//   F <check>\t<reason>      a failure
//   W <check>\t<reason>      a warning (what other compilers may do differently)
//   I <check>\t<text>        a line for the check's report
//   C <check>\t<fn>\t<count> host calls made by the check's commands
//   X <text>                 the worker crashed (written by its exception filter)
//   E                        every unit done
// Reasons that span lines carry '\x1f' in place of the line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvvalidate {

struct HostFnInfo {
    const char* name;
    const char* result;    // the result type as the table gives it
    const char* fallback;  // the wrapper's answer without the host function
    const char* args;      // the argument types, comma-separated
};

const std::vector<HostFnInfo>& hostFunctions();

// The argument types of a row, split.
std::vector<std::string> argTypes(const HostFnInfo& info);

constexpr uint32_t kLibraryVersion = 0x0F000200u;

inline std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = '\x1f';
    }
    return text;
}
inline std::string manyLines(std::string text) {
    for (char& c : text) {
        if (c == '\x1f') c = '\n';
    }
    return text;
}

// Worker entry; answers the process exit code.
int workerMain(int argc, char** argv);

}  // namespace orvvalidate
