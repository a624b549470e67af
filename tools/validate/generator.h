// Seeded random documents and regions for driving plug-in commands.
//
// The generator is our own (splitmix64), not rand(), whose sequence differs
// between C runtimes: the same seed gives the same document in the win32
// validator under Wine and in the native sanitizer build, so a seed printed
// by one reproduces there and in the other.
//
// A document is built in the host stand-in (orvhost::Host): staves whose
// numbers differ from their slots, a second instrument list in another
// order, 1 to 6 measures, 1 to 20 layers with some hidden, frames with
// chords of 1 to 12 notes (equal staff steps and equal raise/lower common),
// rests with and without note records, empty frames, odd note IDs and junk
// in unused slots, tuplet records, and now and then a frame whose load or
// save fails. RandomDoc describes what was built, for the checks and for
// failure reports.
//
// Kept free of Windows headers: the native tests include it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "binding/frames.h"
#include "binding/hostrecords.h"
#include "host/host.h"

namespace orvvalidate {

// splitmix64: small, fast, and the same everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : _state(seed) {}
    uint64_t next() {
        uint64_t z = (_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t next32() { return static_cast<uint32_t>(next() >> 32); }
    // A number from lo to hi, both included.
    int range(int lo, int hi) {
        if (hi <= lo) return lo;
        return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    template <class T> const T& pick(const std::vector<T>& items) { return items[range(0, static_cast<int>(items.size()) - 1)]; }

private:
    uint64_t _state;
};

// The seed of run `run` of a series that starts at `seed`: run 0 uses the
// seed itself, so that "--seed S --runs 1" reproduces the document that a
// failure report names by its own seed.
inline uint64_t runSeed(uint64_t seed, uint64_t run) {
    if (run == 0) return seed;
    Rng mix(seed ^ (run * 0xD1B54A32D192ED03ull));
    return mix.next();
}

using Place = std::tuple<int16_t, int16_t, int16_t>;  // staff number, measure, layer

struct RandomDoc {
    uint64_t seed = 0;
    std::vector<int16_t> staves;  // staff numbers in slot order (instrument list 0)
    std::vector<int16_t> list1;   // instrument list 1: the same staves in another order
    int16_t measures = 0;
    int16_t layers = 0;  // what OX_GetMaxLayers answers
    std::vector<bool> shown;
    std::vector<Place> failingLoads;
    std::vector<Place> failingSaves;
    bool noisyAnswers = false;  // 16-bit host answers come with junk above their low 16 bits
    int frames = 0;             // stored frames, empty ones included
    int entries = 0;
    int chords = 0;

    // One line for failure reports.
    std::string describe() const {
        std::string s = "staves";
        for (int16_t n : staves) s += " " + std::to_string(n);
        s += ", " + std::to_string(measures) + " measures, " + std::to_string(layers) + " layers (hidden:";
        bool any = false;
        for (size_t i = 0; i < shown.size(); i++) {
            if (!shown[i]) {
                s += " " + std::to_string(i);
                any = true;
            }
        }
        s += any ? ")" : " none)";
        s += ", " + std::to_string(entries) + " entries, " + std::to_string(chords) + " chords";
        for (const Place& p : failingLoads) {
            s += ", load of staff " + std::to_string(std::get<0>(p)) + " measure " + std::to_string(std::get<1>(p)) +
                 " layer " + std::to_string(std::get<2>(p)) + " fails";
        }
        for (const Place& p : failingSaves) {
            s += ", save of staff " + std::to_string(std::get<0>(p)) + " measure " + std::to_string(std::get<1>(p)) +
                 " layer " + std::to_string(std::get<2>(p)) + " fails";
        }
        if (noisyAnswers) s += ", 16-bit answers with high bits set";
        return s;
    }
};

namespace detail {

inline EXENTRY randomEntry(Rng& rng, orvhost::Host& host, int32_t position, RandomDoc& doc) {
    EXENTRY e{};
    static const std::vector<int16_t> durations = {128, 256, 512, 768, 1024, 1536, 2048};
    e.duration = rng.pick(durations);
    e.durationPosition = position;
    e.clefIndex = static_cast<int16_t>(rng.range(0, 5));
    e.unused6[0] = static_cast<uint8_t>(rng.next32());
    e.unused6[1] = static_cast<uint8_t>(rng.next32());
    for (uint8_t& b : e.unused140) b = static_cast<uint8_t>(rng.next32());
    e.flags2 = static_cast<uint16_t>(rng.next32());
    // Flag bits other than the note bit, ENTRYFLAG_BIT7 often, so that the
    // keep-line command's clearing of it shows.
    uint32_t other = rng.next32() & ~(ENTRYFLAG_NOTE | ENTRYFLAG_RESTNOTERECORD);
    if (rng.chance(50)) other |= ENTRYFLAG_BIT7;
    if (rng.chance(40)) other &= 0x0000FFFFu;

    const int kind = rng.range(0, 99);
    int n = 0;
    if (kind < 58) {  // a note entry: a single note or a chord of up to 12
        e.flags = other | ENTRYFLAG_NOTE;
        const int shape = rng.range(0, 9);
        n = shape < 2 ? 1 : shape < 8 ? rng.range(2, 5) : rng.range(6, 12);
        const int base = rng.range(-12, 12);
        const int lowShift = rng.chance(30) ? 0 : rng.range(-2, 2);
        for (int i = 0; i < n; i++) {
            EXNOTESLOT s{};
            if (i > 0 && rng.chance(35)) {
                s.displacement = e.notes[rng.range(0, i - 1)].displacement;  // equal staff steps
            } else {
                s.displacement = static_cast<int16_t>(base + rng.range(-9, 9));
            }
            s.raiseLower = static_cast<int16_t>(rng.chance(55) ? lowShift : rng.range(-2, 2));
            e.notes[i] = s;
        }
        if (n > 1) doc.chords++;
    } else if (kind < 78) {  // a rest with its note record, as the host stores it
        e.flags = other | ENTRYFLAG_RESTNOTERECORD;
        n = 1;
        e.notes[0].noteFlags = NOTEFLAG_BIT31;
    } else if (kind < 92) {  // a rest without any note record
        e.flags = other;
        n = 0;
    } else {  // a rest that holds note records all the same
        e.flags = other;
        n = rng.range(2, 4);
        for (int i = 0; i < n; i++) e.notes[i].displacement = static_cast<int16_t>(rng.range(-6, 6));
    }
    e.noteCount = static_cast<int16_t>(n);

    // Note IDs 1..n with their copy in the note flags, as the host keeps
    // them; now and then IDs that the clean-up must renumber.
    const bool oddIds = rng.chance(10);
    for (int i = 0; i < n; i++) {
        EXNOTESLOT s = e.notes[i];
        s.noteID = static_cast<int16_t>(oddIds ? rng.range(-2, 35) : i + 1);
        uint32_t flags = s.noteFlags | (rng.next32() & 0x7F00FFFFu);
        if (rng.chance(90)) flags = (flags & ~NOTEFLAGS_IDCOPY) | ((static_cast<uint32_t>(s.noteID) << 16) & NOTEFLAGS_IDCOPY);
        s.noteFlags = flags;
        e.notes[i] = s;
    }
    // Unused slots: zero as a rule, now and then junk that the clean-up clears.
    if (rng.chance(12)) {
        for (int i = n; i < EXENTRY_MAX_NOTES; i++) {
            EXNOTESLOT s{};
            s.displacement = static_cast<int16_t>(rng.next32());
            s.raiseLower = static_cast<int16_t>(rng.next32());
            s.noteID = static_cast<int16_t>(rng.next32());
            s.noteFlags = rng.next32();
            e.notes[i] = s;
        }
    }
    e.entryNumber = rng.chance(5) ? 0 : host.frames().newEntryNumber();
    return e;
}

// Document 1, current, with doc's staves in instrument list 0 and doc.list1
// as list 1.
inline void addDocument(orvhost::Host& host, const RandomDoc& doc) {
    orvhost::Document& d = host.addDocument(1);
    host.setCurrentDocument(d.number);
    for (int16_t n : doc.staves) {
        d.staves.push_back(orvhost::Staff{n});
        d.instrumentLists[0].push_back(n);
    }
    d.instrumentLists[1] = doc.list1;
}

}  // namespace detail

// Builds a random document into host (which must be fresh) from seed and
// describes it in doc. The document is the host's current document.
inline void makeRandomDocument(orvhost::Host& host, uint64_t seed, RandomDoc& doc) {
    Rng rng(seed);
    doc = RandomDoc();
    doc.seed = seed;

    const int staves = rng.range(1, 5);
    std::vector<int16_t> numbers;
    for (int n = 1; n <= 30; n++) numbers.push_back(static_cast<int16_t>(n));
    for (int i = 0; i < staves; i++) {  // distinct staff numbers, rarely equal to their slots
        std::swap(numbers[i], numbers[rng.range(i, static_cast<int>(numbers.size()) - 1)]);
        doc.staves.push_back(numbers[i]);
    }
    orvhost::Document& d = host.addDocument(static_cast<int16_t>(rng.range(1, 3)));
    host.setCurrentDocument(d.number);
    for (int16_t n : doc.staves) {
        d.staves.push_back(orvhost::Staff{n});
        d.instrumentLists[0].push_back(n);
    }
    doc.list1 = doc.staves;
    for (int i = static_cast<int>(doc.list1.size()) - 1; i > 0; i--) std::swap(doc.list1[i], doc.list1[rng.range(0, i)]);
    d.instrumentLists[1] = doc.list1;

    doc.measures = static_cast<int16_t>(rng.range(1, 6));
    host.frames().setMeasureCount(doc.measures);
    doc.layers = static_cast<int16_t>(rng.chance(55) ? rng.range(1, 4) : rng.range(5, 20));
    host.setMaxLayers(doc.layers);
    doc.shown.assign(doc.layers, true);
    for (int l = 0; l < doc.layers; l++) {
        if (rng.chance(22)) {
            doc.shown[l] = false;
            host.setLayerShown(l, false);
        }
    }
    doc.noisyAnswers = rng.chance(40);

    // Fewer frames with music when there are many layers, so that a
    // document stays small.
    const int fill = doc.layers <= 4 ? 70 : 30;
    std::vector<Place> places;
    for (int16_t staff : doc.staves) {
        for (int16_t m = 1; m <= doc.measures; m++) {
            for (int16_t l = 0; l < doc.layers; l++) {
                places.emplace_back(staff, m, l);
                if (rng.chance(100 - fill)) {
                    if (rng.chance(25)) {  // a stored frame without entries
                        host.frames().stored(staff, m, l);
                        doc.frames++;
                    }
                    continue;
                }
                orvhost::StoredFrame& frame = host.frames().stored(staff, m, l);
                doc.frames++;
                const int count = rng.range(1, 6);
                int32_t position = rng.chance(80) ? 0 : rng.range(0, 600);
                for (int i = 0; i < count; i++) {
                    EXENTRY e = detail::randomEntry(rng, host, position, doc);
                    frame.entries.push_back(e);
                    doc.entries++;
                    if (rng.chance(6)) continue;  // the next entry at the same position
                    position += e.duration;
                    if (rng.chance(10)) position += rng.range(1, 700);
                }
                if (rng.chance(10)) {  // a tuplet record or two
                    const int tuplets = rng.range(1, 2);
                    for (int t = 0; t < tuplets; t++) {
                        EXFRAMETUPLET record{};
                        record.entryIndex = static_cast<int16_t>(rng.range(0, count - 1));
                        record.tupletNumber = static_cast<int16_t>(t);
                        for (uint8_t& b : record.payload.bytes) b = static_cast<uint8_t>(rng.next32());
                        frame.tuplets.push_back(record);
                    }
                }
            }
        }
    }
    if (rng.chance(8)) {
        const Place p = rng.pick(places);
        doc.failingLoads.push_back(p);
        host.frames().failLoad(std::get<0>(p), std::get<1>(p), std::get<2>(p));
    }
    if (rng.chance(8)) {
        const Place p = rng.pick(places);
        doc.failingSaves.push_back(p);
        host.frames().failSave(std::get<0>(p), std::get<1>(p), std::get<2>(p));
    }
}

// A document on which a command meets every kind of cell: three staves
// whose numbers differ from their slots, four measures, five layers with
// layer 3 hidden, every frame stored and loadable, each with chords (equal
// staff steps among them), a single note, rests with and without a note
// record; no failing load or save, no junk in answers. Fixed: it does not
// depend on a seed, so that what a command looks up and calls on it is the
// same in every run. Its region is the whole document.
inline void makeRichDocument(orvhost::Host& host, RandomDoc& doc) {
    Rng rng(0x5EEDC0DEull);
    doc = RandomDoc();
    doc.staves = {7, 3, 12};
    doc.list1 = {12, 7, 3};
    doc.measures = 4;
    doc.layers = 5;
    detail::addDocument(host, doc);
    host.frames().setMeasureCount(doc.measures);
    host.setMaxLayers(doc.layers);
    doc.shown.assign(doc.layers, true);
    doc.shown[3] = false;
    host.setLayerShown(3, false);
    for (int16_t staff : doc.staves) {
        for (int16_t m = 1; m <= doc.measures; m++) {
            for (int16_t l = 0; l < doc.layers; l++) {
                orvhost::StoredFrame& frame = host.frames().stored(staff, m, l);
                doc.frames++;
                // chord, single note, rest with record, rest without, chord
                static const int counts[5] = {4, 1, 1, 0, 3};
                int32_t position = 0;
                for (int i = 0; i < 5; i++) {
                    EXENTRY e{};
                    e.duration = 256;
                    e.durationPosition = position;
                    position += 256;
                    e.noteCount = static_cast<int16_t>(counts[i]);
                    e.flags = i == 2 ? ENTRYFLAG_RESTNOTERECORD | ENTRYFLAG_BIT7 : i == 3 ? 0u : ENTRYFLAG_NOTE | ENTRYFLAG_BIT7;
                    for (int n = 0; n < counts[i]; n++) {
                        EXNOTESLOT slot{};
                        slot.displacement = static_cast<int16_t>(i == 4 ? 2 : rng.range(-8, 8));
                        slot.raiseLower = static_cast<int16_t>(rng.range(-1, 1));
                        slot.noteID = static_cast<int16_t>(n + 1);
                        slot.noteFlags = (static_cast<uint32_t>(n + 1) << 16) & NOTEFLAGS_IDCOPY;
                        if (i == 2) slot.noteFlags |= NOTEFLAG_BIT31;
                        e.notes[n] = slot;
                    }
                    e.entryNumber = host.frames().newEntryNumber();
                    frame.entries.push_back(e);
                    doc.entries++;
                    if (counts[i] > 1) doc.chords++;
                }
            }
        }
    }
}

// A long document: one to three staves of 120 to 500 measures, one or two
// layers, sparse frames of one to four entries (chords among them), so
// that a region of hundreds of measures stays quick to run.
inline void makeLongDocument(orvhost::Host& host, uint64_t seed, RandomDoc& doc) {
    Rng rng(seed ^ 0x10E6D0Cull);
    doc = RandomDoc();
    doc.seed = seed;
    const int staves = rng.range(1, 3);
    for (int i = 0; i < staves; i++) doc.staves.push_back(static_cast<int16_t>(2 * i + rng.range(1, 2)));
    doc.list1 = doc.staves;
    std::reverse(doc.list1.begin(), doc.list1.end());
    detail::addDocument(host, doc);
    static const std::vector<int> lengths = {120, 300, 500};
    doc.measures = static_cast<int16_t>(rng.pick(lengths));
    host.frames().setMeasureCount(doc.measures);
    doc.layers = static_cast<int16_t>(rng.range(1, 2));
    host.setMaxLayers(doc.layers);
    doc.shown.assign(doc.layers, true);
    for (int16_t staff : doc.staves) {
        for (int16_t m = 1; m <= doc.measures; m++) {
            for (int16_t l = 0; l < doc.layers; l++) {
                if (!rng.chance(30)) continue;
                orvhost::StoredFrame& frame = host.frames().stored(staff, m, l);
                doc.frames++;
                int32_t position = 0;
                const int count = rng.range(1, 4);
                for (int i = 0; i < count; i++) {
                    EXENTRY e = detail::randomEntry(rng, host, position, doc);
                    frame.entries.push_back(e);
                    doc.entries++;
                    position += e.duration;
                }
            }
        }
    }
}

// A region over a long document: the whole score, or a stretch of at least
// 100 measures over every staff.
inline EREGION longRegion(uint64_t seed, const RandomDoc& doc) {
    Rng rng(seed ^ 0x10E6E61ull);
    EREGION r{};
    r.startSlot = 1;
    r.endSlot = static_cast<int16_t>(doc.staves.size());
    r.startMeasPos = 0;
    r.endMeasPos = EREGION_TO_MEASURE_END;
    r.startMeas = 1;
    r.endMeas = doc.measures;
    if (rng.chance(50)) {
        r.startMeas = static_cast<int16_t>(rng.range(1, doc.measures - 100));
        r.endMeas = static_cast<int16_t>(rng.range(r.startMeas + 99, doc.measures));
    }
    return r;
}

// The region of the whole of doc.
inline EREGION wholeRegion(const RandomDoc& doc) {
    EREGION r{};
    r.startSlot = 1;
    r.endSlot = static_cast<int16_t>(doc.staves.size());
    r.startMeas = 1;
    r.endMeas = doc.measures;
    r.startMeasPos = 0;
    r.endMeasPos = EREGION_TO_MEASURE_END;
    return r;
}

// A random region over doc: whole, partial (positions at, just before and
// just after entries), reversed, reaching past the score, counted in the
// second instrument list. *null is set when the command is to get a null
// region address instead (the answer is then all zero).
inline EREGION randomRegion(uint64_t seed, const RandomDoc& doc, bool* null) {
    Rng rng(seed ^ 0x5EED0F4E610Full);
    EREGION r{};
    *null = false;
    const int kind = rng.range(0, 99);
    const int n = static_cast<int>(doc.staves.size());
    if (kind < 7) {
        *null = true;
        return r;
    }
    if (kind < 27) {  // the whole document
        r.startSlot = 1;
        r.endSlot = static_cast<int16_t>(n);
        r.startMeas = 1;
        r.endMeas = doc.measures;
        r.startMeasPos = 0;
        r.endMeasPos = EREGION_TO_MEASURE_END;
        return r;
    }
    r.startInstList = static_cast<uint16_t>(rng.chance(25) ? 1 : 0);
    r.endInstList = rng.chance(80) ? r.startInstList : static_cast<uint16_t>(1 - r.startInstList);
    r.startSlot = static_cast<int16_t>(rng.chance(5) ? rng.range(0, n + 1) : rng.range(1, n));
    r.endSlot = static_cast<int16_t>(rng.chance(5) ? rng.range(0, n + 1) : rng.range(r.startSlot > 0 ? r.startSlot : 1, n));
    r.startMeas = static_cast<int16_t>(rng.chance(5) ? rng.range(0, doc.measures + 1) : rng.range(1, doc.measures));
    r.endMeas = static_cast<int16_t>(rng.chance(5) ? rng.range(0, doc.measures + 1) : rng.range(r.startMeas, doc.measures));
    static const std::vector<int32_t> positions = {0, 1, 127, 128, 255, 256, 257, 511, 512, 768, 1023, 1024, 1536, 2048, 3000};
    r.startMeasPos = rng.chance(35) ? 0 : rng.pick(positions);
    r.endMeasPos = rng.chance(35) ? EREGION_TO_MEASURE_END : rng.pick(positions);
    if (kind >= 90) {  // reversed: measures, slots or positions the wrong way round
        const int how = rng.range(0, 2);
        if (how == 0 && r.startMeas != r.endMeas) std::swap(r.startMeas, r.endMeas);
        if (how == 1) std::swap(r.startSlot, r.endSlot);
        if (how == 2) {
            r.startMeas = r.endMeas;
            r.startMeasPos = 1024;
            r.endMeasPos = 256;
        }
    }
    return r;
}

}  // namespace orvvalidate
