// OCKeySignature: one key as the 16-bit key word of a measure record.
#pragma once

#include <cstdint>

#include "framework/core/basedata.h"

// A key held as its key word. It is not a host record of its own: the
// measure that owns it fills _keyvalue from its record's key word, so it
// has no tag, is never loaded (LoadFirst answers false without a host call)
// and only a clone counts as loaded.
//
// The key word: below 512, bits 0-7 are a signed count of accidentals
// (positive sharps, negative flats) and bit 8 is set for minor; 512 and
// above is any other key, for which every calculation answers -1.
//
// Not copyable: a copy would keep _datablock pointing into the original.
// Use CreateClone.
class OCKeySignature : public __OCBaseData {
public:
    explicit OCKeySignature(unsigned long version) : __OCBaseData(version) {}
    OCKeySignature(const OCKeySignature&) = delete;
    OCKeySignature& operator=(const OCKeySignature&) = delete;

    const char* ClassName() override;
    uint32_t Tag() override;       // 0: no tag of its own
    int32_t DataSize() override;   // 2
    void* Allocate() override;     // &_keyvalue; _datablock is left alone
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies the source's key word; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;
    bool LoadFirst() override;

    // None of the calculations changes the object or calls the host.
    // Number of flats (1 to 128), else 0; -1 for a key word of 512 or above.
    int16_t CalcFlats();
    // Number of sharps (1 to 127), else 0; -1 for a key word of 512 or above.
    int16_t CalcSharps();
    // Letter of the scale root, 0 A to 6 G (the letter only, not a sharp or
    // flat on it); -1 for a key word of 512 or above.
    int CalcScaleRootIndex();

    // The whole record.
    uint16_t _keyvalue = 0;

private:
    bool _IsValidKey() const { return _keyvalue < 512; }
    // Bits 0-7 of a valid key word as a signed count.
    int _AccidentalCount() const { return static_cast<int8_t>(_keyvalue & 0xFF); }
};
