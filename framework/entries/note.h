// OCNote: one note of a chord, a view of one note slot inside the entry
// record of a loaded frame.
#pragma once

#include <cstddef>

#include "framework/core/freelist.h"

#include <cstdint>

#include "binding/frames.h"
#include "framework/core/base.h"

class OCNoteEntry;

// A note holds no copy of the note's data: reading or changing it reads or
// changes the frame in memory, and the change reaches the host when the
// frame is saved.
//
// Lifetime: notes are made only by their OCNoteEntry, which owns them in its
// collection and deletes them whenever it rebuilds that collection (after a
// repacking, copying notes, MakeRest). A note pointer is valid until then,
// and never longer than the frame is loaded.
//
// Invariants: _noteslot points into the entry record that _noteentry wraps,
// at slot _noteindex, and _noteindex is less than that entry's noteCount.
class OCNote : public __OCBase {
public:
    // Made and dropped by the dozen for every entry that a cell loads or
    // repacks.
    OC_FREE_LISTED(OCNote)

    // Only OCNoteEntry makes notes; the mark starts clear.
    OCNote(int noteindex, EXNOTESLOT* noteslot, OCNoteEntry* noteentry)
        : _noteindex(noteindex), _noteslot(noteslot), _noteentry(noteentry) {}

    const char* ClassName() override;
    // The header line, then "Note ID: ", "Alteration: " and "Raise/Lower: ",
    // each a signed decimal. The label "Alteration" prints the displacement,
    // in staff steps from the key's root (not an accidental); the
    // alteration in semitones is the "Raise/Lower" line.
    void DebugDump() override;

    // The owning entry's entryNumber: the key of note-attached detail
    // records. 0 while the entry has no number yet.
    long _GetEntryNumber();
    // Mark on the owning entry that a note of it has (true) or no longer has
    // (false) records of that kind; other bits of the entry's flags are
    // unchanged. Callers keep the flag in step with the records they save or
    // erase.
    void _SetNoteDetailEntryFlag(bool state);   // ENTRYFLAG_NOTEDETAIL
    void _SetSpecialAltsEntryFlag(bool state);  // ENTRYFLAG_SPECIALALTS
    void _SetArticulationEntryFlag(bool state); // ENTRYFLAG_ARTICULATION

    // The pitch of a note is two numbers, both relative to the key in effect
    // at the note's measure:
    // - displacement: the staff step counted from the key's root (tonic).
    //   In C major 0 is middle C (C4), 1 is D4, 7 is C5, -1 is B3; in G major
    //   0 is G4. One step is one letter name, whatever the interval.
    // - raise/lower: the chromatic alteration in semitones against the key,
    //   not against the natural letter. 0 is the note as the key signature
    //   has it (F# in G major), +1 raises it a semitone, -1 lowers it.
    // CalcPitchChar and CalcPitchRaiseLower below turn them into a letter
    // and an alteration against the natural letter.

    // Reads of the slot's fields (the slot is packed; these copy the value).
    int16_t GetDisplacement() const { return _noteslot->displacement; }
    // The raise/lower (see above).
    int16_t GetRaiseLower() const { return _noteslot->raiseLower; }
    // The note's ID, unique within its entry.
    int16_t GetNoteID() const { return _noteslot->noteID; }
    // The note flag word (NOTEFLAG_TIE, NOTEFLAG_ACCIDENTAL, ...).
    uint32_t GetNoteFlags() const { return _noteslot->noteFlags; }

    // Set the note's pitch (see above) in its slot, in the frame in memory;
    // the host sees it when the cell or layer saves the frame. The note stays
    // the note of its slot and its entry's notes keep their order (slot
    // order, not pitch order), so nothing else needs rebuilding; ID, flags
    // and the other notes are unchanged. Valid only while the note is (see
    // Lifetime): never call them through a note pointer kept across a
    // repacking, DeleteNote or MakeRest.
    void SetDisplacement(int16_t displacement) { _noteslot->displacement = displacement; }
    // Sets the raise/lower (see SetDisplacement).
    void SetRaiseLower(int16_t raiseLower) { _noteslot->raiseLower = raiseLower; }
    // Sets both (see SetDisplacement).
    void SetPitch(int16_t displacement, int16_t raiseLower) {
        SetDisplacement(displacement);
        SetRaiseLower(raiseLower);
    }

    // The note in its context, from the records in force at its entry;
    // each call loads them into temporary objects and keeps nothing.
    // Displacement corrected by the clef and the staff's transposition.
    int16_t CalcActualDisplacement();
    // The letter name 'A' to 'G' in the measure's key; 0 for a rest or when
    // the measure cannot be loaded.
    char CalcPitchChar();
    // The alteration against the natural letter: raise/lower plus the key
    // signature's sharp or flat on that letter; 0 for a rest, a key that is
    // neither major nor minor, or a measure that cannot be loaded.
    int16_t CalcPitchRaiseLower();

    // True asks the owning entry to drop this note at its next repacking
    // (OCNoteEntry::_PackEXENTRYNotes); until then it changes nothing.
    // A command may set it (the keep-line command works through it).
    bool _markedfordeletion = false;
    // The slot's number in its entry, 0 to 11.
    int32_t _noteindex;
    // Slot _noteindex of the owning entry's record, inside the frame.
    EXNOTESLOT* _noteslot;
    // The entry that owns this note.
    OCNoteEntry* _noteentry;
};

// The note-flag word of a slot, as a pointer for Set32BitFlag. The slot may
// sit on a 2-byte boundary: never dereference this pointer directly.
inline uint32_t* NoteFlagsPointer(EXNOTESLOT* slot) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(slot) + offsetof(EXNOTESLOT, noteFlags));
}
