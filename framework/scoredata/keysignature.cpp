#include "framework/scoredata/keysignature.h"

namespace {

// Scale roots (0 A .. 6 G) along the circle of fifths: index s for s sharps
// (modulo 7), index 7 - (f modulo 7) for f flats, so that index 7 (7, 14, ...
// flats) names the same letter as index 0.
const int kMajorRoots[8] = {2, 6, 3, 0, 4, 1, 5, 2};  // C G D A E B F C
const int kMinorRoots[8] = {0, 4, 1, 5, 2, 6, 3, 0};  // A E B F C G D A

}  // namespace

const char* OCKeySignature::ClassName() { return "OCKeySignature"; }

uint32_t OCKeySignature::Tag() { return 0; }

int32_t OCKeySignature::DataSize() { return sizeof _keyvalue; }

void* OCKeySignature::Allocate() { return &_keyvalue; }

__OCBaseData* OCKeySignature::CreateObject(unsigned long version) { return new OCKeySignature(version); }

void OCKeySignature::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_keyvalue); }

bool OCKeySignature::LoadFirst() { return false; }

int16_t OCKeySignature::CalcFlats() {
    if (!_IsValidKey()) return -1;
    const int n = _AccidentalCount();
    return static_cast<int16_t>(n < 0 ? -n : 0);
}

int16_t OCKeySignature::CalcSharps() {
    if (!_IsValidKey()) return -1;
    const int n = _AccidentalCount();
    return static_cast<int16_t>(n > 0 ? n : 0);
}

int OCKeySignature::CalcScaleRootIndex() {
    if (!_IsValidKey()) return -1;
    const int sharps = CalcSharps();
    const int flats = CalcFlats();
    // A valid key word has bits 9-13 clear, so bit 8 alone says minor.
    const int* roots = ((_keyvalue >> 8) & 0x3F) == 1 ? kMinorRoots : kMajorRoots;
    const int index = flats != 0 ? 7 - flats % 7 : sharps % 7;
    return roots[index];
}
