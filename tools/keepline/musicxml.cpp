#include "tools/keepline/musicxml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "tools/keepline/wellformed.h"
#include "tools/keepline/xmlchars.h"
#include "tools/keepline/xmltree.h"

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

bool anySum(Frac a, Frac b, Frac& out) {
    if (small(a.n) && small(a.d) && small(b.n) && small(b.d)) {
        // Every product of two 31-bit values fits, and so does their sum:
        // no overflow to check, and one widening multiply each.
        const int32_t ad = static_cast<int32_t>(a.d), bd = static_cast<int32_t>(b.d);
        // A whole number added keeps the other's denominator, and the sum
        // stays in lowest terms: no gcd (the common case of a cursor moved
        // by whole divisions).
        if (bd == 1) {
            out = Frac{a.n + b.n * ad, a.d};
            return true;
        }
        if (ad == 1) {
            out = Frac{b.n + a.n * bd, b.d};
            return true;
        }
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

// The sum, with the usual case answered in place: a whole number added to
// a fraction of 31-bit terms keeps its denominator and stays in lowest
// terms, exactly as anySum would give it.
[[gnu::always_inline]] inline bool sum(Frac a, Frac b, Frac& out) {
    if (small(a.n) && small(a.d) && small(b.n) && small(b.d)) {
        const uint32_t ad = static_cast<uint32_t>(a.d), bd = static_cast<uint32_t>(b.d);
        if (((ad & (ad - 1)) | (bd & (bd - 1))) == 0) {
            // Both denominators are powers of two, as durations mostly are:
            // the larger is the common one, and lowest terms are reached by
            // shifting out the twos that the sum and it share. d is below
            // 2^31, so the low word of n shows every two that can matter.
            const uint32_t d = ad > bd ? ad : bd;
            const int64_t n = static_cast<int64_t>(static_cast<int32_t>(a.n)) * static_cast<int32_t>(d / ad) +
                              static_cast<int64_t>(static_cast<int32_t>(b.n)) * static_cast<int32_t>(d / bd);
            if (n == 0) {
                out = Frac{0, 1};
                return true;
            }
            const uint32_t low = static_cast<uint32_t>(n);
            const int twos = low == 0 ? __builtin_ctz(d) : std::min(__builtin_ctz(low), __builtin_ctz(d));
            out = Frac{n >> twos, static_cast<int64_t>(d >> twos)};  // exact: n has those twos
            return true;
        }
    }
    return anySum(a, b, out);
}

bool difference(Frac a, Frac b, Frac& out) { return sum(a, Frac{-b.n, b.d}, out); }

// a / b for b != 0.
bool quotient(Frac a, Frac b, Frac& out) {
    if (b.zero()) return false;
    if (small(a.n) && small(a.d) && small(b.n) && small(b.d)) {
        // As for sum: 32-bit divisions, one widening multiply each.
        const int32_t an = static_cast<int32_t>(a.n), ad = static_cast<int32_t>(a.d), bn = static_cast<int32_t>(b.n),
                      bd = static_cast<int32_t>(b.d);
        if (ad == 1 && bd == 1) return reduced(an, bn, out);  // whole divisions over whole divisions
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

inline bool operator<(Frac a, Frac b) {
    if (a.d == b.d) return a.n < b.n;  // one denominator: the numerators say it
    return compare(a, b) < 0;
}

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

using xmlchars::isXmlSpace;

// The text without the blanks around it, in place. Most values have none:
// they are answered before any loop.
[[gnu::always_inline]] inline std::string_view trim(std::string_view text) {
    if (text.empty() || (!isXmlSpace(text.front()) && !isXmlSpace(text.back()))) return text;
    size_t begin = 0, end = text.size();
    while (begin < end && isXmlSpace(text[begin])) begin++;
    while (end > begin && isXmlSpace(text[end - 1])) end--;
    return text.substr(begin, end - begin);
}

// A MusicXML decimal ("480", "-1", "0.5", "+2.25"), exactly to a
// millionth (later digits are dropped); false for anything else or a value
// of more than nine integer digits.
bool parseDecimal(std::string_view text, Frac& value) {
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
    if (den == 1) {
        value = Frac{negative ? -num : num, 1};  // a whole number is in lowest terms
        return true;
    }
    return reduced(negative ? -num : num, den, value);
}

// A decimal integer with an optional sign and nothing else, as strtol reads
// it: a value beyond a long's range reads as its largest or least.
bool anyInt(std::string_view text, long& value) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) i++;
    if (i == text.size()) return false;
    constexpr unsigned long kMost = static_cast<unsigned long>(std::numeric_limits<long>::max());
    const unsigned long limit = negative ? kMost + 1 : kMost;
    unsigned long v = 0;
    bool over = false;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (over || v > (limit - digit) / 10) {
            over = true;
            continue;
        }
        v = v * 10 + digit;
    }
    if (over) v = limit;
    value = negative ? (v == kMost + 1 ? std::numeric_limits<long>::min() : -static_cast<long>(v)) : static_cast<long>(v);
    return true;
}

// Whether an element's name is the literal: sizes first, then the bytes,
// with no call into the library.
// Names of 4 to 12 bytes are compared a word at a time (the first, the
// second where it is needed, and the last, which may overlap them).
template <size_t N>
[[gnu::always_inline]] inline bool named(std::string_view name, const char (&literal)[N]) {
    constexpr size_t n = N - 1;
    if (name.size() != n) return false;
    const char* p = name.data();
    if constexpr (n >= 4 && n <= 12) {
        auto word = [](const char* at) {
            uint32_t w;
            std::memcpy(&w, at, 4);
            return w;
        };
        if (word(p) != word(literal) || word(p + n - 4) != word(literal + n - 4)) return false;
        return n <= 8 || word(p + 4) == word(literal + 4);
    } else {
        for (size_t i = 0; i < n; i++)
            if (p[i] != literal[i]) return false;
        return true;
    }
}

// The same, with a single digit (staves, voices, octaves) answered in place.
[[gnu::always_inline]] inline bool parseInt(std::string_view text, long& value) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
        value = text[0] - '0';
        return true;
    }
    return anyInt(text, value);
}

