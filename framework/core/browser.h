// Browsers visit objects without keeping them: they load one object at a
// time, hand it to a handler and let it go before the next. They hold no
// state between calls and are usually made on the stack.
#pragma once

#include "framework/core/basedata.h"
#include "framework/core/iterator.h"
#include "framework/regions/cell.h"
#include "framework/regions/region.h"

// Base of the browsers: a loop over objects that it does not keep.
class __OCBrowserBase : public __OCIteratorBase {
public:
    const char* ClassName() override;
};

// Steps through every host record of one type with one record object that
// it makes and destroys itself; the handler sees that same object reloaded
// for each record and must not keep it past its Iterate call.
//
// Hooks: PreProcess first (false: nothing else happens, not even a record
// object); PreProcessIfExist once a first record loaded (false: no loop);
// PostProcessIfExist after a loop that ran; PostProcess last.
class __OCBrowserBaseData : public __OCBrowserBase {
public:
    const char* ClassName() override;
    // Answers the number of records for which Iterate answered true.
    int ForEach(OCIteratorHandler* handler) override;
    // The first record that Match accepts, as a new object the caller owns.
    __OCBase* FindFirst(OCIteratorHandler* handler) override;
    // A new, empty record object of the browsed type; the caller owns it.
    virtual __OCBaseData* CreateAnObject() = 0;
};

// For record types numbered by item (__OCNoInciOther).
class __OCBrowserNoInciOther : public __OCBrowserBaseData {
public:
    const char* ClassName() override;
    // A new record object loaded with that item, owned by the caller; null
    // when the item cannot be loaded.
    __OCBaseData* LoadAnElement(unsigned short cmper);
    // Iterate on item cmper and every following record; no hooks.
    int ToEndFrom(unsigned short cmper, OCIteratorHandler* handler);
    // The number of records, counted from item 1.
    int GetCount();
};

// Walks the measure x staff cells of a region: measure by measure, within a
// measure every staff number from the first slot's staff to the last
// slot's. Each cell lives only for its step.
class __OCBrowserRegionBase : public __OCBrowserBase {
public:
    // The cells of the whole current document.
    int ForEach(OCIteratorHandler* handler) override;
    // Answers the number of cells whose step answered true; a step that
    // answers false ends the browse and is not counted.
    //
    // Staff numbers, not slots: within each measure the cells run from the
    // staff number of the region's first slot (GetStartStaff) up to that of
    // its last slot (GetEndStaff), every number in between, whichever slots
    // those staves sit in. On a score whose staves were reordered, so that
    // their numbers no longer rise with their slots, a region therefore
    // covers the staves numbered between those of its first and last slot:
    // it may take in a staff whose slot lies outside the selection, leave
    // out one whose slot lies inside, and visit nothing when the first
    // slot's staff has the higher number. A number with no staff behind it
    // is still visited as a cell. To go by slots, fill an OCCells with
    // ApplyRegion instead. The end staff is asked of the host before every
    // cell, the end measure before every measure.
    int ForEachInRegion(OCIteratorHandler* handler, OCMusicRegion* region);
    // The per-cell step: loads what belongs to the cell, shows it to the
    // handler and answers whether the browse goes on. The cell is deleted
    // by the browser right after the call.
    virtual bool RegionIterateCellHandler(OCCell* cell, OCIteratorHandler* handler, OCMusicRegion* region) = 0;
};
