// zqoctave.dll: one command, "Octave Up", which moves every note of the
// selected region up an octave. The pattern of any command that changes
// the score:
//
// 1. A handler derived from OCIteratorHandler is shown one OCNoteEntry at
//    a time and answers true to go on. _saveafteriterate stays true (the
//    default), so the browser saves each cell after its entries were seen.
// 2. OCBrowserNoteEntries::ForEachInRegion walks the region cell by cell
//    (measure x staff), loads each cell's frames, shows the handler its
//    entries, saves the cell and frees its frames.
// 3. ORVANE_PLUGIN (framework/plugin.h) turns the command table and the
//    invoke function into the six exports the host calls, with the version
//    handshake, and a DllMain that releases the framework's free lists when
//    the host unloads the DLL.
//
// What not to do: keep an OCNote after DeleteNote, MakeRest or a repacking
// of its entry, or an OCNoteEntry after its cell is done; both are freed
// then. zqoctave_tests (orvane_add_plugin_tests) finds either with file and
// line.
#include "framework/orvaneframework.h"
#include "framework/plugin.h"

namespace {

class OctaveUpHandler : public OCIteratorHandler {
public:
    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
        for (int i = 0; i < entry->GetNoteCount(); i++) {
            OCNote* note = entry->GetNoteAt(i);
            // Seven staff steps are an octave, in any key.
            note->SetDisplacement(static_cast<int16_t>(note->GetDisplacement() + 7));
        }
        return true;
    }
};

const OCPluginCommand kCommands[] = {
    {"ZQ Octave Up", "Moves every note of the selected region up an octave.", "Octave Up"},
};

void OctaveInvoke(int16_t command, OCMusicRegion* region) {
    if (command != 0) return;
    OctaveUpHandler handler;
    OCBrowserNoteEntries browser;
    browser.ForEachInRegion(&handler, region);
}

}  // namespace

ORVANE_PLUGIN(kCommands, OctaveInvoke)
