// The note entries of one measure on one staff, and the browser that shows
// the entries of a region to a handler and saves each cell back.
#pragma once

#include <cstdint>

#include "binding/frames.h"
#include "framework/core/browser.h"
#include "framework/core/collection.h"
#include "framework/entries/noteentry.h"

// Base of the entry cells and layers: a collection that owns OCNoteEntry
// elements, plus the copying of whole entries from one frame into another.
class __OCNoteEntryCollection : public __OCCollection {
public:
    // Replaces every entry of target by a copy of source's entries: each
    // copy keeps the target's new entry number and loses the flags that a
    // copy must not carry. Tuplets are not copied, and the collection's own
    // note entries are not rebuilt.
    void _CopyEntries(EXTGF2005a* source, EXTGF2005a* target);

protected:
    // Appends one note entry per entry of frame, in frame order, each linked
    // to the one before it (the first to previous); answers the last entry
    // appended, or previous when the frame has none.
    OCNoteEntry* _AddFrameEntries(EXTGF2005a* frame, OCNoteEntry* previous);
};

// The most layers (frames) a cell loads.
constexpr int OC_CELL_MAX_LAYERS = 20;

// Every note entry of one measure on one staff: one frame per shown layer.
// Owns the frames it loaded (frees each exactly once, when reloaded or
// destroyed) and the note entries built on them, which stand layer by
// layer and within a layer in frame order; neighbour links run within one
// layer's frame.
//
// Rationale: a cell never uses more than its 20 frame places, whatever the
// host reports as its number of layers.
class OCNoteEntryCell : public __OCNoteEntryCollection {
public:
    // An empty cell of that measure and staff number; Load fills it.
    OCNoteEntryCell(int measure, int staff);
    ~OCNoteEntryCell() override;
    const char* ClassName() override;

    // (Re)loads the frames of the shown layers and builds the entries;
    // false, with everything released, when a frame could not be loaded.
    bool Load();
    // Saves every loaded frame; true when every save succeeded.
    bool Save();
    // Builds the note entries on the loaded frames, layer by layer, each
    // layer's entries linked as neighbours.
    void _SetupEntries();
    // The entry at index when its position lies in region's bounds for
    // this cell's measure (both ends inclusive), else null.
    OCNoteEntry* GetRegionItemAt(int index, OCMusicRegion* region);
    // The entry nearest to position, if one lies closer than 20000.
    OCNoteEntry* FindClosestPos(long position);

    // The loaded frame of each layer (owned), null for a hidden layer or
    // one not loaded.
    EXTGF2005a* _frames[OC_CELL_MAX_LAYERS] = {};
    // The cell's measure.
    int32_t _measure;
    // The cell's staff number (not its slot).
    int32_t _staff;

private:
    friend class OCBrowserNoteEntries;
    // Load without its first step: for a cell that holds no entries and no
    // frames, as a newly made one.
    bool _LoadFrames();
    void _ClearEntries();
    void _FreeFrames();
    static int _LayerCount();
};

// Shows every note entry of a region to a handler, cell by cell: after each
// entry the notes that the handler marked are packed away, and after the
// cell's entries the cell is saved when the handler's _saveafteriterate is
// set. At most one cell's frames are loaded at any time.
class OCBrowserNoteEntries : public __OCBrowserRegionBase {
public:
    // Searching is not offered: always null, without calling the handler.
    __OCBase* FindFirst(OCIteratorHandler* handler) override;
    bool RegionIterateCellHandler(OCCell* cell, OCIteratorHandler* handler, OCMusicRegion* region) override;
};
