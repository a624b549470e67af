/*
 * Keeps an ordered array of owned objects and walks it with handler callbacks; record collections
 * fill the same array from the host. The handler loops fetch elements by index through GetItemAt,
 * so a change made during a callback is seen at the next step. Loading first destroys the old
 * elements, then moves one scratch record through the host's data and adds a clone at each stop.
 */
#include "framework/core/collection.h"

#include <cstring>
#include <memory>

#include "framework/core/freelist.h"

const char* __OCCollection::ClassName() { return "__OCCollection"; }

__OCCollection::~__OCCollection() {
    // Elements go first, while _items can still be read. The release needs the _arraysize the
    // array was allocated with, because that picks the free list it returns to.
    _FreeElements();
    OCPointerArrays::release(reinterpret_cast<void**>(_items), _arraysize);
    _items = nullptr;
    _count = 0;
}

void __OCCollection::DebugDump() {
    __OCBase::DebugDump();
    DebugOutDigit("Array size: ", _arraysize);
    DebugOutDigit("Number of items: ", _count);
    for (int i = 0; i < _count; i++) {
        DebugOutDigit("===> Object item: ", i);
        if (_items[i] != nullptr) _items[i]->DebugDump();
    }
}

bool __OCCollection::ElementExists(__OCBase* object) {
    for (int i = 0; i < _count; i++) {
        if (_items[i] == object) return true;
    }
    return false;
}

void __OCCollection::_Grow(int n) {
    const int needed = _count + n;
    // Rounds up to a multiple of 10 strictly above needed, since the free lists only take such
    // sizes: 11 needed gives 20, and 10 needed gives 20 too.
    const int size = (needed + 10) / 10 * 10;
    // Arrays of one size come from a free list: a cell or an entry that is
    // made and dropped per measure costs no heap call once the first ones
    // have run.
    auto** items = reinterpret_cast<__OCBase**>(OCPointerArrays::allocate(size));
    if (_count > 0) std::memcpy(items, _items, sizeof(__OCBase*) * static_cast<size_t>(_count));
    // A recycled array still holds old pointers, so the unused slots are cleared.
    std::memset(items + _count, 0, sizeof(__OCBase*) * static_cast<size_t>(size - _count));
    OCPointerArrays::release(reinterpret_cast<void**>(_items), _arraysize);
    _items = items;
    _arraysize = size;
}

bool __OCCollection::DeleteItemAt(int index) {
    if (index < 0 || index >= _count) return false;
    for (int i = index; i < _count - 1; i++) _items[i] = _items[i + 1];
    _count--;
    _items[_count] = nullptr;
    return true;
}

int __OCCollection::ForEach(OCIteratorHandler* handler) { return ToEndFrom(0, handler); }

int __OCCollection::ToEndFrom(int start, OCIteratorHandler* handler) {
    int handled = 0;
    for (int index = start; index < _count; index++) {
        __OCBase* object = GetItemAt(index);
        // Also passes over negative indexes, for which GetItemAt answers null. An Iterate that
        // removes the current element pulls the next one into this index, and the loop then steps
        // past it.
        if (object == nullptr) continue;
        if (!handler->Iterate(object)) break;
        handled++;
    }
    return handled;
}

int __OCCollection::ForEachIndex(OCIteratorHandler* handler) {
    int handled = 0;
    for (int index = 0; index < _count; index++) {
        __OCBase* object = GetItemAt(index);
        if (object == nullptr) continue;
        if (!handler->IterateIndex(object, index)) break;
        handled++;
    }
    return handled;
}

__OCBase* __OCCollection::FindFirst(OCIteratorHandler* handler) {
    for (int index = 0; index < _count; index++) {
        __OCBase* object = GetItemAt(index);
        if (object != nullptr && handler->Match(object)) return object;
    }
    return nullptr;
}

void __OCCollection::Sort(OCIteratorHandler* handler) {
    for (int i = 0; i < _count - 1; i++) {
        for (int j = i + 1; j < _count; j++) {
            // Read afresh for each pair, since an exchange changes what stands at i: 3, 1, 2
            // becomes 1, 3, 2 at i = 0 and 1, 2, 3 at i = 1.
            __OCBase* a = GetItemAt(i);
            __OCBase* b = GetItemAt(j);
            if (a == nullptr || b == nullptr) continue;
            if (handler->Compare(a, b) <= 0) continue;
            // Compare may have added or removed elements: exchange what
            // stands at i and j now, and nothing when j (above i) is no
            // longer inside. Writing back a and b would bring back an
            // element that Compare removed and drop another.
            if (j >= _count) continue;
            __OCBase* lower = _items[i];
            _items[i] = _items[j];
            _items[j] = lower;
        }
    }
}

void __OCCollection::_FreeElements() {
    for (int i = 0; i < _count; i++) {
        delete _items[i];
        _items[i] = nullptr;
    }
}

const char* __OCCollectionData::ClassName() { return "__OCCollectionData"; }

void __OCCollectionData::LoadAll(unsigned long version) {
    _FreeElements();
    _count = 0;
    std::unique_ptr<__OCBaseData> record(CreateElement(version));
    if (!record) return;
    record->_customtag = _customtag;
    if (!record->LoadFirst()) return;
    do {
        // The next load reuses this record object, so the collection needs a clone of its own.
        Add(record->CreateClone());
    } while (record->LoadNext());
}

const char* __OCCollectionInciOther::ClassName() { return "__OCCollectionInciOther"; }

void __OCCollectionInciOther::LoadAllForItem(unsigned short cmper, unsigned long version) {
    _FreeElements();
    _count = 0;
    std::unique_ptr<__OCBaseData> record(CreateElement(version));
    if (!record) return;
    record->_customtag = _customtag;
    auto* inciRecord = dynamic_cast<__OCInciOther*>(record.get());
    if (inciRecord == nullptr) return;  // not an incidence record: nothing to gather
    // With incidences 0, 1 and 3 present, only 0 and 1 are gathered. 0x7FFF is the largest short,
    // so the cast stays non-negative, and the int counter can pass it to end the loop.
    for (int inci = 0; inci <= 0x7FFF && inciRecord->Load(cmper, static_cast<short>(inci)); inci++) {
        Add(record->CreateClone());
    }
}
