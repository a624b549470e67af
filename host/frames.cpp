#include "host/frames.h"

#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace orvhost {

namespace {

constexpr unsigned char kPoison = 0xDD;
constexpr int32_t kFirstEntryNumber = 1001;
constexpr int32_t kDefaultMeasureDuration = 4096;

// In the sanitizer build a freed block goes back to the heap, where
// AddressSanitizer reports every later read of it as well as every write;
// kept and poisoned, a read of it would go unnoticed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepFreedBlocks = false;
#else
constexpr bool kKeepFreedBlocks = true;
#endif

// A heap block that the host hands to the library as part of a frame.
struct Block {
    unsigned char* bytes = nullptr;
    size_t size = 0;
};

// Zeroed, and never of size 0: every frame has three blocks of its own, so
// each of them can be told apart, poisoned and checked.
Block allocate(size_t size) {
    Block block;
    block.size = size == 0 ? 1 : size;
    block.bytes = static_cast<unsigned char*>(std::calloc(block.size, 1));
    if (block.bytes == nullptr) std::abort();
    return block;
}

// Document, staff number, measure, layer.
using Place = std::tuple<int16_t, int16_t, int16_t, int16_t>;

void writeEntry(Block& block, int index, const EXENTRY& entry) {
    std::memcpy(block.bytes + static_cast<size_t>(index) * sizeof(EXENTRY), &entry, sizeof(EXENTRY));
}

}  // namespace

struct FrameStore::Impl {
    // A frame handed out and not yet freed. The host goes by its own record
    // of the blocks, not by the header, which lies in the library's reach.
    struct Live {
        Place place;
        Block header;
        Block entries;
        int16_t entryCount = 0;
        Block tuplets;
        int16_t tupletCount = 0;
    };

    Host& host;
    std::map<Place, StoredFrame> stored;
    std::set<Place> touched;  // handed out by stored() since the last scan for entry numbers
    std::set<Place> failingLoads;
    std::set<Place> failingSaves;
    std::map<int16_t, int32_t> durations;
    int16_t measureCount = 0;
    int32_t nextEntryNumber = kFirstEntryNumber;  // above every number stored, once touched is scanned
    int16_t nextFrameId = 1;
    // keepFreed: freed blocks are kept, poisoned, until the store goes.
    // trackFreed: freed headers are remembered, so that a freed frame passed
    // back is told from a foreign pointer and a second free is counted.
    bool keepFreed = kKeepFreedBlocks;
    bool trackFreed = true;

    std::map<const void*, Live> live;       // by header address
    std::set<const void*> freedHeaders;     // headers of freed frames (until the heap hands the address out again)
    std::vector<Block> quarantine;          // poisoned blocks, kept until the store goes (keepFreed only)
    std::vector<std::tuple<int16_t, int16_t, int16_t>> requests;

    int maxLive = 0;
    int loads = 0;
    int doubleFrees = 0;
    int unknownFrees = 0;
    int usesAfterFree = 0;
    int unknownUses = 0;

    // The flat array of reserveFlat: document flatDocument, staves from 1,
    // measures from 1, layers from 0; flatTouched marks the places handed
    // out by stored() since the last scan, flatTouchedList lists them.
    int16_t flatDocument = 0;
    int16_t flatStaves = 0, flatMeasures = 0, flatLayers = 0;
    std::vector<StoredFrame> flat;
    std::vector<char> flatPresent;  // as a key of the map would be: stored() or a save made it
    std::vector<char> flatTouched;
    std::vector<int> flatTouchedList;

    explicit Impl(Host& h) : host(h) {}

