// One keepline run on one file: read, import, build the host's document,
// run the command through the plug-in's exports (linked in, or the real
// DLL under Wine), compare, patch the original bytes, write, and draw.
#pragma once

#include <string>
#include <vector>

#include "binding/hostrecords.h"
#include "tools/keepline/hostdocument.h"
#include "tools/keepline/report.h"
#include "tools/keepline/scorefile.h"
#include "tools/keepline/selection.h"

namespace keepline {

struct Options {
    bool bottom = false;       // "Keep Lowest Line" instead of "Keep Topmost Line"
    Selection selection;
    std::string dll;           // run this DLL under Wine instead of the linked-in plug-in
    std::string renderPrefix;  // write PREFIX-before.png and PREFIX-after.png
    bool show = false;         // note names of the selection before and after (Summary::shown)
    bool extract = false;      // write only the selected parts, staves and voice (extract.h)
    bool changes = false;      // list every chord reduced in Summary::changes (for --report)
    uint64_t maxSize = kDefaultMaxSize;  // of the input, an archive's score and its container
    bool inPlace = false;      // out may be the input itself, which it then replaces
    bool backup = false;       // with inPlace: the original is kept as IN+backupSuffix first
    std::string backupSuffix;  // not empty when backup (an empty one would name the input)
};

struct Summary {
    int chordsReduced = 0;
    int notesRemoved = 0;
    int firstMeasure = 0, lastMeasure = 0;           // positions, from 1
    std::string firstLabel, lastLabel;                 // the same as printed
    int firstStaff = 0, lastStaff = 0;                 // of the score, or of the part with partName
    std::string partName, voice;                       // of --part and --voice, else empty
    std::vector<Change> changes;                       // with Options::changes: every chord reduced
    std::vector<std::string> warnings;  // what was read with a loss; a picture that could not be drawn
    std::vector<std::string> pictures;
    std::string shown;  // with Options::show: one line per measure and staff
    // Where the time went: reading and importing, the command (building
    // the host's document, the run, the comparison), patching and writing.
    double readSeconds = 0, commandSeconds = 0, writeSeconds = 0;
};

// The one summary line: chords reduced, notes removed, measures (as
// printed), staves (of the part with --part) and the voice.
std::string describe(const Summary& summary);

// False with a reason when dll is not a file that starts like a Windows DLL
// or its path holds a character that no Windows name can (checked before
// Wine is started for it).
bool looksLikeDll(const std::string& dll, std::string& error);

// Starts the win32 runner for dll in the background (when dll looks like a
// DLL), so that Wine starts while the first input is read; one runner serves
// every input of the run and ends with this program.
void startRunner(const std::string& dll);

// Runs the command on the document: through the plug-in linked into this
// program, or with dll non-empty through the win32 runner under Wine.
bool runOnDocument(const HostDocument& before, const EREGION& region, bool bottom, const std::string& dll,
                   HostDocument& after, std::string& error);

// The whole run on one file; out empty writes nothing (a dry run). The
// selection is placed on the score first (selection.h: a value the score
// does not have fails the file); with options.extract the patched text is
// cut to the selection (extract.h) before it is written. The
// output is resolved before the input is read and refused when it is the
// input itself (same device and inode: standard output or a descriptor
// too, when open on a regular file) unless options.inPlace. Nothing is
// written to out unless everything succeeded; a picture that cannot be
// drawn is a warning, not a failure.
bool processFile(const std::string& in, const std::string& out, const Options& options, Summary& summary,
                 std::string& error);

}  // namespace keepline
