/*
 * Loads expressions and staff lists from the host and decides which expressions show on a given
 * staff. LoadAllInCell walks a measure's expressions with one working object, asks
 * IsVisibleOnStaff about each and keeps clones of those that pass; that test may in turn load a
 * staff list under the tag that ModeTag gives for the chosen mode. MIDI expressions take another
 * path: the region browser steps through the events of a cell and hands those inside the region to
 * a handler, keeping none. The short overrides tell the base class where each record lies, how
 * long it is and under which tag.
 */
#include "framework/scoredata/expression.h"

#include "framework/regions/cell.h"
#include "framework/regions/region.h"
#include "framework/scoredata/text.h"

namespace {

constexpr uint32_t TAG_STAFFLIST_DC = 0x6F744443u;  // 'otDC'
constexpr uint32_t TAG_STAFFLIST_dc = 0x6F746463u;  // 'otdc'
constexpr uint32_t TAG_STAFFLIST_IO = 0x6F74494Fu;  // 'otIO'
constexpr uint32_t TAG_STAFFLIST_io = 0x6F74696Fu;  // 'otio'
constexpr uint32_t TAG_EXPRESSION = 0x534F4459u;    // 'SODY'
constexpr uint32_t TAG_MIDIEXPRESSION = 0x64744D45u;  // 'dtME'

// The highest incidence a 16-bit key can name.
constexpr int LAST_INCI = 0x7FFF;

}  // namespace

// --- OCStaffListElement -----------------------------------------------------

uint32_t OCStaffListElement::ModeTag(STAFFLIST_MODES mode) {
    switch (mode) {
        case STAFFLIST_DC: return TAG_STAFFLIST_DC;
        case STAFFLIST_dc: return TAG_STAFFLIST_dc;
        case STAFFLIST_IO: return TAG_STAFFLIST_IO;
        case STAFFLIST_io: return TAG_STAFFLIST_io;
    }
    // With 0 as _customtag, Tag falls back to 'otDC', so a mode outside the four reads the same
    // lists as STAFFLIST_DC.
    return 0;
}

const char* OCStaffListElement::ClassName() { return "OCStaffListElement"; }

uint32_t OCStaffListElement::Tag() { return _customtag != 0 ? _customtag : TAG_STAFFLIST_DC; }

int32_t OCStaffListElement::DataSize() { return sizeof _listedstaff; }

void* OCStaffListElement::Allocate() { return &_listedstaff; }

__OCBaseData* OCStaffListElement::CreateObject(unsigned long version) { return new OCStaffListElement(version); }

void OCStaffListElement::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_listedstaff); }

const char* OCStaffListElements::ClassName() { return "OCStaffListElements"; }

__OCBaseData* OCStaffListElements::CreateElement(unsigned long version) { return new OCStaffListElement(version); }

// --- OCExpression -----------------------------------------------------------

const char* OCExpression::ClassName() { return "OCExpression"; }

uint32_t OCExpression::Tag() { return TAG_EXPRESSION; }

int32_t OCExpression::DataSize() { return sizeof _expression; }

void* OCExpression::Allocate() { return &_expression; }

__OCBaseData* OCExpression::CreateObject(unsigned long version) { return new OCExpression(version); }

void OCExpression::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_expression); }

OCTextExpressionDef* OCExpression::CreateTextExpressionDef() {
    if ((_expression.expressionFlags & EXPRESSIONFLAG_NODEFINITION) != 0) return nullptr;
    auto* definition = new OCTextExpressionDef(PDK_VERSION_PARAMETER);
    definition->Load(_expression.definitionID);
    return definition;
}

