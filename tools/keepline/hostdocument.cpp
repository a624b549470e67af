/*
 * Turns an imported score into frames of host entries, passes them through a host, and works out
 * from the frames that come back which notes the command removed. Building fills the document and
 * its DocMap in one walk, so the map belongs to that document alone. The frames before and after
 * are then matched by their place in the list, the entries by place and number, and the notes by
 * ID, which the map turns back into ordinals. The second half writes the same document to a byte
 * stream and reads it back for a run in another process; each decoder must read fields in exactly
 * the order its encoder writes them.
 */
#include "tools/keepline/hostdocument.h"

#include <algorithm>
#include <cstring>

#include "host/builder.h"
#include "host/fixture_measures.h"
#include "host/host.h"
#include "host/records.h"

namespace keepline {

namespace {

constexpr uint32_t kClefTag = 0x67626366u;  // 'gbcf'
// Layers count from 0, so 19 is the highest that may be given. The limit is tested only where
// setting a voice apart can push layers up.
constexpr int kMaxLayers = 20;

}  // namespace

// Both outputs are emptied first and then filled as the walk goes on, so after false they may hold
// part of a score and must not be used.
bool buildHostDocument(const ImportedScore& score, HostDocument& document, DocMap& map, std::string& error,
                       const std::string& onlyVoice) {
    document = HostDocument();
    map = DocMap();
    if (score.staves.empty() || score.keySigs.empty()) {
        error = "the score has no staves or no measures";
        return false;
    }
    // Staff and measure numbers are stored as int16_t, so 32767 is the highest either count can
    // reach before the casts below would change it.
    if (score.staves.size() > 32767 || score.keySigs.size() > 32767) {
        error = "the score has more staves or measures than the host can number";
        return false;
    }
    document.staves = static_cast<int16_t>(score.staves.size());
    document.measures = static_cast<int16_t>(score.keySigs.size());
    document.layers = static_cast<int16_t>(score.layers < 1 ? 1 : score.layers);
    // layerIn[s][layer]: the document's layer for that layer of staff s.
    std::vector<std::vector<int>> layerIn(score.staves.size());
    for (size_t s = 0; s < score.staves.size(); s++) {
        const ImportedStaff& staff = score.staves[s];
        size_t count = staff.layerVoice.size();
        // A frame may hold more layers than the staff has named voices. The larger count is used
        // so that layerIn has a target for every layer the frame loop looks up.
        for (const auto& frame : staff.frames) count = std::max(count, frame.size());
        std::vector<int>& to = layerIn[s];
        // Without a voice to set apart, each layer keeps its own number.
        for (size_t l = 0; l < count; l++) to.push_back(static_cast<int>(l));
        if (onlyVoice.empty()) continue;
        const auto own = std::find(staff.layerVoice.begin(), staff.layerVoice.end(), onlyVoice);
        const int voiceLayer = own == staff.layerVoice.end() ? -1 : static_cast<int>(own - staff.layerVoice.begin());
        for (size_t l = 0; l < count; l++) {
            const int layer = static_cast<int>(l);
            // The chosen voice goes to 0, the layers that stood before it move up by one and those
            // after it stay. With voices 1, 2, 3 and onlyVoice 2, voiceLayer is 1 and layers 0, 1,
            // 2 become 1, 0, 2. On a staff without that voice they become 1, 2, 3 and layer 0
            // stays free, so a staff of 20 layers would need layer 20 and is refused.
            to[l] = layer == voiceLayer ? 0 : (voiceLayer < 0 || layer < voiceLayer ? layer + 1 : layer);
            if (to[l] >= kMaxLayers) {
                error = "staff " + std::to_string(s + 1) + " has " + std::to_string(count) +
                        " voices, one too many to set voice " + onlyVoice + " apart from them";
                return false;
            }
            if (to[l] + 1 > document.layers) document.layers = static_cast<int16_t>(to[l] + 1);
        }
    }
    if (!onlyVoice.empty()) {
        // This waits until every staff is mapped, because the loop above can still raise
        // document.layers, and a layer added late would otherwise be left showing.
        for (int16_t l = 1; l < document.layers; l++) document.hiddenLayers.push_back(l);
    }
    document.keySigs = score.keySigs;
    for (const ImportedClef& clef : score.clefs) document.clefOffsets.push_back(clef.clefOffset);
    for (size_t s = 0; s < score.staves.size(); s++) {
        const ImportedStaff& staff = score.staves[s];
        for (size_t m = 0; m < staff.frames.size() && m < score.keySigs.size(); m++) {
            for (size_t layer = 0; layer < staff.frames[m].size(); layer++) {
                const std::vector<ImportedEntry>& entries = staff.frames[m][layer];
                // Empty frames are not stored. A frame's place in document.frames therefore says
                // nothing of its staff or measure, which it carries itself.
                if (entries.empty()) continue;
                if (entries.size() > 32767) {
                    error = "a frame of more entries than the host can count (measure " + std::to_string(m + 1) + ", staff " +
                            std::to_string(s + 1) + ")";
                    return false;
                }
                DocFrame frame;
                frame.staff = static_cast<int16_t>(s + 1);
                frame.measure = static_cast<int16_t>(m + 1);
                frame.layer = static_cast<int16_t>(layerIn[s][layer]);
                for (size_t i = 0; i < entries.size(); i++) {
                    const ImportedEntry& in = entries[i];
                    // The map keeps the imported layer, not the moved one, so that placeOf leads
                    // back into the score. The number must be taken before the notes are added:
                    // addNote always appends to the entry added last.
                    const int32_t number =
                        map.addEntry(EntryPlace{static_cast<int>(s), static_cast<int>(m), static_cast<int>(layer), i});
                    if (in.notes.size() > EXENTRY_MAX_NOTES) {
                        error = "a chord of more than 12 notes";
                        return false;
                    }
                    EXENTRY e{};
                    e.entryNumber = number;
                    e.duration = static_cast<int16_t>(in.duration);
                    e.durationPosition = in.position;
                    e.clefIndex = in.clefIndex;
                    // An entry without notes is stored as a rest too. Neither kind calls addNote,
                    // so its range in the map is empty, and that is how compareRun knows a rest.
                    if (in.rest || in.notes.empty()) {
                        // A rest as the host keeps it: one note record, ID 1.
                        e.flags = ENTRYFLAG_RESTNOTERECORD;
                        e.noteCount = 1;
                        e.notes[0].noteID = 1;
                        e.notes[0].noteFlags = NOTEFLAG_BIT31 | ((1u << 16) & NOTEFLAGS_IDCOPY);
                    } else {
                        e.flags = ENTRYFLAG_NOTE;
                        for (size_t i = 0; i < in.notes.size(); i++) {
                            const ImportedNote& note = in.notes[i];
                            EXNOTESLOT& slot = e.notes[i];
                            slot.displacement = note.displacement;
                            slot.raiseLower = note.raiseLower;
                            slot.noteID = static_cast<int16_t>(i + 1);
                            // The ID is repeated in the flag word from bit 16 up: the third note
                            // has i = 2, so ID 3 and 3 << 16 = 0x30000 before the mask. It has to
                            // agree with noteID.
                            uint32_t flags = (static_cast<uint32_t>(i + 1) << 16) & NOTEFLAGS_IDCOPY;
                            if (note.tieStart) flags |= NOTEFLAG_TIE;
                            slot.noteFlags = flags;
                            // Called once per slot in rising order, so that the note with ID n is
                            // the n-th ordinal of its entry, which ordinalOf relies on.
                            map.addNote(note.ordinal);
                        }
                        e.noteCount = static_cast<int16_t>(in.notes.size());
                    }
                    frame.entries.push_back(e);
                }
                document.frames.push_back(std::move(frame));
            }
        }
    }
    return true;
}

// The most places a flat array of frames is made for, however full the
// score (4 M places: some 100 MB of empty frames).
constexpr size_t kMaxFlatPlaces = size_t(1) << 22;

// The document needs a key for each measure, as keySigs is read at m - 1 without a check.
// buildHostDocument sets the two counts equal, and decodeRequest refuses a document with too few
// keys.
void putIntoHost(const HostDocument& document, orvhost::Host& host) {
    orvhost::HostBuilder builder(host);
    builder.document(1).measures(document.measures).layers(document.layers);
    for (int16_t layer : document.hiddenLayers) builder.hiddenLayer(layer);
    for (int16_t s = 1; s <= document.staves; s++) builder.staves({s});
    for (int16_t m = 1; m <= document.measures; m++) {
        orvhost::putMeasure(host, static_cast<uint16_t>(m), document.keySigs[m - 1]);
    }
    for (size_t i = 0; i < document.clefOffsets.size(); i++) {
        // A clef's record is the two bytes of its offset, filed under its index from 0, the
        // numbering an entry's clefIndex was imported with.
        std::vector<uint8_t> record(2);
        std::memcpy(record.data(), &document.clefOffsets[i], 2);
        host.records().put(kClefTag, orvhost::RecordKey::global(static_cast<int16_t>(i)), record);
    }
    // The frames of a score that fills most of its places in a flat array,
    // not an ordered map: the command's every load and save looks one up.
    const size_t places = static_cast<size_t>(document.staves) * document.measures * document.layers;
    // Roughly a quarter of the places must be in use, with 1024 places allowed on top for small
    // scores. For 4 staves, 100 measures and 20 layers there are 8000 places, so at least 1744
    // frames are needed (4 * 1744 + 1024 = 8000).
    if (places > 0 && places <= kMaxFlatPlaces && places <= 4 * document.frames.size() + 1024) {
        host.frames().reserveFlat(document.staves, document.measures, document.layers);
    }
    for (const DocFrame& f : document.frames) host.frames().stored(f.staff, f.measure, f.layer).entries = f.entries;
    // Numbers already used must never be handed out again.
    host.frames().newEntryNumber();
}

// Only the places before lists are looked up, in its order, so that compareRun can pair the frames
// by index. The document filled must not be before itself, whose frames would be wiped before they
// are read.
void takeFramesFromHost(orvhost::Host& host, const HostDocument& before, HostDocument& document) {
    document.staves = before.staves;
    document.measures = before.measures;
    document.layers = before.layers;
    document.keySigs = before.keySigs;
    document.clefOffsets = before.clefOffsets;
    document.hiddenLayers = before.hiddenLayers;
    document.frames.assign(before.frames.size(), DocFrame());
    for (size_t i = 0; i < before.frames.size(); i++) {
        DocFrame& f = document.frames[i];
        f.staff = before.frames[i].staff;
        f.measure = before.frames[i].measure;
        f.layer = before.frames[i].layer;
        // A place the host no longer has keeps an empty entry list. compareRun then sees another
        // number of entries and refuses the run, instead of taking the frame for unchanged.
        if (host.frames().find(f.staff, f.measure, f.layer) != nullptr) {
            f.entries = std::move(host.frames().stored(f.staff, f.measure, f.layer).entries);
        }
    }
}

bool compareRun(const HostDocument& before, const HostDocument& after, const DocMap& map, RunResult& result, std::string& error) {
    result = RunResult();
    // Frames and entries are paired by index alone, so the counts must agree before anything is
    // indexed in both lists.
    if (before.frames.size() != after.frames.size()) {
        error = "the document came back with other frames";
        return false;
    }
    std::vector<int> kept;  // one entry's, reused: most entries keep every note
    for (size_t f = 0; f < before.frames.size(); f++) {
        const DocFrame& a = before.frames[f];
        const DocFrame& b = after.frames[f];
        if (a.entries.size() != b.entries.size()) {
            error = "a frame came back with another number of entries";
            return false;
        }
        for (size_t i = 0; i < a.entries.size(); i++) {
            const int32_t number = a.entries[i].entryNumber;
            if (b.entries[i].entryNumber != number) {
                error = "an entry came back under another number";
                return false;
            }
            const EXENTRY& was = a.entries[i];
            const EXENTRY& e = b.entries[i];
            // The patch only cuts <note> elements: whatever else a command
            // changed would be lost from the file, so it is refused.
            if (e.duration != was.duration || e.durationPosition != was.durationPosition || e.clefIndex != was.clefIndex) {
                error = "an entry came back with another duration, position or clef";
                return false;
            }
            const bool isNote = (EntryFlags(&e) & ENTRYFLAG_NOTE) != 0;
            const auto ordinals = map.notesOf(number);
            if (ordinals.first == ordinals.second) {  // a rest
                if (isNote) {
                    error = "a rest came back as a note";
                    return false;
                }
                continue;
            }
            // Cutting every note of an entry would take its time out of the
            // measure.
            if (!isNote || e.noteCount < 1) {
                error = "an entry came back with none of its notes";
                return false;
            }
            // The count comes from the entry that came back, so it is held to the size of the slot
            // array before the slots are read.
            const int count = e.noteCount > EXENTRY_MAX_NOTES ? EXENTRY_MAX_NOTES : e.noteCount;
            kept.clear();
            for (int n = 0; n < count; n++) {
                const EXNOTESLOT& note = e.notes[n];
                // Notes are matched by ID and not by slot, since the remaining notes may have
                // moved down. If a chord with ordinals 7, 8, 9 comes back with one note of ID 3,
                // ordinal 9 is kept and 7 and 8 are removed.
                const int ordinal = map.ordinalOf(number, note.noteID);
                if (ordinal < 0) {
                    error = "a note came back with an ID the document never gave it";
                    return false;
                }
                if (std::find(kept.begin(), kept.end(), ordinal) != kept.end()) {
                    error = "a note came back twice in its entry";
                    return false;
                }
                // The document numbers its notes 1..n in slot order.
                const EXNOTESLOT& own = was.notes[note.noteID - 1];
                // Of the flags only the tie bit is compared; a change in the other bits does not
                // refuse the run. Indexing by ID is in range because ordinalOf has already turned
                // down IDs outside 1..n.
                if (note.displacement != own.displacement || note.raiseLower != own.raiseLower ||
                    (note.noteFlags & NOTEFLAG_TIE) != (own.noteFlags & NOTEFLAG_TIE)) {
                    error = "a note came back with another pitch or tie";
                    return false;
                }
                kept.push_back(ordinal);
            }
            int removedHere = 0;
            for (const int* o = ordinals.first; o != ordinals.second; o++) {
                const int ordinal = *o;
                if (std::find(kept.begin(), kept.end(), ordinal) == kept.end()) {
                    result.removed.push_back(ordinal);
                    removedHere++;
                }
            }
            if (removedHere > 0) {
                result.reduced.push_back(ReducedEntry{number, kept});
                result.chordsReduced++;
                result.notesRemoved += removedHere;
            }
        }
    }
    // Frame by frame, the ordinals rise within each staff: sorted once at
    // the end, not kept in order one by one.
    std::sort(result.removed.begin(), result.removed.end());
    // unique drops only equal neighbours, so it needs the sort just before it. notesRemoved was
    // counted earlier and is not lowered here.
    result.removed.erase(std::unique(result.removed.begin(), result.removed.end()), result.removed.end());
    return true;
}

namespace {

// Little-endian on both ends (i386 and i686): the values go as they lie in
// memory.
class Writer {
public:
    explicit Writer(std::string& out) : _out(out) {}
    // The width written is that of the argument's type, which is why callers cast size_t counts to
    // uint32_t: the reader expects four bytes whatever the platform. It suits only plain values
    // without pointers.
    template <class T> void put(const T& value) { bytes(&value, sizeof value); }
    void bytes(const void* data, size_t size) { _out.append(static_cast<const char*>(data), size); }
    template <class T> void list(const std::vector<T>& values) {
        put(static_cast<uint32_t>(values.size()));
        bytes(values.data(), values.size() * sizeof(T));
    }

private:
    std::string& _out;
};

// Reads a payload front to back; every read past its end fails, and so
// does every read after one failed.
class Reader {
public:
    explicit Reader(const std::string& in) : _in(in) {}
    template <class T> bool get(T& value) { return bytes(&value, sizeof value); }
    bool bytes(void* data, size_t size) {
        // The size is compared with what is left, not added to _at, so a huge size cannot wrap
        // around. _at moves only after a passed check and so never exceeds the payload's length,
        // which keeps the subtraction from going below zero.
        _ok = _ok && size <= _in.size() - _at;
        if (_ok && size > 0) std::memcpy(data, _in.data() + _at, size);
        if (_ok) _at += size;
        return _ok;
    }
    // A count followed by that many values, which must be there.
    template <class T> bool list(std::vector<T>& values) {
        uint32_t count = 0;
        // Dividing what is left by the value size avoids an overflowing product and refuses a
        // false count before resize allocates for it. With 10 bytes left, a list of int16_t may
        // announce 5 values at most.
        if (!get(count) || count > (_in.size() - _at) / sizeof(T)) return _ok = false;
        values.resize(count);
        return bytes(values.data(), count * sizeof(T));
    }
    bool done() const { return _ok && _at == _in.size(); }

private:
    const std::string& _in;
    size_t _at = 0;
    bool _ok = true;
};

// The tags have no closing zero, so they are copied and compared as exactly four bytes, never as C
// strings.
const char kRequestTag[4] = {'K', 'L', 'R', 'Q'};
const char kReplyTag[4] = {'K', 'L', 'R', 'P'};
// The fixed type makes put write a single byte, which is what decodeReply reads back.
enum : uint8_t { kReplyRan = 1, kReplyFailed = 2 };

// A message around what fill writes: the header's length is set after.
template <class Fill> std::string message(const char (&tag)[4], Fill fill) {
    std::string out(tag, sizeof tag);
    out.append(4, '\0');
    Writer w(out);
    fill(w);
    // The length leaves out the header. For a failure with the reason "abc" the payload is 1 + 4 +
    // 3 = 8 bytes, and the whole message 16.
    const uint32_t length = static_cast<uint32_t>(out.size() - kMessageHeaderSize);
    std::memcpy(&out[4], &length, sizeof length);
    return out;
}

void putFrame(Writer& w, const DocFrame& f) {
    w.put(f.staff);
    w.put(f.measure);
    w.put(f.layer);
    w.list(f.entries);
}

}  // namespace

std::string encodeRequest(const std::string& menuText, const EREGION& region, const HostDocument& d) {
    return message(kRequestTag, [&](Writer& w) {
        w.put(static_cast<uint32_t>(menuText.size()));
        w.bytes(menuText.data(), menuText.size());
        w.put(region);
        w.put(d.staves);
        w.put(d.measures);
        w.put(d.layers);
        w.list(d.keySigs);
        w.list(d.clefOffsets);
        w.list(d.hiddenLayers);
        w.put(static_cast<uint32_t>(d.frames.size()));
        for (const DocFrame& f : d.frames) putFrame(w, f);
    });
}

std::string encodeReply(const HostDocument& before, const HostDocument& after) {
    return message(kReplyTag, [&](Writer& w) {
        w.put(kReplyRan);
        w.put(static_cast<uint32_t>(after.frames.size()));
        // Most frames come back as they went: only the others travel.
        std::vector<uint32_t> changed;
        for (size_t i = 0; i < after.frames.size(); i++) {
            const std::vector<EXENTRY>& now = after.frames[i].entries;
            // Entries are compared byte for byte, unused slots included, so a frame may travel
            // though no note in it differs. The test for an empty list keeps null pointers from
            // memcmp. Frames past the end of before's list are always sent.
            const bool same = i < before.frames.size() && before.frames[i].entries.size() == now.size() &&
                              (now.empty() || std::memcmp(before.frames[i].entries.data(), now.data(), now.size() * sizeof(EXENTRY)) == 0);
            if (!same) changed.push_back(static_cast<uint32_t>(i));
        }
        w.put(static_cast<uint32_t>(changed.size()));
        for (uint32_t i : changed) {
            // The index stands in for staff, measure and layer, which are not sent: the receiver
            // takes them from its own copy of before.
            w.put(i);
            w.list(after.frames[i].entries);
        }
    });
}

std::string encodeFailure(const std::string& reason) {
    return message(kReplyTag, [&](Writer& w) {
        w.put(kReplyFailed);
        w.put(static_cast<uint32_t>(reason.size()));
        w.bytes(reason.data(), reason.size());
    });
}

bool messageLength(const char (&header)[kMessageHeaderSize], MessageKind kind, uint32_t& length) {
    const char* tag = kind == MessageKind::Request ? kRequestTag : kReplyTag;
    // The length is filled in even when the result is false, so it may be used only after true.
    std::memcpy(&length, header + 4, sizeof length);
    return std::memcmp(header, tag, 4) == 0 && length <= kMaxMessageSize;
}

namespace {

bool text(Reader& r, std::string& out) {
    uint32_t size = 0;
    // The size is capped before the string is resized, so a damaged count cannot ask for a large
    // allocation.
    if (!r.get(size) || size > 65536) return false;
    out.resize(size);
    return r.bytes(&out[0], size);
}

}  // namespace

bool decodeRequest(const std::string& payload, RunRequest& request, std::string& error) {
    request = RunRequest();
    Reader r(payload);
    HostDocument& d = request.document;
    uint32_t frames = 0;
    // The chain stops at the first field that fails. A frame takes at least 10 bytes (three
    // int16_t and a count), so a payload of 200 bytes cannot hold more than 20; the count is
    // checked against that before the frames are allocated.
    bool ok = text(r, request.menuText) && r.get(request.region) && r.get(d.staves) && r.get(d.measures) && r.get(d.layers) &&
              r.list(d.keySigs) && r.list(d.clefOffsets) && r.list(d.hiddenLayers) && r.get(frames) &&
              frames <= payload.size() / (3 * sizeof(int16_t) + sizeof(uint32_t));
    if (ok) d.frames.resize(frames);
    for (uint32_t i = 0; ok && i < frames; i++) {
        DocFrame& f = d.frames[i];
        ok = r.get(f.staff) && r.get(f.measure) && r.get(f.layer) && r.list(f.entries);
    }
    // A key for every measure, as putIntoHost reads them.
    ok = ok && r.done() && d.measures >= 0 && d.keySigs.size() >= static_cast<size_t>(d.measures);
    if (!ok) error = "the request is not a keepline document";
    return ok;
}

bool decodeReply(const std::string& payload, const HostDocument& before, HostDocument& after, std::string& error) {
    Reader r(payload);
    uint8_t kind = 0;
    // A failure whose reason cannot be read falls through to the general error below, because its
    // kind is not kReplyRan. A readable one returns before after is touched.
    if (r.get(kind) && kind == kReplyFailed) {
        std::string reason;
        if (text(r, reason) && r.done()) {
            error = reason;
            return false;
        }
    }
    after = before;
    uint32_t frames = 0, changed = 0;
    // The reply's frame count may differ from before's, but it is bounded by the two sizes so that
    // resize stays in proportion to real input.
    bool ok = kind == kReplyRan && r.get(frames) && frames <= before.frames.size() + payload.size() && r.get(changed);
    if (ok) after.frames.resize(frames);
    for (uint32_t n = 0; ok && n < changed; n++) {
        uint32_t index = 0;
        // The list replaces the frame's entries whole. An index at or past the announced count
        // ends the reading with an error.
        ok = r.get(index) && index < frames && r.list(after.frames[index].entries);
    }
    if (!ok || !r.done()) {
        error = "the win32 runner's reply cannot be read";
        return false;
    }
    return true;
}

}  // namespace keepline
