// A note's pitch in context: clef, staff transposition, and the key of its
// measure.
#include "framework/entries/note.h"
#include "framework/entries/noteentry.h"
#include "framework/scoredata/clefdef.h"
#include "framework/scoredata/keysignature.h"
#include "framework/scoredata/measure.h"
#include "framework/scoredata/staff.h"

namespace {

// The key signature of the entry's measure, or null when the measure
// record cannot be loaded. The measure owns the key signature.
OCKeySignature* keyOf(OCMeasure& measure, OCNoteEntry* entry) {
    if (!measure.Load(static_cast<unsigned short>(entry->_measure))) return nullptr;
    return measure.GetKeySignature();
}

}  // namespace

int16_t OCNote::CalcActualDisplacement() {
    OCClefDef clef(PDK_VERSION_PARAMETER);
    clef.Load(_noteentry->_entry->clefIndex);
    OCCurrentStaffSpec staffSpec(PDK_VERSION_PARAMETER);
    staffSpec.Load(_noteentry);
    // Both records start all zero, so one that cannot be loaded adds 0.
    return static_cast<int16_t>(_noteslot->displacement + clef._clefdef.clefOffset + staffSpec.GetTransposeInterval());
}

char OCNote::CalcPitchChar() {
    if (!_noteentry->IsNote()) return 0;
    OCMeasure measure(PDK_VERSION_PARAMETER);
    OCKeySignature* key = keyOf(measure, _noteentry);
    if (key == nullptr) return 0;
    int v = key->CalcScaleRootIndex() + _noteslot->displacement;
    int k = v % 7;
    if (k < 0) k += 7;
    return static_cast<char>('A' + k);
}

int16_t OCNote::CalcPitchRaiseLower() {
    if (!_noteentry->IsNote()) return 0;
    OCMeasure measure(PDK_VERSION_PARAMETER);
    OCKeySignature* key = keyOf(measure, _noteentry);
    if (key == nullptr || key->_keyvalue >= 512) return 0;
    const int sharps = key->CalcSharps();
    const int flats = key->CalcFlats();
    const char letter = CalcPitchChar();
    if (letter == 0) return 0;
    const int index = letter - 'A';
    int alteration = 0;
    if (sharps > 0) {
        // Sharps enter in the order F C G D A E B; from the eighth on the
        // order starts again.
        for (int i = 0; i < sharps; i++) alteration += index == (5 + 4 * i) % 7 ? 1 : 0;
    } else {
        // Flats enter in the order B E A D G C F.
        for (int i = 0; i < flats; i++) alteration -= index == (1 + 3 * i) % 7 ? 1 : 0;
    }
    return static_cast<int16_t>(_noteslot->raiseLower + alteration);
}
