// Expressions attached to measures, the staff lists on which they are also
// shown, the expressions of one cell, and the MIDI expressions of a cell
// with their region browser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/basedata.h"
#include "framework/core/browser.h"
#include "framework/core/collection.h"

class OCTextExpressionDef;

// Set in an expression's flags when it has no text-expression definition.
constexpr uint16_t EXPRESSIONFLAG_NODEFINITION = 0x2000;

// The host's expression record. The library reads the four named fields;
// the reserved bytes are carried unchanged.
#pragma pack(push, 1)
struct EEXPRESSION {
    uint16_t definitionID;  // its text-expression definition
    uint8_t reserved1[6];
    int16_t assignedStaff;  // the staff the expression belongs to
    uint16_t expressionFlags;
    uint8_t reserved2[2];
    uint16_t staffListID;  // the staff list it is also shown on; 0 for none
    uint8_t reserved3[8];
};
#pragma pack(pop)
static_assert(sizeof(EEXPRESSION) == 24, "EEXPRESSION layout");
static_assert(offsetof(EEXPRESSION, assignedStaff) == 8 && offsetof(EEXPRESSION, expressionFlags) == 10,
              "EEXPRESSION layout");
static_assert(offsetof(EEXPRESSION, staffListID) == 14, "EEXPRESSION layout");

// The host's MIDI expression record: one MIDI event of a cell.
#pragma pack(push, 1)
struct EMIDIEXPRESSION {
    int32_t position;  // in the measure, in region position units
    uint8_t status;    // MIDI status byte; 0xB0 for a controller event
    uint8_t reserved;
    int16_t controllerNumber;
    int16_t controllerValue;
};
#pragma pack(pop)
static_assert(sizeof(EMIDIEXPRESSION) == 10, "EMIDIEXPRESSION layout");
static_assert(offsetof(EMIDIEXPRESSION, status) == 4 && offsetof(EMIDIEXPRESSION, controllerNumber) == 6 &&
                  offsetof(EMIDIEXPRESSION, controllerValue) == 8,
              "EMIDIEXPRESSION layout");

// One element of a staff list: the number of one staff. Keyed by the list's
// number (other.cmper) and the element's place in it (other.inci, from 0).
// The 2-byte record lives inside the object.
//
// Its tag is _customtag when set, else 'otDC'; a staff list of each kind
// lies under its own tag, chosen by a STAFFLIST_MODES value (ModeTag).
class OCStaffListElement : public __OCInciOther {
public:
    // The four kinds of staff list, named after the tag each is kept under.
    // The underlying type is fixed so that a value outside the four can be
    // passed; it selects no tag of its own.
    enum STAFFLIST_MODES : int {
        STAFFLIST_DC = 0,  // 'otDC'
        STAFFLIST_dc = 1,  // 'otdc'
        STAFFLIST_IO = 2,  // 'otIO'
        STAFFLIST_io = 3,  // 'otio'
    };
    // The tag of a kind of staff list; 0 (the element's own tag applies)
    // for any other value.
    static uint32_t ModeTag(STAFFLIST_MODES mode);

    explicit OCStaffListElement(unsigned long version) : __OCInciOther(version) {}
    OCStaffListElement(const OCStaffListElement&) = delete;
    OCStaffListElement& operator=(const OCStaffListElement&) = delete;

    const char* ClassName() override;
    uint32_t Tag() override;
    int32_t DataSize() override;  // 2
    void* Allocate() override;    // &_listedstaff
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies the 2 bytes, loaded or not; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;
    ~OCStaffListElement() override = default;

    short GetStaff() const { return static_cast<short>(_listedstaff); }

    uint16_t _listedstaff = 0;
};

// The elements of one staff list, in incidence order; owns them and
// destroys them when reloaded or destroyed. _customtag chooses the kind of
// list (the tag the elements are loaded under).
class OCStaffListElements : public __OCCollectionInciOther {
public:
    const char* ClassName() override;
    __OCBaseData* CreateElement(unsigned long version) override;
};

// One expression of a measure, keyed by the measure (other.cmper) and its
// index within it (other.inci, from 0). The 24 record bytes live inside
// the object.
class OCExpression : public __OCInciOther {
public:
    explicit OCExpression(unsigned long version) : __OCInciOther(version) {}
    OCExpression(const OCExpression&) = delete;
    OCExpression& operator=(const OCExpression&) = delete;

    const char* ClassName() override;
    uint32_t Tag() override;      // 'SODY'
    int32_t DataSize() override;  // 24
    void* Allocate() override;    // &_expression
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies the 24 bytes, loaded or not; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;

    // The expression's definition as a new object that the caller owns,
    // loaded with definitionID (its _loadedsize tells whether that worked);
    // null, without a host call, for an expression marked as having none.
    OCTextExpressionDef* CreateTextExpressionDef();
    // True on the expression's own staff; otherwise whether the staff is an
    // element of its staff list of the given kind (false without a list, or
    // when the list cannot be loaded).
    bool IsVisibleOnStaff(short staff, OCStaffListElement::STAFFLIST_MODES mode);

    EEXPRESSION _expression = {};
};

// The expressions of a cell: clones, in incidence order, of every
// expression of the cell's measure that shows on the cell's staff. Owns
// them; they live until the next LoadAllInCell or the collection's end.
class OCExpressions : public __OCCollectionInciOther {
public:
    const char* ClassName() override;
    __OCBaseData* CreateElement(unsigned long version) override;
    // Replaces the elements; with a null cell the collection is only emptied.
    virtual void LoadAllInCell(OCCell* cell, OCStaffListElement::STAFFLIST_MODES mode, unsigned long version);
};

// One MIDI event of a cell, keyed by staff (detail.cmper1), measure
// (detail.cmper2) and index (detail.inci, from 0). _cell must be set before
// LoadFirst; it is not owned and not copied by clones. The 10 record bytes
// live inside the object, after _cell.
class OCMidiExpression : public __OCCellDetail {
public:
    explicit OCMidiExpression(unsigned long version) : __OCCellDetail(version) {}
    OCMidiExpression(const OCMidiExpression&) = delete;
    OCMidiExpression& operator=(const OCMidiExpression&) = delete;

    const char* ClassName() override;
    // The cell-detail dump, "Position: ", and for a controller event
    // "Is Controller: ", "Controller number: ", "Controller value: ".
    void DebugDump() override;
    uint32_t Tag() override;      // 'dtME'
    int32_t DataSize() override;  // 10
    void* Allocate() override;    // &_midiexpression
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies the 10 bytes, loaded or not; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;

    long GetPosition() const { return _midiexpression.position; }
    // A control-change event: status 0xB0.
    bool IsController() const { return _midiexpression.status == 0xB0; }
    // The controller's number and value; 0 for any other event.
    short GetControllerNumber() const { return IsController() ? _midiexpression.controllerNumber : 0; }
    short GetControllerValue() const { return IsController() ? _midiexpression.controllerValue : 0; }

    EMIDIEXPRESSION _midiexpression = {};
};

// Hands each MIDI expression of each cell of a region, that lies within the
// region, to a handler. The handler sees one working object reloaded for
// every event and must not keep it past its Iterate call. A handler that
// answers false ends the whole browse; a cell without MIDI expressions lets
// it go on.
class OCBrowserMidiExpressions : public __OCBrowserRegionBase {
public:
    // Null, without calling the handler.
    __OCBase* FindFirst(OCIteratorHandler* handler) override;
    bool RegionIterateCellHandler(OCCell* cell, OCIteratorHandler* handler, OCMusicRegion* region) override;
};
