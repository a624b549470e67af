// The record of what a run changed, for a musician checking an arrangement:
// per reduced chord where it stood and which pitches it had and kept; one
// JSON object per input file, all in one top-level array.
#pragma once

#include <string>
#include <vector>

namespace keepline {

struct Change {
    std::string part;                 // the part's id
    int staff = 1;                    // within the part, from 1
    std::string voice;                // as written in the file
    std::string measure;              // as printed
    std::string beat;                 // in the unit of the time signature in force
    std::vector<std::string> before;  // the chord's pitches in the file's order ("C4", "F#5", "Bb3")
    std::string kept;                 // the pitch that stayed
};

struct FileReport {
    std::string file;
    std::string command;  // "top" or "bottom"
    bool ok = true;
    std::string error;    // when not ok: why the file was not done
    std::vector<Change> changes;
    int chords = 0, notesRemoved = 0;
};

// The JSON text (an array, one object per file, a newline at the end).
std::string reportJson(const std::vector<FileReport>& files);

}  // namespace keepline
