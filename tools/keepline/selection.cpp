/*
 * Turns the selection options into a region of one score in two steps. parseSelection checks only
 * the form of the text and fills a Selection. resolveSelection then looks up measures, part,
 * staves and beats in the imported score and fills a Resolved, relying on the checks the first
 * step made (digits only, ranges in order), so it must be given a Selection that passed it. Beats
 * travel as exact fractions and become whole 1024ths of a quarter only in placeBeat. Measures and
 * staves count from 1 throughout, while part indexes and vector subscripts count from 0. Each
 * failing step sets a one-line error and returns false at once.
 */
#include "tools/keepline/selection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <numeric>

#include "tools/keepline/musicxml.h"

namespace keepline {

namespace {

// Entry positions, durations and measure lengths share this unit: an eighth is 512, and a 4/4 bar
// lasts 4096.
constexpr int64_t kUnitsPerQuarter = 1024;

// The nine-digit cap is what makes the later conversions to int fit: 999999999 is below the 32-bit
// maximum of 2147483647. Signs, spaces and an empty text are refused too.
bool allDigits(const std::string& s) {
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of up to nine digits.
bool number(const std::string& s, int64_t& value) {
    if (!allDigits(s)) return false;
    value = std::stoll(s);
    return true;
}

// A beat: "3", "2.5" (up to six decimals), "7/3" or "2+1/3"; from 1.
bool parseBeat(const std::string& text, Beat& beat) {
    // All three forms end as one fraction num/den. For "2+1/3" the whole part is folded in as 1 +
    // 2 * 3 = 7, giving 7/3. With at most nine digits in each number, whole * den stays below
    // 10^18 and fits 64 bits.
    int64_t whole = 0, num = 0, den = 1;
    const size_t plus = text.find('+'), slash = text.find('/'), point = text.find('.');
    if (slash != std::string::npos) {
        const std::string head = plus == std::string::npos ? "" : text.substr(0, plus);
        const std::string top = text.substr(plus == std::string::npos ? 0 : plus + 1, slash - (plus == std::string::npos ? 0 : plus + 1));
        // A '+' that comes after the slash, as in "1/2+3", leaves "1/2" as the head, which
        // number() refuses.
        if ((plus != std::string::npos && !number(head, whole)) || !number(top, num) || !number(text.substr(slash + 1), den) ||
            den == 0) {
            return false;
        }
        num += whole * den;
    } else if (plus != std::string::npos) {
        // A '+' has a meaning only in front of a fraction, so "2+1" is malformed.
        return false;
    } else if (point != std::string::npos) {
        const std::string decimals = text.substr(point + 1);
        // Digits are wanted on both sides of the point: ".5" and "2." both fail. "2.5" gives whole
        // 2, num 5 and den 10, then 25/10, which the gcd below reduces to 5/2.
        if (!number(text.substr(0, point), whole) || decimals.empty() || decimals.size() > 6 || !number(decimals, num)) return false;
        den = 1;
        for (size_t i = 0; i < decimals.size(); i++) den *= 10;
        num += whole * den;
    } else if (!number(text, num)) {
        return false;
    }
    const int64_t g = std::gcd(num, den);
    beat = Beat{num / g, den / g};
    return beat.num >= beat.den;  // beat 1 is the first
}

// A range "A-B" or "A" of measure names or numbers: split at the first '-'
// that has text on both sides.
bool splitRange(const std::string& text, std::string& first, std::string& last) {
    // The search for the dash starts at the second character, so a leading '-' belongs to the
    // name: "-1-3" splits into "-1" and "3", and "-1" alone is a single measure. "5-" fails
    // because nothing follows the dash. A single value comes back as both ends.
    if (text.empty()) return false;
    const size_t dash = text.find('-', 1);
    if (dash == std::string::npos) {
        first = last = text;
        return true;
    }
    first = text.substr(0, dash);
    last = text.substr(dash + 1);
    return !first.empty() && !last.empty();
}

// Splits at the first colon and hands the rest to parseBeat. A printed measure name may be any
// text that isn't empty, such as "12a", but a position must be a number from 1, because
// findMeasure later converts it without checking again. what is the option's name without its
// dashes, for the message.
bool parsePoint(const std::string& text, const char* what, bool byIndex, std::string& measure, Beat& beat,
                std::string& error) {
    const size_t colon = text.find(':');
    int64_t position = 0;
    if (colon != std::string::npos && colon > 0 && (!byIndex || (number(text.substr(0, colon), position) && position >= 1)) &&
        parseBeat(text.substr(colon + 1), beat)) {
        measure = text.substr(0, colon);
        return true;
    }
    error = std::string("--") + what + " wants M:BEAT (the measure " + (byIndex ? "by position" : "as printed") +
            ", the beat from 1 in the time signature's unit, e.g. 3:2.5 or 3:1+1/3), not \"" + text + "\"";
    return false;
}

// Works byte by byte. In the C locale just the ASCII letters change, so accented letters in a
// UTF-8 name must be typed in the case the score uses. The cast to unsigned char is needed because
// tolower is undefined for negative values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The time signature in force in a measure on a staff of the document
// (from 1): its part's own.
ImportedTime timeOf(const ImportedScore& score, int staff, int measure) {
    // Falls back in order: the staff's own list, the score's list, then a default ImportedTime. An
    // out-of-range staff or measure therefore still yields a time signature rather than a read
    // past the end.
    if (staff >= 1 && staff <= static_cast<int>(score.staves.size())) {
        const std::vector<ImportedTime>& own = score.staves[staff - 1].timeSigs;
        if (measure >= 1 && measure <= static_cast<int>(own.size())) return own[measure - 1];
    }
    return measure >= 1 && measure <= static_cast<int>(score.timeSigs.size()) ? score.timeSigs[measure - 1] : ImportedTime();
}

// How long measure m lasts, in 1024 units: as far as any part reaches in
// it (its notes, rests and <forward>s); a measure without any lasts as its
// time signature (on the staff given) says.
int64_t measureUnits(const ImportedScore& score, int onStaff, int m) {
    // Every staff of the score is looked at, not just the selected ones, so a beat is accepted
    // when another part's music reaches it. A pickup bar holding one quarter measures 1024,
    // whatever its time signature says.
    int64_t end = m <= static_cast<int>(score.measureReach.size()) ? score.measureReach[m - 1] : 0;
    for (const ImportedStaff& staff : score.staves) {
        if (m > static_cast<int>(staff.frames.size())) continue;
        for (const auto& layer : staff.frames[m - 1]) {
            for (const ImportedEntry& e : layer) end = std::max<int64_t>(end, static_cast<int64_t>(e.position) + e.duration);
        }
    }
    if (end > 0) return end;
    const ImportedTime time = timeOf(score, onStaff, m);
    // Used for a measure with no content: 6/8 gives 6 * 4 * 1024 / 8 = 3072. A beatType of zero or
    // less counts as 4, here and wherever else it divides.
    return static_cast<int64_t>(time.beats) * 4 * kUnitsPerQuarter / (time.beatType > 0 ? time.beatType : 4);
}

// Writes a length in beats of the time signature for messages: 3072 units in 6/8 are "6", and 2560
// units in 3/4 are "2.50".
std::string beatsText(int64_t units, const ImportedTime& time) {
    const int64_t unit = 4 * kUnitsPerQuarter / (time.beatType > 0 ? time.beatType : 4);
    char text[64];
    if (units % unit == 0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(units / unit));
    } else {
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(units) / static_cast<double>(unit));
    }
    return text;
}

// The position of a measure asked for by name (or by position).
bool findMeasure(const ImportedScore& score, const Selection& s, const std::string& name, const char* option, int& measure,
                 std::string& error) {
    const int count = static_cast<int>(score.measureNumbers.size());
    if (s.byIndex) {
        // The name passed parseSelection as a number from 1 with at most nine digits, so stoi
        // can't throw and only the upper end is left to check.
        measure = std::stoi(name);
        if (measure <= count) return true;
        error = std::string(option) + ": the score has " + std::to_string(count) + " measures, not " + name;
        return false;
    }
    // Printed numbers are compared as text, so "07" doesn't find "7". Every match is collected
    // because a number can occur more than once, and picking the first would silently select the
    // wrong music.
    std::vector<int> at;
    for (int m = 0; m < count; m++) {
        if (score.measureNumbers[m] == name) at.push_back(m + 1);
    }
    if (at.size() == 1) {
        measure = at[0];
        return true;
    }
    if (at.empty()) {
        error = std::string(option) + ": the score has no measure numbered \"" + name + "\"";
        if (count > 0) error += " (its measures are numbered " + measureLabel(score, 1) + " to " + measureLabel(score, count) + ")";
        return false;
    }
    std::string positions;
    for (size_t i = 0; i < at.size(); i++) positions += (i == 0 ? "" : i + 1 == at.size() ? " and " : ", ") + std::to_string(at[i]);
    error = std::string(option) + ": measure number \"" + name + "\" is ambiguous: measures " + positions +
            " carry it (--measure-index counts by position)";
    return false;
}

// The beat of a --from (the first place taken in) or a --to (the last),
// refused past the end of its bar. The host's positions are whole 1024ths
// of a quarter, each entry's rounded from its exact onset, so a beat that
// falls between two of them is placed by the exact onsets of the measure's
// entries: --to 1:2.9999 stops before the chord on beat 3 and --from
// 1:3.0001 starts after it, though both beats round to that chord's
// position. Where two onsets on either side of the beat round to one
// position, the beat's own rounding decides. The beat counts in the time
// signature of the selection's top staff.
bool placeBeat(const ImportedScore& score, int staff, int measure, const Beat& beat, bool last, const std::string& option,
               int32_t& position, std::string& error) {
    const ImportedTime time = timeOf(score, staff, measure);
    const int64_t length = measureUnits(score, staff, measure);
    auto pastTheBar = [&] {
        error = option + ": measure " + measureLabel(score, measure) + " has " + beatsText(length, time) + " beats of a 1/" +
                std::to_string(time.beatType) + " note";
        return false;
    };
    // The beat's offset in quarters; a product too big for 64 bits is far
    // past any bar the host can hold.
    int64_t quartersNum = 0, quartersDen = 0;
    // The offset from the barline in quarters is (beat - 1) * 4 / beatType. Beat 5/2 in 6/8 gives
    // (5 - 2) * 4 = 12 over 2 * 8 = 16, that is 3/4 of a quarter or 768 units. An offset equal to
    // the bar's length is refused as well: beat 4 in a full 3/4 bar is already the next barline.
    if (__builtin_mul_overflow(beat.num - beat.den, 4, &quartersNum) ||
        __builtin_mul_overflow(beat.den, time.beatType > 0 ? time.beatType : 4, &quartersDen) ||
        compareFractions(quartersNum, quartersDen, length, kUnitsPerQuarter) >= 0) {
        return pastTheBar();
    }
    // Reducing first keeps the numbers small for the scaling to units and for the comparison with
    // each onset. Whole quarters are scaled apart from the remainder for the same reason, and
    // halves round up.
    const int64_t g = std::gcd(quartersNum, quartersDen);
    quartersNum /= g;
    quartersDen /= g;
    // In 1024 units, rounded as the entries' positions are.
    int64_t units = quartersNum / quartersDen * kUnitsPerQuarter +
                    (quartersNum % quartersDen * kUnitsPerQuarter + quartersDen / 2) / quartersDen;
    // The positions that take in exactly the entries the beat does.
    int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    // Each entry narrows the range of positions that select the same entries as the exact beat.
    // For --to 1:2.9999 in 4/4 the beat rounds to 2048, but the chord at onset 2 lies after it and
    // sets highest to 2047. For --from 1:3.0001 the same chord lies before the beat and sets
    // lowest to 2049.
    for (const ImportedStaff& staff : score.staves) {
        if (measure > static_cast<int>(staff.frames.size())) continue;
        for (const auto& layer : staff.frames[measure - 1]) {
            for (const ImportedEntry& e : layer) {
                const int side = compareFractions(e.onsetNum, e.onsetDen, quartersNum, quartersDen);
                const bool inside = last ? side <= 0 : side >= 0;
                if (inside == last) {
                    lowest = std::max<int64_t>(lowest, e.position + (last ? 0 : 1));
                } else {
                    highest = std::min<int64_t>(highest, e.position - (last ? 1 : 0));
                }
            }
        }
    }
    // An empty range means that entries on both sides of the beat share a position. clamp must not
    // be called then, since it is undefined when its lower bound exceeds its upper one.
    if (lowest <= highest) units = std::clamp(units, lowest, highest);
    if (units > INT32_MAX) return pastTheBar();
    position = static_cast<int32_t>(units);
    return true;
}

// A part matches by exact id, by name regardless of case, or by its number from 1. One that
// matches in several ways is counted once, but a part named "2" and the second part would both
// answer to "2", which is reported as ambiguous.
bool findPart(const ImportedScore& score, const std::string& asked, int& part, std::string& error) {
    const std::vector<int> starts = partStarts(score);
    std::vector<int> matches;
    int64_t n = 0;
    for (size_t p = 0; p < starts.size(); p++) {
        const ImportedStaff& staff = score.staves[starts[p]];
        const bool byNumber = number(asked, n) && n == static_cast<int64_t>(p + 1);
        if (staff.partId == asked || lower(staff.partName) == lower(asked) || byNumber) matches.push_back(static_cast<int>(p));
    }
    if (matches.size() == 1) {
        part = matches[0];
        return true;
    }
    std::string list;
    for (size_t p = 0; p < starts.size(); p++) {
        const ImportedStaff& staff = score.staves[starts[p]];
        // With several matches just those are listed; with none, the whole score's parts are, so
        // that the user sees what can be asked for.
        if (!matches.empty() && std::find(matches.begin(), matches.end(), static_cast<int>(p)) == matches.end()) continue;
        list += (list.empty() ? "" : ", ") + std::to_string(p + 1) + " " + staff.partId + " \"" + staff.partName + "\"";
    }
    error = "--part " + asked + (matches.empty() ? ": no part has that name, id or number (the parts: " : ": it names more than one part (") +
            list + "; give the id or number)";
    return false;
}

}  // namespace

