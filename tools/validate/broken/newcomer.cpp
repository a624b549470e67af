// A plug-in as a newcomer writes one on the framework: a command that keeps
// the highest note of every chord by deleting the others one at a time.
// Test input for orvane-validate's page heap: each build defines at most
// one FAULT_ macro; the build with none (broken_newcomer.dll) is the
// control and must pass at every level.
//
//   FAULT_NOTE_AFTER_DELETE  writes through an OCNote after DeleteNote freed it
//   FAULT_KEPT_NOTE_AFTER_DELETE
//                            writes through the highest note, which stays in
//                            the chord, after DeleteNote rebuilt the notes
//   FAULT_STALE_ENTRY        keeps the last OCNoteEntry of a cell and asks it
//                            for its note count in the next cell, after the
//                            browser deleted it with its cell
//   FAULT_NO_DLLMAIN         has no DllMain that gives the free lists' blocks
//                            back when the DLL is unloaded
//   FAULT_NO_VERSION_STORE   answers the version handshake without storing
//                            the host's word, so records whose layout follows
//                            it keep the layout of the plug-in's own version
//   FAULT_WHOLE_DOCUMENT     thins the whole document, whatever the selection
//   FAULT_PAST_END           thins one measure past the selection's last, to
//                            its end (an off-by-one in the measure loop)
//   FAULT_WHOLE_MEASURES     thins the selected measures whole, ignoring the
//                            positions where the selection starts and ends
#include <windows.h>

#include <cstdint>

#include "framework/core/freelist.h"
#include "framework/orvaneframework.h"
#include "plugin/zqkeepline.h"

namespace {

class ThinChords : public OCIteratorHandler {
public:
    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
#if defined(FAULT_STALE_ENTRY)
        // "Chord sizes as the previous entry's": the previous entry may
        // belong to a cell that is gone.
        if (_previous != nullptr) _largest = _previous->GetNoteCount() > _largest ? _previous->GetNoteCount() : _largest;
        _previous = entry;
#endif
#if defined(FAULT_KEPT_NOTE_AFTER_DELETE)
        OCNote* high = entry->IsNote() && entry->GetNoteCount() > 1 ? entry->FindHighestNote() : nullptr;
#endif
        while (entry->IsNote() && entry->GetNoteCount() > 1) {
            OCNote* low = entry->FindLowestNote();
            if (low == entry->FindHighestNote() || !entry->DeleteNote(low)) break;
#if defined(FAULT_NOTE_AFTER_DELETE)
            low->_markedfordeletion = false;  // the note is gone with the rebuild
#endif
        }
#if defined(FAULT_KEPT_NOTE_AFTER_DELETE)
        // Its note is still there, but this object went with the rebuild.
        if (high != nullptr) high->_markedfordeletion = false;
#endif
        return true;
    }

private:
#if defined(FAULT_STALE_ENTRY)
    OCNoteEntry* _previous = nullptr;
    int _largest = 0;
#endif
};

}  // namespace

extern "C" {

uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version) {
#if !defined(FAULT_NO_VERSION_STORE)
    SetOrvaneFrameworkVersion(version);
#endif
    return version;
}

int32_t OX_CDECL OrvaneExtensionInit(uint32_t, uint32_t* flags) {
    if (flags != nullptr) *flags |= 1u;
    return 1;
}

int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t, int32_t index, MenuCommandRecord* record) {
    if (MenuCommandIndex(index) != 0 || record == nullptr) return 0;
    FillMenuCommandRecord(record, "ZQ Thin Chords", "Keeps the highest note of every chord.", "Thin Chords");
    return 1;
}

int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t) { return 1; }

void OX_CDECL OrvaneExtensionTerminate(uint32_t) {}

int32_t OX_CDECL OrvaneExtensionInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {
    if (MenuCommandIndex(index) == 0) {
        // The score's first measure-number region, as a command that names
        // measures by their shown numbers reads it: a record whose layout
        // follows the host's version word.
        OCMeasureNumberRegion numbering(PDK_VERSION_PARAMETER);
        numbering.Load(static_cast<unsigned short>(1));
#if defined(FAULT_WHOLE_DOCUMENT)
        (void)region;
        OCMusicRegion selection(nullptr);
        selection.SetFullDocument();
#elif defined(FAULT_PAST_END) || defined(FAULT_WHOLE_MEASURES)
        // A copy: the host's record stays as it was given.
        EREGION widened{};
        if (region != nullptr) {
            widened = *region;
#if defined(FAULT_PAST_END)
            widened.endMeas = static_cast<int16_t>(widened.endMeas + 1);
#else
            widened.startMeasPos = 0;
#endif
            widened.endMeasPos = EREGION_TO_MEASURE_END;
        }
        OCMusicRegion selection(region != nullptr ? &widened : nullptr);
#else
        OCMusicRegion selection(region);
#endif
        ThinChords handler;
        OCBrowserNoteEntries browser;
        browser.ForEachInRegion(&handler, &selection);
    }
    return 1;
}

#if !defined(FAULT_NO_DLLMAIN)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) OCReleaseFreeLists();
    return TRUE;
}
#endif

}  // extern "C"