// Short texts compared in place.
inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return false;
    return true;
}

// An element's text as pugixml's child_value gives it, with the usual case
// (the element's own embedded text) answered without a look at children.
[[gnu::always_inline]] inline std::string_view textOf(XmlNode element) {
    const std::string_view own = element.value();
    return own.empty() ? element.childValue() : own;
}

// ---------------------------------------------------------------------------
// The key word as the framework's pitch calculation reads it.

int stepIndexFromC(char step) {
    switch (step) {
    case 'C': return 0;
    case 'D': return 1;
    case 'E': return 2;
    case 'F': return 3;
    case 'G': return 4;
    case 'A': return 5;
    case 'B': return 6;
    default: return -1;
    }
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
           std::vector<XmlNode>* notes)
        : _score(score), _error(error), _xml(xml), _lines(xml), _places(places), _notes(notes) {}

    // Kept out of line, so that a profile shows the walk on its own.
    [[gnu::noinline]] bool read(const XmlTree& tree);

private:
    bool readPart(XmlNode part, bool first);
    bool readMeasure(XmlNode measure, int m, bool first);
    bool readAttributes(XmlNode attributes, int m, bool first);
    bool readNote(XmlNode note, int m);
    bool readDuration(XmlNode node, int m, std::string_view what, Frac& quarters);
    // The same with node's <duration> (null when it has none) already found.
    [[gnu::always_inline]] inline bool readDuration(XmlNode node, XmlNode duration, int m, std::string_view what,
                                                    Frac& quarters);
    bool readNewDuration(XmlNode node, XmlNode duration, int m, std::string_view what, Frac& quarters);
    StaffWork& staffNumber(int number);
    int16_t clefIndexOf(const ImportedClef& clef);
    void finishPart();
    void settleMicrotones(ImportedEntry& entry, const std::map<int, size_t>& microtoneOf);
    void pairTies();
    bool fail(const std::string& what, XmlNode node, int m);
    bool untimed(XmlNode node, int m);
    bool tooLong(int64_t duration, XmlNode node, int m);
    bool staffFits(long number, XmlNode node, int m);
    std::string place(int m) const;
    int lineOf(XmlNode node);
    // The place among all notes of the file, in document order, of the
    // first note after node's start tag.
    int firstOrdinalAfter(XmlNode node) const {
        const size_t at = static_cast<size_t>(node.offset());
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
    std::vector<XmlNode>* _notes = nullptr;
    int _measures = -1;
    std::vector<int> _keyAt;  // key word set at a measure by the first part, or -1
    std::vector<std::pair<int, int>> _timeAt;  // time signature set at a measure by the first part, or {0, 0}
    std::vector<std::pair<int, int>> _partTimeAt;  // the same, set by the part being read
    // Each part's own time signatures, once read: its first staff, its
    // staff count and where it set one.
    struct PartTimes {
        size_t firstStaff, staves;
        std::vector<std::pair<int, int>> at;
    };
    std::vector<PartTimes> _partTimes;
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
    // The last <duration> read (into the text; null before the first), the
    // divisions it was read with, and its quarters.
    std::string_view _lastDuration;
    Frac _lastDivisions, _lastQuarters;
    EntryHandle _lastEntry;
};