std::vector<int> partStarts(const ImportedScore& score) {
    std::vector<int> starts;
    for (size_t s = 0; s < score.staves.size(); s++) {
        // A part begins where the id changes or where the staff numbering restarts at 1; the
        // second test separates neighbouring parts that carry the same id. Staves with ids P1, P1,
        // P2 numbered 1, 2, 1 give starts 0 and 2.
        if (s == 0 || score.staves[s].partId != score.staves[s - 1].partId || score.staves[s].staffInPart == 1) {
            starts.push_back(static_cast<int>(s));
        }
    }
    return starts;
}

std::string measureLabel(const ImportedScore& score, int measure) {
    if (measure >= 1 && measure <= static_cast<int>(score.measureNumbers.size()) && !score.measureNumbers[measure - 1].empty()) {
        return score.measureNumbers[measure - 1];
    }
    return "#" + std::to_string(measure);
}

std::string beatText(const ImportedScore& score, int staff, int measure, const ImportedEntry& entry) {
    // beat = 1 + onset / (4 / beatType) = 1 + onset * beatType / 4
    const ImportedTime time = timeOf(score, staff, measure);
    // An onset of 3/2 quarters in 4/4 becomes 12/8, reduced to 3/2: whole is 2, rest is 1 and den
    // is 2, printed as "2.5". An onset of 1/3 leaves den 3 and prints "1+1/3".
    int64_t num = entry.onsetNum * (time.beatType > 0 ? time.beatType : 4), den = entry.onsetDen * 4;
    const int64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    const int64_t whole = 1 + num / den, rest = num % den;
    if (rest == 0) return std::to_string(whole);
    int64_t d = den;
    while (d % 2 == 0) d /= 2;
    while (d % 5 == 0) d /= 5;
    // A reduced fraction ends as a decimal only when its denominator has no prime factors but 2
    // and 5, and within six places only when it divides 1000000. 1/128 passes this test but needs
    // seven places, so the loop leaves a remainder and the fraction form is used.
    if (d == 1 && den <= 1000000) {
        // A finite decimal of up to six places (what --from and --to
        // take), as many as it needs; a longer one is written as a fraction.
        int64_t scaled = rest, places = 0;
        std::string digits;
        while (scaled != 0 && places < 6) {
            scaled *= 10;
            digits += static_cast<char>('0' + scaled / den);
            scaled %= den;
            places++;
        }
        if (scaled == 0) return std::to_string(whole) + "." + digits;
    }
    return std::to_string(whole) + "+" + std::to_string(rest) + "/" + std::to_string(den);
}

