#include "framework/entries/layer.h"

#include <cstring>

#include "binding/hostrecords.h"
#include "binding/orvanepdk.h"
#include "framework/scoredata/measure.h"

namespace {

// The tag of an entry's tuplet definitions (EDTTuplet2005, one incidence
// per tuplet that the entry starts).
constexpr uint32_t TUPLET_DEFINITION_TAG = 0x45035450u;
constexpr int32_t TUPLET_DEFINITION_SIZE = static_cast<int32_t>(sizeof(EDTTuplet2005));
static_assert(sizeof(EDTTuplet2005) == 30, "tuplet definition size");

int32_t entryNumberOf(const EXENTRY* entry) {
    int32_t number;
    std::memcpy(&number, reinterpret_cast<const uint8_t*>(entry) + offsetof(EXENTRY, entryNumber), sizeof number);
    return number;
}

bool hasUnnumberedEntry(const EXTGF2005a* frame) {
    for (int i = 0; i < frame->entryCount; i++) {
        if (entryNumberOf(&frame->entries[i]) == 0) return true;
    }
    return false;
}

}  // namespace

OCNoteEntryLayer::OCNoteEntryLayer(short layer, short staff, short startMeasure, short endMeasure)
    : _layer(layer), _staff(staff), _startmeasure(startMeasure), _endmeasure(endMeasure) {
    if (endMeasure == -1) {
        OCBrowserMeasures browser;
        _endmeasure = static_cast<int16_t>(browser.GetCount());
    }
}

OCNoteEntryLayer::~OCNoteEntryLayer() {
    _Release();
    _framecount = 0;
    // The collection's destructor releases the element array.
}

const char* OCNoteEntryLayer::ClassName() { return "OCNoteEntryLayer"; }

void OCNoteEntryLayer::_Release() {
    // Entries first: they point into the frames.
    _FreeElements();
    _count = 0;
    if (_frames != nullptr) {
        for (int i = 0; i < _framecount; i++) {
            if (_frames[i] == nullptr) continue;
            OX_FreeTGF(_frames[i], PDK_VERSION_PARAMETER);
            _frames[i] = nullptr;
        }
        delete[] _frames;
        _frames = nullptr;
    }
}

bool OCNoteEntryLayer::_StartFrames() {
    _Release();
    const int n = _endmeasure - _startmeasure + 1;
    if (n <= 0) {
        _framecount = 0;
        return false;
    }
    _framecount = n;
    _frames = new EXTGF2005a*[n]();
    return true;
}

bool OCNoteEntryLayer::_FailLoad() {
    _Release();
    _framecount = 0;
    return false;
}

int OCNoteEntryLayer::_FrameIndex(const EXTGF2005a* frame) const {
    if (frame == nullptr || _frames == nullptr) return -1;
    for (int i = 0; i < _framecount; i++) {
        if (_frames[i] == frame) return i;
    }
    return -1;
}

bool OCNoteEntryLayer::Load() {
    if (!_StartFrames()) return false;
    for (int m = _startmeasure; m <= _endmeasure; m++) {
        const int i = m - _startmeasure;
        if (_visibleonly && OX_GetShowLayer(_layer, PDK_VERSION_PARAMETER) == 0) continue;
        const int16_t slot = OX_InstToSlot(_staff, 0, PDK_VERSION_PARAMETER);
        _frames[i] = OX_LoadTGF(0, slot, static_cast<int16_t>(m), _layer, 1, PDK_VERSION_PARAMETER);
        if (_frames[i] == nullptr) return _FailLoad();
    }
    _SetupEntries();
    return true;
}

void OCNoteEntryLayer::_SetupEntries() {
    if (_frames == nullptr) return;
    // Links run across the barlines: each frame continues from the last
    // entry of the one before.
    OCNoteEntry* previous = nullptr;
    for (int i = 0; i < _framecount; i++) previous = _AddFrameEntries(_frames[i], previous);
}

bool OCNoteEntryLayer::Save() {
    bool saved = true;
    if (_frames == nullptr) return saved;
    for (int i = 0; i < _framecount; i++) {
        EXTGF2005a* frame = _frames[i];
        if (frame == nullptr) continue;
        const bool unnumbered = hasUnnumberedEntry(frame);
        if (OX_SaveTGF(frame, PDK_VERSION_PARAMETER) == 0) {
            // Nothing was stored, so nothing was numbered: a reload would
            // only replace the edits in hand with the music stored before.
            saved = false;
            continue;
        }
        if (unnumbered) _SilentTGFUpdate(frame);
    }
    return saved;
}

EXTGF2005a* OCNoteEntryLayer::_SilentTGFUpdate(EXTGF2005a* frame) {
    // Only a frame of our own may be freed here.
    const int held = _FrameIndex(frame);
    if (held < 0) return frame;

    EXTGF2005a* fresh = OX_LoadTGF(frame->selector, frame->inst, frame->meas, frame->layer, 0, PDK_VERSION_PARAMETER);
    // Without a copy the entries need the old frame to point at.
    if (fresh == nullptr) return frame;

    // Every entry that stands at a record of the old frame must find its
    // record in the copy; a copy that is shorter than that is not used.
    for (int index = 0; index < _count; index++) {
        auto* entry = static_cast<OCNoteEntry*>(GetItemAt(index));
        if (entry == nullptr || entry->_frame != frame) continue;
        if (entry->_CalcTGFIndex() >= fresh->entryCount) {
            OX_FreeTGF(fresh, PDK_VERSION_PARAMETER);
            return frame;
        }
    }

    for (int index = 0; index < _count; index++) {
        auto* entry = static_cast<OCNoteEntry*>(GetItemAt(index));
        if (entry == nullptr || entry->_frame != frame) continue;
        const int k = entry->_CalcTGFIndex();
        if (k < 0) continue;
        entry->_frame = fresh;
        entry->_entry = &fresh->entries[k];
        for (int n = 0; n < entry->_count; n++) {
            auto* note = static_cast<OCNote*>(entry->GetItemAt(n));
            if (note == nullptr) continue;
            note->_noteslot = &entry->_entry->notes[n];
        }
    }

    OX_FreeTGF(frame, PDK_VERSION_PARAMETER);
    _frames[held] = fresh;
    return fresh;
}

