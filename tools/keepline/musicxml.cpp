#include "tools/keepline/musicxml.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "tools/keepline/wellformed.h"

namespace keepline {

namespace {

constexpr int kMaxLayers = 20;          // the framework's layer limit
constexpr int kMaxChordNotes = 12;      // note slots of an entry
constexpr int32_t kMaxDuration = 32767; // an entry's 16-bit duration
constexpr int64_t kUnitsPerQuarter = 1024;
// The host numbers measures and staves with signed 16-bit values.
constexpr int kMaxMeasures = 32767;
constexpr int kMaxStaves = 32767;
constexpr int kMaxClefs = 32767;  // clef definitions, numbered from 0 in 16 bits
constexpr int kMaxFrameEntries = 32767;  // a frame's 16-bit entry count

// ---------------------------------------------------------------------------
// Exact time in quarters: MusicXML durations are decimals over a division
// count that may change, and onsets are rounded only at the end, each on
// its own. Fractions of 64-bit integers, every step checked: a file can
// ask for more than they hold (divisions of 10^9 changed three times in a
// measure, or sixteen measures each divided by another prime), and a sum
// that wrapped would put notes at wrong times without a word. There is no
// wider integer to fall back on for the 32-bit builds, so a step that does
// not fit fails and the reader refuses the score.

struct Frac {
    int64_t n = 0, d = 1;  // d > 0, lowest terms, n never INT64_MIN (so -n always exists)
    bool zero() const { return n == 0; }
    bool negative() const { return n < 0; }
};

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Whether v fits in 31 bits and a sign: products of two such fit in 64
// bits, and the 32-bit builds divide them without a library call.
bool small(int64_t v) { return v > -0x80000000LL && v < 0x80000000LL; }

uint64_t gcd64(uint64_t a, uint64_t b) {
    if ((a | b) >> 32 == 0) {
        uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
        while (y != 0) {
            const uint32_t t = x % y;
            x = y;
            y = t;
        }
        return x == 0 ? 1 : x;
    }
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a == 0 ? 1 : a;
}

// num / den in lowest terms; false when den is 0 or either is INT64_MIN.
bool reduced(int64_t num, int64_t den, Frac& out) {
    if (den == 0 || num == INT64_MIN || den == INT64_MIN) return false;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const int64_t g = static_cast<int64_t>(gcd64(magnitude(num), static_cast<uint64_t>(den)));
    if (small(num) && small(den)) {
        const int32_t g32 = static_cast<int32_t>(g);
        out = Frac{static_cast<int32_t>(num) / g32, static_cast<int32_t>(den) / g32};
        return true;
    }
    out = Frac{num / g, den / g};
    return true;
}

bool sum(Frac a, Frac b, Frac& out) {
    if (small(a.n) && small(a.d) && small(b.n) && small(b.d)) {
        // Every product of two 31-bit values fits, and so does their sum:
        // no overflow to check, and one widening multiply each.
        const int32_t ad = static_cast<int32_t>(a.d), bd = static_cast<int32_t>(b.d);
        if (ad == bd) return reduced(a.n + b.n, a.d, out);
        const int32_t g = static_cast<int32_t>(gcd64(static_cast<uint64_t>(ad), static_cast<uint64_t>(bd)));
        const int64_t num = static_cast<int64_t>(static_cast<int32_t>(a.n)) * (bd / g) +
                            static_cast<int64_t>(static_cast<int32_t>(b.n)) * (ad / g);
        return reduced(num, static_cast<int64_t>(ad / g) * bd, out);
    }
    const int64_t g = static_cast<int64_t>(gcd64(static_cast<uint64_t>(a.d), static_cast<uint64_t>(b.d)));
    int64_t x = 0, y = 0, num = 0, den = 0;
    if (__builtin_mul_overflow(a.n, b.d / g, &x) || __builtin_mul_overflow(b.n, a.d / g, &y) ||
        __builtin_add_overflow(x, y, &num) || __builtin_mul_overflow(a.d / g, b.d, &den)) {
        return false;
    }
    return reduced(num, den, out);
}

bool difference(Frac a, Frac b, Frac& out) { return sum(a, Frac{-b.n, b.d}, out); }

// a / b for b != 0.
bool quotient(Frac a, Frac b, Frac& out) {
    if (b.zero()) return false;
    if (small(a.n) && small(a.d) && small(b.n) && small(b.d)) {
        // As for sum: 32-bit divisions, one widening multiply each.
        const int32_t an = static_cast<int32_t>(a.n), ad = static_cast<int32_t>(a.d), bn = static_cast<int32_t>(b.n),
                      bd = static_cast<int32_t>(b.d);
        const int32_t g1 = static_cast<int32_t>(gcd64(magnitude(an), magnitude(bn)));
        const int32_t g2 = static_cast<int32_t>(gcd64(static_cast<uint64_t>(ad), static_cast<uint64_t>(bd)));
        return reduced(static_cast<int64_t>(an / g1) * (bd / g2), static_cast<int64_t>(ad / g2) * (bn / g1), out);
    }
    const int64_t g1 = static_cast<int64_t>(gcd64(magnitude(a.n), magnitude(b.n)));
    const int64_t g2 = static_cast<int64_t>(gcd64(static_cast<uint64_t>(a.d), static_cast<uint64_t>(b.d)));
    int64_t num = 0, den = 0;
    if (__builtin_mul_overflow(a.n / g1, b.d / g2, &num) || __builtin_mul_overflow(a.d / g2, b.n / g1, &den)) return false;
    return reduced(num, den, out);
}

// -1, 0 or 1 as a is less than, equal to or greater than b; exact for
// every pair, without products (the continued fractions of the two are
// compared term by term).
int compare(Frac a, Frac b) {
    if (small(a.n) && small(a.d) && small(b.n) && small(b.d)) {
        // Both products fit: the usual cross multiplication is exact.
        const int64_t x = a.n * b.d, y = b.n * a.d;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    int sign = 1;
    for (;;) {
        int64_t qa = a.n / a.d, ra = a.n % a.d, qb = b.n / b.d, rb = b.n % b.d;
        if (ra < 0) {
            ra += a.d;
            qa--;
        }
        if (rb < 0) {
            rb += b.d;
            qb--;
        }
        if (qa != qb) return qa < qb ? -sign : sign;
        if (ra == 0 || rb == 0) return ra == rb ? 0 : (ra == 0 ? -sign : sign);
        // ra/a.d < rb/b.d exactly when a.d/ra > b.d/rb.
        a = Frac{a.d, ra};
        b = Frac{b.d, rb};
        sign = -sign;
    }
}

bool operator<(Frac a, Frac b) { return compare(a, b) < 0; }

// Quarters to 1024 units, halves rounded away from zero; false when the
// units do not fit in 64 bits.
bool units(Frac q, int64_t& out) {
    const uint64_t num = magnitude(q.n), den = static_cast<uint64_t>(q.d);
    if (num < (1u << 31) && den < (1u << 21)) {
        // rest * 1024 fits in 32 bits: the same rounding in plain division.
        const uint32_t n32 = static_cast<uint32_t>(num), d32 = static_cast<uint32_t>(den);
        const uint32_t scaled = n32 % d32 * static_cast<uint32_t>(kUnitsPerQuarter);
        const uint32_t part = scaled / d32 + (2 * (scaled % d32) >= d32 ? 1 : 0);
        const int64_t value = static_cast<int64_t>(n32 / d32) * kUnitsPerQuarter + part;
        out = q.negative() ? -value : value;
        return true;
    }
    const uint64_t whole = num / den;
    uint64_t rest = num % den, part = 0;
    // rest * 1024 / den, a bit at a time: rest < den < 2^63, so 2 * rest
    // never wraps.
    for (int bit = 0; bit < 10; bit++) {
        rest <<= 1;
        part <<= 1;
        if (rest >= den) {
            rest -= den;
            part |= 1;
        }
    }
    if (2 * rest >= den) part++;
    if (whole >= static_cast<uint64_t>(INT64_MAX) / static_cast<uint64_t>(kUnitsPerQuarter)) return false;
    const int64_t value = static_cast<int64_t>(whole) * kUnitsPerQuarter + static_cast<int64_t>(part);
    out = q.negative() ? -value : value;
    return true;
}

std::string trim(const char* text) {
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') begin++;
    const char* end = begin + std::strlen(begin);
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) end--;
    return std::string(begin, end);
}

// A MusicXML decimal ("480", "-1", "0.5", "+2.25"), exactly to a
// millionth (later digits are dropped); false for anything else or a value
// of more than nine integer digits.
bool parseDecimal(const std::string& text, Frac& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t num = 0, den = 1;
    int digits = 0, decimals = 0;
    bool point = false, any = false;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any = true;
        if (point) {
            if (++decimals > 6) continue;
            den *= 10;
        } else if (num != 0 || c != '0') {
            if (++digits > 9) return false;
        }
        num = num * 10 + (c - '0');
    }
    if (!any) return false;
    return reduced(negative ? -num : num, den, value);
}

bool parseInt(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return false;
    value = v;
    return true;
}

// ---------------------------------------------------------------------------
// The key word as the framework's pitch calculation reads it.

int stepIndexFromC(char step) {
    static const char kSteps[] = "CDEFGAB";
    const char* at = std::strchr(kSteps, step);
    return step != '\0' && at != nullptr ? static_cast<int>(at - kSteps) : -1;
}

}  // namespace

