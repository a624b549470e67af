// Collections and the handler protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/collection.h"
#include "framework/core/freelist.h"
#include "tests/support/hostscenario.h"
#include "tests/support/testrecords.h"

using orvhost::RecordKey;
using namespace testrecords;

namespace {

// Tests pointer collections from their first Add to their destruction: growth, loops, search,
// sorting, removal and loading of records. Numbers takes ownership of heap-allocated Number
// elements, and their values make the order readable after each step. A Handler forwards the
// collection's callbacks to lambdas and records what it was asked, so a test can check both the
// answer and how many calls led to it. The free-list tests share arrays kept for the whole
// process, so they call OCReleaseFreeLists before they count. The record tests fill the fixture's
// host first and then let the collection load from it.
struct Number : __OCBase {
    explicit Number(int v, int* destroyed = nullptr) : value(v), destroyedCount(destroyed) {}
    ~Number() override {
        // The counter belongs to the test and must outlive the element. Elements made without one
        // are destroyed uncounted.
        if (destroyedCount) ++*destroyedCount;
    }
    int value;
    int* destroyedCount;
};

// The cast is unchecked and the pointer is dereferenced, so this is only for non-null Number
// elements.
int valueOf(__OCBase* o) { return static_cast<Number*>(o)->value; }

// A handler made of lambdas, counting its calls.
struct Handler : OCIteratorHandler {
    // The defaults are neutral: loops run to the end, elements compare as equal and nothing
    // matches. A test replaces just the answer it is about.
    std::function<bool(__OCBase*)> iterate = [](__OCBase*) { return true; };
    std::function<int(__OCBase*, __OCBase*)> compare = [](__OCBase*, __OCBase*) { return 0; };
    std::function<bool(__OCBase*)> match = [](__OCBase*) { return false; };
    std::function<bool(int)> iterateIndex = [](int) { return true; };
    int iterated = 0, compared = 0;
    std::vector<int> indices;
    bool Iterate(__OCBase* o) override {
        // Counted before the lambda answers, so iterated includes the element that stops a loop,
        // while the loop's own result does not.
        iterated++;
        return iterate(o);
    }
    bool IterateIndex(__OCBase*, int index) override {
        // The index is stored before the answer is known, so the last entry is the index at which
        // a loop stopped.
        indices.push_back(index);
        return iterateIndex(index);
    }
    int Compare(__OCBase* a, __OCBase* b) override {
        // Incremented before the lambda runs, so a lambda that reads compared sees 1 during the
        // first call. The sort tests rely on this to act at a chosen call.
        compared++;
        return compare(a, b);
    }
    bool Match(__OCBase* o) override { return match(o); }
};

struct Numbers : __OCCollection {
    explicit Numbers(std::initializer_list<int> values = {}) {
        // The collection takes ownership, so the test keeps no pointer to these elements.
        for (int v : values) Add(new Number(v));
    }
    std::vector<int> values() {
        std::vector<int> out;
        // A null slot is shown as -999, a value that no element in these tests has, so that holes
        // keep their place in the comparison.
        for (int i = 0; i < _count; i++) out.push_back(_items[i] ? valueOf(_items[i]) : -999);
        return out;
    }
};

}  // namespace

TEST(Collection, ANewCollectionIsEmpty) {
    Numbers c;
    Handler h;
    EXPECT_EQ(c.GetItemAt(0), nullptr);
    EXPECT_EQ(c.ForEach(&h), 0);
    EXPECT_EQ(c.FindFirst(&h), nullptr);
    EXPECT_EQ(h.iterated, 0);
    // No slots exist before the first Add.
    EXPECT_EQ(c._arraysize, 0);
}