    // The index of a place in the flat array, or -1.
    int flatIndex(const Place& p) const {
        const auto [document, staff, measure, layer] = p;
        if (flat.empty() || document != flatDocument || staff < 1 || staff > flatStaves || measure < 1 ||
            measure > flatMeasures || layer < 0 || layer >= flatLayers) {
            return -1;
        }
        return ((measure - 1) * flatStaves + (staff - 1)) * flatLayers + layer;
    }
    StoredFrame* findStored(const Place& p) {
        const int index = flatIndex(p);
        if (index >= 0) return flatPresent[index] ? &flat[index] : nullptr;
        auto it = stored.find(p);
        return it == stored.end() ? nullptr : &it->second;
    }
    StoredFrame& storedAt(const Place& p) {
        const int index = flatIndex(p);
        if (index >= 0) {
            flatPresent[index] = 1;
            return flat[index];
        }
        return stored[p];
    }
    void touch(const Place& p) {
        const int index = flatIndex(p);
        if (index < 0) {
            touched.insert(p);
        } else if (!flatTouched[index]) {
            flatTouched[index] = 1;
            flatTouchedList.push_back(index);
        }
    }
    ~Impl() {
        for (auto& entry : live) {
            std::free(entry.second.header.bytes);
            std::free(entry.second.entries.bytes);
            std::free(entry.second.tuplets.bytes);
        }
        for (Block& block : quarantine) std::free(block.bytes);
    }

    Place place(int16_t staff, int16_t measure, int16_t layer) const {
        return Place{host.currentDocumentNumber(), staff, measure, layer};
    }

    // The live frame at that address; otherwise null, with the use counted.
    Live* use(const EXTGF2005a* frame) {
        auto it = live.find(frame);
        if (it != live.end()) return &it->second;
        if (freedHeaders.count(frame) != 0) {
            usesAfterFree++;
        } else {
            unknownUses++;
        }
        return nullptr;
    }

    void retire(Block block) {
        if (!keepFreed) {
            std::free(block.bytes);
            return;
        }
        std::memset(block.bytes, kPoison, block.size);
        quarantine.push_back(block);
    }

    void noteNumber(int32_t number) {
        if (number >= nextEntryNumber) nextEntryNumber = number + 1;
    }

    int32_t newEntryNumber() {
        for (const Place& p : touched) {
            auto it = stored.find(p);
            if (it == stored.end()) continue;
            for (const EXENTRY& entry : it->second.entries) noteNumber(entry.entryNumber);
        }
        touched.clear();
        for (int index : flatTouchedList) {
            for (const EXENTRY& entry : flat[index].entries) noteNumber(entry.entryNumber);
            flatTouched[index] = 0;
        }
        flatTouchedList.clear();
        return nextEntryNumber++;
    }

    EXTGF2005a* header(Live& frame) { return reinterpret_cast<EXTGF2005a*>(frame.header.bytes); }

    // Puts a new entry array in place of the old one, which is poisoned and
    // kept, so that the array always moves.
    void replaceEntries(Live& frame, Block entries, int16_t count) {
        retire(frame.entries);
        frame.entries = entries;
        frame.entryCount = count;
        EXTGF2005a* h = header(frame);
        h->entries = reinterpret_cast<EXENTRY*>(entries.bytes);
        h->entryCount = count;
    }
};

FrameStore::FrameStore(Host& host) : _impl(new Impl(host)) {}
FrameStore::~FrameStore() { delete _impl; }

StoredFrame& FrameStore::stored(int16_t staff, int16_t measure, int16_t layer) {
    Place p = _impl->place(staff, measure, layer);
    _impl->touch(p);
    return _impl->storedAt(p);
}

const StoredFrame* FrameStore::find(int16_t staff, int16_t measure, int16_t layer) const {
    return _impl->findStored(_impl->place(staff, measure, layer));
}

void FrameStore::reserveFlat(int16_t staves, int16_t measures, int16_t layers) {
    if (staves < 1 || measures < 1 || layers < 1) return;
    _impl->flatDocument = _impl->host.currentDocumentNumber();
    _impl->flatStaves = staves;
    _impl->flatMeasures = measures;
    _impl->flatLayers = layers;
    const size_t places = static_cast<size_t>(staves) * measures * layers;
    _impl->flat.assign(places, StoredFrame());
    _impl->flatPresent.assign(places, 0);
    _impl->flatTouched.assign(places, 0);
    _impl->flatTouchedList.clear();
}