int keyRootFromC(uint16_t keySig) {
    if (keySig >= 512) return 0;
    const int n = static_cast<int8_t>(keySig & 0xFF);
    const bool minor = (keySig & 0x3F00) == 0x100;
    const int sharps = n > 0 ? n : 0, flats = n < 0 ? -n : 0;
    const int index = flats != 0 ? 7 - flats % 7 : sharps % 7;
    // Root letters from A (A = 0 ... G = 6), walking the circle of fifths.
    static const int kMajor[8] = {2, 6, 3, 0, 4, 1, 5, 2};
    static const int kMinor[8] = {0, 4, 1, 5, 2, 6, 3, 0};
    const int fromA = (minor ? kMinor : kMajor)[index];
    return (fromA + 5) % 7;  // A is the sixth letter from C
}

int keyAlterationOf(uint16_t keySig, int letterFromC) {
    if (keySig >= 512) return 0;
    const int n = static_cast<int8_t>(keySig & 0xFF);
    const int letterFromA = (letterFromC + 2) % 7;
    int a = 0;
    // Sharps enter F C G D A E B and flats B E A D G C F; past seven the
    // order starts again, so a letter can be counted twice.
    for (int i = 0; i < n; i++) {
        if (letterFromA == (5 + 4 * i) % 7) a++;
    }
    for (int i = 0; i < -n; i++) {
        if (letterFromA == (1 + 3 * i) % 7) a--;
    }
    return a;
}

