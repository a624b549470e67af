// What "Octave Up" must have done, checked by zqoctave_tests after every
// run on a random document: every frame keeps its entries, every chord its
// notes, and each chord moved up 7 staff steps as a whole or not at all
// (outside the region, or in a frame that could not be loaded or saved),
// with raise/lower unchanged.
#include <string>

#include "tools/plugintests/plugintests.h"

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
            int shift = -1;
            for (int n = 0; n < before.noteCount; n++) {
                const int moved = after.notes[n].displacement - before.notes[n].displacement;
                if ((moved != 0 && moved != 7) || (shift >= 0 && moved != shift) ||
                    after.notes[n].raiseLower != before.notes[n].raiseLower) {
                    why = where + "entry " + std::to_string(e) + ", note " + std::to_string(n) + " moved by " +
                          std::to_string(moved) + " steps";
                    return false;
                }
                shift = moved;
            }
        }
    }
    return true;
}