std::string Reader::place(int m) const {
    std::string where = "part \"" + _partId + "\", measure " + std::to_string(m + 1);
    if (m < static_cast<int>(_numbers.size()) && !_numbers[m].empty() && _numbers[m] != std::to_string(m + 1)) {
        where += " (number \"" + _numbers[m] + "\")";
    }
    return where;
}

int Reader::lineOf(XmlNode node) {
    const ptrdiff_t offset = node.offset();
    if (offset < 0 || static_cast<size_t>(offset) > _xml.size()) return 0;
    return _lines.lineOf(static_cast<size_t>(offset));
}

bool Reader::fail(const std::string& what, XmlNode node, int m) {
    _error = place(m) + ": " + what;
    const int line = lineOf(node);
    if (line > 0) _error += " (line " + std::to_string(line) + ")";
    return false;
}

// Staff number of the part being read makes no more staves than the host
// can number.
bool Reader::staffFits(long number, XmlNode node, int m) {
    if (static_cast<long>(_score.staves.size()) + number <= kMaxStaves) return true;
    return fail("the score has more than " + std::to_string(kMaxStaves) + " staves, more than the host can number", node, m);
}

// The exact time of a note or a measure that 64-bit fractions cannot hold.
bool Reader::untimed(XmlNode node, int m) {
    return fail("the durations up to here are too long or too finely divided to be timed exactly", node, m);
}

bool Reader::tooLong(int64_t duration, XmlNode node, int m) {
    return fail("a duration of " + std::to_string(duration) + " (1024 to a quarter) is longer than an entry can hold (" +
                    std::to_string(kMaxDuration) + ")",
                node, m);
}