namespace {

// ---------------------------------------------------------------------------
// Clefs.

// The pitch (staff steps from C0) of the clef's own line, and the line.
struct ClefShape {
    int referenceStep;  // G4, F3 or C4, shifted by the octave change
    int line;
};

ClefShape shapeOf(const ImportedClef& clef) {
    if (clef.sign == "F") return {7 * 3 + 3 + 7 * clef.octaveChange, clef.line};
    if (clef.sign == "C") return {7 * 4 + 0 + 7 * clef.octaveChange, clef.line};
    if (clef.sign == "G") return {7 * 4 + 4 + 7 * clef.octaveChange, clef.line};
    return {7 * 4 + 4, 2};  // percussion, TAB, none: placed as on a treble staff
}

// Staff steps that move a note to its place on a treble staff: the note's
// place above the bottom line is (step - reference) + 2 (line - 1), and on
// a treble staff that place holds step (reference - 30) ... so the offset
// is 30 - reference + 2 (line - 1).
int16_t clefOffsetOf(const ImportedClef& clef) {
    const ClefShape shape = shapeOf(clef);
    return static_cast<int16_t>(30 - shape.referenceStep + 2 * (shape.line - 1));
}

// The step of the clef's middle line: where an unpitched note without a
// display step sits.
int middleLineStep(const ImportedClef& clef) {
    const ClefShape shape = shapeOf(clef);
    return shape.referenceStep + 2 * (3 - shape.line);
}

int defaultLine(const std::string& sign) {
    if (sign == "F") return 4;
    if (sign == "C") return 3;
    if (sign == "G") return 2;
    return 3;
}

// ---------------------------------------------------------------------------

struct ClefEvent {
    int measure;
    int64_t position;
    int16_t clef;
};

struct StaffWork {
    ImportedStaff staff;
    std::map<std::string, int> layerOf;  // voice -> layer, by first appearance
    std::vector<ClefEvent> clefChanges;  // in file order
    int16_t currentClef = 0;             // in file order, for unpitched notes without a display step
};

// Where the tie partner is looked for: one <note> with its pitch and its
// exact time from the start of its part.
struct TieNote {
    int ordinal;
    int staff;  // of the document
    char step;
    Frac alter;  // exact: a quarter tone is not tied to the semitone beside it
    int octave;
    Frac start, end;
    bool starts, stops;
};

struct EntryHandle {
    int staff = -1, measure = 0, layer = 0;
    size_t index = 0;
};

class Reader {
public:
    // notes, when given, gets every note read at its ordinal.
    Reader(ImportedScore& score, std::string& error, const std::string& xml, const NotePlaces& places,
           std::vector<pugi::xml_node>* notes)
        : _score(score), _error(error), _xml(xml), _lines(xml), _places(places), _notes(notes) {}

    bool read(const pugi::xml_document& doc);

private:
    bool readPart(const pugi::xml_node& part, bool first);
    bool readMeasure(const pugi::xml_node& measure, int m, bool first);
    bool readAttributes(const pugi::xml_node& attributes, int m, bool first);
    bool readNote(const pugi::xml_node& note, int m);
    bool readDuration(const pugi::xml_node& node, int m, const char* what, Frac& quarters);
    // The same with node's <duration> (null when it has none) already found.
    bool readDuration(const pugi::xml_node& node, const pugi::xml_node& duration, int m, const char* what, Frac& quarters);
    StaffWork& staffNumber(int number);
    int16_t clefIndexOf(const ImportedClef& clef);
    void finishPart();
    void settleMicrotones(ImportedEntry& entry, const std::map<int, size_t>& microtoneOf);
    void pairTies();
    bool fail(const std::string& what, const pugi::xml_node& node, int m);
    bool untimed(const pugi::xml_node& node, int m);
    bool staffFits(long number, const pugi::xml_node& node, int m);
    std::string place(int m) const;
    int lineOf(const pugi::xml_node& node);
    // The place among all notes of the file, in document order, of the
    // first note after node's start tag.
    int firstOrdinalAfter(const pugi::xml_node& node) const {
        const size_t at = static_cast<size_t>(node.offset_debug());
        return static_cast<int>(std::lower_bound(_places.notes.begin(), _places.notes.end(), at) - _places.notes.begin());
    }

    ImportedScore& _score;
    std::string& _error;
    const std::string& _xml;
    LineIndex _lines;
    const NotePlaces& _places;
    // Every note stands directly in a measure of a part, so a part's notes
    // are a run of ordinals in document order: the next note read has this.
    int _nextOrdinal = 0;
    std::vector<pugi::xml_node>* _notes = nullptr;
    int _measures = -1;
    std::vector<int> _keyAt;  // key word set at a measure by the first part, or -1
    std::vector<std::pair<int, int>> _timeAt;  // time signature set at a measure by the first part, or {0, 0}
    std::vector<TieNote> _ties;
    // Notes whose <alter> is not whole: its exact value, and the warning
    // that says what it is read as (settled once the chord is complete).
    struct Microtone {
        int ordinal;
        Frac alter;
        size_t warning;  // in _score.warnings
        size_t at;       // where in it the semitones go
    };
    std::vector<Microtone> _microtones;
    // Clef definitions by sign, line and octave change: their numbers.
    std::map<std::tuple<std::string, int, int>, int16_t> _clefNumbers;

