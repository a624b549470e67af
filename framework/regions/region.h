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

    // Copies the host's region record (a Tavric region: the host's own
    // record of a selection) and notes the host's current document.
    void SetTavricRegion(EREGION* region);
    // The region of the whole current document.
    void SetFullDocument();

    // The first measure of the region.
    int16_t GetStartMeasure() const { return _region.startMeas; }
    // The last measure of the region.
    int16_t GetEndMeasure() const { return _region.endMeas; }
    // Where the region starts in its first measure, in EDUs (0: the start).
    int32_t GetStartMeasurePos() const { return _region.startMeasPos; }
    // Where it ends in its last measure, in EDUs (inclusive;
    // EREGION_TO_MEASURE_END: the measure's end).
    int32_t GetEndMeasurePos() const { return _region.endMeasPos; }
    // The first slot (row of the score from the top, from 1).
    int16_t GetStartSlot() const { return _region.startSlot; }
    // The last slot.
    int16_t GetEndSlot() const { return _region.endSlot; }
    // The staff numbers of the first and last slot.
    int16_t GetStartStaff();
    // See GetStartStaff.
    int16_t GetEndStaff();

    // Whether measure lies between the first and last measure (inclusive).
    bool IsMeasureIncluded(short measure) const;
    // Whether the staff number lies between those of the first and last
    // slot (inclusive): staff numbers, not slots.
    bool IsStaffIncluded(short staff);
    // Whether position lies within the region in the cell's measure; both
    // end positions are inclusive.
    bool IsCellPosWithin(OCCell* cell, long position);
    // False only for a region of whole measures.
    bool IsPartial() const;
    // Whether the host's current document is still the one noted when the
    // region was set.
    bool IsCurrentDocument();

    // The copy of the host's region record.
    EREGION _region;
    // The host's current document when the region was set; 0 for a region
    // built from a null address until it is set.
    int16_t _document = 0;
};

// The cells of a region, measure by measure and within a measure in slot
// order. Owns its cells and frees them when refilled or destroyed.
class OCCells : public __OCCollection {
public:
    const char* ClassName() override;
    // Replaces the cells by one per measure and slot of region (the slot's
    // staff in the region's first instrument list).
    void ApplyRegion(OCMusicRegion* region);
    // Iterate over the cells of one measure; answers how many answered true.
    int ForEachAtMeasure(int measure, OCIteratorHandler* handler);
    // The same over the cells of one staff number.
    int ForEachAtStaff(int staff, OCIteratorHandler* handler);

private:
    template <class Selects> int ForEachWhere(Selects selects, OCIteratorHandler* handler);
};
