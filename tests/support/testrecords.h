// Small record classes for tests of the record machinery: one per key
// variant, fixed-size unless named otherwise.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/core/basedata.h"

namespace testrecords {

constexpr uint32_t TAG_FIXED = OXTag('T', 'F', 'I', 'X');
constexpr uint32_t TAG_INCI = OXTag('T', 'I', 'N', 'C');
constexpr uint32_t TAG_GLOBAL = OXTag('T', 'G', 'L', 'B');
constexpr uint32_t TAG_DETAIL = OXTag('T', 'D', 'E', 'T');
constexpr uint32_t TAG_DYNAMIC = OXTag('T', 'D', 'Y', 'N');

template <class Base, uint32_t TagValue, int Size> class Fixed : public Base {
public:
    explicit Fixed(unsigned long version = PDK_VERSION_PARAMETER) : Base(version) { std::memset(record, 0, Size); }
    uint32_t Tag() override { return TagValue; }
    int32_t DataSize() override { return Size; }
    void* Allocate() override { return record; }
    __OCBaseData* CreateObject(unsigned long version) override { return new Fixed(version); }
    void CloneMemoryFrom(__OCBaseData* source) override { this->_CloneFixedFrom(source, record); }

    unsigned char record[Size];
};

using NoInci = Fixed<__OCNoInciOther, TAG_FIXED, 8>;
using Inci = Fixed<__OCInciOther, TAG_INCI, 6>;
using Global = Fixed<__OCGlobals, TAG_GLOBAL, 4>;
using Detail = Fixed<__OCCellDetail, TAG_DETAIL, 4>;

// A record whose size is the host's: asked with a null buffer, held on the
// heap. It keeps the default CloneMemoryFrom. Every block it frees goes to
// *released when that is set.
class Dynamic : public __OCNoInciOther {
public:
    explicit Dynamic(unsigned long version = PDK_VERSION_PARAMETER) : __OCNoInciOther(version) {}
    ~Dynamic() override { Deallocate(); }
    uint32_t Tag() override { return TAG_DYNAMIC; }
    int32_t DataSize() override {
        int32_t size = 0;
        if (OX_LoadEData(Tag(), &_dataid, nullptr, &size, PDK_VERSION_PARAMETER) == 0) return 0;
        return size;
    }
    void* Allocate() override {
        int32_t size = DataSize();
        return size > 0 ? std::calloc(static_cast<size_t>(size), 1) : nullptr;
    }
    void Deallocate() override {
        if (released != nullptr && _datablock != nullptr) released->push_back(_datablock);
        std::free(_datablock);
        _datablock = nullptr;
    }
    bool IsDynamicSize() override { return true; }
    __OCBaseData* CreateObject(unsigned long version) override { return new Dynamic(version); }

    std::vector<void*>* released = nullptr;
};

}  // namespace testrecords