    // The part being read.
    std::string _partId;
    std::vector<StaffWork> _staves;
    std::vector<std::string> _numbers;  // the part's number="..." attributes
    Frac _divisions;                    // in force; before the part's first <divisions>, that one (or 1)
    bool _divisionsGiven = false;       // the part's first <divisions> has been read
    bool _divisionsWarned = false;      // the part's notes before it (or without any) were warned of
    int _firstDivisionsMeasure = -1;    // where the part's first <divisions> stands, or -1
    Frac _cursor, _measureLength, _measureStart;
    Frac _lastOnset;
    bool _haveLastOnset = false;
    EntryHandle _lastEntry;
};

std::string Reader::place(int m) const {
    std::string where = "part \"" + _partId + "\", measure " + std::to_string(m + 1);
    if (m < static_cast<int>(_numbers.size()) && !_numbers[m].empty() && _numbers[m] != std::to_string(m + 1)) {
        where += " (number \"" + _numbers[m] + "\")";
    }
    return where;
}

int Reader::lineOf(const pugi::xml_node& node) {
    const ptrdiff_t offset = node.offset_debug();
    if (offset < 0 || static_cast<size_t>(offset) > _xml.size()) return 0;
    return _lines.lineOf(static_cast<size_t>(offset));
}

bool Reader::fail(const std::string& what, const pugi::xml_node& node, int m) {
    _error = place(m) + ": " + what;
    const int line = lineOf(node);
    if (line > 0) _error += " (line " + std::to_string(line) + ")";
    return false;
}

// Staff number of the part being read makes no more staves than the host
// can number.
bool Reader::staffFits(long number, const pugi::xml_node& node, int m) {
    if (static_cast<long>(_score.staves.size()) + number <= kMaxStaves) return true;
    return fail("the score has more than " + std::to_string(kMaxStaves) + " staves, more than the host can number", node, m);
}

// The exact time of a note or a measure that 64-bit fractions cannot hold.
bool Reader::untimed(const pugi::xml_node& node, int m) {
    return fail("the durations up to here are too long or too finely divided to be timed exactly", node, m);
}

bool Reader::read(const pugi::xml_document& doc) {
    const pugi::xml_node root = doc.document_element();
    const std::string rootName = root.name();
    if (rootName == "score-timewise") {
        _error = "a timewise MusicXML score (score-timewise) is not read: only partwise scores can be patched";
        return false;
    }
    if (rootName != "score-partwise") {
        _error = "not a MusicXML score: the root element is <" + rootName + ">, not <score-partwise>";
        return false;
    }

    // Every <note> of the file, in document order (the scan of the text
    // found them): the patching counts the same way. Only a note directly
    // in a measure of a part is read; one anywhere else (inside another
    // note, say) would be counted and cut with what holds it, so such a
    // file is refused.
    if (_places.misplaced != std::string::npos) {
        int line = 0, column = 0;
        lineAndColumn(_xml, _places.misplaced, line, column);
        _error = "a <note> inside <" + _places.holder + ">, not directly in a measure of a part (line " +
                 std::to_string(line) + ", column " + std::to_string(column) + ")";
        return false;
    }
    _score.noteCount = static_cast<int>(_places.notes.size());
    if (_notes != nullptr) _notes->assign(_places.notes.size(), pugi::xml_node());

    // Score order: the part list, then parts it does not name.
    std::vector<pugi::xml_node> parts;
    std::map<std::string, pugi::xml_node> byId;
    for (pugi::xml_node part : root.children("part")) {
        const std::string id = part.attribute("id").value();
        if (byId.count(id) != 0) {
            _error = "two parts have the id \"" + id + "\"";
            return false;
        }
        byId[id] = part;
    }
    std::map<std::string, std::string> names;
    std::set<const void*> taken;  // parts already in the order
    for (pugi::xml_node scorePart : root.child("part-list").children("score-part")) {
        const std::string id = scorePart.attribute("id").value();
        names[id] = trim(scorePart.child_value("part-name"));
        auto it = byId.find(id);
        if (it != byId.end() && taken.insert(it->second.internal_object()).second) parts.push_back(it->second);
    }
    for (pugi::xml_node part : root.children("part")) {
        if (taken.insert(part.internal_object()).second) parts.push_back(part);
    }
    if (parts.empty()) {
        _error = "the score has no parts";
        return false;
    }

    for (size_t p = 0; p < parts.size(); p++) {
        _partId = parts[p].attribute("id").value();
        auto name = names.find(_partId);
        if (!readPart(parts[p], p == 0)) return false;
        for (StaffWork& s : _staves) s.staff.partName = name == names.end() ? std::string() : name->second;
        finishPart();
    }
    if (_measures == 0) {
        _error = "the score has no measures";
        return false;
    }

    // Every measure's key word: the first part's, carried on.
    uint16_t key = 0;
    _score.keySigs.assign(_measures, 0);
    for (int m = 0; m < _measures; m++) {
        if (_keyAt[m] >= 0) key = static_cast<uint16_t>(_keyAt[m]);
        _score.keySigs[m] = key;
    }

    ImportedTime time;
    _score.timeSigs.assign(_measures, time);
    for (int m = 0; m < _measures; m++) {
        if (_timeAt[m].first > 0) time = ImportedTime{_timeAt[m].first, _timeAt[m].second};
        _score.timeSigs[m] = time;
    }

    // Pitches against the measure's key word.
    std::map<int, size_t> microtoneOf;  // ordinal -> _microtones
    for (size_t i = 0; i < _microtones.size(); i++) microtoneOf[_microtones[i].ordinal] = i;
    for (ImportedStaff& staff : _score.staves) {
        for (size_t m = 0; m < staff.frames.size(); m++) {
            const uint16_t keySig = _score.keySigs[m];
            const int root = keyRootFromC(keySig);
            for (auto& layer : staff.frames[m]) {
                for (ImportedEntry& entry : layer) {
                    if (!microtoneOf.empty()) settleMicrotones(entry, microtoneOf);
                    for (ImportedNote& note : entry.notes) {
                        const int letter = stepIndexFromC(note.step);
                        const int displacement = 7 * note.octave + letter - (28 + root);
                        note.displacement = static_cast<int16_t>(displacement);
                        note.raiseLower = static_cast<int16_t>(note.alter - keyAlterationOf(keySig, letter));
                    }
                }
            }
        }
    }

    int layers = 1;
    for (const ImportedStaff& staff : _score.staves) {
        for (const auto& frame : staff.frames) layers = std::max(layers, static_cast<int>(frame.size()));
    }
    _score.layers = layers;
    pairTies();
    return true;
}

bool Reader::readPart(const pugi::xml_node& part, bool first) {
    _nextOrdinal = firstOrdinalAfter(part);
    _staves.clear();
    _numbers.clear();
    _measureStart = Frac{0, 1};
    std::vector<pugi::xml_node> measures;
    for (pugi::xml_node measure : part.children("measure")) {
        measures.push_back(measure);
        _numbers.push_back(measure.attribute("number").value());
    }
    // Notes before the part's first <divisions> are read with it, and a
    // part without any with 1 to a quarter, as notation programs read them.
    _divisions = Frac{1, 1};
    _divisionsGiven = _divisionsWarned = false;
    _firstDivisionsMeasure = -1;
    for (size_t m = 0; m < measures.size() && _firstDivisionsMeasure < 0; m++) {
        for (pugi::xml_node attributes : measures[m].children("attributes")) {
            Frac value;
            const pugi::xml_node divisions = attributes.child("divisions");
            if (!divisions) continue;
            // A bad value is refused where it stands.
            if (parseDecimal(trim(divisions.child_value()), value) && !value.zero() && !value.negative()) _divisions = value;
            _firstDivisionsMeasure = static_cast<int>(m);
            break;
        }
    }
    if (measures.size() > static_cast<size_t>(kMaxMeasures)) {
        _error = "part \"" + _partId + "\" has " + std::to_string(measures.size()) + " measures, more than the host can number (" +
                 std::to_string(kMaxMeasures) + ")";
        return false;
    }
    const int count = static_cast<int>(measures.size());
    if (_measures < 0) {
        _measures = count;
        _keyAt.assign(count, -1);
        _timeAt.assign(count, {0, 0});
        if (count > 0) _keyAt[0] = 0;  // C major until the first part says otherwise
        _score.measureNumbers = _numbers;
    } else if (count != _measures) {
        _error = "part \"" + _partId + "\" has " + std::to_string(count) + " measures, but the first part has " +
                 std::to_string(_measures) + " (measures are matched by position)";
        return false;
    }
    if (!staffFits(1, part, 0)) return false;
    staffNumber(1);
    for (int m = 0; m < count; m++) {
        if (!readMeasure(measures[m], m, first)) return false;
        if (!sum(_measureStart, _measureLength, _measureStart)) return untimed(measures[m], m);
    }
    return true;
}

StaffWork& Reader::staffNumber(int number) {
    while (static_cast<int>(_staves.size()) < number) {
        StaffWork s;
        s.staff.partId = _partId;
        s.staff.staffInPart = static_cast<int>(_staves.size()) + 1;
        s.staff.frames.resize(_measures < 0 ? 0 : _measures);
        s.currentClef = clefIndexOf(ImportedClef());
        _staves.push_back(std::move(s));
    }
    return _staves[number - 1];
}

int16_t Reader::clefIndexOf(const ImportedClef& clef) {
    const auto key = std::make_tuple(clef.sign, clef.line, clef.octaveChange);
    auto it = _clefNumbers.find(key);
    if (it != _clefNumbers.end()) return it->second;
    const int16_t number = static_cast<int16_t>(_score.clefs.size());
    _score.clefs.push_back(clef);
    _score.clefs.back().clefOffset = clefOffsetOf(clef);
    _clefNumbers.emplace(key, number);
    return number;
}

bool Reader::readMeasure(const pugi::xml_node& measure, int m, bool first) {
    _cursor = Frac{0, 1};
    _measureLength = Frac{0, 1};
    _haveLastOnset = false;
    _lastEntry = EntryHandle();
    for (pugi::xml_node child : measure.children()) {
        if (child.type() != pugi::node_element) continue;
        const char* name = child.name();
        if (std::strcmp(name, "note") == 0) {
            if (!readNote(child, m)) return false;
        } else if (std::strcmp(name, "attributes") == 0) {
            if (!readAttributes(child, m, first)) return false;
        } else if (std::strcmp(name, "backup") == 0 || std::strcmp(name, "forward") == 0) {
            Frac q;
            if (!readDuration(child, m, name, q)) return false;
            if (name[0] == 'b') {
                if (!difference(_cursor, q, _cursor)) return untimed(child, m);
                if (_cursor.negative()) {
                    _score.warnings.push_back(place(m) + ": a <backup> goes before the start of the measure; read as going back to its start");
                    _cursor = Frac{0, 1};
                }
            } else if (!sum(_cursor, q, _cursor)) {
                return untimed(child, m);
            }
        }
        if (_measureLength < _cursor) _measureLength = _cursor;
    }
    return true;
}

bool Reader::readDuration(const pugi::xml_node& node, int m, const char* what, Frac& quarters) {
    return readDuration(node, node.child("duration"), m, what, quarters);
}

bool Reader::readDuration(const pugi::xml_node& node, const pugi::xml_node& duration, int m, const char* what,
                          Frac& quarters) {
    if (!duration) return fail(std::string("a <") + what + "> without <duration>", node, m);
    Frac value;
    if (!parseDecimal(trim(duration.child_value()), value) || value.negative()) {
        return fail("a <duration> that is not a number of divisions: \"" + trim(duration.child_value()) + "\"", node, m);
    }
    if (!_divisionsGiven && !_divisionsWarned) {
        _divisionsWarned = true;
        _score.warnings.push_back(
            _firstDivisionsMeasure < 0
                ? place(m) + ": the part gives no <divisions>; durations are read as 1 division to a quarter"
                : place(m) + ": durations before the part's first <divisions> (measure " +
                      std::to_string(_firstDivisionsMeasure + 1) + ") are read with it");
    }
    if (!quotient(value, _divisions, quarters)) return untimed(node, m);
    return true;
}

bool Reader::readAttributes(const pugi::xml_node& attributes, int m, bool first) {
    if (pugi::xml_node divisions = attributes.child("divisions")) {
        Frac value;
        if (!parseDecimal(trim(divisions.child_value()), value) || value.zero() || value.negative()) {
            return fail("<divisions> is not a positive number: \"" + trim(divisions.child_value()) + "\"", divisions, m);
        }
        _divisions = value;
        _divisionsGiven = true;
    }
    if (pugi::xml_node staves = attributes.child("staves")) {
        long count = 0;
        if (!parseInt(trim(staves.child_value()), count) || count < 1 || count > 1000) {
            return fail("<staves> is not a staff count: \"" + trim(staves.child_value()) + "\"", staves, m);
        }
        if (!staffFits(count, staves, m)) return false;
        staffNumber(static_cast<int>(count));
    }
    if (first) {
        for (pugi::xml_node key : attributes.children("key")) {
            // A key for one staff only (number="2") is not the part's key.
            const pugi::xml_attribute number = key.attribute("number");
            if (number && trim(number.value()) != "1") continue;
            int word = 0;
            long fifths = 0;
            const pugi::xml_node fifthsNode = key.child("fifths");
            if (fifthsNode && parseInt(trim(fifthsNode.child_value()), fifths) && fifths >= -128 && fifths <= 127) {
                const std::string mode = trim(key.child_value("mode"));
                word = (fifths & 0xFF) | (mode == "minor" || mode == "aeolian" ? 0x100 : 0);
            } else {
                _score.warnings.push_back(place(m) + ": a key that the measure's key word cannot hold is read as C major");
            }
            // A key after the measure's first moment counts from the next.
            const int at = _cursor.zero() ? m : m + 1;
            if (at < _measures) _keyAt[at] = word;
        }
        for (pugi::xml_node time : attributes.children("time")) {
            const pugi::xml_attribute number = time.attribute("number");
            if (number && trim(number.value()) != "1") continue;
            // "3+2" counts by its first group; senza misura has no numbers
            // and leaves the time before in force.
            long beats = 0, beatType = 0;
            const std::string beatsText = trim(time.child_value("beats"));
            if (parseInt(beatsText.substr(0, beatsText.find('+')), beats) && beats > 0 && beats < 1000 &&
                parseInt(trim(time.child_value("beat-type")), beatType) && beatType > 0 && beatType < 1000) {
                _timeAt[m] = {static_cast<int>(beats), static_cast<int>(beatType)};
            }
        }
    }
    for (pugi::xml_node clefNode : attributes.children("clef")) {
        long number = 1;
        if (clefNode.attribute("number") && (!parseInt(trim(clefNode.attribute("number").value()), number) || number < 1 || number > 1000)) {
            return fail("a <clef> for staff \"" + std::string(clefNode.attribute("number").value()) + "\"", clefNode, m);
        }
        if (!staffFits(number, clefNode, m)) return false;
        if (_score.clefs.size() >= static_cast<size_t>(kMaxClefs)) {
            return fail("more than " + std::to_string(kMaxClefs) + " different clefs, more than the host can number", clefNode, m);
        }
        ImportedClef clef;
        clef.sign = trim(clefNode.child_value("sign"));
        long line = defaultLine(clef.sign), octave = 0;
        if (clefNode.child("line") && !parseInt(trim(clefNode.child_value("line")), line)) line = defaultLine(clef.sign);
        if (clefNode.child("clef-octave-change")) parseInt(trim(clefNode.child_value("clef-octave-change")), octave);
        if (line < 1 || line > 5) line = defaultLine(clef.sign);
        if (octave < -4 || octave > 4) octave = 0;
        clef.line = static_cast<int>(line);
        clef.octaveChange = static_cast<int>(octave);
        StaffWork& staff = staffNumber(static_cast<int>(number));
        const int16_t index = clefIndexOf(clef);
        int64_t position = 0;
        if (!units(_cursor, position)) return untimed(clefNode, m);
        staff.clefChanges.push_back(ClefEvent{m, position, index});
        staff.currentClef = index;
    }
    return true;
}

// The children of a <note> that the reader looks at: the first of each
// name, found in one pass over the note's children.
struct NoteChildren {
    pugi::xml_node chord, grace, cue, rest, pitch, unpitched, staff, voice, duration;
    bool ties = false, notations = false;  // any <tie>, any <notations>