void FrameStore::setMeasureCount(int16_t count) { _impl->measureCount = count; }
int16_t FrameStore::measureCount() const { return _impl->measureCount; }

void FrameStore::setMeasureDuration(int16_t measure, int32_t duration) { _impl->durations[measure] = duration; }
int32_t FrameStore::measureDuration(int16_t measure) const {
    auto it = _impl->durations.find(measure);
    return it == _impl->durations.end() ? kDefaultMeasureDuration : it->second;
}

namespace {
template <class Places, class Place> void mark(Places& places, const Place& p, bool on) {
    if (on) {
        places.insert(p);
    } else {
        places.erase(p);
    }
}
}  // namespace

void FrameStore::failLoad(int16_t staff, int16_t measure, int16_t layer, bool fail) {
    mark(_impl->failingLoads, _impl->place(staff, measure, layer), fail);
}

void FrameStore::failSave(int16_t staff, int16_t measure, int16_t layer, bool fail) {
    mark(_impl->failingSaves, _impl->place(staff, measure, layer), fail);
}

int32_t FrameStore::newEntryNumber() { return _impl->newEntryNumber(); }

int FrameStore::live() const { return static_cast<int>(_impl->live.size()); }
int FrameStore::maxLive() const { return _impl->maxLive; }
int FrameStore::loads() const { return _impl->loads; }
int FrameStore::doubleFrees() const { return _impl->doubleFrees; }
int FrameStore::unknownFrees() const { return _impl->unknownFrees; }
int FrameStore::usesAfterFree() const { return _impl->usesAfterFree; }
int FrameStore::unknownUses() const { return _impl->unknownUses; }
bool FrameStore::isLive(const EXTGF2005a* frame) const { return _impl->live.count(frame) != 0; }

void FrameStore::setKeepFreedFrames(bool keep) {
    _impl->keepFreed = keep && kKeepFreedBlocks;
    _impl->trackFreed = keep;
}
bool FrameStore::keepsFreedFrames() const { return _impl->keepFreed; }

bool FrameStore::poisonDamaged() const {
    for (const Block& block : _impl->quarantine) {
        for (size_t i = 0; i < block.size; i++) {
            if (block.bytes[i] != kPoison) return true;
        }
    }
    return false;
}

const std::vector<std::tuple<int16_t, int16_t, int16_t>>& FrameStore::loadRequests() const { return _impl->requests; }

EXTGF2005a* FrameStore::load(uint16_t selector, int16_t slot, int16_t measure, int16_t layer, int16_t /*mode*/) {
    int16_t staff = _impl->host.slotToStaff(slot, 0);
    _impl->requests.emplace_back(staff, measure, layer);
    Place p = _impl->place(staff, measure, layer);
    if (staff == 0 || measure < 1 || measure > _impl->measureCount ||
        (!_impl->failingLoads.empty() && _impl->failingLoads.count(p) != 0)) {
        return nullptr;
    }

    static const StoredFrame kEmpty;
    const StoredFrame* found = _impl->findStored(p);
    const StoredFrame& source = found == nullptr ? kEmpty : *found;

    Impl::Live frame;
    frame.place = p;
    frame.header = allocate(sizeof(EXTGF2005a));
    frame.entryCount = static_cast<int16_t>(source.entries.size());
    frame.entries = allocate(source.entries.size() * sizeof(EXENTRY));
    if (!source.entries.empty()) std::memcpy(frame.entries.bytes, source.entries.data(), source.entries.size() * sizeof(EXENTRY));
    frame.tupletCount = static_cast<int16_t>(source.tuplets.size());
    frame.tuplets = allocate(source.tuplets.size() * sizeof(EXFRAMETUPLET));
    if (!source.tuplets.empty()) {
        std::memcpy(frame.tuplets.bytes, source.tuplets.data(), source.tuplets.size() * sizeof(EXFRAMETUPLET));
    }

    EXTGF2005a* h = _impl->header(frame);
    h->selector = selector;
    h->staffSlot = staff;
    h->inst = slot;
    h->meas = measure;
    h->layer = layer;
    h->frame = _impl->nextFrameId;
    h->entries = reinterpret_cast<EXENTRY*>(frame.entries.bytes);
    h->entryCount = frame.entryCount;
    h->tuplets = reinterpret_cast<EXFRAMETUPLET*>(frame.tuplets.bytes);
    h->tupletCount = frame.tupletCount;
    _impl->nextFrameId = _impl->nextFrameId == INT16_MAX ? 1 : static_cast<int16_t>(_impl->nextFrameId + 1);

    if (!_impl->freedHeaders.empty()) _impl->freedHeaders.erase(h);  // a freed address the heap handed out again
    _impl->live.emplace(h, frame);
    _impl->loads++;
    if (live() > _impl->maxLive) _impl->maxLive = live();
    return h;
}

