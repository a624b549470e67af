#include "plugin/keepline.h"

#include "framework/entries/entrycell.h"
#include "framework/entries/note.h"
#include "framework/entries/noteentry.h"

bool OCKeepLineHandler::Iterate(__OCBase* item) {
    auto* entry = static_cast<OCNoteEntry*>(item);
    const int count = entry->GetNoteCount();
    if (!entry->IsNote() || count <= 1) return true;
    OCNote* survivor = _topline ? entry->FindHighestNote() : entry->FindLowestNote();
    // Marking changes no count: the notes are those of the entry as shown.
    for (int i = 0; i < count; i++) {
        auto* note = static_cast<OCNote*>(entry->_items[i]);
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
