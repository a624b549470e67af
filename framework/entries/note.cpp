/*
 * Passes key lookups and flag changes to the owning entry, which all notes of a chord share, while
 * the dump reads the note's own slot.
 */
#include "framework/entries/note.h"

#include "framework/entries/noteentry.h"

const char* OCNote::ClassName() { return "OCNote"; }

void OCNote::DebugDump() {
    __OCBase::DebugDump();
    DebugOutDigit("Note ID: ", _noteslot->noteID);
    DebugOutDigit("Alteration: ", _noteslot->displacement);
    DebugOutDigit("Raise/Lower: ", _noteslot->raiseLower);
}

long OCNote::_GetEntryNumber() { return _noteentry->GetEntryNumber(); }

// False clears the bit for the whole chord, so another note's records would go unmarked too.
void OCNote::_SetNoteDetailEntryFlag(bool state) { _noteentry->_SetEntryFlag(ENTRYFLAG_NOTEDETAIL, state); }

void OCNote::_SetSpecialAltsEntryFlag(bool state) { _noteentry->_SetEntryFlag(ENTRYFLAG_SPECIALALTS, state); }

void OCNote::_SetArticulationEntryFlag(bool state) { _noteentry->_SetEntryFlag(ENTRYFLAG_ARTICULATION, state); }

