#include "plugin/keepline.h"

#include "framework/entries/entrycell.h"
#include "framework/entries/note.h"
#include "framework/entries/noteentry.h"

bool OCKeepLineHandler::Iterate(__OCBase* item) {
    auto* entry = static_cast<OCNoteEntry*>(item);
    if (!entry->IsNote() || entry->GetNoteCount() <= 1) return true;
    OCNote* survivor = _topline ? entry->FindHighestNote() : entry->FindLowestNote();
    for (int i = 0; i < entry->GetNoteCount(); i++) {
        OCNote* note = entry->GetNoteAt(i);
        if (note != nullptr && note != survivor) note->_markedfordeletion = true;
    }
    // The library gives these two bits no meaning of its own and never
    // reads them: the command clears the one and sets the other on every
    // entry it changes because the host expects that of such an entry.
    Set32BitFlag(entry->_GetFlagsPointer(), ENTRYFLAG_BIT7, false);
    Set16BitFlag(entry->_GetFlags2Pointer(), ENTRYFLAG2_BIT2, true);
    return true;
}

int ProcessKeepLine(OCMusicRegion* region, bool topLine) {
    OCKeepLineHandler handler(topLine);
    OCBrowserNoteEntries browser;
    return browser.ForEachInRegion(&handler, region);
}

void KeepLineInvoke(int16_t command, OCMusicRegion* region) { ProcessKeepLine(region, command == 0); }
