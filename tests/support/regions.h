// Host region records for tests: measures m1 at position p1 to m2 at p2,
// slots s1 to s2 of instrument list 0.
#pragma once

#include "binding/hostrecords.h"

inline EREGION makeRegion(int16_t m1, int32_t p1, int16_t m2, int32_t p2, int16_t s1, int16_t s2) {
    EREGION r = {};
    r.startMeas = m1;
    r.startMeasPos = p1;
    r.endMeas = m2;
    r.endMeasPos = p2;
    r.startSlot = s1;
    r.endSlot = s2;
    return r;
}
