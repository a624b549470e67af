// A rectangle of the score: measures (optionally from and to a position
// inside the first and last one) by staves (slots of an instrument list).
#pragma once

#include <cstdint>

#include "binding/hostrecords.h"
#include "framework/core/collection.h"
#include "framework/regions/cell.h"

// A region is a plain value, usually made on the stack; it holds nothing
// that needs releasing. The staff of a slot is asked of the host on every
// call, so it follows the host's current instrument lists.
class OCMusicRegion : public __OCBase {
public:
    // Copies the host's region and notes the current document. A null
    // address gives an all-zero region whose document is 0 until
    // SetTavricRegion or SetFullDocument sets it.
    explicit OCMusicRegion(EREGION* region);

    const char* ClassName() override;
    void DebugDump() override;

    void SetTavricRegion(EREGION* region);
    // The region of the whole current document.
    void SetFullDocument();

    int16_t GetStartMeasure() const { return _region.startMeas; }
    int16_t GetEndMeasure() const { return _region.endMeas; }
    int32_t GetStartMeasurePos() const { return _region.startMeasPos; }
    int32_t GetEndMeasurePos() const { return _region.endMeasPos; }
    int16_t GetStartSlot() const { return _region.startSlot; }
    int16_t GetEndSlot() const { return _region.endSlot; }
    // The staff numbers of the first and last slot.
    int16_t GetStartStaff();
    int16_t GetEndStaff();

    bool IsMeasureIncluded(short measure) const;
    bool IsStaffIncluded(short staff);
    // Whether position lies within the region in the cell's measure; both
    // end positions are inclusive.
    bool IsCellPosWithin(OCCell* cell, long position);
    // False only for a region of whole measures.
    bool IsPartial() const;
    bool IsCurrentDocument();

    EREGION _region;
    int16_t _document = 0;
};

// The cells of a region, measure by measure and within a measure in slot
// order. Owns its cells and frees them when refilled or destroyed.
class OCCells : public __OCCollection {
public:
    const char* ClassName() override;
    void ApplyRegion(OCMusicRegion* region);
    int ForEachAtMeasure(int measure, OCIteratorHandler* handler);
    int ForEachAtStaff(int staff, OCIteratorHandler* handler);

private:
    template <class Selects> int ForEachWhere(Selects selects, OCIteratorHandler* handler);
};
