/*
 * Answers numbered function calls the way a host application would, out of state held in memory. A
 * call enters through Host::invoke(), which counts it, logs it if recording is on and then looks
 * for a fixed answer or an installed behaviour under the function's number. The behaviours are
 * lambdas that the constructor installs; they unpack raw 32-bit argument words, work on the Host's
 * documents, layers, fonts and records, and pack the result into one word. Slot and staff look-ups
 * go through the current document, where number 0 stands for none.
 */
#include "host/host.h"

#include <algorithm>
#include <cstring>

namespace orvhost {

namespace {

// Indexed by the numeric value of an Fn, so the included list must name the functions in the order
// of that enumeration.
const char* const kNames[FN_COUNT] = {
#define OX_FN(name, ...) #name,
#include "binding/hostfunctions.inc"
#undef OX_FN
};

// Not owned: setCurrent() swaps the pointer without deleting the former host.
Host* gCurrent = nullptr;

}  // namespace

const char* fnName(Fn fn) {
    int index = static_cast<int>(fn);
    return index >= 0 && index < FN_COUNT ? kNames[index] : "?";
}

// Linear search for the exact spelling, case included; an unknown name gives an empty optional.
std::optional<Fn> fnByName(const std::string& name) {
    for (int i = 0; i < FN_COUNT; i++) {
        if (name == kNames[i]) return static_cast<Fn>(i);
    }
    return std::nullopt;
}

Host* current() { return gCurrent; }
void setCurrent(Host* host) { gCurrent = host; }

Host::Host() {
    // Layers 0 to 3 exist and start out shown.
    setMaxLayers(4);
    installCoreBehaviours();
    installRecordBehaviours();
    installFrameBehaviours();
}

// The behaviours receive only the argument pointer, not the count, so the caller must supply as
// many words as the behaviour of that function reads.
uint32_t Host::invoke(Fn fn, const uint32_t* args, int count) {
    int index = static_cast<int>(fn);
    _totalCalls++;
    // Logged before anything runs. The words are copied, but an argument that is an address is
    // kept as the address, not as what it points to.
    if (_recording) _calls.push_back({fn, std::vector<uint32_t>(args, args + count)});
    // A fixed answer wins over a behaviour, whose side effects then do not happen. The test is for
    // presence, so a fixed answer of 0 counts too.
    if (_answers[index]) return *_answers[index];
    if (_behaviours[index]) return _behaviours[index](*this, args);
    return 0;
}

std::vector<Call> Host::callsTo(Fn fn) const {
    std::vector<Call> result;
    for (const Call& call : _calls) {
        if (call.fn == fn) result.push_back(call);
    }
    return result;
}

// Sees only calls made while recording was on, whereas _totalCalls goes up on each invoke().
int Host::countCalls(Fn fn) const {
    return static_cast<int>(std::count_if(_calls.begin(), _calls.end(), [fn](const Call& c) { return c.fn == fn; }));
}

Document& Host::addDocument(int16_t number) {
    _documents.push_back(Document());
    _documents.back().number = number;
    // The first document added becomes current by itself; later ones leave the choice alone.
    if (_currentDocument == 0) _currentDocument = number;
    return _documents.back();
}

Document* Host::document(int16_t number) {
    for (Document& d : _documents) {
        if (d.number == number) return &d;
    }
    return nullptr;
}

// Slots count from 1. With the list {3, 1}, slot 2 reads index 1 and gives staff 1, while slots 0
// and 3 give 0. FrameStore::load() takes that 0 as a slot without staff and returns null.
int16_t Host::slotToStaff(int16_t slot, uint16_t list) {
    Document* doc = currentDocument();
    if (doc == nullptr) return 0;
    auto it = doc->instrumentLists.find(list);
    if (it == doc->instrumentLists.end() || slot < 1 || slot > static_cast<int>(it->second.size())) return 0;
    return it->second[slot - 1];
}

// Gives the lowest slot of a repeated staff: in {5, 2, 5} staff 5 gives slot 1, although slot 3
// holds it as well. 0 means not listed.
int16_t Host::staffToSlot(int16_t staff, uint16_t list) {
    Document* doc = currentDocument();
    if (doc == nullptr) return 0;
    auto it = doc->instrumentLists.find(list);
    if (it == doc->instrumentLists.end()) return 0;
    const long index = it->second.firstIndexOf(staff);
    return index < 0 ? 0 : static_cast<int16_t>(index + 1);
}

InstrumentList& InstrumentList::operator=(std::vector<int16_t> staves) {
    _staves = std::move(staves);
    // Needed because emplace() leaves existing keys alone: without it, staves of the former list
    // would keep their old indexes.
    _first.clear();
    _first.reserve(_staves.size());
    for (size_t i = 0; i < _staves.size(); i++) _first.emplace(_staves[i], i);  // keeps the first slot of a repeat
    return *this;
}

void InstrumentList::push_back(int16_t staff) {
    // Must come before the push_back, while the size is still the index that the new staff will
    // get: 2 for a third staff.
    _first.emplace(staff, _staves.size());  // a staff already listed keeps its first slot
    _staves.push_back(staff);
}

long InstrumentList::firstIndexOf(int16_t staff) const {
    auto it = _first.find(staff);
    return it == _first.end() ? -1 : static_cast<long>(it->second);
}

// Also resets the visibility: each layer is shown again, whatever setLayerShown() had hidden.
void Host::setMaxLayers(int16_t count) {
    _maxLayers = count;
    _layerShown.assign(count > 0 ? count : 0, true);
}

void Host::setLayerShown(int layer, bool shown) {
    if (layer < 0) return;
    // Layers skipped by the growth count as shown: with 4 flags, hiding layer 6 makes 7 flags, of
    // which 4 and 5 are true. _maxLayers stays as it was.
    if (layer >= static_cast<int>(_layerShown.size())) _layerShown.resize(layer + 1, true);
    _layerShown[layer] = shown;
}

bool Host::layerShown(int layer) const {
    return layer >= 0 && layer < static_cast<int>(_layerShown.size()) && _layerShown[layer];
}

void Host::installCoreBehaviours() {
    setBehaviour(Fn::OX_GetCurrentTavricDocument,
                 [](Host& h, const uint32_t*) { return static_cast<uint32_t>(h._currentDocument); });
    setBehaviour(Fn::OX_SetCurrentTavricDocument, [](Host& h, const uint32_t* a) -> uint32_t {
        if (h.document(argI16(a[0])) == nullptr) return 0;
        h._currentDocument = argI16(a[0]);
        return 1;
    });
    // The next document after the given number in creation order; 0 starts
    // at the first, and 0 answers that there is none.
    setBehaviour(Fn::OX_GetNextTavricDocument, [](Host& h, const uint32_t* a) -> uint32_t {
        int16_t after = argI16(a[0]);
        bool take = after == 0;
        for (const Document& d : h._documents) {
            // Tested before the flag is set below, so the given document itself is not returned.
            // With documents 3, 5 and 8, 5 answers 8, and 8 runs off the end and answers 0.
            if (take) return static_cast<uint16_t>(d.number);
            if (d.number == after) take = true;
        }
        return 0;
    });
    setBehaviour(Fn::OX_NewTavricDocument, [](Host& h, const uint32_t*) -> uint32_t {
        int16_t number = 1;
        // One above the highest number in use, so gaps are not filled: 2 and 7 give 8, and no
        // documents give 1.
        for (const Document& d : h._documents) number = std::max<int16_t>(number, static_cast<int16_t>(d.number + 1));
        h.addDocument(number);
        return static_cast<uint16_t>(number);
    });
    setBehaviour(Fn::OX_CloseTavricDocument, [](Host& h, const uint32_t* a) -> uint32_t {
        int16_t number = argI16(a[0]);
        auto it = std::find_if(h._documents.begin(), h._documents.end(),
                               [number](const Document& d) { return d.number == number; });
        if (it == h._documents.end()) return 0;
        h._documents.erase(it);
        // Closing the current document makes the earliest remaining one current, or 0 when none is
        // left; closing another changes nothing here.
        if (h._currentDocument == number) h._currentDocument = h._documents.empty() ? 0 : h._documents.front().number;
        return 1;
    });
    setBehaviour(Fn::OX_IsTavricDocumentDirty, [](Host& h, const uint32_t* a) -> uint32_t {
        Document* d = h.document(argI16(a[0]));
        return d != nullptr && d->dirty ? 1 : 0;
    });
    setBehaviour(Fn::OX_SetTavricDocumentDirty, [](Host& h, const uint32_t* a) -> uint32_t {
        if (Document* d = h.document(argI16(a[0]))) d->dirty = argI16(a[1]) != 0;
        return 0;
    });
    setBehaviour(Fn::OX_SlotToInst, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint16_t>(h.slotToStaff(argI16(a[0]), argU16(a[1])));
    });
    setBehaviour(Fn::OX_InstToSlot, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint16_t>(h.staffToSlot(argI16(a[0]), argU16(a[1])));
    });
    setBehaviour(Fn::OX_GetMaxLayers, [](Host& h, const uint32_t*) -> uint32_t { return static_cast<uint16_t>(h._maxLayers); });
    setBehaviour(Fn::OX_GetShowLayer,
                 [](Host& h, const uint32_t* a) -> uint32_t { return h.layerShown(argI16(a[0])) ? 1 : 0; });
    // Copies the name into the caller's 256-character buffer.
    setBehaviour(Fn::OX_FontNumToName, [](Host& h, const uint32_t* a) -> uint32_t {
        char* buffer = argPtr<char>(a[1]);
        auto it = h._fonts.find(argI16(a[0]));
        if (buffer == nullptr) return 0;
        if (it == h._fonts.end()) {
            // Leaves an empty string, so that the caller does not read old buffer contents as a
            // name.
            buffer[0] = '\0';
            return 0;
        }
        // strncpy pads with zeros up to 255 characters, so even a short name needs the full
        // buffer. It adds no terminator to a name of 255 characters or more, hence the next line.
        std::strncpy(buffer, it->second.c_str(), 255);
        buffer[255] = '\0';
        return 1;
    });
    setBehaviour(Fn::OX_FontNameToNum, [](Host& h, const uint32_t* a) -> uint32_t {
        const char* name = argPtr<const char>(a[0]);
        if (name == nullptr) return 0;
        for (const auto& font : h._fonts) {
            if (font.second == name) return static_cast<uint16_t>(font.first);
        }
        return 0;
    });
    setBehaviour(Fn::OX_AlertMessage, [](Host& h, const uint32_t* a) -> uint32_t {
        const char* text = argPtr<const char>(a[3]);
        // A null text is still logged, as an empty string, so the number of alerts stays right.
        h._alerts.push_back(text ? text : "");
        return 1;
    });
    setBehaviour(Fn::OX_UpdateLayout, [](Host& h, const uint32_t* a) -> uint32_t {
        h._layoutCalls.push_back({argI16(a[0]), argI16(a[1])});
        return 1;
    });
}

