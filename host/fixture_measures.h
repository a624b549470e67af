// Measure records in the host stand-in in one line each:
//
//   orvhost::putMeasures(host, 4);                   // measures 1..4 in C major
//   orvhost::putMeasure(host, 2, 0x00FF);            // measure 2 in F major
//   orvhost::putMeasure(host, 3, 0, 0x0024, 0x0800); // auxFlags, meFlags
//   orvhost::putMeasureNumberRegion(host, 1, 5, 8, 21);  // measures 5-8 shown as 21-24
//
// The host keeps records as bytes; these helpers lay the bytes out as the
// host does (little-endian 16-bit words at fixed offsets) without using the
// library's own record structs, so a layout mistake in the library shows.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/hostrecords.h"
#include "host/fixture_bytes.h"
#include "host/host.h"

namespace orvhost {

constexpr uint32_t TAG_MEASURE = OXTag('S', 'O', 'M', 'S');
constexpr uint32_t TAG_MEASURE_NUMBER_REGION = OXTag('S', 'O', 'M', 'N');

constexpr int MEASURE_RECORD_SIZE = 26;
// Offsets of the measure record's words.
constexpr int MEASURE_KEYSIG_AT = 2;
constexpr int MEASURE_AUXFLAGS_AT = 8;
constexpr int MEASURE_MEFLAGS_AT = 10;
constexpr int MEASURE_NEWFLAGS_AT = 16;

// The two layouts of the measure-number region record: the current one
// (hosts from 0x0F000000) and the earlier one.
enum class MeasureNumberLayout { Current, Earlier };
struct MeasureNumberRegionOffsets {
    int size, firstMeasure, stopMeasure, baseNumber;
};
inline MeasureNumberRegionOffsets measureNumberRegionOffsets(MeasureNumberLayout layout) {
    return layout == MeasureNumberLayout::Current ? MeasureNumberRegionOffsets{196, 132, 134, 140}
                                                  : MeasureNumberRegionOffsets{88, 6, 8, 16};
}

// The 26 bytes of a measure record. The bytes that the library does not
// read are filled with a pattern (their offset + 0x40), so that a test can
// see they were carried unchanged.
inline std::vector<uint8_t> measureBytes(uint16_t keySig, uint16_t auxFlags = 0, uint16_t meFlags = 0,
                                         uint16_t newFlags = 0) {
    std::vector<uint8_t> bytes = patternedBytes(MEASURE_RECORD_SIZE);
    putWord(bytes, MEASURE_KEYSIG_AT, keySig);
    putWord(bytes, MEASURE_AUXFLAGS_AT, auxFlags);
    putWord(bytes, MEASURE_MEFLAGS_AT, meFlags);
    putWord(bytes, MEASURE_NEWFLAGS_AT, newFlags);
    return bytes;
}

// Puts (or replaces) the record of measure `number`.
inline void putMeasure(Host& host, uint16_t number, uint16_t keySig, uint16_t auxFlags = 0, uint16_t meFlags = 0,
                       uint16_t newFlags = 0) {
    host.records().put(TAG_MEASURE, RecordKey::other(number), measureBytes(keySig, auxFlags, meFlags, newFlags));
}

// Measures 1 to count, all with the same key word (C major by default).
inline void putMeasures(Host& host, int count, uint16_t keySig = 0) {
    for (int m = 1; m <= count; m++) putMeasure(host, static_cast<uint16_t>(m), keySig);
}

// A word of the stored record of measure `number` (e.g. MEASURE_MEFLAGS_AT);
// the record must exist.
inline uint16_t measureWord(Host& host, uint16_t number, int offset) {
    return wordAt(*host.records().get(TAG_MEASURE, RecordKey::other(number)), offset);
}

// The bytes of a measure-number region record numbering the measures
// firstMeasure to lastMeasure, the first shown as startNumber, in either
// layout; the bytes the library does not read are patterned as above.
inline std::vector<uint8_t> measureNumberRegionBytes(int16_t firstMeasure, int16_t lastMeasure, int16_t startNumber,
                                                     MeasureNumberLayout layout = MeasureNumberLayout::Current) {
    const MeasureNumberRegionOffsets at = measureNumberRegionOffsets(layout);
    std::vector<uint8_t> bytes = patternedBytes(at.size);
    putWord(bytes, at.firstMeasure, static_cast<uint16_t>(firstMeasure));
    putWord(bytes, at.stopMeasure, static_cast<uint16_t>(lastMeasure + 1));
    putWord(bytes, at.baseNumber, static_cast<uint16_t>(startNumber - 1));
    return bytes;
}

inline void putMeasureNumberRegion(Host& host, uint16_t number, int16_t firstMeasure, int16_t lastMeasure,
                                   int16_t startNumber, MeasureNumberLayout layout = MeasureNumberLayout::Current) {
    host.records().put(TAG_MEASURE_NUMBER_REGION, RecordKey::other(number),
                       measureNumberRegionBytes(firstMeasure, lastMeasure, startNumber, layout));
}

}  // namespace orvhost