    explicit NoteChildren(const pugi::xml_node& note) {
        // Text and CDATA nodes have no name: they match nothing.
        for (pugi::xml_node c = note.first_child(); c; c = c.next_sibling()) {
            const char* name = c.name();
            pugi::xml_node* slot = nullptr;
            switch (name[0]) {
            case 'c': slot = std::strcmp(name, "chord") == 0 ? &chord : std::strcmp(name, "cue") == 0 ? &cue : nullptr; break;
            case 'd': slot = std::strcmp(name, "duration") == 0 ? &duration : nullptr; break;
            case 'g': slot = std::strcmp(name, "grace") == 0 ? &grace : nullptr; break;
            case 'n':
                if (std::strcmp(name, "notations") == 0) notations = true;
                break;
            case 'p': slot = std::strcmp(name, "pitch") == 0 ? &pitch : nullptr; break;
            case 'r': slot = std::strcmp(name, "rest") == 0 ? &rest : nullptr; break;
            case 's': slot = std::strcmp(name, "staff") == 0 ? &staff : nullptr; break;
            case 't':
                if (std::strcmp(name, "tie") == 0) ties = true;
                break;
            case 'u': slot = std::strcmp(name, "unpitched") == 0 ? &unpitched : nullptr; break;
            case 'v': slot = std::strcmp(name, "voice") == 0 ? &voice : nullptr; break;
            }
            if (slot != nullptr && !*slot) *slot = c;
        }
    }
};

bool Reader::readNote(const pugi::xml_node& note, int m) {
    const int ordinal = _nextOrdinal++;
    if (_notes != nullptr) (*_notes)[ordinal] = note;
    const NoteChildren children(note);
    const bool chord = children.chord;
    const bool grace = children.grace;
    const bool cue = children.cue;
    const bool rest = children.rest;
    const pugi::xml_node pitch = children.pitch;
    const pugi::xml_node unpitched = children.unpitched;

    long staffNo = 1;
    if (children.staff && (!parseInt(trim(children.staff.child_value()), staffNo) || staffNo < 1 || staffNo > 1000)) {
        return fail("a note on staff \"" + trim(children.staff.child_value()) + "\"", note, m);
    }
    if (!staffFits(staffNo, note, m)) return false;
    std::string voice = trim(children.voice.child_value());
    if (voice.empty()) voice = "1";

    Frac quarters;
    if (!grace && !readDuration(note, children.duration, m, "note", quarters)) return false;

    const Frac onset = chord && _haveLastOnset ? _lastOnset : _cursor;
    // Where the note starts and ends in the part, and in 1024 units.
    Frac offset, begin, end;
    int64_t start = 0, stop = 0;
    if ((!chord && !grace && !sum(_cursor, quarters, _cursor)) || !sum(onset, quarters, offset) ||
        !sum(_measureStart, onset, begin) || !sum(begin, quarters, end) || !units(onset, start) || !units(offset, stop)) {
        return untimed(note, m);
    }
    _lastOnset = onset;
    _haveLastOnset = true;

    ImportedNote n;
    n.ordinal = ordinal;
    Frac exactAlter;
    if (!rest) {
        if (pitch) {
            const std::string step = trim(pitch.child_value("step"));
            long octave = 0;
            if (step.size() != 1 || stepIndexFromC(step[0]) < 0) return fail("a <pitch> without a step A to G", note, m);
            if (!parseInt(trim(pitch.child_value("octave")), octave) || octave < 0 || octave > 9) {
                return fail("a <pitch> without an octave 0 to 9", note, m);
            }
            n.step = step[0];
            n.octave = static_cast<int>(octave);
            if (pitch.child("alter")) {
                Frac alter;
                if (!parseDecimal(trim(pitch.child_value("alter")), alter) || alter.n / alter.d > 16 || alter.n / alter.d < -16) {
                    return fail("an <alter> that is not a number of semitones", note, m);
                }
                n.alter = static_cast<int>(alter.n / alter.d);  // toward zero, unless its chord needs otherwise
                exactAlter = alter;
                if (alter.d != 1) {
                    // The semitones it is read as are settled with its chord.
                    const std::string said = place(m) + ": a microtonal <alter> " + trim(pitch.child_value("alter")) + " is read as ";
                    _microtones.push_back(Microtone{ordinal, alter, _score.warnings.size(), said.size()});
                    _score.warnings.push_back(said + " (line " + std::to_string(lineOf(note)) + ")");
                }
            }
        } else if (unpitched) {
            const std::string step = trim(unpitched.child_value("display-step"));
            long octave = 0;
            if (!step.empty()) {
                if (step.size() != 1 || stepIndexFromC(step[0]) < 0 ||
                    !parseInt(trim(unpitched.child_value("display-octave")), octave) || octave < 0 || octave > 9) {
                    return fail("an <unpitched> note with a bad display step or octave", note, m);
                }
                n.step = step[0];
                n.octave = static_cast<int>(octave);
            } else {
                // On the middle line of the staff's clef.
                const int middle = middleLineStep(_score.clefs[staffNumber(static_cast<int>(staffNo)).currentClef]);
                n.step = "CDEFGAB"[middle % 7];
                n.octave = middle / 7;
            }
        } else {
            return fail("a note without <pitch>", note, m);
        }
        if (children.ties)
            for (pugi::xml_node tie : note.children("tie")) {
                const std::string type = tie.attribute("type").value();
                n.tieStart = n.tieStart || type == "start";
                n.tieStop = n.tieStop || type == "stop";
            }
        if (children.notations)
            for (pugi::xml_node notations : note.children("notations")) {
                for (pugi::xml_node tied : notations.children("tied")) {
                    const std::string type = tied.attribute("type").value();
                    n.tieStart = n.tieStart || type == "start";
                    n.tieStop = n.tieStop || type == "stop";
                }
            }
    }

    // A <chord/> note joins the entry of the note before it, whatever its
    // own staff and voice say.
    if (chord && !rest && _lastEntry.staff >= 0) {
        ImportedEntry& entry = _staves[_lastEntry.staff].staff.frames[_lastEntry.measure][_lastEntry.layer][_lastEntry.index];
        if (static_cast<int>(entry.notes.size()) >= kMaxChordNotes) {
            return fail("a chord of more than " + std::to_string(kMaxChordNotes) + " notes", note, m);
        }
        entry.notes.push_back(n);
        if (n.tieStart || n.tieStop)
            _ties.push_back(TieNote{ordinal, static_cast<int>(_score.staves.size()) + _lastEntry.staff, n.step, exactAlter,
                                    n.octave, begin, grace ? begin : end, n.tieStart, n.tieStop});
        return true;
    }

    StaffWork& staff = staffNumber(static_cast<int>(staffNo));
    auto layer = staff.layerOf.find(voice);
    if (layer == staff.layerOf.end()) {
        if (static_cast<int>(staff.layerOf.size()) >= kMaxLayers) {
            return fail("staff " + std::to_string(staffNo) + " has more than " + std::to_string(kMaxLayers) +
                            " voices (voice \"" + voice + "\" is one too many)",
                        note, m);
        }
        layer = staff.layerOf.emplace(voice, static_cast<int>(staff.layerOf.size())).first;
        staff.staff.layerVoice.push_back(voice);
    }

    ImportedEntry entry;
    const int64_t duration = grace ? 0 : stop - start;
    if (start > 0x7FFFFFFF) return fail("a note too far into the measure for the host", note, m);
    if (duration > kMaxDuration) {
        return fail("a duration of " + std::to_string(duration) + " (1024 to a quarter) is longer than an entry can hold (" +
                        std::to_string(kMaxDuration) + ")",
                    note, m);
    }
    entry.position = static_cast<int32_t>(start);
    entry.duration = static_cast<int32_t>(duration);
    entry.rest = rest;
    entry.grace = grace;
    entry.cue = cue;
    entry.firstOrdinal = ordinal;
    entry.voice = voice;
    entry.onsetNum = onset.n;
    entry.onsetDen = onset.d;
    if (!rest) entry.notes.push_back(n);

    std::vector<std::vector<ImportedEntry>>& frame = staff.staff.frames[m];
    if (static_cast<int>(frame.size()) <= layer->second) frame.resize(layer->second + 1);
    if (frame[layer->second].size() >= static_cast<size_t>(kMaxFrameEntries)) {
        return fail("voice \"" + voice + "\" has more than " + std::to_string(kMaxFrameEntries) +
                        " entries on one staff in this measure, more than the host's frame can hold",
                    note, m);
    }
    frame[layer->second].push_back(std::move(entry));
    const int staffIndex = static_cast<int>(staffNo) - 1;
    if (rest) {
        _lastEntry = EntryHandle();
    } else {
        _lastEntry = EntryHandle{staffIndex, m, layer->second, frame[layer->second].size() - 1};
        if (n.tieStart || n.tieStop)
            _ties.push_back(TieNote{ordinal, static_cast<int>(_score.staves.size()) + staffIndex, n.step, exactAlter, n.octave,
                                begin, grace ? begin : end, n.tieStart, n.tieStop});
    }
    return true;
}

void Reader::finishPart() {
    for (StaffWork& s : _staves) {
        std::stable_sort(s.clefChanges.begin(), s.clefChanges.end(), [](const ClefEvent& a, const ClefEvent& b) {
            return a.measure != b.measure ? a.measure < b.measure : a.position < b.position;
        });
        const int layers = std::max<int>(1, static_cast<int>(s.layerOf.size()));
        if (s.staff.layerVoice.empty()) s.staff.layerVoice.push_back("1");
        // Every entry gets the last clef change at or before it: the changes
        // and each layer's entries are both in time order, so one walk
        // through the changes serves a layer of a measure.
        const std::vector<ClefEvent>& changes = s.clefChanges;
        int16_t atMeasureStart = clefIndexOf(ImportedClef());
        size_t first = 0;  // the first change in measure m or later
        for (size_t m = 0; m < s.staff.frames.size(); m++) {
            while (first < changes.size() && changes[first].measure < static_cast<int>(m)) atMeasureStart = changes[first++].clef;
            auto& frame = s.staff.frames[m];
            frame.resize(layers);
            for (auto& entries : frame) {
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const ImportedEntry& a, const ImportedEntry& b) { return a.position < b.position; });
                int16_t clef = atMeasureStart;
                size_t next = first;
                for (ImportedEntry& e : entries) {
                    while (next < changes.size() && changes[next].measure == static_cast<int>(m) &&
                           changes[next].position <= e.position) {
                        clef = changes[next++].clef;
                    }
                    e.clefIndex = clef;
                }
            }
        }
        _score.staves.push_back(std::move(s.staff));
    }
    _staves.clear();
}

