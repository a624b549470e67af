// Text, expression, staff and page records in the host stand-in in one line
// each:
//
//   orvhost::putRawText(host, 5, "Flute");                  // 'txbl' 5
//   orvhost::putRawText(host, 5, "^fontTxt(1)dolce", orvhost::TAG_EXPRESSION_RAWTEXT);
//   orvhost::putTextBlock(host, 9, 5);                     // block 9 -> raw text 5
//   orvhost::putTextExpressionDef(host, 2, 9, 4, "soft");  // def 2 -> block 9, category 4
//   orvhost::putExpression(host, 1, 0, {2, 3});            // measure 1, inci 0: def 2 on staff 3
//   orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_DC, 6, {5, 7});
//   orvhost::putMidiExpression(host, 3, 1, 0, 256, 0xB0, 7, 100);
//   orvhost::putStaff(host, 4, 0x2003, 9);                 // transposition word, full name block
//   orvhost::putCurrentStaffSpec(host, 4, 12, 768, 0x0042);
//   orvhost::putPage(host, 2, 5);                          // page 2 starts with system 5
//
// The bytes are laid out here at the host's offsets (little-endian) without
// the library's record structs, so a layout mistake in the library shows.
// Bytes the library does not read hold a pattern (their offset + 0x40), so
// a test can see that they were carried unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "binding/hostrecords.h"
#include "host/fixture_bytes.h"
#include "host/host.h"

namespace orvhost {

constexpr uint32_t TAG_RAWTEXT = OXTag('t', 'x', 'b', 'l');
constexpr uint32_t TAG_EXPRESSION_RAWTEXT = OXTag('t', 'x', 'x', 'p');
constexpr uint32_t TAG_TEXTBLOCK = OXTag('S', 'O', 'T', 'X');
constexpr uint32_t TAG_TEXTEXPRDEF = OXTag('S', 'O', 'D', 'T');
constexpr uint32_t TAG_EXPRESSION = OXTag('S', 'O', 'D', 'Y');
constexpr uint32_t TAG_STAFFLIST_DC = OXTag('o', 't', 'D', 'C');
constexpr uint32_t TAG_STAFFLIST_dc = OXTag('o', 't', 'd', 'c');
constexpr uint32_t TAG_STAFFLIST_IO = OXTag('o', 't', 'I', 'O');
constexpr uint32_t TAG_STAFFLIST_io = OXTag('o', 't', 'i', 'o');
constexpr uint32_t TAG_MIDIEXPRESSION = OXTag('d', 't', 'M', 'E');
constexpr uint32_t TAG_STAFF = OXTag('S', 'O', 'I', 'S');
constexpr uint32_t TAG_CURRENTSTAFFSPEC = OXTag('S', 'O', 'S', 'C');
constexpr uint32_t TAG_PAGE = OXTag('S', 'O', 'P', 'G');

constexpr int TEXTBLOCK_RECORD_SIZE = 26;
constexpr int EXPRESSION_RECORD_SIZE = 24;
constexpr int MIDIEXPRESSION_RECORD_SIZE = 10;
constexpr int STAFF_RECORD_SIZE = 114;
constexpr int PAGE_RECORD_SIZE = 24;
// The fixed part of a text-expression definition, before its description.
constexpr int TEXTEXPRDEF_HEAD_SIZE = 34;
constexpr int STAFF_TRANSPOSITION_AT = 20;
constexpr int STAFF_FULLNAME_AT = 30;



// Raw text `number` as the zero-terminated characters of text.
inline void putRawText(Host& host, int16_t number, const std::string& text, uint32_t tag = TAG_RAWTEXT) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    host.records().put(tag, RecordKey::other(static_cast<uint16_t>(number)), std::move(bytes));
}
// Raw text `number` as exactly these bytes (e.g. without a terminator).
inline void putRawTextBytes(Host& host, int16_t number, std::vector<uint8_t> bytes, uint32_t tag = TAG_RAWTEXT) {
    host.records().put(tag, RecordKey::other(static_cast<uint16_t>(number)), std::move(bytes));
}

// Text block `number`, naming raw text rawTextID.
inline void putTextBlock(Host& host, uint16_t number, int16_t rawTextID) {
    std::vector<uint8_t> bytes = patternedBytes(TEXTBLOCK_RECORD_SIZE);
    putWord(bytes, 0, static_cast<uint16_t>(rawTextID));
    host.records().put(TAG_TEXTBLOCK, RecordKey::other(number), std::move(bytes));
}

