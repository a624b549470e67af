// CleanTGF: the state every entry of a frame is put into before the host
// reads the frame again.
#include <cstddef>
#include <cstring>

#include "binding/frames.h"

bool CanAddNoteRecordToRests = true;

namespace {

// Entries of the array may start on 2-byte boundaries: every field is read
// and written through a byte copy at its offset, in place. Bytes that the
// clean does not change are never written.
template <class T> T get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <class T> void put(unsigned char* at, T value) { std::memcpy(at, &value, sizeof value); }

constexpr size_t kSlots = offsetof(EXENTRY, notes);
constexpr size_t kSlotSize = sizeof(EXNOTESLOT);
constexpr size_t kIdAt = offsetof(EXNOTESLOT, noteID);
constexpr size_t kFlagsAt = offsetof(EXNOTESLOT, noteFlags);

// Step 1: every used slot ends with a non-zero ID that no other used slot
// has. Of a group of equal IDs the last slot keeps its ID, each earlier one
// gets a new ID; new IDs count upward from the highest ID the entry had
// when the step began.
void MakeNoteIDsUnique(int16_t* ids, int used) {
    int16_t highest = 0;
    for (int l = 0; l < used; l++) {
        if (ids[l] > highest) highest = ids[l];
    }
    for (int l = 0; l < used; l++) {
        bool renumber = ids[l] == 0;
        for (int k = 0; k < used && !renumber; k++) {
            renumber = k != l && ids[k] == ids[l];
        }
        if (renumber) {
            highest = static_cast<int16_t>(highest + 1);
            ids[l] = highest;
        }
    }
}

void CleanEntry(unsigned char* entry) {
    // noteCount is 0 to 12 in any record the host hands out; a count outside
    // that range must not make the steps below reach past the twelve slots
    // (into the next entry of the array), so the slot work stays inside
    // them. The count itself is left as it is.
    const int16_t noteCount = get<int16_t>(entry + offsetof(EXENTRY, noteCount));
    int used = noteCount;
    if (used < 0) used = 0;
    if (used > EXENTRY_MAX_NOTES) used = EXENTRY_MAX_NOTES;
    unsigned char* slots = entry + kSlots;

    int16_t ids[EXENTRY_MAX_NOTES];
    for (int l = 0; l < used; l++) ids[l] = get<int16_t>(slots + l * kSlotSize + kIdAt);
    MakeNoteIDsUnique(ids, used);

    // Step 2: the host finds a note's ID also in the low five bits of the
    // note flags' third byte.
    for (int l = 0; l < used; l++) {
        unsigned char* slot = slots + l * kSlotSize;
        if (get<int16_t>(slot + kIdAt) != ids[l]) put<int16_t>(slot + kIdAt, ids[l]);
        const uint32_t flags = get<uint32_t>(slot + kFlagsAt);
        const uint32_t idBits = (static_cast<uint32_t>(static_cast<uint16_t>(ids[l])) << 16) & NOTEFLAGS_IDCOPY;
        const uint32_t cleaned = (flags & ~NOTEFLAGS_IDCOPY) | idBits;
        if (cleaned != flags) put<uint32_t>(slot + kFlagsAt, cleaned);
    }

    // Step 3: unused slots carry nothing, whatever they held before.
    if (used < EXENTRY_MAX_NOTES) std::memset(slots + used * kSlotSize, 0, kSlotSize * (EXENTRY_MAX_NOTES - used));

    // Step 4: the host keeps no entry without a note record. The record gets
    // its ID from the next clean of the frame.
    if (noteCount == 0 && CanAddNoteRecordToRests) {
        put<uint32_t>(entry + offsetof(EXENTRY, flags),
                      get<uint32_t>(entry + offsetof(EXENTRY, flags)) | ENTRYFLAG_RESTNOTERECORD);
        put<int16_t>(entry + offsetof(EXENTRY, noteCount), 1);
        put<uint32_t>(slots + kFlagsAt, NOTEFLAG_BIT31);
    }
}

}  // namespace

void CleanTGF(EXTGF2005a* frame) {
    if (frame == nullptr || frame->entries == nullptr) return;
    unsigned char* records = reinterpret_cast<unsigned char*>(frame->entries);
    const int count = frame->entryCount;
    for (int i = 0; i < count; i++) CleanEntry(records + static_cast<size_t>(i) * sizeof(EXENTRY));
}