bool OCExpression::IsVisibleOnStaff(short staff, OCStaffListElement::STAFFLIST_MODES mode) {
    // The expression's own staff is settled from the record alone; a staff list is loaded only
    // when this test fails and the record names one.
    if (staff == _expression.assignedStaff) return true;
    if (_expression.staffListID == 0) return false;
    OCStaffListElements list;
    // The tag must be set before the load, since it selects which of the four kinds of list the ID
    // is looked up in.
    list._customtag = OCStaffListElement::ModeTag(mode);
    list.LoadAllForItem(_expression.staffListID, PDK_VERSION_PARAMETER);
    for (int i = 0; i < list.GetCount(); i++) {
        auto* element = static_cast<OCStaffListElement*>(list.GetItemAt(i));
        if (element != nullptr && element->GetStaff() == staff) return true;
    }
    return false;
}

// --- OCExpressions ----------------------------------------------------------

const char* OCExpressions::ClassName() { return "OCExpressions"; }

__OCBaseData* OCExpressions::CreateElement(unsigned long version) { return new OCExpression(version); }

// For a cell at measure 12, staff 3, this loads incidences 0, 1, 2 and so on of measure 12 and
// keeps those visible on staff 3. The old elements go first, so pointers to them end here even
// when the cell is null.
void OCExpressions::LoadAllInCell(OCCell* cell, OCStaffListElement::STAFFLIST_MODES mode, unsigned long version) {
    _FreeElements();
    _count = 0;
    if (cell == nullptr) return;
    auto* expression = static_cast<OCExpression*>(CreateElement(version));
    expression->_customtag = _customtag;
    const auto measure = static_cast<unsigned short>(cell->GetMeasure());
    const auto staff = static_cast<short>(cell->GetStaff());
    // The counter is an int because a 16-bit one could not pass 32767, and the loop would then
    // have no end by its own condition.
    for (int inci = 0; inci <= LAST_INCI; inci++) {
        // The first incidence that fails to load ends the walk, so expressions are expected to be
        // numbered without gaps.
        if (!expression->Load(measure, static_cast<short>(inci))) break;
        // A clone is added because the next Load overwrites the working object's record.
        if (expression->IsVisibleOnStaff(staff, mode)) Add(expression->CreateClone());
    }
    delete expression;
}

// --- OCMidiExpression -------------------------------------------------------

const char* OCMidiExpression::ClassName() { return "OCMidiExpression"; }

void OCMidiExpression::DebugDump() {
    __OCCellDetail::DebugDump();
    DebugOutDigit("Position: ", static_cast<int>(GetPosition()));
    // Controller number and value read as 0 for other events, so the dump stops at the position
    // for them.
    if (!IsController()) return;
    DebugOutBool("Is Controller: ", true);
    DebugOutDigit("Controller number: ", GetControllerNumber());
    DebugOutDigit("Controller value: ", GetControllerValue());
}

uint32_t OCMidiExpression::Tag() { return TAG_MIDIEXPRESSION; }

int32_t OCMidiExpression::DataSize() { return sizeof _midiexpression; }

void* OCMidiExpression::Allocate() { return &_midiexpression; }

__OCBaseData* OCMidiExpression::CreateObject(unsigned long version) { return new OCMidiExpression(version); }

void OCMidiExpression::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_midiexpression); }

// --- OCBrowserMidiExpressions -----------------------------------------------

__OCBase* OCBrowserMidiExpressions::FindFirst(OCIteratorHandler*) { return nullptr; }

// The answer steers the whole browse: true moves on to the next cell, false ends it. Only the
// handler can cause false; a cell with no events, or with none inside the region, answers true.
bool OCBrowserMidiExpressions::RegionIterateCellHandler(OCCell* cell, OCIteratorHandler* handler,
                                                        OCMusicRegion* region) {
    OCMidiExpression expression(PDK_VERSION_PARAMETER);
    expression._cell = cell;
    if (!expression.LoadFirst()) return true;
    do {
        // The position is tested first, so the handler never sees an event outside the region.
        // Such an event is skipped rather than ending the loop, and later events of the cell are
        // still tried.
        if (region->IsCellPosWithin(cell, expression.GetPosition()) && !handler->Iterate(&expression)) return false;
    } while (expression.LoadNext());
    return true;
}
