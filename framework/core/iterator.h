// The callback object of every loop, and the base of everything that loops.
#pragma once

#include "framework/core/base.h"

// A handler is derived from and passed to a loop; the loop never deletes it
// and it must outlive the loop.
//
// What the answers mean to every loop: Iterate/IterateIndex true goes on,
// false stops at once (the loops count the objects answered true; the one
// that stopped the loop is not counted). Match true marks the object a
// search returns. Compare(a, b) > 0 means a, always the object at the
// lower index, belongs after b. The Pre/Post hooks are called only by the
// record browsers, around their loops; a false PreProcess skips the loop.
class OCIteratorHandler : public __OCBase {
public:
    const char* ClassName() override;
    // Called by ForEach loops once per object; true goes on, false stops.
    // The default answers true. For a note-entry browser the object is an
    // OCNoteEntry, valid only during this call.
    virtual bool Iterate(__OCBase* object);
    // The same for ForEachIndex loops, with the object's index; the default
    // answers true.
    virtual bool IterateIndex(__OCBase* object, int index);
    // Called by FindFirst: true marks the object the search returns. The
    // default answers false.
    virtual bool Match(__OCBase* object);
    // Called by Sort: above 0 when a (the lower index) belongs after b. The
    // default answers 0.
    virtual int Compare(__OCBase* a, __OCBase* b);
    // Called by a record browser before its loop; false skips the loop. The
    // default answers true.
    virtual bool PreProcess();
    // Called by a record browser once the first record exists, before it
    // is shown; false skips the loop. The default answers true.
    virtual bool PreProcessIfExist();
    // Called by a record browser after its loop.
    virtual void PostProcess();
    // Called by a record browser after a loop that saw at least one record.
    virtual void PostProcessIfExist();

    // Read by the note-entry browser: save each cell back after its entries
    // were iterated.
    bool _saveafteriterate = true;
};

// Base of everything that loops over objects with a handler: the
// collections and the browsers.
class __OCIteratorBase : public __OCBase {
public:
    const char* ClassName() override;
    // Visits every object in order until the handler says stop; answers how
    // many objects the handler answered true for.
    virtual int ForEach(OCIteratorHandler* handler) = 0;
    // The first object that the handler matches, or null.
    virtual __OCBase* FindFirst(OCIteratorHandler* handler) = 0;
};
