// One keepline run on one file: read, import, build the host's document,
// run the command through the plug-in's exports (linked in, or the real
// DLL under Wine), compare, patch the original bytes, write, and draw.
#pragma once

#include <string>
#include <vector>

#include "binding/hostrecords.h"
#include "tools/keepline/hostdocument.h"
#include "tools/keepline/scorefile.h"

namespace keepline {

// What the user selected; 0 means "not given". Positions in 1024 units.
struct Selection {
    int firstMeasure = 0, lastMeasure = 0;
    int firstStaff = 0, lastStaff = 0;
    bool hasFrom = false, hasTo = false;
    int fromMeasure = 0, toMeasure = 0;
    int32_t fromPosition = 0, toPosition = 0;
};

// Reads --measures A-B, --staves S-T, --from M:BEAT and --to M:BEAT (empty
// strings: not given). False with a reason for a malformed one.
bool parseSelection(const std::string& measures, const std::string& staves, const std::string& from,
                    const std::string& to, Selection& selection, std::string& error);

// The region record the host would pass for the selection on a document of
// that many measures and staves: the whole score when nothing is selected.
// False with a reason when the selection lies outside the score.
bool regionFor(const Selection& selection, int measures, int staves, EREGION& region, std::string& error);

struct Options {
    bool bottom = false;       // "Keep Lowest Line" instead of "Keep Topmost Line"
    Selection selection;
    std::string dll;           // run this DLL under Wine instead of the linked-in plug-in
    std::string renderPrefix;  // write PREFIX-before.png and PREFIX-after.png
    bool show = false;         // note names of the selection before and after (Summary::shown)
    uint64_t maxSize = kDefaultMaxSize;  // of the input, an archive's score and its container
    bool inPlace = false;      // out may be the input itself, which it then replaces
    std::string backupSuffix;  // with inPlace: the original is kept as IN+SUFFIX first
};

struct Summary {
    int chordsReduced = 0;
    int notesRemoved = 0;
    int firstMeasure = 0, lastMeasure = 0, firstStaff = 0, lastStaff = 0;
    std::vector<std::string> warnings;  // what was read with a loss; a picture that could not be drawn
    std::vector<std::string> pictures;
    std::string shown;  // with Options::show: one line per measure and staff
    // Where the time went: reading and importing, the command (building
    // the host's document, the run, the comparison), patching and writing.
    double readSeconds = 0, commandSeconds = 0, writeSeconds = 0;
};

// The one summary line: chords reduced, notes removed, measures and staves.
std::string describe(const Summary& summary);

// False with a reason when dll is not a file that starts like a Windows DLL
// (checked before Wine is started for it).
bool looksLikeDll(const std::string& dll, std::string& error);

// Runs the command on the document: through the plug-in linked into this
// program, or with dll non-empty through the win32 runner under Wine.
bool runOnDocument(const HostDocument& before, const EREGION& region, bool bottom, const std::string& dll,
                   HostDocument& after, std::string& error);

// The whole run on one file; out empty writes nothing (a dry run). The
// output is resolved before the input is read and refused when it is the
// input itself (same device and inode) unless options.inPlace. Nothing is
// written to out unless everything succeeded; a picture that cannot be
// drawn is a warning, not a failure.
bool processFile(const std::string& in, const std::string& out, const Options& options, Summary& summary,
                 std::string& error);

}  // namespace keepline