int16_t FrameStore::save(EXTGF2005a* frame) {
    Impl::Live* f = _impl->use(frame);
    if (f == nullptr || (!_impl->failingSaves.empty() && _impl->failingSaves.count(f->place) != 0)) return 0;
    // Written in place: the stored arrays keep their capacity from one save
    // to the next.
    StoredFrame& target = _impl->storedAt(f->place);
    target.entries.resize(f->entryCount);
    if (f->entryCount > 0) std::memcpy(target.entries.data(), f->entries.bytes, f->entryCount * sizeof(EXENTRY));
    for (EXENTRY& entry : target.entries) {
        const int32_t number = entry.entryNumber;
        if (number == 0) {
            entry.entryNumber = _impl->newEntryNumber();
        } else {
            _impl->noteNumber(number);
        }
    }
    target.tuplets.resize(f->tupletCount);
    if (f->tupletCount > 0) std::memcpy(target.tuplets.data(), f->tuplets.bytes, f->tupletCount * sizeof(EXFRAMETUPLET));
    return 1;
}

int32_t FrameStore::release(EXTGF2005a* frame) {
    auto it = _impl->live.find(frame);
    if (it == _impl->live.end()) {
        if (_impl->freedHeaders.count(frame) != 0) {
            _impl->doubleFrees++;
        } else {
            _impl->unknownFrees++;
        }
        return 0;
    }
    Impl::Live f = it->second;
    _impl->live.erase(it);
    // A header whose memory goes back to the heap may be handed out again;
    // load() forgets it then.
    if (_impl->trackFreed) _impl->freedHeaders.insert(frame);
    _impl->retire(f.header);
    _impl->retire(f.entries);
    _impl->retire(f.tuplets);
    return 1;
}

int16_t FrameStore::insert(EXTGF2005a* frame, int16_t position, int16_t count) {
    Impl::Live* f = _impl->use(frame);
    if (f == nullptr) return 0;
    int n = f->entryCount;
    if (position < 0 || position > n || count < 0 || n + count > INT16_MAX) return 0;
    Block entries = allocate(static_cast<size_t>(n + count) * sizeof(EXENTRY));
    std::memcpy(entries.bytes, f->entries.bytes, static_cast<size_t>(position) * sizeof(EXENTRY));
    for (int k = 0; k < count; k++) {
        EXENTRY fresh{};
        fresh.entryNumber = _impl->newEntryNumber();
        writeEntry(entries, position + k, fresh);
    }
    std::memcpy(entries.bytes + static_cast<size_t>(position + count) * sizeof(EXENTRY),
                f->entries.bytes + static_cast<size_t>(position) * sizeof(EXENTRY),
                static_cast<size_t>(n - position) * sizeof(EXENTRY));
    _impl->replaceEntries(*f, entries, static_cast<int16_t>(n + count));
    return 1;
}

