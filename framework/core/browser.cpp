/*
 * Drives an OCIteratorHandler over host records or over the cells of a region. A record walk
 * reuses one object for all its steps, so a handler that wants to keep a record must clone it. A
 * region walk builds one cell at a time and leaves the work inside it to RegionIterateCellHandler.
 */
#include "framework/core/browser.h"

#include <memory>

const char* __OCBrowserBase::ClassName() { return "__OCBrowserBase"; }

const char* __OCBrowserBaseData::ClassName() { return "__OCBrowserBaseData"; }

// A false from PreProcess skips everything, PostProcess included; a false from PreProcessIfExist
// skips only the loop and its closing hook. The record at which Iterate answers false is not
// counted: stopping at the third of five returns 2.
int __OCBrowserBaseData::ForEach(OCIteratorHandler* handler) {
    if (!handler->PreProcess()) return 0;
    std::unique_ptr<__OCBaseData> record(CreateAnObject());
    int handled = 0;
    if (record && record->LoadFirst() && handler->PreProcessIfExist()) {
        while (handler->Iterate(record.get())) {
            handled++;
            if (!record->LoadNext()) break;
        }
        handler->PostProcessIfExist();
    }
    handler->PostProcess();
    return handled;
}

__OCBase* __OCBrowserBaseData::FindFirst(OCIteratorHandler* handler) {
    if (!handler->PreProcess()) return nullptr;
    std::unique_ptr<__OCBaseData> record(CreateAnObject());
    if (record && record->LoadFirst() && handler->PreProcessIfExist()) {
        do {
            if (handler->Match(record.get())) {
                handler->PostProcessIfExist();
                // The match is handed over still loaded, and the caller must delete it.
                return record.release();
            }
        } while (record->LoadNext());
    }
    handler->PostProcess();
    return nullptr;
}

const char* __OCBrowserNoInciOther::ClassName() { return "__OCBrowserNoInciOther"; }

__OCBaseData* __OCBrowserNoInciOther::LoadAnElement(unsigned short cmper) {
    std::unique_ptr<__OCBaseData> record(CreateAnObject());
    // Load by number exists only from __OCNoInciOther on, hence the cast; it also yields null when
    // no object was created.
    auto* item = dynamic_cast<__OCNoInciOther*>(record.get());
    if (item == nullptr || !item->Load(cmper)) return nullptr;
    return record.release();
}

// Calls none of the handler's pre or post hooks, and returns 0 if the starting number itself
// cannot be loaded.
int __OCBrowserNoInciOther::ToEndFrom(unsigned short cmper, OCIteratorHandler* handler) {
    std::unique_ptr<__OCBaseData> record(LoadAnElement(cmper));
    if (!record) return 0;
    int handled = 0;
    while (handler->Iterate(record.get())) {
        handled++;
        if (!record->LoadNext()) break;
    }
    return handled;
}

int __OCBrowserNoInciOther::GetCount() {
    std::unique_ptr<__OCBaseData> record(LoadAnElement(1));
    if (!record) return 0;
    int count = 1;
    while (record->LoadNext()) count++;
    return count;
}

int __OCBrowserRegionBase::ForEach(OCIteratorHandler* handler) {
    OCMusicRegion region(nullptr);
    region.SetFullDocument();
    return ForEachInRegion(handler, &region);
}

// Goes through all staves of a measure before the next measure. For measures 1 to 2 and staves 1
// to 3, a handler that stops at measure 2, staff 1 gives 3, as the refused cell is not counted. An
// end before its start gives 0.
int __OCBrowserRegionBase::ForEachInRegion(OCIteratorHandler* handler, OCMusicRegion* region) {
    int handled = 0;
    // int counters: a region that ends at measure or staff 32767 ends.
    for (int measure = region->GetStartMeasure(); measure <= region->GetEndMeasure(); measure++) {
        for (int staff = region->GetStartStaff(); staff <= region->GetEndStaff(); staff++) {
            // The cell lives for this step only: on the stack, no heap call.
            OCCell cell(measure, staff);
            if (!RegionIterateCellHandler(&cell, handler, region)) return handled;
            handled++;
        }
    }
    return handled;
}
