// OCNoteEntry: one entry of a loaded frame, a chord or a rest, and the
// collection of its notes.
#pragma once

#include <cstdint>

#include "binding/frames.h"
#include "framework/core/collection.h"
#include "framework/core/freelist.h"
#include "framework/entries/note.h"

// Wraps the entry's EXENTRY record in place: every change is made to the
// record in the frame and reaches the host when the frame is saved. The
// entry is a note entry or a rest as ENTRYFLAG_NOTE says; MakeRest and a
// repacking that keeps no note turn it into a rest, nothing here turns a
// rest into a note entry.
//
// Ownership: the entry owns its notes (the collection's elements, one per
// used slot, in slot order) and its cached articulations. It does not own
// the record or the frame, which belong to the host, nor its neighbours,
// which belong to the cell or layer that made the group.
//
// Invariants:
// - Element i is the note of slot i, for i from 0 to noteCount - 1, after
//   every operation of this class. Code outside it that changes noteCount or
//   moves slots rebuilds the collection with _UpdateNoteCollection.
// - Every operation that rebuilds the collection (_UpdateNoteCollection,
//   _PackEXENTRYNotes, DeleteNote, CopyNotes, CopyNote, MakeRest) deletes
//   the old notes: note pointers taken before it must not be used after it.
// - _entry lies inside _frame's entry array; it is valid while the frame is
//   loaded and until entries are inserted into or deleted from the frame.
// - _previous and _next are mutual: a->_next == b exactly when
//   b->_previous == a. Which entries are neighbours is the owner's choice.
//
// Rationale: a destroyed entry unlinks itself from both neighbours (they
// are left without that link; it does not join them to each other), so
// that a group can be destroyed in any order without leaving a pointer to
// a freed entry.
class OCNoteEntry : public __OCCollection {
public:
    // Made and dropped for every entry of every cell that is browsed.
    OC_FREE_LISTED(OCNoteEntry)

    // Wraps entry (inside frame's entries) and builds its notes. previous is
    // the entry made just before this one in the same group, or null; it is
    // linked to this one as its _next.
    OCNoteEntry(EXENTRY* entry, EXTGF2005a* frame, OCNoteEntry* previous);
    // Deletes the cached articulations and the notes; unlinks the neighbours.
    // The record itself is untouched.
    ~OCNoteEntry() override;

    const char* ClassName() override;
    // The collection's dump (with each note's), then "Entry Number: ",
    // "Duration position: ", "Duration: ", "Is note: ", "Beam/Beat: ",
    // "Stem goes up: " (CalcStemUp) and "Articulation Flag: ".
    void DebugDump() override;