// Text-expression definition `number`: its text block, the category word at
// 26 (stored as given, high bits included) and the description at 34.
// With terminated false the description fills the record to its end.
inline void putTextExpressionDef(Host& host, uint16_t number, uint16_t textBlockID, uint16_t categoryWord,
                                 const std::string& description, bool terminated = true) {
    std::vector<uint8_t> bytes = patternedBytes(TEXTEXPRDEF_HEAD_SIZE);
    putWord(bytes, 0, textBlockID);
    putWord(bytes, 26, categoryWord);
    bytes.insert(bytes.end(), description.begin(), description.end());
    if (terminated) bytes.push_back(0);
    host.records().put(TAG_TEXTEXPRDEF, RecordKey::other(number), std::move(bytes));
}

// The fields of an expression record that the library reads.
struct ExpressionFields {
    uint16_t definitionID = 0;
    int16_t assignedStaff = 0;
    uint16_t staffListID = 0;
    uint16_t flags = 0;
};
inline std::vector<uint8_t> expressionBytes(const ExpressionFields& fields) {
    std::vector<uint8_t> bytes = patternedBytes(EXPRESSION_RECORD_SIZE);
    putWord(bytes, 0, fields.definitionID);
    putWord(bytes, 8, static_cast<uint16_t>(fields.assignedStaff));
    putWord(bytes, 10, fields.flags);
    putWord(bytes, 14, fields.staffListID);
    return bytes;
}
// Expression `inci` of measure `measure`.
inline void putExpression(Host& host, uint16_t measure, int16_t inci, const ExpressionFields& fields) {
    host.records().put(TAG_EXPRESSION, RecordKey::other(measure, inci), expressionBytes(fields));
}

// Staff list `list` under tag: one 2-byte element per staff, incidences from 0.
inline void putStaffList(Host& host, uint32_t tag, uint16_t list, std::initializer_list<int16_t> staves) {
    int16_t inci = 0;
    for (int16_t staff : staves) {
        std::vector<uint8_t> bytes(2);
        putWord(bytes, 0, static_cast<uint16_t>(staff));
        host.records().put(tag, RecordKey::other(list, inci++), std::move(bytes));
    }
}

// MIDI expression `inci` of the cell (staff, measure).
inline void putMidiExpression(Host& host, uint16_t staff, uint16_t measure, int16_t inci, int32_t position,
                              uint8_t status, int16_t controllerNumber = 0, int16_t controllerValue = 0) {
    std::vector<uint8_t> bytes = patternedBytes(MIDIEXPRESSION_RECORD_SIZE);
    putLong(bytes, 0, static_cast<uint32_t>(position));
    bytes[4] = status;
    putWord(bytes, 6, static_cast<uint16_t>(controllerNumber));
    putWord(bytes, 8, static_cast<uint16_t>(controllerValue));
    host.records().put(TAG_MIDIEXPRESSION, RecordKey::detail(staff, measure, inci), std::move(bytes));
}

inline std::vector<uint8_t> staffBytes(uint16_t transposition, uint16_t fullNameID) {
    std::vector<uint8_t> bytes = patternedBytes(STAFF_RECORD_SIZE);
    putWord(bytes, STAFF_TRANSPOSITION_AT, transposition);
    putWord(bytes, STAFF_FULLNAME_AT, fullNameID);
    return bytes;
}
// The staff record of staff `number`.
inline void putStaff(Host& host, uint16_t number, uint16_t transposition, uint16_t fullNameID = 0) {
    host.records().put(TAG_STAFF, RecordKey::other(number), staffBytes(transposition, fullNameID));
}

// The key of the staff settings in force at a place: staff, measure, 32-bit position.
inline RecordKey currentStaffSpecKey(int16_t staff, int16_t measure, int32_t position) {
    RecordKey key;
    std::vector<uint8_t> bytes(8);
    putWord(bytes, 0, static_cast<uint16_t>(staff));
    putWord(bytes, 2, static_cast<uint16_t>(measure));
    putLong(bytes, 4, static_cast<uint32_t>(position));
    std::memcpy(key.bytes.data(), bytes.data(), 8);
    return key;
}
// The staff settings in force at (staff, measure, position).
inline void putCurrentStaffSpec(Host& host, int16_t staff, int16_t measure, int32_t position,
                                uint16_t transposition, uint16_t fullNameID = 0) {
    host.records().put(TAG_CURRENTSTAFFSPEC, currentStaffSpecKey(staff, measure, position),
                       staffBytes(transposition, fullNameID));
}

// Page `number`, whose first staff system is firstSystem.
inline void putPage(Host& host, uint16_t number, int16_t firstSystem) {
    std::vector<uint8_t> bytes = patternedBytes(PAGE_RECORD_SIZE);
    putWord(bytes, 8, static_cast<uint16_t>(firstSystem));
    host.records().put(TAG_PAGE, RecordKey::other(number), std::move(bytes));
}

}  // namespace orvhost