bool OCNoteEntryLayer::_LoadRedir(short layer, short staff, short startMeasure) {
    if (!_StartFrames()) return false;
    for (int m = _startmeasure; m <= _endmeasure; m++) {
        const int i = m - _startmeasure;
        if (_visibleonly && OX_GetShowLayer(_layer, PDK_VERSION_PARAMETER) == 0) continue;
        const int16_t targetSlot = OX_InstToSlot(staff, 0, PDK_VERSION_PARAMETER);
        _frames[i] = OX_LoadTGF(0, targetSlot, static_cast<int16_t>(startMeasure + i), layer, 1, PDK_VERSION_PARAMETER);
        if (_frames[i] == nullptr) return _FailLoad();
        const int16_t sourceSlot = OX_InstToSlot(_staff, 0, PDK_VERSION_PARAMETER);
        EXTGF2005a* source = OX_LoadTGF(0, sourceSlot, static_cast<int16_t>(m), _layer, 0, PDK_VERSION_PARAMETER);
        // Without its source a target frame would keep the music that was
        // there, and the clone would not be a copy.
        if (source == nullptr) return _FailLoad();
        _CopyEntries(source, _frames[i]);
        OX_FreeTGF(source, PDK_VERSION_PARAMETER);
    }
    const int length = _endmeasure - _startmeasure;
    _staff = staff;
    _endmeasure = static_cast<int16_t>(startMeasure + length);
    _startmeasure = startMeasure;
    _layer = layer;
    _SetupEntries();
    return true;
}

OCNoteEntryLayer* OCNoteEntryLayer::CreateCloneEntries(short layer, short staff, short startMeasure) {
    auto* clone = new OCNoteEntryLayer(_layer, _staff, _startmeasure, _endmeasure);
    clone->_LoadRedir(layer, staff, startMeasure);
    return clone;
}

bool OCNoteEntryLayer::CloneTuplets(OCNoteEntryLayer* source) {
    if (source->_count != _count) return false;
    bool allStored = true;
    for (int i = 0; i < _count; i++) {
        auto* from = static_cast<OCNoteEntry*>(source->GetItemAt(i));
        auto* to = static_cast<OCNoteEntry*>(GetItemAt(i));
        if (from == nullptr || to == nullptr) continue;
        if ((from->GetFlags() & ENTRYFLAG_TUPLET) == 0) continue;
        // The entry is flagged only for definitions the host took: a flag
        // without a stored definition would tell the host of a tuplet it
        // does not have. Every definition is still offered.
        bool stored = false;
        EDTTuplet2005 definition;
        for (int t = 0; t <= INT16_MAX && from->_GetTupletDef(static_cast<short>(t), &definition); t++) {
            EDataID id;
            std::memset(&id, 0, sizeof id);
            id.entryDetail.entryNumber = entryNumberOf(to->_entry);
            id.entryDetail.inci = static_cast<int16_t>(t);
            if (OX_SaveEData(TUPLET_DEFINITION_TAG, &id, &definition, TUPLET_DEFINITION_SIZE, PDK_VERSION_PARAMETER) != 0) {
                stored = true;
            } else {
                allStored = false;
            }
        }
        to->_SetEntryFlag(ENTRYFLAG_TUPLET, stored);
    }
    return allStored;
}

int OCNoteEntryLayer::CalcFrameDuration(int measure) {
    if (measure < _startmeasure || measure > _endmeasure) return 0;
    const int i = measure - _startmeasure;
    if (_frames == nullptr || i >= _framecount || _frames[i] == nullptr) return 0;
    return OX_GetTGFDuration(_frames[i], PDK_VERSION_PARAMETER);
}

void OCNoteEntryLayer::DebugDump() {
    __OCCollection::DebugDump();
    __OCBase::DebugDump();
    DebugOutDigit("Layer: ", _layer);
    DebugOutDigit("Staff: ", _staff);
    DebugOutDigit("Start measure: ", _startmeasure);
    DebugOutDigit("End measure: ", _endmeasure);
    DebugOutDigit("TGF Frame counter: ", _framecount);
    if (_frames == nullptr) return;
    for (int i = 0; i < _framecount; i++) {
        const EXTGF2005a* frame = _frames[i];
        if (frame == nullptr) continue;
        DebugOutDigit("=> TGF No", i);
        DebugOutDigit("===> .frame ", frame->frame);
        DebugOutDigit("===> .inst ", frame->inst);
        DebugOutDigit("===> .staffSlot ", frame->staffSlot);
        DebugOutDigit("===> .meas ", frame->meas);
    }
}
