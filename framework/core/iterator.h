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
    virtual bool Iterate(__OCBase* object);
    virtual bool IterateIndex(__OCBase* object, int index);
    virtual bool Match(__OCBase* object);
    virtual int Compare(__OCBase* a, __OCBase* b);
    virtual bool PreProcess();
    virtual bool PreProcessIfExist();
    virtual void PostProcess();
    virtual void PostProcessIfExist();

    // Read by the note-entry browser: save each cell back after its entries
    // were iterated.
    bool _saveafteriterate = true;
};

class __OCIteratorBase : public __OCBase {
public:
    const char* ClassName() override;
    // Visits every object in order until the handler says stop; answers how
    // many objects the handler answered true for.
    virtual int ForEach(OCIteratorHandler* handler) = 0;
    // The first object that the handler matches, or null.
    virtual __OCBase* FindFirst(OCIteratorHandler* handler) = 0;
};
