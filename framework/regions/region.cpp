/*
 * Keeps a private copy of the host's region record together with the document that was current
 * when it was taken, and answers whether measures, staves and positions lie inside it. The second
 * half expands such a region into a list of measure-by-staff cells and runs a handler over those
 * that match. A region must be filled before its cells are built, and the list does not follow
 * later changes to the region until it is applied again.
 */
#include "framework/regions/region.h"

#include <cstring>

#include "binding/orvanepdk.h"

OCMusicRegion::OCMusicRegion(EREGION* region) {
    std::memset(&_region, 0, sizeof _region);
    if (region != nullptr) SetTavricRegion(region);
}

const char* OCMusicRegion::ClassName() { return "OCMusicRegion"; }

void OCMusicRegion::DebugDump() {
    __OCBase::DebugDump();
    DebugOutDigit("Start measure: ", GetStartMeasure());
    DebugOutDigit("Start measure pos: ", _region.startMeasPos);
    DebugOutDigit("End measure: ", GetEndMeasure());
    DebugOutDigit("End measure pos: ", _region.endMeasPos);
    DebugOutDigit("Instrument list: ", static_cast<int16_t>(_region.startInstList));
    DebugOutDigit("Start slot: ", _region.startSlot);
    DebugOutDigit("End slot: ", _region.endSlot);
    DebugOutDigit("Start staff: ", GetStartStaff());
    DebugOutDigit("End staff: ", GetEndStaff());
}

// Copies the whole record, so the caller's may go away afterwards. It must not be null; the
// constructor checks that before calling.
void OCMusicRegion::SetTavricRegion(EREGION* region) {
    std::memcpy(&_region, region, sizeof _region);
    _document = OX_GetCurrentTavricDocument(PDK_VERSION_PARAMETER);
}

void OCMusicRegion::SetFullDocument() {
    int32_t first = 0;
    uint8_t further[64] = {};
    EREGION whole;
    std::memset(&whole, 0, sizeof whole);
    // Only the third result is kept; the first two are just buffers the call needs.
    OX_GetCurERegions(&first, further, &whole, PDK_VERSION_PARAMETER);
    std::memcpy(&_region, &whole, sizeof _region);
    _document = OX_GetCurrentTavricDocument(PDK_VERSION_PARAMETER);
}

int16_t OCMusicRegion::GetStartStaff() {
    return OX_SlotToInst(_region.startSlot, _region.startInstList, PDK_VERSION_PARAMETER);
}

int16_t OCMusicRegion::GetEndStaff() {
    return OX_SlotToInst(_region.endSlot, _region.endInstList, PDK_VERSION_PARAMETER);
}

bool OCMusicRegion::IsMeasureIncluded(short measure) const {
    return _region.startMeas <= measure && measure <= _region.endMeas;
}

bool OCMusicRegion::IsStaffIncluded(short staff) {
    if (staff < GetStartStaff()) return false;
    return staff <= GetEndStaff();
}

// Positions count only in the boundary measures. For a region from measure 3 at 1024 to measure 5
// at 2048, position 1023 in measure 3 is outside, 2048 in measure 5 is inside, and measure 4 takes
// any position.
bool OCMusicRegion::IsCellPosWithin(OCCell* cell, long position) {
    if (!IsMeasureIncluded(static_cast<short>(cell->GetMeasure()))) return false;
    if (!IsStaffIncluded(static_cast<short>(cell->GetStaff()))) return false;
    if (cell->GetMeasure() == GetStartMeasure() && _region.startMeasPos > position) return false;
    if (cell->GetMeasure() == GetEndMeasure() && _region.endMeasPos < position) return false;
    return true;
}

// Looks at positions only: a region of one measure and one staff is not partial if it covers that
// measure from 0 to its end.
bool OCMusicRegion::IsPartial() const {
    return _region.startMeasPos != 0 || _region.endMeasPos != EREGION_TO_MEASURE_END;
}

bool OCMusicRegion::IsCurrentDocument() {
    return _document == OX_GetCurrentTavricDocument(PDK_VERSION_PARAMETER);
}

const char* OCCells::ClassName() { return "OCCells"; }

void OCCells::ApplyRegion(OCMusicRegion* region) {
    _FreeElements();
    _count = 0;
    // int counters: a region that ends at measure or slot 32767 ends.
    for (int measure = region->GetStartMeasure(); measure <= region->GetEndMeasure(); measure++) {
        // Slots run inside measures, so measures 2 to 3 with slots 0 to 1 give both staves of 2,
        // then both of 3.
        for (int slot = region->GetStartSlot(); slot <= region->GetEndSlot(); slot++) {
            int16_t staff = OX_SlotToInst(static_cast<int16_t>(slot), region->_region.startInstList, PDK_VERSION_PARAMETER);
            Add(new OCCell(measure, staff));
        }
    }
}

template <class Selects> int OCCells::ForEachWhere(Selects selects, OCIteratorHandler* handler) {
    int handled = 0;
    for (int index = 0; index < _count; index++) {
        auto* cell = static_cast<OCCell*>(GetItemAt(index));
        if (cell == nullptr || !selects(*cell)) continue;
        // A false answer stops the walk, and that cell is not counted: refusing the third match
        // returns 2.
        if (!handler->Iterate(cell)) return handled;
        handled++;
    }
    return handled;
}

int OCCells::ForEachAtMeasure(int measure, OCIteratorHandler* handler) {
    return ForEachWhere([measure](const OCCell& c) { return c._measure == measure; }, handler);
}

int OCCells::ForEachAtStaff(int staff, OCIteratorHandler* handler) {
    // Matches the staff number stored in the cell, not the slot it came from.
    return ForEachWhere([staff](const OCCell& c) { return c._staff == staff; }, handler);
}
