// CleanTGF: the state every entry of a frame is put into before the host
// reads the frame again.
#include <cstring>

#include "binding/frames.h"

bool CanAddNoteRecordToRests = true;

namespace {

// Step 1: every used slot ends with a non-zero ID that no other used slot
// has. Of a group of equal IDs the last slot keeps its ID, each earlier one
// gets a new ID; new IDs count upward from the highest ID the entry had
// when the step began.
void MakeNoteIDsUnique(EXNOTESLOT* slots, int used) {
    int16_t highest = 0;
    for (int l = 0; l < used; l++) {
        if (slots[l].noteID > highest) highest = slots[l].noteID;
    }
    for (int l = 0; l < used; l++) {
        bool renumber = slots[l].noteID == 0;
        for (int k = 0; k < used && !renumber; k++) {
            renumber = k != l && slots[k].noteID == slots[l].noteID;
        }
        if (renumber) {
            highest = static_cast<int16_t>(highest + 1);
            slots[l].noteID = highest;
        }
    }
}

void CleanEntry(EXENTRY& entry) {
    // noteCount is 0 to 12 in any record the host hands out; a count outside
    // that range must not make the steps below reach past the twelve slots
    // (into the next entry of the array), so the slot work stays inside
    // them. The count itself is left as it is.
    int used = entry.noteCount;
    if (used < 0) used = 0;
    if (used > EXENTRY_MAX_NOTES) used = EXENTRY_MAX_NOTES;

    MakeNoteIDsUnique(entry.notes, used);

    // Step 2: the host finds a note's ID also in the low five bits of the
    // note flags' third byte.
    for (int l = 0; l < used; l++) {
        uint32_t idBits = (static_cast<uint32_t>(static_cast<uint16_t>(entry.notes[l].noteID)) << 16) & NOTEFLAGS_IDCOPY;
        entry.notes[l].noteFlags = (entry.notes[l].noteFlags & ~NOTEFLAGS_IDCOPY) | idBits;
    }

    // Step 3: unused slots carry nothing, whatever they held before.
    if (used < EXENTRY_MAX_NOTES) {
        std::memset(&entry.notes[used], 0, sizeof(EXNOTESLOT) * (EXENTRY_MAX_NOTES - used));
    }

    // Step 4: the host keeps no entry without a note record. The record gets
    // its ID from the next clean of the frame.
    if (entry.noteCount == 0 && CanAddNoteRecordToRests) {
        entry.flags |= ENTRYFLAG_RESTNOTERECORD;
        entry.noteCount = 1;
        entry.notes[0].noteFlags = NOTEFLAG_BIT31;
    }
}

}  // namespace

void CleanTGF(EXTGF2005a* frame) {
    if (frame == nullptr || frame->entries == nullptr) return;
    // Entries of the array may start on 2-byte boundaries: each one is
    // cleaned in an aligned copy and written back whole. Bytes that the
    // clean does not change are written back as they were.
    unsigned char* records = reinterpret_cast<unsigned char*>(frame->entries);
    for (int i = 0; i < frame->entryCount; i++) {
        EXENTRY entry;
        std::memcpy(&entry, records + static_cast<size_t>(i) * sizeof(EXENTRY), sizeof(EXENTRY));
        CleanEntry(entry);
        std::memcpy(records + static_cast<size_t>(i) * sizeof(EXENTRY), &entry, sizeof(EXENTRY));
    }
}