    // --- Reading --------------------------------------------------------
    // The note of slot index (0 upward), null outside 0 to GetNoteCount() - 1.
    OCNote* GetNoteAt(int index) { return static_cast<OCNote*>(GetItemAt(index)); }
    // The number of notes (0 for a rest).
    int GetNoteCount() const { return _count; }
    // A chord or single note: ENTRYFLAG_NOTE is set.
    bool IsNote() const { return (GetFlags() & ENTRYFLAG_NOTE) != 0; }
    // A rest: ENTRYFLAG_NOTE is clear.
    bool IsRest() const { return !IsNote(); }
    // The host's number of the entry; 0 while it has none.
    long GetEntryNumber() const { return _entry->entryNumber; }
    // The entry's duration in EDUs (1024 to a quarter note).
    int16_t GetDuration() const { return _entry->duration; }
    // Where the entry starts, in EDUs from the start of its measure.
    long GetDurationPosition() const { return _entry->durationPosition; }
    // The measure of the entry's frame.
    int16_t GetMeasure() const { return _measure; }
    // The staff number of the entry's frame (not its slot).
    int16_t GetStaff() const { return _staff; }
    // The layer of the frame that holds the entry, counted from 0 (the
    // host's first layer is 0).
    int16_t GetLayer() const { return _frame->layer; }
    // The neighbour made just before this entry in its group, or null.
    OCNoteEntry* GetPrevious() const { return _previous; }
    // The neighbour made just after this entry in its group, or null.
    OCNoteEntry* GetNext() const { return _next; }
    // The record's flag word (ENTRYFLAG_ bits), read by value.
    uint32_t GetFlags() const { return EntryFlags(_entry); }
    // The record's second flag word (ENTRYFLAG2_ bits).
    uint16_t GetFlags2() const { return _entry->flags2; }
    // The flag words of the record, for Set32BitFlag and Set16BitFlag. The
    // record may sit on a 2-byte boundary: never dereference these directly.
    uint32_t* _GetFlagsPointer() {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(_entry) + offsetof(EXENTRY, flags));
    }
    // The same for flags2, for Set16BitFlag.
    uint16_t* _GetFlags2Pointer() {
        return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(_entry) + offsetof(EXENTRY, flags2));
    }
    // Sets (true) or clears (false) the mask bits of the record's flags.
    void _SetEntryFlag(uint32_t mask, bool state) { Set32BitFlag(_GetFlagsPointer(), mask, state); }

    // The largest displacement of the notes; 0 without notes.
    int16_t CalcHighestDisplacement();
    // Largest minus smallest displacement; 0 without notes and for one note.
    int16_t CalcDisplacementRange();
    // The note with the greatest displacement, then the greatest raise/lower;
    // of equals the earlier one. Null without notes.
    OCNote* FindHighestNote();
    // The mirror: smallest displacement, then smallest raise/lower; of
    // equals the earlier one. Null without notes.
    OCNote* FindLowestNote();
    // A note entry with at least one note with NOTEFLAG_TIE.
    bool IsTied();
    // Whether the stem of this entry may be set on its own rather than
    // following its beam group.
    bool CalcFlippable();
    // The stem direction: the entry's own ENTRYFLAG_STEMUP when it is
    // flippable, else that of the nearest earlier entry of the group that
    // starts a beam (ENTRYFLAG_BEAMBEAT), else its own.
    bool CalcStemUp();
    // Copies the 30-byte definition of tuplet tupletNumber that this entry
    // starts into out. The tuplet records name their entry by index; the
    // entry there is matched to this one by entryNumber, not by address.
    // False, out untouched, when the entry starts no such tuplet.
    bool _GetTupletDef(short tupletNumber, EDTTuplet2005* out);
    // Index of _entry in _frame's entries (by address), or -1 when the
    // record is no longer in the array.
    int _CalcTGFIndex();
    // The smallest ID from 1 upward that no note of the entry uses.
    int16_t _FindUniqueNoteID();

    // --- Changing -------------------------------------------------------
    // Rebuilds the notes from the slots (old note objects are deleted).
    void _UpdateNoteCollection();
    // Drops the notes whose _markedfordeletion is set: the kept slots move to
    // the front in order (IDs and flags kept), noteCount shrinks and the notes
    // are rebuilt; the slots behind keep their old bytes until CleanTGF. With
    // no note kept the entry becomes a rest (ENTRYFLAG_NOTE cleared, other
    // flags kept). With no note marked nothing changes, note objects included.
    void _PackEXENTRYNotes();
    // A note in the next free slot, with ID _FindUniqueNoteID(),
    // NOTEFLAG_BIT31 and displacement and raise/lower 0 for the caller to set.
    // Null for a rest and for an entry with 12 notes. Existing notes stay.
    OCNote* AddNewNote();
    // One new note per note of source (its displacement and raise/lower
    // only), until this entry is full; answers how many were added. 0 when
    // either entry is a rest. Pitches already present are added again.
    int AddPitches(OCNoteEntry* source);
    // For a note entry, sets or clears NOTEFLAG_TIE on every note.
    void TieAll(bool state);
    // For a note entry, sets or clears NOTEFLAG_ACCIDENTAL on every note.
    void SetAccidentals(bool state);
    // Replaces the notes by byte copies of source's used slots (IDs and
    // flags included). The entry's flags are untouched: a rest stays a rest.
    void CopyNotes(OCNoteEntry* source);
    // Makes this a one-note entry holding a copy of note's slot with ID 1.
    // note may be one of this entry's notes (it is deleted by the rebuild).
    void CopyNote(OCNote* note);
    // Removes note (with every other marked note) if it is one of this
    // entry's notes; false, nothing changed, otherwise.
    bool DeleteNote(OCNote* note);
    // Turns the entry into a rest: no notes, and ENTRYFLAG_NOTE,
    // ENTRYFLAG_NOTEDETAIL, ENTRYFLAG_SPECIALALTS and ENTRYFLAG_ARTICULATION
    // cleared. Detail records at the host are not erased.
    void MakeRest();

    // --- Reuse -----------------------------------------------------------
    // A note entry for entry (inside frame), linked after previous, exactly
    // as `new OCNoteEntry(entry, frame, previous)` makes it: when pooling is
    // on (OCFreeListsPooled), an entry that a cell let go of serves again,
    // with its pointer array and its note objects set up afresh; otherwise
    // a new one.
    static OCNoteEntry* _Make(EXENTRY* entry, EXTGF2005a* frame, OCNoteEntry* previous);
    // Lets go of an element that a cell owned, as `delete element` does:
    // when pooling is on, an element that is exactly an OCNoteEntry is
    // unlinked, loses its cached articulations and waits for _Make, keeping
    // its notes and array; anything else (and everything when pooling is
    // off) is deleted.
    //
    // Rationale: a cell's entries and notes are made and dropped by the
    // thousand per command, one cell after another, in the same numbers;
    // setting up the objects that the last cell left costs a few stores,
    // where destroying and constructing them costs a virtual call and a
    // free list per note and per entry. A pointer kept from an earlier cell
    // is no more valid than before; with ORVANE_FREELISTS=off (pooling off)
    // every object is deleted, so that a checking tool still catches its
    // use.
    static void _Drop(__OCBase* element);
    // Gives every entry and note kept for reuse back to the heap.
    static void _ReleaseKept();
    // How many entries wait for _Make now (for tests).
    static int _KeptForReuse();

    // --- Articulations --------------------------------------------------
    // Loads the entry's articulations into _articulations. When the entry
    // has none, an earlier cache stays as it was.
    void CacheArticulations();
    // Copies the articulation records of source onto this entry, after the
    // ones it has (incidence + the number this entry had), and answers how
    // many the host stored; ENTRYFLAG_ARTICULATION is set in memory when
    // that is not 0. With skipDuplicates, an articulation whose ID this
    // entry already had before the call is not copied (IDs copied during
    // the call do not count). When source has a cache, its own objects are
    // the ones saved: they point at this entry and the new keys afterwards.
    //
    // Rationale: a save that the host refused is not counted and does not
    // flag the entry, so that the answer and the flag never claim a record
    // the host does not hold.
    int AddArticulations(OCNoteEntry* source, bool skipDuplicates);

    // The entry record inside the frame's entries array.
    EXENTRY* _entry;
    // The frame that holds the entry.
    EXTGF2005a* _frame;
    // The frame's meas and staffSlot, copied at construction.
    int16_t _measure;
    // The frame's staffSlot: the entry's staff number.
    int16_t _staff;
    // Neighbours in the owner's group (not owned); mutual, see above.
    OCNoteEntry* _previous;
    // The neighbour after this one (not owned); see _previous.
    OCNoteEntry* _next = nullptr;
    // Holds the entry's OCArticulations once they are cached, else null.
    // Owned: deleted by the destructor through the collection's virtual
    // destructor. Only an OCArticulations here is used as the cache.
    __OCCollection* _articulations = nullptr;