bool parseSelection(const SelectionText& text, Selection& s, std::string& error) {
    s = Selection();
    if (!text.measures.empty() && !text.measureIndex.empty()) {
        error = "--measures (printed numbers) and --measure-index (positions) cannot both be given";
        return false;
    }
    s.byIndex = !text.measureIndex.empty();
    const std::string& range = s.byIndex ? text.measureIndex : text.measures;
    if (!range.empty()) {
        int64_t a = 0, b = 0;
        // Order is checked here for positions only. Printed numbers such as "12a" have no order
        // until the score gives them a place, so resolveSelection checks those.
        const bool ok = splitRange(range, s.firstMeasure, s.lastMeasure) &&
                        (!s.byIndex || (number(s.firstMeasure, a) && number(s.lastMeasure, b) && a >= 1 && b >= a));
        if (!ok) {
            error = s.byIndex ? "--measure-index wants A-B with 1 <= A <= B (positions), not \"" + range + "\""
                              : "--measures wants A-B or A (measure numbers as printed), not \"" + range + "\"";
            return false;
        }
    }
    if (!text.staves.empty()) {
        std::string first, last;
        int64_t a = 0, b = 0;
        if (!splitRange(text.staves, first, last) || !number(first, a) || !number(last, b) || a < 1 || b < a) {
            error = "--staves wants S-T with 1 <= S <= T, not \"" + text.staves + "\"";
            return false;
        }
        s.firstStaff = static_cast<int>(a);
        s.lastStaff = static_cast<int>(b);
    }
    if (!text.from.empty()) {
        if (!parsePoint(text.from, "from", s.byIndex, s.fromMeasure, s.fromBeat, error)) return false;
        s.hasFrom = true;
        s.fromText = text.from;
    }
    if (!text.to.empty()) {
        if (!parsePoint(text.to, "to", s.byIndex, s.toMeasure, s.toBeat, error)) return false;
        s.hasTo = true;
        s.toText = text.to;
    }
    // Part and voice are taken as typed; only the score can tell whether they exist.
    s.part = text.part;
    s.voice = text.voice;
    return true;
}

