/*
 * Reads and changes the host's measure records and measure number region records as held in
 * memory. A measure's display, barline and positioning settings are bit fields packed into its
 * flag words, so a setter replaces its own bits and leaves the others, and a getter turns codes it
 * does not know into a fixed default. Measure number regions come in two layouts: the running host
 * version picks one, and record size, address and accessors all follow that same choice.
 * LoadRegion fills a collection with clones of the measures in a region, reusing one working
 * object.
 */
#include "framework/scoredata/measure.h"

#include <memory>

#include "framework/core/frameworkversion.h"

namespace {

// The first version word whose host knows the full-name setting.
constexpr uint32_t FULLNAMES_FIRST_VERSION = 0x10000000u;

// Both barline words keep the style as a number in bits 4-7, so the right and left barline can
// share the helpers below.
constexpr int BARLINE_SHIFT = 4;
constexpr uint16_t BARLINE_BITS = 0x00F0;  // MEASME_BARLINEMASK and MEASNEW_LEFTBARLINEMASK alike
constexpr uint16_t BARLINE_LAST_STYLE = 6;

// Positioning codes in bits 0-2 of auxFlags, indexed by mode.
constexpr uint16_t POSITIONING_CODES[3] = {4, 0, 6};

}  // namespace

// --- OCMeasure ------------------------------------------------------------

const char* OCMeasure::ClassName() { return "OCMeasure"; }

uint32_t OCMeasure::Tag() { return OXTag('S', 'O', 'M', 'S'); }

int32_t OCMeasure::DataSize() { return sizeof _record; }

void* OCMeasure::Allocate() { return &_record; }

__OCBaseData* OCMeasure::CreateObject(unsigned long version) { return new OCMeasure(version); }

void OCMeasure::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_record); }

OCMeasure::~OCMeasure() { delete _keysig; }

// The key object is made on first use, owned by the measure and deleted with it, so callers must
// not delete it. Its key word is refilled from the record on each call: a pointer from an earlier
// call shows the new value, and a change made to the key object itself is overwritten and never
// reaches the record.
OCKeySignature* OCMeasure::GetKeySignature() {
    if (_loadedsize <= 0) return nullptr;
    if (_keysig == nullptr) _keysig = new OCKeySignature(PDK_VERSION_PARAMETER);
    _keysig->_keyvalue = _record.keySig;
    return _keysig;
}

void OCMeasure::_SetFlag(size_t offset, unsigned short mask, bool state) {
    if (_datablock == nullptr) return;  // neither loaded nor cloned: no record to change
    // The word is written byte-wise by Set16BitFlag, so its alignment in
    // the record does not matter.
    auto* word = reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(_datablock) + offset);
    // The other bits of the word keep their values; only those in mask are set or cleared.
    Set16BitFlag(word, mask, state);
}

void OCMeasure::_SetAuxFlag(unsigned short mask, bool state) { _SetFlag(offsetof(EDTMeasure, auxFlags), mask, state); }

void OCMeasure::_SetMeFlag(unsigned short mask, bool state) { _SetFlag(offsetof(EDTMeasure, meFlags), mask, state); }

void OCMeasure::_SetNewFlag(unsigned short mask, bool state) { _SetFlag(offsetof(EDTMeasure, newFlags), mask, state); }

// Three states are kept in two bits of different words: both clear means if needed, the meFlags
// bit alone means show, the auxFlags bit alone means hide. Each case writes both bits, since a
// leftover hide bit would outweigh a newly set show bit in _GetDisplay. An unknown state changes
// nothing.
void OCMeasure::_SetDisplay(DISPLAY_STATES state, uint16_t auxBit, uint16_t meBit) {
    switch (state) {
    case DISPLAY_IFNEEDED:
        _SetAuxFlag(auxBit, false);
        _SetMeFlag(meBit, false);
        break;
    case DISPLAY_SHOW:
        _SetAuxFlag(auxBit, false);
        _SetMeFlag(meBit, true);
        break;
    case DISPLAY_HIDE:
        _SetAuxFlag(auxBit, true);
        _SetMeFlag(meBit, false);
        break;
    default:
        break;
    }
}

OCMeasure::DISPLAY_STATES OCMeasure::_GetDisplay(uint16_t auxBit, uint16_t meBit) const {
    // The auxFlags bit wins when the host delivers both.
    if ((_record.auxFlags & auxBit) != 0) return DISPLAY_HIDE;
    if ((_record.meFlags & meBit) != 0) return DISPLAY_SHOW;
    return DISPLAY_IFNEEDED;
}

void OCMeasure::SetKeySignatureDisplay(DISPLAY_STATES state) { _SetDisplay(state, MEASAUX_KEYSIG, MEASME_KEYSIG); }

OCMeasure::DISPLAY_STATES OCMeasure::GetKeySignatureDisplay() { return _GetDisplay(MEASAUX_KEYSIG, MEASME_KEYSIG); }

