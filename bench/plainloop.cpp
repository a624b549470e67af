/*
 * Walks a region measure by measure, staff by staff, and reduces chords to their top or bottom
 * note. A cell goes through three stages: load the shown layers' frames, edit the entries in
 * place, then save and free the frames. A failed load abandons that cell's edit, and the walk
 * moves on to the next cell.
 */
#include "bench/plainloop.h"

#include <cstring>

#include "binding/orvanepdk.h"

namespace {

const uint32_t V = PDK_VERSION_PARAMETER;
constexpr int kMaxLayers = 20;

// The framework asks for the layer count before every layer of a loop
// and once more to end it.
int layerCount() {
    // The frames array in PlainKeepLine has kMaxLayers places indexed by layer, so a larger answer
    // from the host is cut to 20.
    const int layers = OX_GetMaxLayers(V);
    return layers > kMaxLayers ? kMaxLayers : layers;
}

// Compares the staff step first and raiseLower only on a tie: for the top line {7, 0} beats {7,
// -1}. The test is strict, so of two equal notes the earlier slot stays.
bool survivorBeats(const EXNOTESLOT& a, const EXNOTESLOT& b, bool top) {
    const int16_t da = a.displacement, db = b.displacement, ra = a.raiseLower, rb = b.raiseLower;
    if (top) return da > db || (da == db && ra > rb);
    return da < db || (da == db && ra < rb);
}

void keepOne(EXENTRY& e, bool top) {
    const int count = e.noteCount;
    if ((EntryFlags(&e) & ENTRYFLAG_NOTE) == 0 || count <= 1 || count > EXENTRY_MAX_NOTES) return;
    int best = 0;
    for (int n = 1; n < count; n++) {
        if (survivorBeats(e.notes[n], e.notes[best], top)) best = n;
    }
    // The whole slot is copied, so the survivor brings its noteID and flags along. Later slots
    // still hold old notes here; OX_SaveTGF zeroes them through CleanTGF.
    if (best != 0) std::memcpy(&e.notes[0], &e.notes[best], sizeof(EXNOTESLOT));
    e.noteCount = 1;
    SetEntryFlags(&e, EntryFlags(&e) & ~ENTRYFLAG_BIT7);
    e.flags2 = static_cast<uint16_t>(e.flags2 | ENTRYFLAG2_BIT2);
}

}  // namespace

int PlainKeepLine(const EREGION* selection, bool topLine) {
    EREGION region;
    std::memcpy(&region, selection, sizeof region);
    OX_GetCurrentTavricDocument(V);
    int cells = 0;
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int staff = OX_SlotToInst(region.startSlot, region.startInstList, V);
             staff <= OX_SlotToInst(region.endSlot, region.endInstList, V); staff++) {
            EXTGF2005a* frames[kMaxLayers] = {};
            bool loaded = true;
            for (int layer = 0; layer < layerCount(); layer++) {
                if (OX_GetShowLayer(static_cast<int16_t>(layer), V) == 0) continue;
                const int16_t slot = OX_InstToSlot(static_cast<int16_t>(staff), 0, V);
                frames[layer] = OX_LoadTGF(0, slot, static_cast<int16_t>(m), static_cast<int16_t>(layer), 1, V);
                if (frames[layer] == nullptr) {
                    // Nulling each pointer after freeing keeps the save and free loops below from
                    // touching it.
                    for (EXTGF2005a*& frame : frames) {
                        if (frame != nullptr) OX_FreeTGF(frame, V);
                        frame = nullptr;
                    }
                    loaded = false;
                    break;
                }
            }
            if (loaded) {
                for (int layer = 0; layer < layerCount(); layer++) {
                    EXTGF2005a* frame = frames[layer];
                    if (frame == nullptr) continue;
                    for (int i = 0; i < frame->entryCount; i++) {
                        EXENTRY& e = frame->entries[i];
                        const int32_t position = e.durationPosition;
                        // Positions limit only the first and last measures, and both bounds are
                        // inclusive.
                        if (m == region.startMeas && position < region.startMeasPos) continue;
                        if (m == region.endMeas && position > region.endMeasPos) continue;
                        keepOne(e, topLine);
                    }
                }
            }
            for (int layer = 0; layer < layerCount(); layer++) {
                if (frames[layer] != nullptr) OX_SaveTGF(frames[layer], V);
            }
            for (EXTGF2005a* frame : frames) {
                if (frame != nullptr) OX_FreeTGF(frame, V);
            }
            cells++;
        }
    }
    return cells;
}
