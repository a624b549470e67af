// One measure x staff cell of a region.
#pragma once

#include "framework/core/base.h"

class OCCell : public __OCBase {
public:
    // staff is the host's staff (instrument) number, not a slot.
    OCCell(int measure, int staff) : _measure(measure), _staff(staff) {}
    const char* ClassName() override { return "OCCell"; }

    int GetMeasure() const { return _measure; }
    int GetStaff() const { return _staff; }

    int32_t _measure;
    int32_t _staff;
};