void OCMeasure::SetTimeSignatureDisplay(DISPLAY_STATES state) { _SetDisplay(state, MEASAUX_TIMESIG, MEASME_TIMESIG); }

OCMeasure::DISPLAY_STATES OCMeasure::GetTimeSignatureDisplay() { return _GetDisplay(MEASAUX_TIMESIG, MEASME_TIMESIG); }

// The style's own number serves as the code, not yet shifted into place. The lower bound matters
// too, as a negative value cast to unsigned would spill beyond the four barline bits.
bool OCMeasure::_GetBarlineMask(BARLINE_STYLES style, unsigned short* mask) {
    if (style < BARLINE_NORMAL || style > BARLINE_LAST_STYLE) {
        *mask = 0;
        return false;
    }
    *mask = static_cast<unsigned short>(style);
    return true;
}

bool OCMeasure::_PutBarline(uint16_t& word, BARLINE_STYLES style) {
    unsigned short code;
    if (!_GetBarlineMask(style, &code)) return false;
    // Clears the old style before putting in the new one: with word 0x1234 and code 5, 0x1204 is
    // left and 0x50 is added, giving 0x1254.
    word = static_cast<uint16_t>((word & ~BARLINE_BITS) | (code << BARLINE_SHIFT));
    return true;
}

OCMeasure::BARLINE_STYLES OCMeasure::_BarlineOf(uint16_t word) {
    const int code = (word & BARLINE_BITS) >> BARLINE_SHIFT;
    // Four bits can hold codes up to 15, but only 0 to 6 are styles; 7 to 15 read as
    // BARLINE_NORMAL, while the record keeps the code it had.
    return code <= BARLINE_LAST_STYLE ? static_cast<BARLINE_STYLES>(code) : BARLINE_NORMAL;
}

void OCMeasure::SetBarline(BARLINE_STYLES style) {
    uint16_t word = _record.meFlags;
    // Works on a copy of the word, which is stored back only for a valid style; otherwise the
    // barline stays as it was.
    if (_PutBarline(word, style)) _record.meFlags = word;
}

OCMeasure::BARLINE_STYLES OCMeasure::GetBarline() { return _BarlineOf(_record.meFlags); }

void OCMeasure::SetLeftBarline(BARLINE_STYLES style) {
    uint16_t word = _record.newFlags;
    if (_PutBarline(word, style)) _record.newFlags = word;
}

OCMeasure::BARLINE_STYLES OCMeasure::GetLeftBarline() { return _BarlineOf(_record.newFlags); }

void OCMeasure::SetShowFullNames(bool state) {
    if (RunningOrvaneVersion >= FULLNAMES_FIRST_VERSION) _SetAuxFlag(MEASAUX_FULLNAMES, state);
}

bool OCMeasure::GetShowFullNames() {
    // On an older host the answer is false whatever the bit holds, matching the setter, which
    // leaves the bit alone there.
    if (RunningOrvaneVersion < FULLNAMES_FIRST_VERSION) return false;
    return (_record.auxFlags & MEASAUX_FULLNAMES) != 0;
}

void OCMeasure::SetPositioningNotesMode(POSITIONING_MODES mode) {
    // The mode indexes POSITIONING_CODES, so a value outside the three must be turned away before
    // the lookup.
    if (mode < POSITIONING_TIMESIG || mode > POSITIONING_MANUAL) return;
    const uint16_t aux = _record.auxFlags;
    _record.auxFlags = static_cast<uint16_t>((aux & ~MEASAUX_POSMASK) | POSITIONING_CODES[mode]);
}

OCMeasure::POSITIONING_MODES OCMeasure::GetPositioningNotesMode() {
    switch (_record.auxFlags & MEASAUX_POSMASK) {
    case 4: return POSITIONING_TIMESIG;
    case 0: return POSITIONING_BEATCHART;
    // SetPositioningNotesMode writes 6 for manual, but a record may hold another code; anything
    // except 4 and 0 counts as manual.
    default: return POSITIONING_MANUAL;
    }
}

__OCBaseData* OCMeasure::CreateBeatChart(bool) { return nullptr; }

// --- OCMeasures -----------------------------------------------------------

const char* OCMeasures::ClassName() { return "OCMeasures"; }

__OCBaseData* OCMeasures::CreateElement(unsigned long version) { return new OCMeasure(version); }

// Measures that fail to load are skipped and the loop goes on: for measures 3 to 5 with 4 failing,
// the collection holds 3 and 5. An element's index therefore need not match its distance from the
// start measure. The region must not be null; one whose start lies after its end leaves the
// collection empty.
void OCMeasures::LoadRegion(OCMusicRegion* region, unsigned long version) {
    _FreeElements();
    _count = 0;
    std::unique_ptr<__OCBaseData> element(CreateElement(version));
    auto* measure = static_cast<OCMeasure*>(element.get());
    // An int counter, so that a range ending at measure 32767 ends.
    const int last = region->GetEndMeasure();
    for (int m = region->GetStartMeasure(); m <= last; m++) {
        // The working object is reloaded for each measure, so the collection needs its own clone
        // of each.
        if (measure->Load(static_cast<unsigned short>(m))) Add(measure->CreateClone());
    }
}