// The host's records hold whole semitones. A chord's notes on one staff
// step are told apart by their alteration, so the semitones a microtonal
// <alter> is read as keep the order of the exact values within its step:
// toward zero where that does it ({A, A quarter-flat} reads as A, A),
// else the other way ({A, A quarter-sharp} as A, A sharp), so that the
// highest and the lowest note of the step are the ones the file wrote.
// Whole alterations are never changed.
void Reader::settleMicrotones(ImportedEntry& entry, const std::map<int, size_t>& microtoneOf) {
    auto exact = [&](const ImportedNote& n) {
        auto it = microtoneOf.find(n.ordinal);
        return it == microtoneOf.end() ? Frac{n.alter, 1} : _microtones[it->second].alter;
    };
    for (const ImportedNote& first : entry.notes) {
        if (microtoneOf.count(first.ordinal) == 0) continue;
        // The distinct exact alterations on this note's step, rising.
        std::vector<Frac> values;
        for (const ImportedNote& n : entry.notes) {
            if (n.step != first.step || n.octave != first.octave) continue;
            const Frac v = exact(n);
            if (std::find_if(values.begin(), values.end(), [&](Frac w) { return compare(v, w) == 0; }) == values.end())
                values.push_back(v);
        }
        std::sort(values.begin(), values.end());
        std::vector<int64_t> readAs(values.size());
        for (size_t i = 0; i < values.size(); i++) {
            const Frac v = values[i];
            const int64_t toZero = v.n / v.d;
            if (v.d == 1) {
                readAs[i] = toZero;
                continue;
            }
            const int64_t away = v.negative() ? toZero - 1 : toZero + 1;
            const int64_t lo = i > 0 ? readAs[i - 1] + 1 : INT64_MIN;
            int64_t hi = INT64_MAX;
            for (size_t j = i + 1; j < values.size(); j++)
                if (values[j].d == 1) {
                    hi = values[j].n - static_cast<int64_t>(j - i);
                    break;
                }
            if (toZero >= lo && toZero <= hi)
                readAs[i] = toZero;
            else if (away >= lo && away <= hi)
                readAs[i] = away;
            else
                readAs[i] = lo <= hi ? std::min(std::max(toZero, lo), hi) : toZero;  // no room left: order is lost
        }
        for (ImportedNote& n : entry.notes) {
            auto it = microtoneOf.find(n.ordinal);
            if (it == microtoneOf.end() || n.step != first.step || n.octave != first.octave) continue;
            const Frac v = _microtones[it->second].alter;
            for (size_t i = 0; i < values.size(); i++)
                if (compare(v, values[i]) == 0) n.alter = static_cast<int>(readAs[i]);
        }
    }
    for (const ImportedNote& n : entry.notes) {
        auto it = microtoneOf.find(n.ordinal);
        if (it == microtoneOf.end()) continue;
        const Microtone& t = _microtones[it->second];
        _score.warnings[t.warning].insert(t.at, std::to_string(n.alter));
    }
}