int16_t FrameStore::remove(EXTGF2005a* frame, int16_t position, int16_t count) {
    Impl::Live* f = _impl->use(frame);
    if (f == nullptr) return 0;
    int n = f->entryCount;
    if (position < 0 || count < 0 || position + count > n) return 0;
    Block entries = allocate(static_cast<size_t>(n - count) * sizeof(EXENTRY));
    std::memcpy(entries.bytes, f->entries.bytes, static_cast<size_t>(position) * sizeof(EXENTRY));
    std::memcpy(entries.bytes + static_cast<size_t>(position) * sizeof(EXENTRY),
                f->entries.bytes + static_cast<size_t>(position + count) * sizeof(EXENTRY),
                static_cast<size_t>(n - position - count) * sizeof(EXENTRY));
    _impl->replaceEntries(*f, entries, static_cast<int16_t>(n - count));
    return 1;
}

int32_t FrameStore::duration(EXTGF2005a* frame) {
    Impl::Live* f = _impl->use(frame);
    return f == nullptr ? 0 : measureDuration(std::get<2>(f->place));
}

int32_t FrameStore::reduce(EXTGF2005a* frame) {
    _impl->use(frame);  // only for the accounting
    return 1;
}

void FrameStore::wholeDocument(EREGION* region) {
    if (region == nullptr) return;
    int16_t staves = 0;
    if (Document* d = _impl->host.currentDocument()) {
        auto it = d->instrumentLists.find(0);
        if (it != d->instrumentLists.end()) staves = static_cast<int16_t>(it->second.size());
    }
    EREGION whole{};
    whole.startInstList = 0;
    whole.startSlot = 1;
    whole.startMeas = 1;
    whole.startMeasPos = 0;
    whole.endInstList = 0;
    whole.endSlot = staves;
    whole.endMeas = _impl->measureCount;
    whole.endMeasPos = EREGION_TO_MEASURE_END;
    std::memcpy(region, &whole, sizeof whole);
}

void Host::installFrameBehaviours() {
    setBehaviour(Fn::OX_LoadTGF, [](Host& h, const uint32_t* a) -> uint32_t {
        EXTGF2005a* frame = h.frames().load(argU16(a[0]), argI16(a[1]), argI16(a[2]), argI16(a[3]), argI16(a[4]));
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame));
    });
    setBehaviour(Fn::OX_SaveTGF, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint16_t>(h.frames().save(argPtr<EXTGF2005a>(a[0])));
    });
    setBehaviour(Fn::OX_FreeTGF, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint32_t>(h.frames().release(argPtr<EXTGF2005a>(a[0])));
    });
    setBehaviour(Fn::OX_InsertEXENTRY, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint16_t>(h.frames().insert(argPtr<EXTGF2005a>(a[0]), argI16(a[1]), argI16(a[2])));
    });
    setBehaviour(Fn::OX_DeleteEXENTRY, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint16_t>(h.frames().remove(argPtr<EXTGF2005a>(a[0]), argI16(a[1]), argI16(a[2])));
    });
    setBehaviour(Fn::OX_GetTGFDuration, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint32_t>(h.frames().duration(argPtr<EXTGF2005a>(a[0])));
    });
    setBehaviour(Fn::OX_ReduceEntries, [](Host& h, const uint32_t* a) -> uint32_t {
        return static_cast<uint32_t>(h.frames().reduce(argPtr<EXTGF2005a>(a[0])));
    });
    // The first two results are not filled: the library does not read them.
    setBehaviour(Fn::OX_GetCurERegions, [](Host& h, const uint32_t* a) -> uint32_t {
        h.frames().wholeDocument(argPtr<EREGION>(a[2]));
        return 1;
    });
}

}  // namespace orvhost
