/*
 * Gathers the top note of each chord in a region as text per measure, then turns that map into
 * printable lines. The handler writes through a reference into the caller's map, so the map must
 * outlive the browse.
 */
#include "examples/highestpitch.h"

namespace {

// Collects the highest note of each chord it is shown.
class HighestPitchHandler : public OCIteratorHandler {
public:
    explicit HighestPitchHandler(std::map<int, std::string>& report) : _report(report) {
        _saveafteriterate = false;  // only reading: the cells go back unsaved
    }

    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
        if (!entry->IsNote() || entry->GetNoteCount() < 2) return true;  // chords only
        OCNote* top = entry->FindHighestNote();
        char letter = top->CalcPitchChar();
        if (letter == 0) return true;  // no measure record: no letter to name
        std::string name(1, letter);
        int16_t alteration = top->CalcPitchRaiseLower();
        // At most one of the two loops runs: an alteration of 2 turns F into "F##", -1 turns B
        // into "Bb", and 0 leaves the bare letter.
        for (int i = 0; i < alteration; i++) name += '#';
        for (int i = 0; i > alteration; i--) name += 'b';
        // The first named chord creates the measure's key, so a measure without one is absent from
        // the report.
        std::string& line = _report[entry->GetMeasure()];
        if (!line.empty()) line += ' ';
        line += name;
        return true;
    }

private:
    std::map<int, std::string>& _report;
};

}  // namespace

std::map<int, std::string> ReportHighestPitches(OCMusicRegion* region) {
    std::map<int, std::string> report;
    HighestPitchHandler handler(report);
    OCBrowserNoteEntries browser;
    browser.ForEachInRegion(&handler, region);
    return report;
}

std::string FormatHighestPitches(const std::map<int, std::string>& report) {
    std::string text;
    for (const auto& [measure, pitches] : report) text += "Measure " + std::to_string(measure) + ": " + pitches + "\n";
    return text;
}
