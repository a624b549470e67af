// Record bytes for fixtures, laid out by hand at the host's offsets
// (little-endian) rather than through the library's record structs, so that
// a layout mistake in the library shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvhost {

// size bytes, each holding its offset + 0x40: bytes that the library does
// not read keep this pattern, so a test can see they were carried unchanged.
inline std::vector<uint8_t> patternedBytes(int size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; i++) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(0x40 + i);
    return bytes;
}

inline void putWord(std::vector<uint8_t>& bytes, int offset, uint16_t value) {
    bytes.at(static_cast<size_t>(offset)) = static_cast<uint8_t>(value & 0xFF);
    bytes.at(static_cast<size_t>(offset) + 1) = static_cast<uint8_t>(value >> 8);
}

inline void putLong(std::vector<uint8_t>& bytes, int offset, uint32_t value) {
    putWord(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
    putWord(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

inline uint16_t wordAt(const std::vector<uint8_t>& bytes, int offset) {
    return static_cast<uint16_t>(bytes.at(static_cast<size_t>(offset)) |
                                 (bytes.at(static_cast<size_t>(offset) + 1) << 8));
}

}  // namespace orvhost
