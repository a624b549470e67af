// zqexample.dll: the example command of examples/highestpitch.h as a
// plug-in of its own. A plug-in developer starts from here: a command
// table, an invoke function, and ORVANE_PLUGIN (framework/plugin.h) for
// the six entry points a host calls and the DllMain.
//
// The command only reads the score. Its report (one line per measure with
// chords, e.g. "Measure 2: G F# C") goes to OutputDebugStringA, which a
// debugger or a debug-output viewer shows and which returns at once even
// when nobody listens: a message box would stop the host until someone
// clicks it.
#include <windows.h>

#include <string>

#include "examples/highestpitch.h"
#include "framework/orvaneframework.h"
#include "framework/plugin.h"

namespace {

// The menu: one command, at index 0.
const OCPluginCommand kCommands[] = {
    {"ZQ Report Highest Pitches",
     "Reports the highest note of every chord in the region, measure by measure, without changing the score.",
     "Report Highest Pitches"},
};

// A null region from the host is an all-zero one (measure 0): the report is
// then empty.
void ReportInvoke(int16_t command, OCMusicRegion* region) {
    if (command != 0) return;
    const std::string text = FormatHighestPitches(ReportHighestPitches(region));
    if (!text.empty()) OutputDebugStringA(("Report Highest Pitches:\n" + text).c_str());
}

}  // namespace

ORVANE_PLUGIN(kCommands, ReportInvoke)
