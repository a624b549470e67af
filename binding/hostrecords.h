// Host record types that the record calls exchange.
#pragma once

#include <cstdint>

// Tags are four characters, the first in the most significant byte:
// OXTag('o', 't', 'S', 'D') is 0x6F745344.
constexpr uint32_t OXTag(char a, char b, char c, char d) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
}
static_assert(OXTag('o', 't', 'S', 'D') == 0x6F745344u, "tag byte order");

#pragma pack(push, 1)
// The 8-byte key of a host record, read in the variant that the record's
// kind uses. Multi-byte fields are little-endian, as the host's.
union EDataID {
    struct {
        uint16_t cmper;
        int16_t inci;
    } other;
    struct {
        uint16_t cmper1;
        uint16_t cmper2;
        int16_t inci;
    } detail;
    struct {
        int32_t entryNumber;
        int16_t inci;
    } entryDetail;
    struct {
        int16_t number;
    } global;
    uint8_t bytes[8];
};
#pragma pack(pop)
static_assert(sizeof(EDataID) == 8, "EDataID layout");
static_assert(__builtin_offsetof(EDataID, other.inci) == 2, "EDataID layout");
static_assert(__builtin_offsetof(EDataID, detail.inci) == 4, "EDataID layout");
static_assert(__builtin_offsetof(EDataID, entryDetail.inci) == 4, "EDataID layout");

#pragma pack(push, 1)
// The host's region record: a start half and an end half of the same
// layout. Positions count in the units of an entry's durationPosition from
// the start of the measure; an end position of 0x7FFFFFFF means to the end
// of the measure.
struct EREGION {
    uint16_t startInstList;  // instrument list in which startSlot counts
    int16_t startSlot;
    int16_t startMeas;
    int32_t startMeasPos;
    uint16_t endInstList;
    int16_t endSlot;
    int16_t endMeas;
    int32_t endMeasPos;
};
#pragma pack(pop)
static_assert(sizeof(EREGION) == 20, "EREGION layout");
static_assert(__builtin_offsetof(EREGION, startMeasPos) == 6 && __builtin_offsetof(EREGION, endInstList) == 10,
              "EREGION layout");
static_assert(__builtin_offsetof(EREGION, endMeasPos) == 16, "EREGION layout");
constexpr int32_t EREGION_TO_MEASURE_END = 0x7FFFFFFF;
