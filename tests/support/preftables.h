// The nine preference structures, written down a second time in the short
// notation in which they are documented, so that tests can hold the
// library's mapping tables (and what the record calls do with them) against
// a copy that shares nothing with them.
//
// Notation: items separated by ';', each one entry or a run of entries in
// table order: the field offset (a run: first-last, fields 2 bytes apart, or
// 4 apart for 4-byte fields), the other record 'otXY' with "cmper n" and
// "inci n" where they are not 0, the word or words it takes (wN or wN-M,
// one word per 2-byte field, two per 4-byte field, in step with the
// offsets), and a mark: L (4 bytes, high word first), I (inverted truth
// value), B (low byte), none for a plain 2-byte word. cmper 0 stands for
// 65534.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "binding/prefmaps.h"

namespace preftables {

struct Field {
    char tag[2];  // the other record is 'o', 't', tag[0], tag[1]
    int16_t cmper;  // as written: 0 for 65534
    int16_t inci;
    int16_t offset;
    int16_t word;
    int16_t size;
    MAP_ARRAY_CONVERSION conversion;

    uint32_t otherTag() const { return OXTag('o', 't', tag[0], tag[1]); }
    uint16_t keyCmper() const { return cmper == 0 ? uint16_t(65534) : static_cast<uint16_t>(cmper); }
};

struct Structure {
    const char* name;
    uint32_t tag;
    int entries;
    int bytes;
    const char* notation;
};

// clang-format off
inline const std::vector<Structure>& structures() {
    static const std::vector<Structure> all = {
        {"EDTPageFormatPrefsScore", OXTag('p', 'f', 'P', 'F'), 22, 48,
         "0 ot14 w0-1 L; 4 ot15 w2-3 L; 8 ot39 w2; 10-16 ot16 w0-3; 18-24 ot02 w0-3; 26-28 ot17 w0-1; 30 ot17 w3; "
         "32 ot17 w2; 34 ot01 w4; 36 ot02 w4; 38 ot13 w5; 40 ot13 w4; 42 ot02 w5; 44-46 ot03 w0-1"},
        {"EDTExtractPrefs", OXTag('p', 'f', 'E', 'X'), 25, 50,
         "0-8 ot77 inci 4 w1-5; 10-20 ot77 inci 5 w0-5; 22-32 ot77 inci 6 w0-5; 34-40 ot77 inci 7 w0-3; "
         "46-48 ot77 inci 7 w4-5; 42-44 ot77 inci 8 w0-1"},
        {"EDTPlaybackPrefs", OXTag('p', 'f', 'P', 'L'), 7, 14,
         "0 ot13 w1; 2 ot39 w3; 4 ot36 w0; 6 ot36 w5; 8-12 ot37 w0-2"},
        {"EDTShapeLinePrefs", OXTag('p', 'f', 'S', 'S'), 43, 96,
         "0-6 ot92 w0-3; 8-10 otFI cmper 11 w0-1; 12 otFI cmper 12 w4; 14 otFI cmper 11 w4; "
         "16-20 otFI cmper 12 w0-3 L; 24 otFI cmper 11 w2; 26 otFI cmper 11 w5; 28 ot12 w5 B; 30 ot11 w5 B; "
         "32-34 ot69 w4-5 B; 36-38 ot69 w2-3 B; 40 ot51 w5; 42 ot53 w5; 44 ot51 w4; 46 ot53 w4; 48 ot50 w4; "
         "50-56 ot53 inci 1 w0-3; 58-62 ot51 w0-3 L; 66 ot53 w2; 68-70 ot53 w0-1; 72 ot93 w0-1 L; 76 ot53 w3; "
         "78 ot50 w5; 80-86 ot50 w0-3; 88-94 ot97 inci 1 w0-3"},
        {"EDTPianoBracePrefs", OXTag('p', 'f', 'P', 'B'), 11, 44,
         "0 ot65 w2-3 L; 4 ot60 w2-3 L; 8 ot65 w4-5 L; 12 ot60 w4-5 L; 16-24 ot61 w0-5 L; 28 ot60 w0-1 L; "
         "32 ot64 w2-3 L; 36-40 ot45 w2-5 L"},
        {"EDTRepeatPrefs", OXTag('p', 'f', 'R', 'P'), 20, 40,
         "0-10 ot70 w0-5; 12-22 ot71 w0-5; 24 ot05 w3; 26 ot72 w0; 28 ot76 w2; 30-38 ot72 w1-5"},
        {"EDTMiscDocPrefs", OXTag('p', 'f', 'M', 'S'), 49, 104,
         "0 ot36 w4; 2-4 ot03 w4-5; 6 ot09 w5; 8-10 ot36 w2-3; 12 ot36 w1 I; 14-16 ot41 w0-1; 18 ot20 w0; "
         "20 ot27 w1; 22 ot01 w0; 24 ot13 w2; 26 ot15 w4; 28 ot27 w0; 30 ot27 w4; 32 ot44 w4; 34 ot27 w2; "
         "36-38 ot12 w2-3; 40 ot12 w1; 42 ot41 inci 2 w1; 44 ot23 w1; 46-48 ot19 w2-3; 50 ot31 w5; "
         "52-54 ot19 w4-5 B; 56 ot44 w3; 58-60 ot05 w4-5; 62 ot13 w0; 64 ot41 w5; 66 ot12 w4; 68 ot01 w1; "
         "70 ot93 w4; 72 ot76 w4; 74 ot93 w2; 76 ot76 w3; 78 ot17 w5; 80 ot23 w4; 82 ot16 w5; 84-88 ot62 w0-3 L; "
         "92 ot41 inci 2 w0; 94 ot41 w2; 96 ot41 inci 1 w3-4 L; 100 ot76 w5; 102 otFI cmper 10 w2"},
        {"EDTSizePrefs", OXTag('p', 'f', 'S', 'I'), 23, 54,
         "0 ot67 w2; 2 ot58 w4; 4 ot68 w2-3 L; 8 ot62 w4-5 L; 12 ot03 w3; 14 ot23 w0; 16 ot14 w2; 18 ot64 w1; "
         "20 ot27 w3; 22 ot58 w5; 24-26 ot59 w0-1; 28 ot01 w2; 30 ot59 w2; 32 ot01 w3; 34 ot97 w0-1 L; "
         "38-40 ot20 w4-5; 42 ot03 w2; 44 ot21 w2; 46 ot64 w5; 48 ot97 w2-3 L; 52 ot69 w0"},
        {"EDTDistancePrefs", OXTag('p', 'f', 'D', 'P'), 36, 76,
         "0 ot21 w3; 2 ot21 w5; 4-6 ot59 w3-4; 8-12 ot22 w1-3; 14-16 ot67 w3-4; 18 ot68 w4-5 L; 22-24 ot20 w1-2; "
         "26 ot13 w3; 28-30 ot19 w0-1; 32 ot68 w0; 34 ot21 w1; 36 ot68 w1; 38 ot21 w0; 40 ot27 w5; 42 ot18 w0; "
         "44 ot18 w2; 46 ot18 w1; 48 ot21 w4; 50-52 ot39 w0-1; 54 ot65 w0-1 L; 58 ot67 w1; 60 ot18 w5; "
         "62 ot67 w0; 64-66 ot18 w3-4; 68-70 ot14 w4-5; 74 ot01 w5; 72 ot77 inci 4 w0"},
    };
    return all;
}
// clang-format on

namespace detail {

// "a" or "a-b" after an optional prefix; false when the text is not that.
inline bool range(const std::string& text, const std::string& prefix, int& first, int& last) {
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string body = text.substr(prefix.size());
    const size_t dash = body.find('-');
    try {
        first = std::stoi(body.substr(0, dash));
        last = dash == std::string::npos ? first : std::stoi(body.substr(dash + 1));
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace detail

// The entries of a structure in table order. A notation item that does not
// add up (offsets and words out of step) sets error and ends the reading.
inline std::vector<Field> fields(const Structure& s, std::string& error) {
    std::vector<Field> result;
    std::istringstream items(s.notation);
    for (std::string item; std::getline(items, item, ';');) {
        std::istringstream words(item);
        std::vector<std::string> t;
        for (std::string w; words >> w;) t.push_back(w);
        int firstOffset = 0, lastOffset = 0, firstWord = 0, lastWord = 0;
        size_t i = 0;
        Field f{};
        bool ok = t.size() >= 3 && detail::range(t[i++], "", firstOffset, lastOffset) && t[i].size() == 4 &&
                  t[i].compare(0, 2, "ot") == 0;
        if (ok) {
            f.tag[0] = t[i][2];
            f.tag[1] = t[i][3];
            i++;
        }
        while (ok && i + 1 < t.size() && (t[i] == "cmper" || t[i] == "inci")) {
            (t[i] == "cmper" ? f.cmper : f.inci) = static_cast<int16_t>(std::stoi(t[i + 1]));
            i += 2;
        }
        ok = ok && i < t.size() && detail::range(t[i++], "w", firstWord, lastWord);
        f.size = 2;
        f.conversion = MAPCONV_NONE;
        if (ok && i < t.size()) {
            if (t[i] == "L") f.size = 4, f.conversion = MAPCONV_HIGHWORDFIRST;
            else if (t[i] == "I") f.conversion = MAPCONV_INVERT;
            else if (t[i] == "B") f.conversion = MAPCONV_LOWBYTE;
            else ok = false;
            i++;
        }
        ok = ok && i == t.size() && (lastOffset - firstOffset) % f.size == 0;
        const int count = ok ? (lastOffset - firstOffset) / f.size + 1 : 0;
        if (!ok || lastWord - firstWord + 1 != count * f.size / 2) {
            error = std::string(s.name) + ": cannot read \"" + item + "\"";
            return result;
        }
        for (int k = 0; k < count; k++) {
            f.offset = static_cast<int16_t>(firstOffset + k * f.size);
            f.word = static_cast<int16_t>(firstWord + k * f.size / 2);
            result.push_back(f);
        }
    }
    return result;
}

}  // namespace preftables
