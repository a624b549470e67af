#include "framework/entries/entrycell.h"

#include <cstring>
#include <memory>

#include "binding/orvanepdk.h"

void __OCNoteEntryCollection::_CopyEntries(EXTGF2005a* source, EXTGF2005a* target) {
    OX_DeleteEXENTRY(target, 0, target->entryCount, PDK_VERSION_PARAMETER);
    OX_InsertEXENTRY(target, 0, source->entryCount, PDK_VERSION_PARAMETER);
    for (int i = 0; i < source->entryCount && i < target->entryCount; i++) {
        // The array may have moved with the insertion: read it anew.
        EXENTRY* to = &target->entries[i];
        // Packed members are read and written by value, never by reference.
        const int32_t number = to->entryNumber;
        std::memcpy(to, &source->entries[i], sizeof(EXENTRY));
        to->entryNumber = number;
        to->flags &= ~ENTRYFLAGS_CLEARED_ON_COPY;
        to->flags2 = static_cast<uint16_t>(to->flags2 & ~ENTRYFLAG2_BIT5);
    }
}

OCNoteEntry* __OCNoteEntryCollection::_AddFrameEntries(EXTGF2005a* frame, OCNoteEntry* previous) {
    if (frame == nullptr) return previous;
    for (int j = 0; j < frame->entryCount; j++) {
        OCNoteEntry* entry = OCNoteEntry::_Make(&frame->entries[j], frame, previous);
        Add(entry);
        previous = entry;
    }
    return previous;
}

OCNoteEntryCell::OCNoteEntryCell(int measure, int staff) : _measure(measure), _staff(staff) {}

OCNoteEntryCell::~OCNoteEntryCell() {
    _ClearEntries();
    _FreeFrames();
}

const char* OCNoteEntryCell::ClassName() { return "OCNoteEntryCell"; }

int OCNoteEntryCell::_LayerCount() {
    int layers = OX_GetMaxLayers(PDK_VERSION_PARAMETER);
    if (layers > OC_CELL_MAX_LAYERS) return OC_CELL_MAX_LAYERS;
    return layers;
}

void OCNoteEntryCell::_ClearEntries() {
    // From the last one: the entries kept for reuse come back to the next
    // cell in this cell's order, so that each serves an entry of the same
    // place (and, in a regular score, of the same size) again.
    // The slots are left stale behind a count of 0, as the collection allows.
    for (int i = _count - 1; i >= 0; i--) OCNoteEntry::_Drop(_items[i]);
    _count = 0;
}

// Frees every frame held, whatever the host reports as its layer count
// now: each loaded frame is freed exactly once.
void OCNoteEntryCell::_FreeFrames() {
    for (int layer = 0; layer < OC_CELL_MAX_LAYERS; layer++) {
        if (_frames[layer] == nullptr) continue;
        OX_FreeTGF(_frames[layer], PDK_VERSION_PARAMETER);
        _frames[layer] = nullptr;
    }
}

bool OCNoteEntryCell::Load() {
    _ClearEntries();
    _FreeFrames();
    return _LoadFrames();
}

bool OCNoteEntryCell::_LoadFrames() {
    for (int layer = 0; layer < _LayerCount(); layer++) {
        if (OX_GetShowLayer(static_cast<int16_t>(layer), PDK_VERSION_PARAMETER) == 0) continue;
        int16_t slot = OX_InstToSlot(static_cast<int16_t>(_staff), 0, PDK_VERSION_PARAMETER);
        _frames[layer] = OX_LoadTGF(0, slot, static_cast<int16_t>(_measure), static_cast<int16_t>(layer), 1,
                                    PDK_VERSION_PARAMETER);
        if (_frames[layer] == nullptr) {
            _ClearEntries();
            _FreeFrames();
            return false;
        }
    }
    _SetupEntries();
    return true;
}

void OCNoteEntryCell::_SetupEntries() {
    // The frames of the layers first, then the entries: so that the element
    // array grows once for the whole cell, to the size that adding the
    // entries one by one gives, rather than at every tenth entry.
    EXTGF2005a* frames[OC_CELL_MAX_LAYERS];
    int layers = 0, entries = 0;
    for (int layer = 0; layer < _LayerCount(); layer++) {
        EXTGF2005a* frame = _frames[layer];
        frames[layers++] = frame;
        if (frame != nullptr && frame->entryCount > 0) entries += frame->entryCount;
    }
    // One short of the total: the last addition then grows the array only
    // if one at a time would have, and to the same size.
    if (entries > 1) _RequireElement(entries - 1);
    // Neighbour links run within one layer's frame: each layer starts anew.
    for (int layer = 0; layer < layers; layer++) _AddFrameEntries(frames[layer], nullptr);
}

bool OCNoteEntryCell::Save() {
    bool saved = true;
    for (int layer = 0; layer < _LayerCount(); layer++) {
        if (_frames[layer] == nullptr) continue;
        if (OX_SaveTGF(_frames[layer], PDK_VERSION_PARAMETER) == 0) saved = false;
    }
    return saved;
}

OCNoteEntry* OCNoteEntryCell::GetRegionItemAt(int index, OCMusicRegion* region) {
    auto* entry = static_cast<OCNoteEntry*>(GetItemAt(index));
    if (entry == nullptr) return nullptr;
    const long position = entry->GetDurationPosition();
    if (_measure == region->GetStartMeasure() && position < region->GetStartMeasurePos()) return nullptr;
    if (_measure == region->GetEndMeasure() && position > region->GetEndMeasurePos()) return nullptr;
    return entry;
}

OCNoteEntry* OCNoteEntryCell::FindClosestPos(long position) {
    OCNoteEntry* closest = nullptr;
    // In 64 bits: two 32-bit positions can lie more than 2^31 apart (an
    // entry at -1 and the region's "to the end of the measure"), and a
    // wrapped difference would pass for a near one.
    int64_t best = 20000;
    for (int index = 0; index < _count; index++) {
        auto* entry = static_cast<OCNoteEntry*>(GetItemAt(index));
        if (entry == nullptr) continue;
        const int64_t difference = static_cast<int64_t>(entry->GetDurationPosition()) - static_cast<int64_t>(position);
        const int64_t distance = difference < 0 ? -difference : difference;
        if (distance < best) {
            best = distance;
            closest = entry;
        }
    }
    return closest;
}

__OCBase* OCBrowserNoteEntries::FindFirst(OCIteratorHandler*) { return nullptr; }

bool OCBrowserNoteEntries::RegionIterateCellHandler(OCCell* cell, OCIteratorHandler* handler, OCMusicRegion* region) {
    bool goOn = true;
    // The entries live for this step only: on the stack, no heap call.
    OCNoteEntryCell entries(cell->GetMeasure(), cell->GetStaff());
    // A cell that failed to load is empty: nothing is shown and nothing saved.
    // Just made, it holds nothing that Load would let go of first.
    entries._LoadFrames();
    for (int index = 0; index < entries._count; index++) {
        OCNoteEntry* entry = entries.GetRegionItemAt(index, region);
        if (entry != nullptr) {
            goOn = handler->Iterate(entry);
            entry->_PackEXENTRYNotes();
        }
        if (!goOn) break;
    }
    if (handler->_saveafteriterate) entries.Save();
    return goOn;
}
