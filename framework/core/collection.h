// Owning collections of framework objects.
#pragma once

#include <cstdint>

#include "framework/core/basedata.h"
#include "framework/core/iterator.h"

// An owning array of objects. The collection owns its elements and destroys
// them (each through its own destructor) when it is reloaded or destroyed;
// pointers taken from it are valid until then. DeleteItemAt only removes a
// pointer: the caller then owns the element.
//
// Invariants: _items holds _arraysize slots, of which the first _count are
// the elements in order (a null element is allowed and skipped by the
// loops); _arraysize grows in steps of 10 and never shrinks.
//
// Every loop reads the element count again after each handler call, so a
// handler may add elements and the loop visits them too.
class __OCCollection : public __OCIteratorBase {
public:
    __OCCollection() = default;
    __OCCollection(const __OCCollection&) = delete;
    __OCCollection& operator=(const __OCCollection&) = delete;

    const char* ClassName() override;
    void DebugDump() override;
    int ForEach(OCIteratorHandler* handler) override;
    __OCBase* FindFirst(OCIteratorHandler* handler) override;
    ~__OCCollection() override;
    // Visits every element in order with the handler's IterateIndex until it
    // answers false; null elements are skipped. Answers how many answered
    // true.
    virtual int ForEachIndex(OCIteratorHandler* handler);

    // Null for an index outside 0 to _count - 1.
    __OCBase* GetItemAt(int index) {
        if (index < 0 || index >= _count) return nullptr;
        return _items[index];
    }
    // Whether this very object is an element.
    bool ElementExists(__OCBase* object);
    // Appends; the collection owns the object from now on.
    void Add(__OCBase* object) {
        if (_count >= _arraysize) _RequireElement(1);
        _items[_count++] = object;
    }
    // Removes the pointer at the index and closes the gap, without
    // destroying the element; false for an index outside the collection.
    bool DeleteItemAt(int index);
    // Iterate from index start (a negative start reaches index 0).
    int ToEndFrom(int start, OCIteratorHandler* handler);
    // Exchange sort by the handler's Compare: quadratic, not stable,
    // Compare called with the lower index first.
    void Sort(OCIteratorHandler* handler);
    // The number of elements (null ones included).
    int GetCount() const { return _count; }

    // Makes room for n more elements.
    void _RequireElement(int n) {
        if (n > 0 && _count + n > _arraysize) _Grow(n);
    }
    // Destroys every element; _count is left for the caller to reset.
    void _FreeElements();

    // The number of elements: the first _count slots of _items.
    int32_t _count = 0;
    // The number of slots of _items.
    int32_t _arraysize = 0;
    // The element array (owned), null until the first element is added.
    __OCBase** _items = nullptr;

private:
    // The growth step of _RequireElement, out of line.
    void _Grow(int n);
};

// A collection of host records, filled from the host.
class __OCCollectionData : public __OCCollection {
public:
    const char* ClassName() override;
    // A new, empty record of the element class.
    virtual __OCBaseData* CreateElement(unsigned long version) = 0;
    // Replaces the elements with a clone of every record of the element
    // type, from the class's first record on, until the host has no next.
    virtual void LoadAll(unsigned long version);

    // Handed to every record the collection loads.
    uint32_t _customtag = 0;
};

// A collection of incidence records (elements on __OCInciOther).
class __OCCollectionInciOther : public __OCCollectionData {
public:
    const char* ClassName() override;
    // Replaces the elements with the records of one item number, incidence
    // 0 upward until the first missing incidence.
    virtual void LoadAllForItem(unsigned short cmper, unsigned long version);
};