TEST(Collection, GrowsInStepsOfTen) {
    Numbers c;
    c.Add(new Number(0));
    EXPECT_EQ(c._arraysize, 10);
    for (int i = 1; i < 10; i++) c.Add(new Number(i));
    EXPECT_EQ(c._arraysize, 10);
    // The eleventh element finds all 10 slots taken and brings the next step of 10.
    c.Add(new Number(10));
    EXPECT_EQ(c._arraysize, 20);
    // These ten bring the count to 21, one more than 20 slots can hold.
    for (int i = 11; i < 21; i++) c.Add(new Number(i));
    EXPECT_EQ(c._arraysize, 30);

    Numbers eight({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(eight._arraysize, 10);
    // The argument is the number of further elements wanted, not a total: 8 held and 2 more make
    // 10, which fits, while 8 and 5 make 13 and need 20 slots.
    eight._RequireElement(2);
    EXPECT_EQ(eight._arraysize, 10) << "10 needed fit in 10 slots";
    eight._RequireElement(5);
    EXPECT_EQ(eight._arraysize, 20);
    EXPECT_EQ(eight.values(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Zero and negative requests neither grow nor shrink the array.
    eight._RequireElement(0);
    eight._RequireElement(-4);
    EXPECT_EQ(eight._arraysize, 20);
}

// ORVANE_FREELISTS=off, read when the library loaded, keeps nothing for
// reuse: every dropped note, entry and array goes straight to the heap.
TEST(FreeLists, OffFromTheEnvironmentKeepsNothing) {
    const char* value = std::getenv("ORVANE_FREELISTS");
    const bool off = value != nullptr && std::string(value) == "off";
    // Pooling needs both a build that supports it and an environment that does not switch it off.
    EXPECT_EQ(OCFreeListsPooled(), kOCFreeListsPooledBuild && !off);
    // Arrays kept by earlier tests would otherwise be counted below.
    OCReleaseFreeLists();
    { Numbers eleven({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); }
    // Eleven elements use two arrays: the 10-slot one is dropped on growing and the 20-slot one
    // when the collection goes out of scope, hence 2.
    const int kept = OCPointerArrays::kept(10) + OCPointerArrays::kept(20);
    EXPECT_EQ(kept, OCFreeListsPooled() ? 2 : 0);
    OCReleaseFreeLists();
}

// Pointer arrays come back by size: a dropped 20-slot array serves the next
// collection that grows to 20 slots, never one that needs 10, and a grown
// array keeps the elements and nulls the new slots. OCReleaseFreeLists gives
// everything kept back to the heap. Under AddressSanitizer nothing is kept,
// so that its checks see every array.
TEST(Collection, ArraysAreKeptBySizeAndReleasedOnRequest) {
    OCReleaseFreeLists();
    __OCBase** twenty = nullptr;
    {
        Numbers eleven({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        ASSERT_EQ(eleven._arraysize, 20);
        // Kept as an address to compare with; it is not dereferenced once its collection is gone.
        twenty = eleven._items;
        EXPECT_EQ(OCPointerArrays::kept(10), OCFreeListsPooled() ? 1 : 0) << "the array left behind on growing";
    }
    EXPECT_EQ(OCPointerArrays::kept(20), OCFreeListsPooled() ? 1 : 0);

    Numbers ten({0});
    EXPECT_EQ(ten._arraysize, 10);
    // Checked only when pooling, because without it the heap is free to hand out any address
    // again.
    if (OCFreeListsPooled()) EXPECT_NE(ten._items, twenty) << "a 10-slot collection does not take the 20-slot array";
    for (int i = 1; i < 11; i++) ten.Add(new Number(i));
    ASSERT_EQ(ten._arraysize, 20);
    if (OCFreeListsPooled()) EXPECT_EQ(ten._items, twenty) << "the kept array of that size is used again";
    EXPECT_EQ(ten.values(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The reused array must not show leftovers in the slots behind the eleven elements.
    for (int i = 11; i < 20; i++) EXPECT_EQ(ten._items[i], nullptr) << i;

    // The collection ten is still alive here, and its array is in use rather than kept, so both
    // counts fall to 0.
    OCReleaseFreeLists();
    EXPECT_EQ(OCPointerArrays::kept(10), 0);
    EXPECT_EQ(OCPointerArrays::kept(20), 0);
}

TEST(Collection, AFalseAnswerStopsTheLoopAndIsNotCounted) {
    Numbers c({1, 2, 3, 4, 5});
    Handler h;
    h.iterate = [](__OCBase* o) { return valueOf(o) != 3; };
    // Elements 1 and 2 answered true. A result below the number of non-null elements is how a
    // caller can tell that the loop was stopped.
    EXPECT_EQ(c.ForEach(&h), 2);
    EXPECT_EQ(h.iterated, 3) << "the fourth element is never shown";
}

// ForEachIndex and ToEndFrom as ForEach: the element whose answer was false
// ends the loop and is not counted.
TEST(Collection, EveryLoopStopsAtTheFirstFalseWithoutCountingIt) {
    Numbers c({1, 2, 3, 4, 5});
    Handler indexed;
    indexed.iterateIndex = [](int index) { return index != 2; };
    EXPECT_EQ(c.ForEachIndex(&indexed), 2);
    EXPECT_EQ(indexed.indices, (std::vector<int>{0, 1, 2})) << "no element after the one that answered false";

    Handler fromOne;
    fromOne.iterate = [](__OCBase* o) { return valueOf(o) != 4; };
    // The argument is an index, so the loop begins at value 2.
    EXPECT_EQ(c.ToEndFrom(1, &fromOne), 2) << "2 and 3 counted, 4 stops and is not";
    EXPECT_EQ(fromOne.iterated, 3);
}

TEST(Collection, LoopsSkipNullsAndSeeElementsAddedOnTheWay) {
    Numbers c({1, 2});
    // The null takes index 2 and counts as an element, but no handler call is made for it.
    c.Add(nullptr);
    Handler h;
    h.iterate = [&c](__OCBase* o) {
        // The limit ends the growth: 1 adds 3, 2 adds 4, 3 adds 5, and 4 and 5 add nothing. For
        // all five to be shown, the loop has to look at the count again on each round instead of
        // fixing it at the start.
        if (valueOf(o) < 4) c.Add(new Number(valueOf(o) + 2));
        return true;
    };
    EXPECT_EQ(c.ForEach(&h), 5);  // 1, 2, then 3 and 4 added by them, 5 added by 3
    EXPECT_EQ(c.values(), (std::vector<int>{1, 2, -999, 3, 4, 5}));

    Handler indexed;
    EXPECT_EQ(c.ForEachIndex(&indexed), 5);
    EXPECT_EQ(indexed.indices, (std::vector<int>{0, 1, 3, 4, 5}));
}

TEST(Collection, ToEndFromStartsWhereAskedAndClampsNegativeStarts) {
    Numbers c({10, 20, 30});
    struct Case {
        // A start of -3 is taken as 0 and handles all three elements; 3 and 7 lie past the last
        // index and handle none.
        int start, handled;
    } cases[] = {{0, 3}, {1, 2}, {2, 1}, {3, 0}, {7, 0}, {-3, 3}};
    for (const Case& k : cases) {
        Handler h;
        EXPECT_EQ(c.ToEndFrom(k.start, &h), k.handled) << k.start;
    }
}

TEST(Collection, FindFirstAnswersTheFirstMatch) {
    Numbers c({5, 6, 7, 8});
    Handler none;
    EXPECT_EQ(c.FindFirst(&none), nullptr);
    Handler all;
    all.match = [](__OCBase*) { return true; };
    EXPECT_EQ(c.FindFirst(&all), c.GetItemAt(0));
    Handler even;
    // The condition is greater than 6, so both 7 and 8 match and the lower index wins.
    even.match = [](__OCBase* o) { return valueOf(o) > 6; };
    EXPECT_EQ(valueOf(c.FindFirst(&even)), 7);
}

TEST(Collection, SortOrdersByCompareWithTheLowerIndexFirst) {
    Numbers c({3, 1, 2});
    Handler h;
    h.compare = [](__OCBase* a, __OCBase* b) { return valueOf(a) - valueOf(b); };
    c.Sort(&h);
    EXPECT_EQ(c.values(), (std::vector<int>{1, 2, 3}));
    // Each pair is compared once: n * (n - 1) / 2 calls, which is 3 for three elements and 45 for
    // ten.
    EXPECT_EQ(h.compared, 3);

    Numbers big({9, 3, 7, 1, 8, 2, 6, 4, 5, 0});
    Handler h10;
    h10.compare = h.compare;
    big.Sort(&h10);
    EXPECT_EQ(big.values(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(h10.compared, 45);

    Numbers unchanged({2, 1});
    Handler neutral;
    // An answer of 0 means no exchange, so even a descending pair stays as it is.
    unchanged.Sort(&neutral);
    EXPECT_EQ(unchanged.values(), (std::vector<int>{2, 1}));
}

// Equal elements may swap: the exchange sort is not stable.
TEST(Collection, SortIsNotStable) {
    Numbers c;
    c.Add(new Number(10));  // A1
    c.Add(new Number(11));  // A2, equal to A1 by the key below
    c.Add(new Number(0));   // B
    Handler h;
    // Integer division makes the key: 10 and 11 both give 1, and 0 gives 0.
    h.compare = [](__OCBase* a, __OCBase* b) { return valueOf(a) / 10 - valueOf(b) / 10; };
    c.Sort(&h);
    // Comparing 10 with 11 changes nothing, then 10 and 0 change places, which carries 10 behind
    // 11. The last comparison finds 11 and 10 equal and leaves them reversed.
    EXPECT_EQ(c.values(), (std::vector<int>{0, 11, 10}));
}

// Compare may add or remove elements. The exchange then takes the pointers
// as they stand after the call: a removed element never comes back, and
// no element is lost.
TEST(Collection, SortSurvivesACompareThatChangesTheCollection) {
    struct Case {
        const char* what;
        std::vector<int> start;
        int atCall;  // the Compare call (from 1) that changes the collection
        std::function<void(Numbers&, std::vector<__OCBase*>& removed)> change;
        std::vector<int> kept;  // the values held afterwards, in any order
    };
    // Builds a change that removes one index. The index is captured by value because the returned
    // lambda outlives this call.
    auto removeAt = [](int index) {
        return [index](Numbers& c, std::vector<__OCBase*>& removed) {
            // Fetched before the removal, since afterwards the collection no longer leads to the
            // element and the test has to delete it.
            removed.push_back(c.GetItemAt(index));
            ASSERT_TRUE(c.DeleteItemAt(index));
        };
    };
    // The pair at a given call follows from the exchanges before it. With 3, 2, 1 the first two
    // calls leave 1, 3, 2, so the third compares 3 with 2, and removing index 2 takes out the
    // value 2. In the case with ten elements all slots are full, so the first added element makes
    // the array grow in the middle of the sort.
    const Case cases[] = {
        {"the lower one of the pair removed", {5, 4, 3, 2, 1}, 1, removeAt(0), {1, 2, 3, 4}},
        {"the upper one of the pair removed", {5, 4, 3, 2, 1}, 1, removeAt(1), {1, 2, 3, 5}},
        {"an element behind the pair removed", {5, 4, 3, 2, 1}, 2, removeAt(3), {1, 3, 4, 5}},
        {"the pair's upper index falls outside", {2, 1}, 1, removeAt(1), {2}},
        {"the last pair's upper index falls outside", {3, 2, 1}, 3, removeAt(2), {1, 3}},
        {"elements added past the array's slots",
         {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         1,
         [](Numbers& c, std::vector<__OCBase*>&) {
             c.Add(new Number(-1));
             c.Add(new Number(10));
         },
         {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"one removed and one added",
         {4, 3, 2, 1},
         2,
         [removeAt](Numbers& c, std::vector<__OCBase*>& removed) {
             removeAt(0)(c, removed);
             c.Add(new Number(7));
         },
         {1, 2, 4, 7}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Numbers c;
        for (int v : k.start) c.Add(new Number(v));
        std::vector<__OCBase*> removed;
        Handler h;
        h.compare = [&](__OCBase* a, __OCBase* b) {
            // The change comes before the values are read. That works because removal does not
            // destroy the element, so a and b can still be read.
            if (h.compared == k.atCall) k.change(c, removed);
            return valueOf(a) - valueOf(b);
        };
        c.Sort(&h);
        for (__OCBase* gone : removed) EXPECT_FALSE(c.ElementExists(gone)) << "a removed element came back";
        // The order after such a change is not fixed, so the held values are sorted before they
        // are compared with the expected set.
        std::vector<int> held = c.values();
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, k.kept);
        for (__OCBase* gone : removed) delete gone;  // removed elements belong to the caller
    }
}

// Without changes on the way, elements added by Compare are sorted in too.
TEST(Collection, SortOrdersElementsThatCompareAddedOnTheWay) {
    Numbers c({3, 1, 2});
    Handler h;
    h.compare = [&](__OCBase* a, __OCBase* b) {
        // The 0 lands at index 3 during the first comparison. It reaches the front only because
        // the sort takes the new count into account for the pairs that follow.
        if (h.compared == 1) c.Add(new Number(0));
        return valueOf(a) - valueOf(b);
    };
    c.Sort(&h);
    EXPECT_EQ(c.values(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Collection, DeleteItemAtRemovesWithoutDestroying) {
    int destroyed = 0;
    Numbers c;
    // The test keeps these two pointers because it removes the elements and must then delete them
    // itself.
    Number* second = new Number(2, &destroyed);
    Number* third = new Number(3, &destroyed);
    c.Add(new Number(1, &destroyed));
    c.Add(second);
    c.Add(third);
    EXPECT_TRUE(c.ElementExists(second));
    EXPECT_TRUE(c.DeleteItemAt(1));
    EXPECT_EQ(c.values(), (std::vector<int>{1, 3}));
    EXPECT_FALSE(c.ElementExists(second));
    // Removal closes the gap, so the element with value 3 has moved from index 2 to index 1.
    EXPECT_TRUE(c.DeleteItemAt(1));
    EXPECT_EQ(c._count, 1);
    // With one element left, index 1 equals the count and is refused, as is a negative index.
    EXPECT_FALSE(c.DeleteItemAt(1));
    EXPECT_FALSE(c.DeleteItemAt(-1));
    EXPECT_EQ(destroyed, 0);
    delete second;
    delete third;  // removed elements belong to the caller
    EXPECT_EQ(destroyed, 2);
}

TEST(Collection, DestructionDestroysEveryElement) {
    int destroyed = 0;
    {
        Numbers c;
        for (int i = 0; i < 12; i++) c.Add(new Number(i, &destroyed));
        // The null must be passed over on destruction and adds nothing to the counter.
        c.Add(nullptr);
    }
    EXPECT_EQ(destroyed, 12);
}

namespace {

struct NoInciRecords : __OCCollectionData {
    // The load asks this for each new element, so it decides the concrete record type and hands
    // the version on.
    __OCBaseData* CreateElement(unsigned long version) override { return new NoInci(version); }
};
struct InciRecords : __OCCollectionInciOther {
    __OCBaseData* CreateElement(unsigned long version) override { return new Inci(version); }
};

class RecordCollections : public HostTest {};

}  // namespace

TEST_F(RecordCollections, LoadAllClonesEveryRecordFromTheFirstAndReplacesTheOldOnes) {
    for (uint16_t cmper : {1, 2, 4}) {
        host.records().put(TAG_FIXED, RecordKey::other(cmper), std::vector<uint8_t>(8, static_cast<uint8_t>(cmper)));
    }
    NoInciRecords all;
    // Set before the load, because each element is expected to carry the collection's tag.
    all._customtag = 0xABCD;
    all.LoadAll(PDK_VERSION_PARAMETER);
    // The gap at 3 does not end the load: record 4 is still found.
    ASSERT_EQ(all._count, 3);
    for (int i = 0; i < 3; i++) {
        auto* r = static_cast<NoInci*>(all.GetItemAt(i));
        EXPECT_EQ(r->record[0], std::vector<int>({1, 2, 4})[i]);
        EXPECT_EQ(r->_customtag, 0xABCDu);
        // Each element's data pointer must lead to its own buffer, not to that of the element it
        // was cloned from.
        EXPECT_EQ(r->_datablock, r->record);
    }
    host.records().erase(TAG_FIXED, RecordKey::other(1));
    all.LoadAll(PDK_VERSION_PARAMETER);
    // Records 2 and 4 still exist, yet nothing is loaded, and the three old elements are gone as
    // well.
    EXPECT_EQ(all._count, 0) << "without record 1 there is no first record";
}

TEST_F(RecordCollections, LoadAllForItemStopsAtTheFirstMissingIncidence) {
    // Incidence 2 is left out, so 3 exists but lies behind the gap and must not be loaded.
    for (int16_t inci : {0, 1, 3}) host.records().put(TAG_INCI, RecordKey::other(7, inci), std::vector<uint8_t>(6, inci));
    // A neighbouring item's record, which must not slip into the load for item 7.
    host.records().put(TAG_INCI, RecordKey::other(8, 0), std::vector<uint8_t>(6, 80));
    InciRecords item;
    item.LoadAllForItem(7, PDK_VERSION_PARAMETER);
    ASSERT_EQ(item._count, 2);
    EXPECT_EQ(static_cast<Inci*>(item.GetItemAt(1))->_dataid.other.inci, 1);
    item.LoadAllForItem(9, PDK_VERSION_PARAMETER);
    // A load that finds nothing still empties the collection of the two elements from before.
    EXPECT_EQ(item._count, 0);
}

// The version given to a load goes to every host call of it and into every
// element, not the library's own.
TEST_F(RecordCollections, LoadAllAndLoadAllForItemForwardTheirVersion) {
    const uint32_t V = 0x0E001234u;
    for (uint16_t cmper : {1, 2}) host.records().put(TAG_FIXED, RecordKey::other(cmper), std::vector<uint8_t>(8, 1));
    for (int16_t inci : {0, 1}) host.records().put(TAG_INCI, RecordKey::other(7, inci), std::vector<uint8_t>(6, 2));

    NoInciRecords all;
    all.LoadAll(V);
    ASSERT_EQ(all._count, 2);
    InciRecords item;
    item.LoadAllForItem(7, V);
    ASSERT_EQ(item._count, 2);

    for (__OCCollection* c : {static_cast<__OCCollection*>(&all), static_cast<__OCCollection*>(&item)}) {
        for (int i = 0; i < c->_count; i++) EXPECT_EQ(static_cast<__OCBaseData*>(c->GetItemAt(i))->_version, V);
    }
    // Without this check the loop below would pass even if no host call had been recorded.
    ASSERT_FALSE(host.recordCalls().empty());
    for (const auto& call : host.recordCalls()) EXPECT_EQ(call.version, V) << std::hex << call.tag;
}
