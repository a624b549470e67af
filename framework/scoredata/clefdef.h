// OCClefDef: the host's clef definition, a document-wide record numbered
// from 0 (an entry's clef index).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/basedata.h"

// The clef definition record. The library reads only clefOffset; the rest
// is carried unchanged.
#pragma pack(push, 1)
struct ECLEFDEF {
    int16_t clefOffset;  // staff steps that the clef adds to a note's displacement
    uint8_t other[16];
};
#pragma pack(pop)
static_assert(sizeof(ECLEFDEF) == 18, "ECLEFDEF layout");
static_assert(offsetof(ECLEFDEF, clefOffset) == 0, "ECLEFDEF layout");

// A clef definition, loaded with Load(number) or LoadFirst (number 0). The
// record lives inside the object and is all zero until a load succeeds, so
// a failed load of a new object reads a clefOffset of 0.
//
// Not copyable: a copy would keep _datablock pointing into the original.
// Use CreateClone.
class OCClefDef : public __OCGlobals {
public:
    explicit OCClefDef(unsigned long version) : __OCGlobals(version) {}
    OCClefDef(const OCClefDef&) = delete;
    OCClefDef& operator=(const OCClefDef&) = delete;

    const char* ClassName() override;
    uint32_t Tag() override;      // 'gbcf'
    int32_t DataSize() override;  // 18
    void* Allocate() override;    // &_clefdef; _datablock is left alone
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies all 18 record bytes, loaded or not; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;

    ECLEFDEF _clefdef = {};
};
