// What "Octave Up" must have done, checked by zqoctave_tests after every
// run on a random document: every frame keeps its entries and every chord
// its notes, with raise/lower unchanged; each chord the command was given
// moved up 7 staff steps as a whole, and every other chord stayed where it
// was. The command is given the entries of the region (its measures, the
// staves from its first slot's to its last slot's, from its start position
// in its first measure to its end position in its last) in the layers that
// are shown, in every cell whose frames the host loads; a frame the host
// does not save keeps what it had.
#include <string>

#include "tools/plugintests/plugintests.h"

namespace {

bool listed(const std::vector<orvvalidate::Place>& places, const orvvalidate::Place& p) {
    for (const orvvalidate::Place& q : places) {
        if (q == p) return true;
    }
    return false;
}

// Whether the command was given the entry at position in frame place.
bool given(const OrvaneTestRun& run, const orvvalidate::Place& place, int32_t position) {
    if (run.region == nullptr) return false;
    const EREGION& r = *run.region;
    const orvvalidate::RandomDoc& doc = *run.doc;
    const auto& [staff, measure, layer] = place;
    const int first = orvvalidate::modelSlotToStaff(doc, r.startSlot, r.startInstList);
    const int last = orvvalidate::modelSlotToStaff(doc, r.endSlot, r.endInstList);
    if (measure < r.startMeas || measure > r.endMeas || staff < first || staff > last) return false;
    if ((measure == r.startMeas && position < r.startMeasPos) || (measure == r.endMeas && position > r.endMeasPos)) return false;
    // The layers the host says there are (at most 20), and of them the shown.
    const int layers = doc.layers < 20 ? doc.layers : 20;
    auto shown = [&](int l) { return l < layers && l < static_cast<int>(doc.shown.size()) && doc.shown[l]; };
    if (!shown(layer) || listed(doc.failingSaves, place)) return false;
    // A cell of which one shown layer cannot be loaded is left whole.
    for (int l = 0; l < layers; l++) {
        if (shown(l) && listed(doc.failingLoads, orvvalidate::Place{staff, measure, static_cast<int16_t>(l)})) return false;
    }
    return true;
}

}  // namespace

bool OrvaneCheckRun(const OrvaneTestRun& run, std::string& why) {
    for (const auto& [place, was] : *run.before) {
        const auto& [staff, measure, layer] = place;
        const std::string where = "staff " + std::to_string(staff) + ", measure " + std::to_string(measure) +
                                  ", layer " + std::to_string(layer) + ": ";
        const auto found = run.after->find(place);
        if (found == run.after->end() || found->second.entries.size() != was.entries.size()) {
            why = where + "the frame lost or gained entries";
            return false;
        }
        for (size_t e = 0; e < was.entries.size(); e++) {
            const EXENTRY& before = was.entries[e];
            const EXENTRY& after = found->second.entries[e];
            if ((EntryFlags(&before) & ENTRYFLAG_NOTE) == 0) continue;  // rests may gain a note record
            if (after.noteCount != before.noteCount) {
                why = where + "entry " + std::to_string(e) + " changed its number of notes";
                return false;
            }
            const int expected = given(run, place, before.durationPosition) ? 7 : 0;
            for (int n = 0; n < before.noteCount; n++) {
                const int moved = after.notes[n].displacement - before.notes[n].displacement;
                if (moved != expected || after.notes[n].raiseLower != before.notes[n].raiseLower) {
                    why = where + "entry " + std::to_string(e) + ", note " + std::to_string(n) + " moved by " +
                          std::to_string(moved) + " steps, not " + std::to_string(expected) +
                          (expected ? " (it is in the region)" : " (the command was not given it)");
                    return false;
                }
            }
        }
    }
    return true;
}