bool resolveSelection(const Selection& s, const ImportedScore& score, Resolved& r, std::string& error) {
    r = Resolved();
    const int measures = static_cast<int>(score.keySigs.size()), staves = static_cast<int>(score.staves.size());
    const char* option = s.byIndex ? "--measure-index" : "--measures";
    int firstMeasure = 1, lastMeasure = measures;
    if (!s.firstMeasure.empty()) {
        if (!findMeasure(score, s, s.firstMeasure, option, firstMeasure, error) ||
            !findMeasure(score, s, s.lastMeasure, option, lastMeasure, error)) {
            return false;
        }
        // Compares places in the score, not the printed numbers, so a range is valid when its ends
        // come in that order even if the numbering restarts between them.
        if (lastMeasure < firstMeasure) {
            error = std::string(option) + " " + s.firstMeasure + "-" + s.lastMeasure + ": measure " + s.lastMeasure +
                    " comes before measure " + s.firstMeasure;
            return false;
        }
    }
    int firstStaff = s.firstStaff > 0 ? s.firstStaff : 1, lastStaff = s.lastStaff > 0 ? s.lastStaff : staves;
    if (!s.part.empty()) {
        int part = 0;
        if (!findPart(score, s.part, part, error)) return false;
        const std::vector<int> starts = partStarts(score);
        const int start = starts[part];
        // The part ends where the next one starts, or at the last staff of the score for the last
        // part.
        const int count = (part + 1 < static_cast<int>(starts.size()) ? starts[part + 1] : staves) - start;
        r.partIndex = part;
        r.partName = score.staves[start].partName.empty() ? score.staves[start].partId : score.staves[start].partName;
        if (s.lastStaff > count) {
            error = "--staves " + std::to_string(s.firstStaff) + "-" + std::to_string(s.lastStaff) + ": part " + s.part + " has " +
                    std::to_string(count) + (count == 1 ? " staff" : " staves");
            return false;
        }
        // Within a part, --staves counts the part's own staves. start counts from 0 and the staff
        // from 1, so their sum is the document's staff number: staff 2 of a part with start 2 is
        // staff 4.
        firstStaff = start + (s.firstStaff > 0 ? s.firstStaff : 1);
        lastStaff = start + (s.lastStaff > 0 ? s.lastStaff : count);
    } else if (lastStaff > staves) {
        error = "the selection reaches staff " + std::to_string(lastStaff) + ", but the score has " + std::to_string(staves) +
                " staves";
        return false;
    }
    // Without --from and --to the region covers whole measures, from position 0 to the marker for
    // the end of the measure.
    int32_t startPos = 0, endPos = EREGION_TO_MEASURE_END;
    // --from replaces the first measure found above and --to the last one; they don't narrow the
    // range. --measures 5-8 with --from 3:2 starts in measure 3. firstStaff must be settled by
    // now, because its time signature gives the beat its unit.
    if (s.hasFrom) {
        if (!findMeasure(score, s, s.fromMeasure, "--from", firstMeasure, error) ||
            !placeBeat(score, firstStaff, firstMeasure, s.fromBeat, false, "--from " + s.fromText, startPos, error)) {
            return false;
        }
    }
    if (s.hasTo) {
        if (!findMeasure(score, s, s.toMeasure, "--to", lastMeasure, error) ||
            !placeBeat(score, firstStaff, lastMeasure, s.toBeat, true, "--to " + s.toText, endPos, error)) {
            return false;
        }
    }
    // Positions are compared only within one measure, as each counts from its own barline. Equal
    // positions are accepted and select what starts at that single point.
    if (firstMeasure > lastMeasure || (firstMeasure == lastMeasure && startPos > endPos)) {
        error = "the selection ends before it starts";
        return false;
    }
    r.region.startSlot = static_cast<int16_t>(firstStaff);
    r.region.endSlot = static_cast<int16_t>(lastStaff);
    r.region.startMeas = static_cast<int16_t>(firstMeasure);
    r.region.startMeasPos = startPos;
    r.region.endMeas = static_cast<int16_t>(lastMeasure);
    r.region.endMeasPos = endPos;
    for (int st = firstStaff; st <= lastStaff; st++) r.staves.insert(st);
    if (!s.voice.empty()) {
        r.voice = s.voice;
        bool found = false;
        // The voice must have at least one entry with notes inside the region; rests alone don't
        // count. The search stops at the first measure that has one.
        for (int st = firstStaff; st <= lastStaff && !found; st++) {
            const ImportedStaff& staff = score.staves[st - 1];
            for (int m = firstMeasure; m <= lastMeasure && m <= static_cast<int>(staff.frames.size()) && !found; m++) {
                for (const auto& layer : staff.frames[m - 1]) {
                    for (const ImportedEntry& e : layer) {
                        // The start position matters only in the first measure and the end
                        // position only in the last. In a selection of one measure both apply, and
                        // the measures between count in full.
                        const bool inside = (m > firstMeasure || e.position >= startPos) && (m < lastMeasure || e.position <= endPos);
                        found = found || (!e.notes.empty() && e.voice == s.voice && inside);
                    }
                }
            }
        }
        if (!found) {
            error = "--voice " + s.voice + ": the voice has no notes in the selection";
            return false;
        }
    }
    return true;
}

}  // namespace keepline