// --- OCBrowserMeasures ----------------------------------------------------

const char* OCBrowserMeasures::ClassName() { return "OCBrowserMeasures"; }

__OCBaseData* OCBrowserMeasures::CreateAnObject() { return new OCMeasure(PDK_VERSION_PARAMETER); }

// --- OCMeasureNumberRegion ------------------------------------------------

bool OCMeasureNumberRegion::_UsesCurrentLayout() { return RunningOrvaneVersion >= MEASNUMBERREGION_CURRENT_VERSION; }

const char* OCMeasureNumberRegion::ClassName() { return "OCMeasureNumberRegion"; }

uint32_t OCMeasureNumberRegion::Tag() { return OXTag('S', 'O', 'M', 'N'); }

int32_t OCMeasureNumberRegion::DataSize() { return _UsesCurrentLayout() ? sizeof _current : sizeof _earlier; }

// Has to choose by the same test as DataSize; otherwise the length of one layout would be applied
// to the storage of the other.
void* OCMeasureNumberRegion::Allocate() {
    return _UsesCurrentLayout() ? static_cast<void*>(&_current) : static_cast<void*>(&_earlier);
}

__OCBaseData* OCMeasureNumberRegion::CreateObject(unsigned long version) { return new OCMeasureNumberRegion(version); }

void OCMeasureNumberRegion::CloneMemoryFrom(__OCBaseData* source) {
    if (source == this) return;
    // A source that holds its record in the area of the other layout has no
    // record in the layout in force: the clone takes none either, rather
    // than the stale bytes of that area under the source's key.
    if (source->_datablock != nullptr && source->_datablock != source->Allocate()) {
        ClearData();
        return;
    }
    // Allocate gives this object's own area for the layout in force, the same layout in which the
    // source was just found to hold its record, if it has one.
    _CloneFixedFrom(source, Allocate());
}

bool OCMeasureNumberRegion::Save() {
    // A record that fails the layout check is refused here, before the base class's save is
    // reached; SaveNew applies the same rule.
    if (!_HeldInCurrentLayout()) return false;
    return __OCNoInciOther::Save();
}

bool OCMeasureNumberRegion::SaveNew() {
    if (!_HeldInCurrentLayout()) return false;
    return __OCNoInciOther::SaveNew();
}

void OCMeasureNumberRegion::SetStartMeasure(short measure) {
    if (_UsesCurrentLayout())
        _current.firstMeasure = measure;
    else
        _earlier.firstMeasure = measure;
}

short OCMeasureNumberRegion::GetStartMeasure() {
    return _UsesCurrentLayout() ? _current.firstMeasure : _earlier.firstMeasure;
}

// The record stores the first measure after the region, not the last one in it: an end of 8 is
// stored as 9. The sum is done unsigned so that 32767 wraps to -32768 instead of overflowing, and
// GetEndMeasure turns that back into 32767.
void OCMeasureNumberRegion::SetEndMeasure(short measure) {
    const int16_t stop = static_cast<int16_t>(static_cast<uint16_t>(measure) + 1u);
    if (_UsesCurrentLayout())
        _current.stopMeasure = stop;
    else
        _earlier.stopMeasure = stop;
}

short OCMeasureNumberRegion::GetEndMeasure() {
    const int16_t stop = _UsesCurrentLayout() ? _current.stopMeasure : _earlier.stopMeasure;
    return static_cast<short>(static_cast<uint16_t>(stop) - 1u);
}

// The record stores one less than the first number shown: 1 is stored as 0, and 0 as -1. Unsigned
// arithmetic here and in GetStartNumber lets every 16-bit value survive the round trip.
void OCMeasureNumberRegion::SetStartNumber(short number) {
    const int16_t base = static_cast<int16_t>(static_cast<uint16_t>(number) - 1u);
    if (_UsesCurrentLayout())
        _current.baseNumber = base;
    else
        _earlier.baseNumber = base;
}

short OCMeasureNumberRegion::GetStartNumber() {
    const int16_t base = _UsesCurrentLayout() ? _current.baseNumber : _earlier.baseNumber;
    return static_cast<short>(static_cast<uint16_t>(base) + 1u);
}

// Both ends are inclusive because GetEndMeasure has already taken one off the stored stop: with
// first 5 and stop 9, measure 8 is inside and 9 is not.
bool OCMeasureNumberRegion::ContainsMeasure(short measure) {
    return GetStartMeasure() <= measure && measure <= GetEndMeasure();
}