private:
    // The note objects this entry holds while pooling is on, by place.
    // _held[_heldlive] to _held[_heldcount - 1] are its own alone: notes
    // it let go of (the marked notes of a repacking, the surplus of a
    // rebuild), kept for its next rebuild or reuse; never elements, never
    // seen outside this class; deleted with the entry. While the collection
    // is as this class left it (the array _helditems and _heldlive
    // elements), _held[i] is element i for i below _heldlive; otherwise
    // those first _heldlive places are stale and never read. Unbound, the
    // entry has _helditems null and _heldlive 0: only an empty collection
    // without an array then counts as in place, which it trivially is.
    //
    // Rationale: a repacking then moves a kept note to the front of _held
    // and lowers the count, and the next reuse takes the notes from _held
    // in place, instead of handing each note from the collection to a
    // spare list and back.
    OCNote* _held[EXENTRY_MAX_NOTES];
    int32_t _heldcount = 0;
    int32_t _heldlive = 0;
    __OCBase** _helditems = nullptr;

    // Whether _held[0] to _held[_count - 1] are the elements now.
    bool _HeldInPlace() const;
    // Forgets the places: only the notes of this entry's own stay held, at
    // the front.
    void _Unbind();
    // Binds the places to the collection as it is now, when it holds only
    // plain notes (as a rebuild leaves it); else the entry stays unbound.
    void _Bind();
    // Keeps a note that left the collection for the next rebuild, or lets
    // go of it (anything but a plain OCNote, no room). Only the pooled
    // paths (reuse, the rebuild in place of a repacking) call it.
    void _Spare(__OCBase* element);
    // A note object for slot i: a spare, a kept one, or a new one.
    OCNote* _TakeNote(int i);
    // _ReuseNotes on a collection that is held in place, and on one that
    // is not.
    void _ReuseNotesInPlace(int slots);
    void _ReuseNotesUnbound(int slots);
    // Sets the entry up as the constructor does, on an object that _Drop
    // kept: its old notes are used again for the new slots.
    void _Reset(EXENTRY* entry, EXTGF2005a* frame, OCNoteEntry* previous);
    // What the destructor does to the neighbours and the articulations.
    void _Unlink();
    // Rebuilds the notes with the note objects already held (pooling on).
    void _ReuseNotes(int slots);
    // Links this entry in as previous's _next (nothing for null).
    void _LinkAfter(OCNoteEntry* previous);
    // The record after a repacking that kept keptCount notes (0: a rest).
    void _SetPackedCount(int keptCount);
};