void Host::installRecordBehaviours() {
    // Arguments: tag, data ID address, buffer address, size (an address for
    // a load, a value otherwise), version. Each call is logged with the key
    // as it arrived, before the host moves or replaces it.
    struct Logged {
        Host& h;
        Fn fn;
        const uint32_t* a;
        int32_t size;
        RecordKey key;
        Logged(Host& host, Fn f, const uint32_t* args, int32_t sz) : h(host), fn(f), a(args), size(sz) {
            EDataID* id = argPtr<EDataID>(a[1]);
            if (id) key = RecordKey::of(*id);
        }
        // Passes the result through, so each behaviour can log and return in one step. The cast
        // through uint16_t keeps the upper half of the word zero: -1 becomes 65535.
        uint32_t answer(int16_t result) {
            if (h._recording) {
                // A delete has no buffer or size, so its version is the third word instead of the
                // fifth. For the same reason the null-buffer flag below is not taken from a[2] for
                // a delete.
                uint32_t version = a[fn == Fn::OX_DeleteEData ? 2 : 4];
                h._recordCalls.push_back({static_cast<int>(fn), a[0], key, size, fn != Fn::OX_DeleteEData && a[2] == 0, version, result});
            }
            return static_cast<uint16_t>(result);
        }
    };
    setBehaviour(Fn::OX_LoadEData, [](Host& h, const uint32_t* a) {
        int32_t* size = argPtr<int32_t>(a[3]);
        // The size is read before load() receives its address, so the log holds the size the
        // caller passed in; a null address is logged as 0.
        Logged log(h, Fn::OX_LoadEData, a, size ? *size : 0);
        return log.answer(h._records.load(a[0], argPtr<EDataID>(a[1]), argPtr<void>(a[2]), size));
    });
    setBehaviour(Fn::OX_SaveEData, [](Host& h, const uint32_t* a) {
        Logged log(h, Fn::OX_SaveEData, a, static_cast<int32_t>(a[3]));
        return log.answer(h._records.save(a[0], argPtr<EDataID>(a[1]), argPtr<void>(a[2]), static_cast<int32_t>(a[3])));
    });
    setBehaviour(Fn::OX_CreateEData, [](Host& h, const uint32_t* a) {
        Logged log(h, Fn::OX_CreateEData, a, static_cast<int32_t>(a[3]));
        return log.answer(h._records.create(a[0], argPtr<EDataID>(a[1]), argPtr<void>(a[2]), static_cast<int32_t>(a[3])));
    });
    setBehaviour(Fn::OX_DeleteEData, [](Host& h, const uint32_t* a) {
        Logged log(h, Fn::OX_DeleteEData, a, 0);
        return log.answer(h._records.remove(a[0], argPtr<EDataID>(a[1])));
    });
    setBehaviour(Fn::OX_NextEData, [](Host& h, const uint32_t* a) {
        Logged log(h, Fn::OX_NextEData, a, static_cast<int32_t>(a[3]));
        return log.answer(h._records.step(a[0], argPtr<EDataID>(a[1]), argPtr<void>(a[2]), static_cast<int32_t>(a[3]), true));
    });
    setBehaviour(Fn::OX_PreviousEData, [](Host& h, const uint32_t* a) {
        Logged log(h, Fn::OX_PreviousEData, a, static_cast<int32_t>(a[3]));
        return log.answer(h._records.step(a[0], argPtr<EDataID>(a[1]), argPtr<void>(a[2]), static_cast<int32_t>(a[3]), false));
    });
}

}  // namespace orvhost
