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
    Set32BitFlag(entry->_GetFlagsPointer(), ENTRYFLAG_BIT7, false);
    Set16BitFlag(entry->_GetFlags2Pointer(), ENTRYFLAG2_BIT2, true);
    return true;
}

int ProcessKeepLine(OCMusicRegion* region, bool topLine) {
    OCKeepLineHandler handler(topLine);
    OCBrowserNoteEntries browser;
    return browser.ForEachInRegion(&handler, region);
}

extern "C" int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {
    OCMusicRegion selection(region);
    const int16_t command = static_cast<int16_t>(static_cast<uint16_t>(index & 0xFFFF));
    ProcessKeepLine(&selection, command == 0);
    // Rationale: the host expects 1; the command reports nothing.
    return 1;
}