void Reader::pairTies() {
    std::vector<size_t> order(_ties.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (_ties[a].staff != _ties[b].staff) return _ties[a].staff < _ties[b].staff;
        return _ties[a].start < _ties[b].start;
    });
    // Open tie starts by staff, pitch and the time at which they end.
    using Key = std::tuple<int, char, int64_t, int64_t, int, int64_t, int64_t>;
    struct Queue {
        std::vector<int> ordinals;
        size_t head = 0;  // the first not yet paired
    };
    std::map<Key, Queue> open;
    for (size_t i : order) {
        const TieNote& t = _ties[i];
        if (t.stops) {
            auto it = open.find(Key{t.staff, t.step, t.alter.n, t.alter.d, t.octave, t.start.n, t.start.d});
            if (it != open.end() && it->second.head < it->second.ordinals.size()) {
                const int from = it->second.ordinals[it->second.head++];
                _score.tieNext[from] = t.ordinal;
                _score.tiePrev[t.ordinal] = from;
            }
        }
        if (t.starts) open[Key{t.staff, t.step, t.alter.n, t.alter.d, t.octave, t.end.n, t.end.d}].ordinals.push_back(t.ordinal);
    }
}

}  // namespace

bool readMusicXml(const std::string& xml, ImportedScore& score, std::string& error) {
    pugi::xml_document doc;
    return readMusicXml(xml, score, error, doc);
}

bool readMusicXml(const std::string& xml, ImportedScore& score, std::string& error, pugi::xml_document& doc,
                  std::vector<pugi::xml_node>* notes) {
    score = ImportedScore();
    if (notes != nullptr) notes->clear();
    doc.reset();
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_embed_pcdata, pugi::encoding_utf8);
    if (!parsed) {
        const size_t offset = parsed.offset < 0 ? 0 : std::min(static_cast<size_t>(parsed.offset), xml.size());
        int line = 0, column = 0;
        lineAndColumn(xml, offset, line, column);
        error = std::string("not XML: ") + parsed.description() + " (line " + std::to_string(line) + ")";
        return false;
    }
    NotePlaces places;
    if (!checkTextAndAttributes(xml, error, &places)) return false;
    Reader reader(score, error, xml, places, notes);
    if (!reader.read(doc)) {
        score = ImportedScore();
        if (notes != nullptr) notes->clear();
        return false;
    }
    return true;
}

}  // namespace keepline