bool Reader::read(const XmlTree& tree) {
    const XmlNode root = tree.root();
    const std::string rootName(root.name());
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
    if (_notes != nullptr) _notes->assign(_places.notes.size(), XmlNode());

    // Score order: the part list, then parts it does not name.
    std::vector<XmlNode> parts;
    std::map<std::string_view, XmlNode> byId;
    for (XmlNode part : root.children("part")) {
        const std::string_view id = part.attribute("id").value();
        if (byId.count(id) != 0) {
            _error = "two parts have the id \"" + std::string(id) + "\"";
            return false;
        }
        byId[id] = part;
    }
    std::map<std::string_view, std::string_view> names;
    std::set<uint32_t> taken;  // parts already in the order
    for (XmlNode scorePart : root.child("part-list").children("score-part")) {
        const std::string_view id = scorePart.attribute("id").value();
        names[id] = trim(textOf(scorePart.child("part-name")));
        auto it = byId.find(id);
        if (it != byId.end() && taken.insert(it->second.index()).second) parts.push_back(it->second);
    }
    for (XmlNode part : root.children("part")) {
        if (taken.insert(part.index()).second) parts.push_back(part);
    }
    if (parts.empty()) {
        _error = "the score has no parts";
        return false;
    }

    for (size_t p = 0; p < parts.size(); p++) {
        _partId = parts[p].attribute("id").value();
        auto name = names.find(_partId);
        if (!readPart(parts[p], p == 0)) return false;
        for (StaffWork& s : _staves) s.staff.partName = name == names.end() ? std::string() : std::string(name->second);
        _partTimes.push_back(PartTimes{_score.staves.size(), _staves.size(), std::move(_partTimeAt)});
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
    // A part in another meter than the first (6/8 against 3/4) counts its
    // beats in its own; until it writes a time of its own, the first part's.
    for (const PartTimes& part : _partTimes) {
        std::vector<ImportedTime> own(_score.timeSigs);
        bool differs = false, given = false;
        for (int m = 0; m < _measures; m++) {
            if (part.at[m].first > 0) {
                time = ImportedTime{part.at[m].first, part.at[m].second};
                given = true;
            }
            if (!given) continue;
            own[m] = time;
            differs = differs || time.beats != _score.timeSigs[m].beats || time.beatType != _score.timeSigs[m].beatType;
        }
        if (!differs) continue;
        for (size_t st = part.firstStaff; st < part.firstStaff + part.staves; st++) _score.staves[st].timeSigs = own;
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

bool Reader::readPart(XmlNode part, bool first) {
    _nextOrdinal = firstOrdinalAfter(part);
    _staves.clear();
    _numbers.clear();
    _measureStart = Frac{0, 1};
    _partTimeAt.clear();
    std::vector<XmlNode> measures;
    for (XmlNode measure : part.children("measure")) {
        measures.push_back(measure);
        _numbers.emplace_back(measure.attribute("number").value());
    }
    // Notes before the part's first <divisions> are read with it, and a
    // part without any with 1 to a quarter, as notation programs read them.
    _divisions = Frac{1, 1};
    _divisionsGiven = _divisionsWarned = false;
    _firstDivisionsMeasure = -1;
    for (size_t m = 0; m < measures.size() && _firstDivisionsMeasure < 0; m++) {
        for (XmlNode attributes : measures[m].children("attributes")) {
            Frac value;
            const XmlNode divisions = attributes.child("divisions");
            if (!divisions) continue;
            // A bad value is refused where it stands.
            if (parseDecimal(trim(textOf(divisions)), value) && !value.zero() && !value.negative()) _divisions = value;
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
        _score.measureReach.assign(count, 0);
    } else if (count != _measures) {
        _error = "part \"" + _partId + "\" has " + std::to_string(count) + " measures, but the first part has " +
                 std::to_string(_measures) + " (measures are matched by position)";
        return false;
    }
    _partTimeAt.assign(count, {0, 0});
    if (!staffFits(1, part, 0)) return false;
    staffNumber(1);
    for (int m = 0; m < count; m++) {
        if (!readMeasure(measures[m], m, first)) return false;
        if (!sum(_measureStart, _measureLength, _measureStart)) return untimed(measures[m], m);
        int64_t reach = 0;
        if (units(_measureLength, reach)) _score.measureReach[m] = std::max(_score.measureReach[m], reach);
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

bool Reader::readMeasure(XmlNode measure, int m, bool first) {
    _cursor = Frac{0, 1};
    _measureLength = Frac{0, 1};
    _haveLastOnset = false;
    _lastEntry = EntryHandle();
    for (XmlNode child : measure.children()) {
        if (child.type() != XmlType::element) continue;
        const std::string_view name = child.name();
        if (named(name, "note")) {
            if (!readNote(child, m)) return false;
        } else if (named(name, "attributes")) {
            if (!readAttributes(child, m, first)) return false;
        } else if (named(name, "backup") || named(name, "forward")) {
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

bool Reader::readDuration(XmlNode node, int m, std::string_view what, Frac& quarters) {
    return readDuration(node, node.child("duration"), m, what, quarters);
}

bool Reader::readDuration(XmlNode node, XmlNode duration, int m, std::string_view what, Frac& quarters) {
    // A score writes the same few durations over and over: the last one
    // read, over the same divisions, is known already (when there is no
    // warning of the divisions left to give).
    if (duration && (_divisionsGiven || _divisionsWarned) && _divisions.n == _lastDivisions.n &&
        _divisions.d == _lastDivisions.d) {
        const std::string_view text = trim(textOf(duration));
        if (_lastDuration.data() != nullptr && sameText(text, _lastDuration)) {
            quarters = _lastQuarters;
            return true;
        }
    }
    return readNewDuration(node, duration, m, what, quarters);
}

bool Reader::readNewDuration(XmlNode node, XmlNode duration, int m, std::string_view what, Frac& quarters) {
    if (!duration) return fail("a <" + std::string(what) + "> without <duration>", node, m);
    const std::string_view text = trim(textOf(duration));
    Frac value;
    if (!parseDecimal(text, value) || value.negative()) {
        return fail("a <duration> that is not a number of divisions: \"" + std::string(text) + "\"", node, m);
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
    _lastDuration = text;
    _lastDivisions = _divisions;
    _lastQuarters = quarters;
    return true;
}

bool Reader::readAttributes(XmlNode attributes, int m, bool first) {
    if (XmlNode divisions = attributes.child("divisions")) {
        Frac value;
        const std::string_view text = trim(textOf(divisions));
        if (!parseDecimal(text, value) || value.zero() || value.negative()) {
            return fail("<divisions> is not a positive number: \"" + std::string(text) + "\"", divisions, m);
        }
        _divisions = value;
        _divisionsGiven = true;
    }
    if (XmlNode staves = attributes.child("staves")) {
        long count = 0;
        const std::string_view text = trim(textOf(staves));
        if (!parseInt(text, count) || count < 1 || count > 1000) {
            return fail("<staves> is not a staff count: \"" + std::string(text) + "\"", staves, m);
        }
        if (!staffFits(count, staves, m)) return false;
        staffNumber(static_cast<int>(count));
    }
    if (first) {
        for (XmlNode key : attributes.children("key")) {
            // A key for one staff only (number="2") is not the part's key.
            const XmlAttribute number = key.attribute("number");
            if (number && trim(number.value()) != "1") continue;
            int word = 0;
            long fifths = 0;
            const XmlNode fifthsNode = key.child("fifths");
            if (fifthsNode && parseInt(trim(textOf(fifthsNode)), fifths) && fifths >= -128 && fifths <= 127) {
                const std::string_view mode = trim(textOf(key.child("mode")));
                word = (fifths & 0xFF) | (mode == "minor" || mode == "aeolian" ? 0x100 : 0);
            } else {
                _score.warnings.push_back(place(m) + ": a key that the measure's key word cannot hold is read as C major");
            }
            // A key after the measure's first moment counts from the next.
            const int at = _cursor.zero() ? m : m + 1;
            if (at < _measures) _keyAt[at] = word;
        }
    }
    for (XmlNode time : attributes.children("time")) {
        const XmlAttribute number = time.attribute("number");
        if (number && trim(number.value()) != "1") continue;
        // "3+2" counts by its first group; senza misura has no numbers
        // and leaves the time before in force.
        long beats = 0, beatType = 0;
        const std::string_view beatsText = trim(textOf(time.child("beats")));
        if (parseInt(beatsText.substr(0, beatsText.find('+')), beats) && beats > 0 && beats < 1000 &&
            parseInt(trim(textOf(time.child("beat-type"))), beatType) && beatType > 0 && beatType < 1000) {
            _partTimeAt[m] = {static_cast<int>(beats), static_cast<int>(beatType)};
            if (first) _timeAt[m] = _partTimeAt[m];
        }
    }
    for (XmlNode clefNode : attributes.children("clef")) {
        long number = 1;
        if (clefNode.attribute("number") && (!parseInt(trim(clefNode.attribute("number").value()), number) || number < 1 || number > 1000)) {
            return fail("a <clef> for staff \"" + std::string(clefNode.attribute("number").value()) + "\"", clefNode, m);
        }
        if (!staffFits(number, clefNode, m)) return false;
        if (_score.clefs.size() >= static_cast<size_t>(kMaxClefs)) {
            return fail("more than " + std::to_string(kMaxClefs) + " different clefs, more than the host can number", clefNode, m);
        }
        ImportedClef clef;
        clef.sign = trim(textOf(clefNode.child("sign")));
        long line = defaultLine(clef.sign), octave = 0;
        if (clefNode.child("line") && !parseInt(trim(textOf(clefNode.child("line"))), line)) line = defaultLine(clef.sign);
        if (clefNode.child("clef-octave-change")) parseInt(trim(textOf(clefNode.child("clef-octave-change"))), octave);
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
// name, found in one pass over the note's children, told apart by length
// and one letter before the whole name is compared.
struct NoteChildren {
    XmlNode chord, grace, cue, rest, pitch, unpitched, staff, voice, duration;
    XmlNode tie, notations;  // the first <tie>, the first <notations>

    explicit NoteChildren(XmlNode note) {
        for (XmlNode c = note.firstChild(); c; c = c.nextSibling()) {
            // Text and CDATA nodes have no name: they match nothing.
            if (c.type() != XmlType::element) continue;
            const std::string_view name = c.name();
            XmlNode* slot = nullptr;
            switch (name.size()) {
            case 3:
                slot = named(name, "cue") ? &cue : named(name, "tie") ? &tie : nullptr;
                break;
            case 4:
                slot = named(name, "rest") ? &rest : nullptr;
                break;
            case 5:
                switch (name[0]) {
                case 'c': slot = named(name, "chord") ? &chord : nullptr; break;
                case 'g': slot = named(name, "grace") ? &grace : nullptr; break;
                case 'p': slot = named(name, "pitch") ? &pitch : nullptr; break;
                case 's': slot = named(name, "staff") ? &staff : nullptr; break;
                case 'v': slot = named(name, "voice") ? &voice : nullptr; break;
                }
                break;
            case 8:
                slot = named(name, "duration") ? &duration : nullptr;
                break;
            case 9:
                slot = named(name, "notations") ? &notations : named(name, "unpitched") ? &unpitched : nullptr;
                break;
            }
            if (slot != nullptr && !*slot) *slot = c;
        }
    }
};

// How many notes of a chord follow note: the room its entry needs, so that
// it is allocated once. A hint only: <chord/> stands among a note's first
// three children (after <grace> and <cue>), and the count stops at the
// first note without it or anything else between.
size_t chordNotesAfter(XmlNode note) {
    size_t count = 0;
    for (XmlNode next = note.nextSibling(); next && named(next.name(), "note") && count < kMaxChordNotes; next = next.nextSibling()) {
        int looked = 0;
        XmlNode c = next.firstChild();
        for (; c && looked < 3 && !named(c.name(), "chord"); c = c.nextSibling()) looked++;
        if (!c || looked == 3) break;
        count++;
    }
    return count;
}

// Whether a <tie> or <tied> says the tie starts or stops there.
void markTie(XmlNode tie, ImportedNote& n) {
    const std::string_view type = tie.attribute("type").value();
    n.tieStart = n.tieStart || type == "start";
    n.tieStop = n.tieStop || type == "stop";
}

bool Reader::readNote(XmlNode note, int m) {
    const int ordinal = _nextOrdinal++;
    if (_notes != nullptr) (*_notes)[ordinal] = note;
    const NoteChildren children(note);
    const bool chord = static_cast<bool>(children.chord);
    const bool grace = static_cast<bool>(children.grace);
    const bool cue = static_cast<bool>(children.cue);
    const bool rest = static_cast<bool>(children.rest);
    const XmlNode pitch = children.pitch;
    const XmlNode unpitched = children.unpitched;

    long staffNo = 1;
    if (children.staff) {
        const std::string_view text = trim(textOf(children.staff));
        if (!parseInt(text, staffNo) || staffNo < 1 || staffNo > 1000)
            return fail("a note on staff \"" + std::string(text) + "\"", note, m);
    }
    if (!staffFits(staffNo, note, m)) return false;
    std::string_view voice = trim(textOf(children.voice));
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
            // The first <step>, <octave> and <alter>, in one pass.
            XmlNode stepNode, octaveNode, alterNode;
            for (XmlNode c = pitch.firstChild(); c; c = c.nextSibling()) {
                if (c.type() != XmlType::element) continue;
                const std::string_view name = c.name();
                XmlNode* slot = named(name, "step") ? &stepNode : named(name, "octave") ? &octaveNode : named(name, "alter") ? &alterNode : nullptr;
                if (slot != nullptr && !*slot) *slot = c;
            }
            const std::string_view step = trim(textOf(stepNode));
            long octave = 0;
            if (step.size() != 1 || stepIndexFromC(step[0]) < 0) return fail("a <pitch> without a step A to G", note, m);
            if (!parseInt(trim(textOf(octaveNode)), octave) || octave < 0 || octave > 9) {
                return fail("a <pitch> without an octave 0 to 9", note, m);
            }
            n.step = step[0];
            n.octave = static_cast<int>(octave);
            if (alterNode) {
                Frac alter;
                const std::string_view alterText = trim(textOf(alterNode));
                if (!parseDecimal(alterText, alter) || alter.n / alter.d > 16 || alter.n / alter.d < -16) {
                    return fail("an <alter> that is not a number of semitones", note, m);
                }
                n.alter = static_cast<int>(alter.n / alter.d);  // toward zero, unless its chord needs otherwise
                exactAlter = alter;
                if (alter.d != 1) {
                    // The semitones it is read as are settled with its chord.
                    const std::string said = place(m) + ": a microtonal <alter> " + std::string(alterText) + " is read as ";
                    _microtones.push_back(Microtone{ordinal, alter, _score.warnings.size(), said.size()});
                    _score.warnings.push_back(said + " (line " + std::to_string(lineOf(note)) + ")");
                }
            }
        } else if (unpitched) {
            const std::string_view step = trim(textOf(unpitched.child("display-step")));
            long octave = 0;
            if (!step.empty()) {
                if (step.size() != 1 || stepIndexFromC(step[0]) < 0 ||
                    !parseInt(trim(textOf(unpitched.child("display-octave"))), octave) || octave < 0 || octave > 9) {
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
        for (XmlNode tie = children.tie; tie; tie = tie.nextSibling("tie")) markTie(tie, n);
        for (XmlNode notations = children.notations; notations; notations = notations.nextSibling("notations"))
            for (XmlNode tied : notations.children("tied")) markTie(tied, n);
    }

    // A <chord/> note joins the entry of the note before it, whatever its
    // own staff and voice say.
    if (chord && !rest && _lastEntry.staff >= 0) {
        ImportedEntry& entry = _staves[_lastEntry.staff].staff.frames[_lastEntry.measure][_lastEntry.layer][_lastEntry.index];
        if (static_cast<int>(entry.notes.size()) >= kMaxChordNotes) {
            return fail("a chord of more than " + std::to_string(kMaxChordNotes) + " notes", note, m);
        }
        // Kept alone, a chord note's own duration becomes its entry's.
        if (!grace && stop - start > kMaxDuration) return tooLong(stop - start, note, m);
        entry.notes.push_back(n);
        // A tie goes from staff to staff as written: in a chord across two
        // staves each note's tie is its own staff's.
        const int tieStaff = children.staff ? static_cast<int>(staffNo) - 1 : _lastEntry.staff;
        if (n.tieStart || n.tieStop)
            _ties.push_back(TieNote{ordinal, static_cast<int>(_score.staves.size()) + tieStaff, n.step, exactAlter, n.octave,
                                    begin, grace ? begin : end, n.tieStart, n.tieStop});
        return true;
    }

    StaffWork& staff = staffNumber(static_cast<int>(staffNo));
    // The staff's layers hold its voices by first appearance; there are at
    // most kMaxLayers of them, so a look along them is quick.
    std::vector<std::string>& voices = staff.staff.layerVoice;
    const int layer = static_cast<int>(std::find(voices.begin(), voices.end(), voice) - voices.begin());
    if (layer == static_cast<int>(voices.size())) {
        if (layer >= kMaxLayers) {
            return fail("staff " + std::to_string(staffNo) + " has more than " + std::to_string(kMaxLayers) +
                            " voices (voice \"" + std::string(voice) + "\" is one too many)",
                        note, m);
        }
        voices.emplace_back(voice);
    }

    ImportedEntry entry;
    const int64_t duration = grace ? 0 : stop - start;
    if (start > 0x7FFFFFFF) return fail("a note too far into the measure for the host", note, m);
    if (duration > kMaxDuration) return tooLong(duration, note, m);
    entry.position = static_cast<int32_t>(start);
    entry.duration = static_cast<int32_t>(duration);
    entry.rest = rest;
    entry.grace = grace;
    entry.cue = cue;
    entry.firstOrdinal = ordinal;
    entry.voice = voice;
    entry.onsetNum = onset.n;
    entry.onsetDen = onset.d;
    if (!rest) {
        entry.notes.reserve(1 + chordNotesAfter(note));
        entry.notes.push_back(n);
    }

    std::vector<std::vector<ImportedEntry>>& frame = staff.staff.frames[m];
    if (static_cast<int>(frame.size()) <= layer) frame.resize(layer + 1);
    if (frame[layer].size() >= static_cast<size_t>(kMaxFrameEntries)) {
        return fail("voice \"" + std::string(voice) + "\" has more than " + std::to_string(kMaxFrameEntries) +
                        " entries on one staff in this measure, more than the host's frame can hold",
                    note, m);
    }
    frame[layer].push_back(std::move(entry));
    const int staffIndex = static_cast<int>(staffNo) - 1;
    if (rest) {
        _lastEntry = EntryHandle();
    } else {
        _lastEntry = EntryHandle{staffIndex, m, layer, frame[layer].size() - 1};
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
        const int layers = std::max<int>(1, static_cast<int>(s.staff.layerVoice.size()));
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
                // Mostly in order already; sorting would still take a buffer.
                auto earlier = [](const ImportedEntry& a, const ImportedEntry& b) { return a.position < b.position; };
                if (!std::is_sorted(entries.begin(), entries.end(), earlier))
                    std::stable_sort(entries.begin(), entries.end(), earlier);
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
    XmlTree tree;
    return readMusicXml(xml, score, error, tree);
}

bool readMusicXml(const std::string& xml, ImportedScore& score, std::string& error, XmlTree& tree,
                  std::vector<XmlNode>* notes) {
    score = ImportedScore();
    if (notes != nullptr) notes->clear();
    NotePlaces places;
    if (!tree.parseScore(xml, &places)) {
        // What the single pass declines, pugixml parses and the checks of
        // wellformed.h check; its tree is copied and let go of at once.
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed =
            doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_embed_pcdata, pugi::encoding_utf8);
        if (!parsed) {
            const size_t offset = parsed.offset < 0 ? 0 : std::min(static_cast<size_t>(parsed.offset), xml.size());
            int line = 0, column = 0;
            lineAndColumn(xml, offset, line, column);
            error = std::string("not XML: ") + parsed.description() + " (line " + std::to_string(line) + ")";
            return false;
        }
        places = NotePlaces();
        if (!checkTextAndAttributes(xml, error, &places)) return false;
        tree.assign(doc, xml);
    }
    Reader reader(score, error, xml, places, notes);
    if (!reader.read(tree)) {
        score = ImportedScore();
        if (notes != nullptr) notes->clear();
        return false;
    }
    return true;
}

int compareFractions(int64_t an, int64_t ad, int64_t bn, int64_t bd) {
    return compare(Frac{an, ad}, Frac{bn, bd});
}

}  // namespace keepline
