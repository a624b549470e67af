// Entry details: host records keyed by an entry's number and an incidence
// (the entryDetail variant of the data ID), the refinement for details that
// belong to one note of a chord, and the collection of an entry's details.
#pragma once

#include <cstdint>

#include "framework/core/basedata.h"
#include "framework/core/collection.h"

class OCNote;
class OCNoteEntry;

// Base of every record that hangs off one note entry. The key is
// (entryDetail.entryNumber, entryDetail.inci), incidences counted from 0.
//
// _noteentry is the entry the detail belongs to (not owned); it is null
// until whoever ties the detail to an entry sets it (a collection's
// LoadAll, OCNoteEntry::AddArticulations, or the caller). LoadFirst and
// SaveNew need it.
//
// Which version parameter goes to the host: Load, SaveAs, LoadFirst and
// LoadNext go through LoadDataBlock and Save and pass _version; SaveNew and
// _HasAnyMod pass PDK_VERSION_PARAMETER.
class __OCEntryDetail : public __OCBaseData {
public:
    explicit __OCEntryDetail(unsigned long version) : __OCBaseData(version) {}

    // The record dump, then "_dataid.entryDetail.entryNumber: " and
    // "_dataid.entryDetail.inci: ".
    void DebugDump() override;
    // Incidence 0 of the note entry's record; false, without a host call,
    // when there is no note entry.
    bool LoadFirst() override;
    // The next incidence. The host's next-record call is not used: on
    // failure the key goes back to the last incidence that loaded.
    bool LoadNext() override;
    // Marks on entry that it carries details of this kind (state true) or
    // no longer does (false). Here ENTRYFLAG_NOTEDETAIL; subclasses keep
    // their own flag. A null entry is left alone.
    virtual void _SetEntryFlag(OCNoteEntry* entry, bool state);

    // Sets the key and loads the record stored under it.
    bool Load(long entryNumber, short inci);
    // Sets the key and saves there; refused (false, no host call) for an
    // object that was never loaded or cloned.
    bool SaveAs(long entryNumber, short inci);
    // Creates a new record of the key's entry from this object's bytes,
    // loaded or not: the host picks the incidence, which the key then
    // holds, and the note entry is flagged. On failure the key is
    // unchanged.
    //
    // Rationale: without a note entry the new record could not be flagged
    // on its entry, and the host would hold a detail that its entry does
    // not announce; SaveNew then answers false and asks the host nothing.
    bool SaveNew();
    // Whether the host holds a record of this tag at incidence 0 for the
    // note's entry. The object itself is not changed.
    bool _HasAnyMod(OCNote* note);

    OCNoteEntry* _noteentry = nullptr;

protected:
    // The record bytes to hand to the host: the data block, allocated
    // first if this object has not had one yet.
    void* _BlockForHost();
};

// Base of details of which each belongs to one note of the entry: the
// record names its note by the note's ID. The library has no concrete
// subclass; a subclass supplies the tag, the record layout and the note
// flag it keeps in step through the three slots below.
//
// The operations here pass PDK_VERSION_PARAMETER. They look up a note's
// record by scanning the entry's incidences from 0 up to the first one
// missing.
class __OCEntryDetailNoteID : public __OCEntryDetail {
public:
    explicit __OCEntryDetailNoteID(unsigned long version) : __OCEntryDetail(version) {}

    const char* ClassName() override;

    // Writes the note ID into this object's own record.
    virtual void _SetNoteID(short noteID) = 0;
    // Whether the record in block (one record of the class) belongs to the
    // note with that ID.
    virtual bool _MatchesNoteID(void* block, short noteID) = 0;
    // Sets or clears the flag that tells the host that the note's entry
    // carries such details.
    virtual void _SetNoteEntryFlag(OCNote* note, bool state) = 0;

    // The incidence of the note's record, or -1 when it has none. The
    // object's own key and bytes are not changed. Every incidence is loaded
    // with the whole record size set afresh, so that one short record never
    // shrinks the buffer for the next.
    short _ScanForNoteID(OCNote* note);
    // Writes this object's record as the note's record: over the one it
    // has, or as a new one (the host picks the incidence). On success the
    // key names the written record and the note's flag is set; on failure
    // the key is unchanged (the bytes name the note either way).
    bool SaveAt(OCNote* note);
    // Deletes the note's record; false, without a delete request, when the
    // note has none. The flag is cleared when no record of this tag is left
    // at incidence 0 for the entry. On success the key holds the entry
    // number with incidence -1.
    bool EraseAt(OCNote* note);
};

// The detail records of one note entry, in incidence order. Owns its
// elements (clones made while loading) and destroys them when it is
// reloaded or destroyed; DestroyItemAt destroys one. _noteentry is not
// owned and must outlive every load.
//
// Invariant: the elements that LoadAll adds are __OCEntryDetail objects; a
// caller may Add others (or null), which DestroyItemAt and GetDetailAt
// treat as no detail.
class __OCCollectionEntryDetail : public __OCCollectionData {
public:
    explicit __OCCollectionEntryDetail(OCNoteEntry* noteentry) : _noteentry(noteentry) {}

    const char* ClassName() override;
    // Replaces the elements with a clone of every record of the element
    // type for the note entry, incidence 0 upward until the first missing
    // one; each clone's _noteentry is the collection's. Without a note
    // entry it returns at once and the elements stay.
    void LoadAll(unsigned long version) override;

    // Deletes the element's record from the document and destroys the
    // element; every element with a higher incidence has its incidence
    // lowered by one, so that the keys stay without a gap. The host's answer
    // to the deletion is not looked at: the element leaves in any case.
    // Answers whether elements remain. An index that names no element (out
    // of range, or a null or foreign object) answers false and changes
    // nothing.
    bool DestroyItemAt(int index);

    // The element at index as an entry detail, or null.
    __OCEntryDetail* GetDetailAt(int index);

    OCNoteEntry* _noteentry;
};
