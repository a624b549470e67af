// The host stand-in's frames: per staff, measure and layer the stored
// entries (EXENTRY) and tuplets (EXFRAMETUPLET) of the current document, and
// the frame calls that hand out, store and release copies of them.
//
// Contract, as the library relies on it:
// - OX_LoadTGF(selector, slot, measure, layer, mode) answers a fresh copy
//   that the host owns (header, entry array, tuplet array: three separate
//   heap blocks), or null. The slot counts in the score's instrument list
//   (list 0); the header's staffSlot holds the staff number of that slot
//   and inst the slot, so that a reload can pass it back; selector, meas
//   and layer are the arguments, frame a number per load. A staff and
//   measure of the document without stored entries gives an empty frame; a
//   slot without staff, a measure outside 1..measureCount(), or a frame
//   marked to fail gives null. The mode is accepted and not used.
// - OX_SaveTGF stores the frame's entries and tuplets under the place it
//   was loaded from, giving every entry whose entryNumber is 0 a new number
//   (unique in the document) in the stored copy; the frame in hand keeps
//   its zeros, so a reload is the only way to see the numbers. A reload
//   then gives back the same entries in the same order, numbered. Answers
//   1, or 0 for a frame marked to fail its save (nothing is stored then).
// - OX_InsertEXENTRY(frame, position, count) and OX_DeleteEXENTRY change
//   entryCount and always move the entry array, so that a stale pointer
//   shows. Inserted entries are zeroed and carry a new entry number each.
//   A position or count outside the frame answers 0 and changes nothing.
// - OX_FreeTGF releases the frame and both arrays.
// - OX_GetTGFDuration answers the duration of the frame's measure;
//   OX_GetCurERegions fills the region of the whole current document
//   (slots 1 to the number of staves of list 0, measures 1 to
//   measureCount()); OX_ReduceEntries answers 1 and does nothing.
// - Frame calls given null or a pointer the host never handed out (or one
//   it freed) answer 0 and touch nothing; OX_ReduceEntries answers 1 all
//   the same.
//
// Accounting for tests: live frames, the most live at once, double frees,
// frees of pointers the host never handed out (null included), uses of
// such pointers by the other frame calls, and uses after free. A freed
// pointer passed back to any frame call is counted (usesAfterFree; a second
// free counts as a double free instead). What becomes of the freed blocks
// (header, both arrays, and the entry arrays that insert and delete
// replace) depends on the build:
// - Normally they are kept, poisoned (every byte 0xDD), until the store
//   goes, so that a write into one, also through a stale entries pointer,
//   is caught (poisonDamaged). Being kept, no freed block's address is
//   handed out again while the store lives.
// - In the sanitizer build they go back to the heap at once, so that
//   AddressSanitizer reports every later read of them, not only writes
//   (poisonDamaged then has nothing to look at and stays false). A header
//   address that the heap hands out again belongs to the new frame.
//
// Entry numbers come from one counter that starts at 1001, so that a
// number never looks like an index; it stays above every number stored in
// the document, also those a fixture wrote through stored().
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "binding/frames.h"
#include "binding/hostrecords.h"

namespace orvhost {

class Host;

struct StoredFrame {
    std::vector<EXENTRY> entries;
    std::vector<EXFRAMETUPLET> tuplets;
};

class FrameStore {
public:
    explicit FrameStore(Host& host);
    ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    // Fixtures and inspection, by staff number (not slot).
    StoredFrame& stored(int16_t staff, int16_t measure, int16_t layer);
    const StoredFrame* find(int16_t staff, int16_t measure, int16_t layer) const;
    void setMeasureCount(int16_t count);
    int16_t measureCount() const;
    void setMeasureDuration(int16_t measure, int32_t duration);  // default 4096
    int32_t measureDuration(int16_t measure) const;
    void failLoad(int16_t staff, int16_t measure, int16_t layer, bool fail = true);
    void failSave(int16_t staff, int16_t measure, int16_t layer, bool fail = true);
    // A number that no entry of the document has, for fixtures.
    int32_t newEntryNumber();

    // Accounting.
    int live() const;
    int maxLive() const;
    int loads() const;       // frames handed out
    int doubleFrees() const;
    int unknownFrees() const;
    int usesAfterFree() const;
    int unknownUses() const;  // null or foreign pointers passed to save, insert, delete, duration, reduce
    bool isLive(const EXTGF2005a* frame) const;
    bool poisonDamaged() const;
    // On by default. Off, freed frames go straight back to the heap
    // untracked: no use-after-free or double-free detection, but memory
    // stays flat over millions of loads (benchmarks, keepline's runs).
    void setKeepFreedFrames(bool keep);
    // Whether freed blocks are kept, poisoned: false in the sanitizer build
    // (and when switched off), where they go back to the heap.
    bool keepsFreedFrames() const;
    // Benchmarks and keepline's runs on dense scores: keeps the stored
    // frames of the current document for staves 1..staves, measures
    // 1..measures and layers 0..layers-1 in one flat array instead of the
    // ordered map, so that the host's look-ups cost next to nothing. Call
    // it before any frame of the document is stored; other places still go
    // to the map.
    void reserveFlat(int16_t staves, int16_t measures, int16_t layers);
    // Every (staff, measure, layer) that OX_LoadTGF was asked for, in order;
    // staff 0 for a slot without staff.
    const std::vector<std::tuple<int16_t, int16_t, int16_t>>& loadRequests() const;

    // The frame calls.
    EXTGF2005a* load(uint16_t selector, int16_t slot, int16_t measure, int16_t layer, int16_t mode);
    int16_t save(EXTGF2005a* frame);
    int32_t release(EXTGF2005a* frame);
    int16_t insert(EXTGF2005a* frame, int16_t position, int16_t count);
    int16_t remove(EXTGF2005a* frame, int16_t position, int16_t count);
    int32_t duration(EXTGF2005a* frame);
    int32_t reduce(EXTGF2005a* frame);
    void wholeDocument(EREGION* region);

private:
    struct Impl;
    Impl* _impl;
};

}  // namespace orvhost
