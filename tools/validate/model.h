// What "Keep Topmost Line" and "Keep Lowest Line" must do to a document of
// the host stand-in, worked out independently of the library: which frames
// the command loads, in which order, and what the host holds afterwards.
//
// The command walks the measures of the region and, within a measure, the
// staff NUMBERS from the staff of the first slot to the staff of the last
// slot (every number in between, not slots). Per cell it loads the shown
// layers below the host's number of layers (at most 20); if one load fails,
// the cell is dropped whole and nothing of it is saved. In each loaded frame
// every note entry with more than one note inside the region (positions
// inclusive, checked only in the first and last measure) keeps only its
// highest (by displacement, then raise/lower, then the earlier) or lowest
// note, its ENTRYFLAG_BIT7 cleared and ENTRYFLAG2_BIT2 set. Every loaded
// frame is then cleaned as the frame clean-up does before a save and
// stored, unless its save fails.
//
// Kept free of Windows headers: the native tests include it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tools/validate/generator.h"

namespace orvvalidate {

using Snapshot = std::map<Place, orvhost::StoredFrame>;

// Every frame the document may hold: its staves, measures 1..measures and
// the layers below the host's number of layers.
inline Snapshot snapshot(orvhost::Host& host, const RandomDoc& doc) {
    Snapshot s;
    for (int16_t staff : doc.staves) {
        for (int16_t m = 1; m <= doc.measures; m++) {
            for (int16_t l = 0; l < 20; l++) {
                const orvhost::StoredFrame* f = host.frames().find(staff, m, l);
                if (f != nullptr) s[{staff, m, l}] = *f;
            }
        }
    }
    return s;
}

// The host functions whose absence changes what the command does, and how.
struct ModelHost {
    bool maxLayers = true;    // false: 4 layers
    bool showLayer = true;    // false: no layer counts as shown
    bool slotToInst = true;   // false: staff 0 for every slot
    bool instToSlot = true;   // false: slot 0 for every staff
    bool loadTGF = true;      // false: no frame loads
    bool saveTGF = true;      // false: nothing is stored
};

// The frame clean-up before a save: unique note IDs, their copy in the note
// flags, unused slots zeroed, a note record for an entry without notes.
inline void cleanEntry(EXENTRY& e) {
    int n = e.noteCount;
    if (n > EXENTRY_MAX_NOTES) n = EXENTRY_MAX_NOTES;
    int16_t highest = 0;
    for (int i = 0; i < n; i++) {
        if (e.notes[i].noteID > highest) highest = e.notes[i].noteID;
    }
    for (int i = 0; i < n; i++) {
        bool renumber = e.notes[i].noteID == 0;
        for (int j = 0; j < n && !renumber; j++) {
            if (j != i && e.notes[j].noteID == e.notes[i].noteID) renumber = j > i;
        }
        // Of equal IDs every slot but the last keeps none: look only at later
        // equal ones, since earlier ones have been renumbered already.
        if (renumber) {
            highest = static_cast<int16_t>(highest + 1);
            e.notes[i].noteID = highest;
        }
    }
    for (int i = 0; i < n; i++) {
        const uint32_t f = e.notes[i].noteFlags;
        e.notes[i].noteFlags = (f & 0xFFE0FFFFu) | ((static_cast<uint32_t>(e.notes[i].noteID) << 16) & 0x001F0000u);
    }
    if (n <= 11) {
        for (int i = n < 0 ? 0 : n; i < EXENTRY_MAX_NOTES; i++) e.notes[i] = EXNOTESLOT{};
    }
    if (e.noteCount == 0) {
        e.flags = e.flags | ENTRYFLAG_RESTNOTERECORD;
        e.noteCount = 1;
        e.notes[0].noteFlags = NOTEFLAG_BIT31;
    }
}

// The keep-line step on one entry.
inline void keepLine(EXENTRY& e, bool top) {
    if ((e.flags & ENTRYFLAG_NOTE) == 0 || e.noteCount <= 1) return;
    const int n = e.noteCount > EXENTRY_MAX_NOTES ? EXENTRY_MAX_NOTES : e.noteCount;
    int best = 0;
    for (int i = 1; i < n; i++) {
        const EXNOTESLOT a = e.notes[i], b = e.notes[best];
        const bool better = top ? (a.displacement > b.displacement ||
                                   (a.displacement == b.displacement && a.raiseLower > b.raiseLower))
                                : (a.displacement < b.displacement ||
                                   (a.displacement == b.displacement && a.raiseLower < b.raiseLower));
        if (better) best = i;
    }
    const EXNOTESLOT survivor = e.notes[best];
    // The unmarked slot moves to the front; the slots behind it keep what
    // they held until the clean-up zeroes them.
    e.notes[0] = survivor;
    e.noteCount = 1;
    e.flags = e.flags & ~ENTRYFLAG_BIT7;
    e.flags2 = static_cast<uint16_t>(e.flags2 | ENTRYFLAG2_BIT2);
}

struct ModelResult {
    Snapshot after;                 // what the host must hold afterwards
    std::vector<Place> loads;       // the frames the command must ask for, in order
};

inline bool contains(const std::vector<Place>& places, const Place& p) {
    for (const Place& q : places) {
        if (q == p) return true;
    }
    return false;
}

// The staff of a slot as the stand-in answers it (0 for none).
inline int16_t modelSlotToStaff(const RandomDoc& doc, int slot, uint16_t list) {
    const std::vector<int16_t>* l = list == 0 ? &doc.staves : list == 1 ? &doc.list1 : nullptr;
    if (l == nullptr || slot < 1 || slot > static_cast<int>(l->size())) return 0;
    return (*l)[slot - 1];
}
inline int16_t modelStaffToSlot(const RandomDoc& doc, int staff) {
    for (size_t i = 0; i < doc.staves.size(); i++) {
        if (doc.staves[i] == staff) return static_cast<int16_t>(i + 1);
    }
    return 0;
}

inline ModelResult keepLineModel(const Snapshot& before, const RandomDoc& doc, const EREGION* region, bool top,
                                 const ModelHost& mh = ModelHost()) {
    ModelResult result;
    result.after = before;
    const EREGION r = region != nullptr ? *region : EREGION{};
    int layers = mh.maxLayers ? doc.layers : 4;
    if (layers > 20) layers = 20;
    const int startStaff = mh.slotToInst ? modelSlotToStaff(doc, r.startSlot, r.startInstList) : 0;
    const int endStaff = mh.slotToInst ? modelSlotToStaff(doc, r.endSlot, r.endInstList) : 0;
    for (int m = r.startMeas; m <= r.endMeas; m++) {
        for (int s = startStaff; s <= endStaff; s++) {
            const int16_t slot = mh.instToSlot ? modelStaffToSlot(doc, s) : 0;
            const int16_t staff = modelSlotToStaff(doc, slot, 0);
            std::vector<std::pair<Place, orvhost::StoredFrame>> frames;
            bool failed = false;
            for (int l = 0; l < layers && !failed; l++) {
                const bool shown = mh.showLayer && l < static_cast<int>(doc.shown.size()) && doc.shown[l];
                if (!shown) continue;
                if (!mh.loadTGF) {
                    failed = true;
                    break;
                }
                const Place p{staff, static_cast<int16_t>(m), static_cast<int16_t>(l)};
                result.loads.push_back(p);
                if (staff == 0 || m < 1 || m > doc.measures || contains(doc.failingLoads, p)) {
                    failed = true;
                    break;
                }
                auto it = result.after.find(p);
                frames.emplace_back(p, it == result.after.end() ? orvhost::StoredFrame() : it->second);
            }
            if (failed) continue;
            for (auto& [p, frame] : frames) {
                for (EXENTRY& e : frame.entries) {
                    const bool before = m == r.startMeas && e.durationPosition < r.startMeasPos;
                    const bool after = m == r.endMeas && e.durationPosition > r.endMeasPos;
                    if (!before && !after) keepLine(e, top);
                    cleanEntry(e);
                }
                if (mh.saveTGF && !contains(doc.failingSaves, p)) result.after[p] = frame;
            }
        }
    }
    return result;
}

// "staff S measure M layer L", as failures name a frame.
inline std::string placeText(const Place& p) {
    return "staff " + std::to_string(std::get<0>(p)) + " measure " + std::to_string(std::get<1>(p)) + " layer " +
           std::to_string(std::get<2>(p));
}

// Calls f(place, frame in one, frame in other) for every place that either
// snapshot holds, in order; where one holds none, its frame is empty.
template <class F> void forEachPlace(const Snapshot& one, const Snapshot& other, F f) {
    static const orvhost::StoredFrame kEmpty;
    std::map<Place, int> places;
    for (const auto& kv : one) places[kv.first] = 1;
    for (const auto& kv : other) places[kv.first] = 1;
    for (const auto& kv : places) {
        const auto a = one.find(kv.first), b = other.find(kv.first);
        f(kv.first, a == one.end() ? kEmpty : a->second, b == other.end() ? kEmpty : b->second);
    }
}

inline bool sameTuplets(const orvhost::StoredFrame& a, const orvhost::StoredFrame& b) {
    return a.tuplets.size() == b.tuplets.size() &&
           (a.tuplets.empty() || std::memcmp(a.tuplets.data(), b.tuplets.data(), a.tuplets.size() * sizeof(EXFRAMETUPLET)) == 0);
}

// Compares what the host holds with what the model says; an empty answer
// when they agree, else the first differences. An expected entry number of
// 0 stands for any number the host gave on saving.
inline std::string compareSnapshots(const Snapshot& expected, const Snapshot& actual, int limit = 3) {
    std::string out;
    int found = 0;
    auto note = [&](const std::string& line) {
        if (found++ < limit) out += (out.empty() ? "" : "\n") + line;
    };
    forEachPlace(expected, actual, [&](const Place& p, const orvhost::StoredFrame& ef, const orvhost::StoredFrame& af) {
        if (ef.entries.size() != af.entries.size()) {
            note(placeText(p) + ": " + std::to_string(af.entries.size()) + " entries, expected " +
                 std::to_string(ef.entries.size()));
            return;
        }
        for (size_t i = 0; i < ef.entries.size(); i++) {
            EXENTRY want = ef.entries[i], got = af.entries[i];
            if (want.entryNumber == 0 && got.entryNumber != 0) got.entryNumber = 0;
            if (std::memcmp(&want, &got, sizeof(EXENTRY)) == 0) continue;
            std::string what;
            if (want.noteCount != got.noteCount) {
                what = "noteCount " + std::to_string(got.noteCount) + ", expected " + std::to_string(want.noteCount);
            } else if (want.flags != got.flags || want.flags2 != got.flags2) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "flags 0x%08X/0x%04X, expected 0x%08X/0x%04X", static_cast<unsigned>(got.flags),
                              static_cast<unsigned>(got.flags2), static_cast<unsigned>(want.flags),
                              static_cast<unsigned>(want.flags2));
                what = buf;
            } else if (std::memcmp(&want.notes, &got.notes, sizeof want.notes) != 0) {
                what = "note slots differ";
                for (int k = 0; k < EXENTRY_MAX_NOTES; k++) {
                    if (std::memcmp(&want.notes[k], &got.notes[k], sizeof(EXNOTESLOT)) != 0) {
                        what += " (slot " + std::to_string(k) + ": displacement " +
                                std::to_string(got.notes[k].displacement) + "/" + std::to_string(got.notes[k].raiseLower) +
                                " id " + std::to_string(got.notes[k].noteID) + ", expected " +
                                std::to_string(want.notes[k].displacement) + "/" + std::to_string(want.notes[k].raiseLower) +
                                " id " + std::to_string(want.notes[k].noteID) + ")";
                        break;
                    }
                }
            } else {
                what = "other bytes differ";
            }
            note(placeText(p) + " entry " + std::to_string(i) + " (position " + std::to_string(want.durationPosition) +
                 "): " + what);
        }
        if (!sameTuplets(ef, af)) note(placeText(p) + ": tuplet records differ");
    });
    if (found > limit) out += "\n... and " + std::to_string(found - limit) + " more differences";
    return out;
}

}  // namespace orvvalidate
