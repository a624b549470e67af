#include "tools/keepline/hostdocument.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/builder.h"
#include "host/fixture_measures.h"
#include "host/host.h"
#include "host/records.h"

namespace keepline {

namespace {

constexpr int32_t kFirstEntryNumber = 1001;
constexpr uint32_t kClefTag = 0x67626366u;  // 'gbcf'
constexpr int kMaxLayers = 20;

}  // namespace

bool buildHostDocument(const ImportedScore& score, HostDocument& document, DocMap& map, std::string& error,
                       const std::string& onlyVoice) {
    document = HostDocument();
    map = DocMap();
    if (score.staves.empty() || score.keySigs.empty()) {
        error = "the score has no staves or no measures";
        return false;
    }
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
        for (const auto& frame : staff.frames) count = std::max(count, frame.size());
        std::vector<int>& to = layerIn[s];
        for (size_t l = 0; l < count; l++) to.push_back(static_cast<int>(l));
        if (onlyVoice.empty()) continue;
        const auto own = std::find(staff.layerVoice.begin(), staff.layerVoice.end(), onlyVoice);
        const int voiceLayer = own == staff.layerVoice.end() ? -1 : static_cast<int>(own - staff.layerVoice.begin());
        for (size_t l = 0; l < count; l++) {
            const int layer = static_cast<int>(l);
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
        for (int16_t l = 1; l < document.layers; l++) document.hiddenLayers.push_back(l);
    }
    document.keySigs = score.keySigs;
    for (const ImportedClef& clef : score.clefs) document.clefOffsets.push_back(clef.clefOffset);
    int32_t number = kFirstEntryNumber;
    for (size_t s = 0; s < score.staves.size(); s++) {
        const ImportedStaff& staff = score.staves[s];
        for (size_t m = 0; m < staff.frames.size() && m < score.keySigs.size(); m++) {
            for (size_t layer = 0; layer < staff.frames[m].size(); layer++) {
                const std::vector<ImportedEntry>& entries = staff.frames[m][layer];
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
                    map.placeOf[number] = EntryPlace{static_cast<int>(s), static_cast<int>(m), static_cast<int>(layer), i};
                    if (in.notes.size() > EXENTRY_MAX_NOTES) {
                        error = "a chord of more than 12 notes";
                        return false;
                    }
                    EXENTRY e{};
                    e.entryNumber = number;
                    e.duration = static_cast<int16_t>(in.duration);
                    e.durationPosition = in.position;
                    e.clefIndex = in.clefIndex;
                    std::vector<int>& ordinals = map.entryOrdinals[number];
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
                            uint32_t flags = (static_cast<uint32_t>(i + 1) << 16) & NOTEFLAGS_IDCOPY;
                            if (note.tieStart) flags |= NOTEFLAG_TIE;
                            slot.noteFlags = flags;
                            map.ordinalOf[{number, static_cast<int16_t>(i + 1)}] = note.ordinal;
                            ordinals.push_back(note.ordinal);
                        }
                        e.noteCount = static_cast<int16_t>(in.notes.size());
                    }
                    frame.entries.push_back(e);
                    number++;
                }
                document.frames.push_back(std::move(frame));
            }
        }
    }
    return true;
}

void putIntoHost(const HostDocument& document, orvhost::Host& host) {
    orvhost::HostBuilder builder(host);
    builder.document(1).measures(document.measures).layers(document.layers);
    for (int16_t layer : document.hiddenLayers) builder.hiddenLayer(layer);
    for (int16_t s = 1; s <= document.staves; s++) builder.staves({s});
    for (int16_t m = 1; m <= document.measures; m++) {
        orvhost::putMeasure(host, static_cast<uint16_t>(m), document.keySigs[m - 1]);
    }
    for (size_t i = 0; i < document.clefOffsets.size(); i++) {
        std::vector<uint8_t> record(2);
        std::memcpy(record.data(), &document.clefOffsets[i], 2);
        host.records().put(kClefTag, orvhost::RecordKey::global(static_cast<int16_t>(i)), record);
    }
    for (const DocFrame& f : document.frames) host.frames().stored(f.staff, f.measure, f.layer).entries = f.entries;
    // Numbers already used must never be handed out again.
    host.frames().newEntryNumber();
}

void takeFramesFromHost(orvhost::Host& host, HostDocument& document) {
    for (DocFrame& f : document.frames) {
        const orvhost::StoredFrame* stored = host.frames().find(f.staff, f.measure, f.layer);
        f.entries = stored == nullptr ? std::vector<EXENTRY>() : stored->entries;
    }
}

bool compareRun(const HostDocument& before, const HostDocument& after, const DocMap& map, RunResult& result, std::string& error) {
    result = RunResult();
    if (before.frames.size() != after.frames.size()) {
        error = "the document came back with other frames";
        return false;
    }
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
            auto ordinals = map.entryOrdinals.find(number);
            if (ordinals == map.entryOrdinals.end() || ordinals->second.empty()) continue;  // a rest
            std::set<int> kept;
            const EXENTRY& e = b.entries[i];
            const bool isNote = (EntryFlags(&e) & ENTRYFLAG_NOTE) != 0;
            const int count = e.noteCount < 0 ? 0 : (e.noteCount > EXENTRY_MAX_NOTES ? EXENTRY_MAX_NOTES : e.noteCount);
            for (int n = 0; isNote && n < count; n++) {
                auto it = map.ordinalOf.find({number, e.notes[n].noteID});
                if (it == map.ordinalOf.end()) {
                    error = "a note came back with an ID the document never gave it";
                    return false;
                }
                kept.insert(it->second);
            }
            int removedHere = 0;
            for (int ordinal : ordinals->second) {
                if (kept.count(ordinal) == 0) {
                    result.removed.insert(ordinal);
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
    return true;
}

namespace {

class Writer {
public:
    explicit Writer(std::FILE* file) : _file(file) {}
    template <class T> void put(const T& value) { _ok = _ok && std::fwrite(&value, sizeof value, 1, _file) == 1; }
    void bytes(const void* data, size_t size) { _ok = _ok && (size == 0 || std::fwrite(data, size, 1, _file) == 1); }
    bool ok() const { return _ok; }

private:
    std::FILE* _file;
    bool _ok = true;
};

class Reader {
public:
    explicit Reader(std::FILE* file) : _file(file) {}
    template <class T> bool get(T& value) { return _ok = _ok && std::fread(&value, sizeof value, 1, _file) == 1; }
    bool bytes(void* data, size_t size) { return _ok = _ok && (size == 0 || std::fread(data, size, 1, _file) == 1); }

private:
    std::FILE* _file;
    bool _ok = true;
};

const char kMagic[6] = {'K', 'L', 'D', 'O', 'C', '2'};

}  // namespace

bool writeHostDocument(const std::string& path, const HostDocument& document, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    Writer w(file);
    w.bytes(kMagic, sizeof kMagic);
    w.put(document.staves);
    w.put(document.measures);
    w.put(document.layers);
    w.put(static_cast<uint32_t>(document.keySigs.size()));
    w.bytes(document.keySigs.data(), document.keySigs.size() * sizeof(uint16_t));
    w.put(static_cast<uint32_t>(document.clefOffsets.size()));
    w.bytes(document.clefOffsets.data(), document.clefOffsets.size() * sizeof(int16_t));
    w.put(static_cast<uint32_t>(document.hiddenLayers.size()));
    w.bytes(document.hiddenLayers.data(), document.hiddenLayers.size() * sizeof(int16_t));
    w.put(static_cast<uint32_t>(document.frames.size()));
    for (const DocFrame& f : document.frames) {
        w.put(f.staff);
        w.put(f.measure);
        w.put(f.layer);
        w.put(static_cast<uint32_t>(f.entries.size()));
        w.bytes(f.entries.data(), f.entries.size() * sizeof(EXENTRY));
    }
    const bool ok = w.ok() && std::fclose(file) == 0;
    if (!ok) error = "cannot write " + path;
    return ok;
}

bool readHostDocument(const std::string& path, HostDocument& document, std::string& error) {
    document = HostDocument();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + path;
        return false;
    }
    Reader r(file);
    char magic[sizeof kMagic];
    uint32_t count = 0;
    bool ok = r.bytes(magic, sizeof magic) && std::memcmp(magic, kMagic, sizeof kMagic) == 0 && r.get(document.staves) &&
              r.get(document.measures) && r.get(document.layers) && r.get(count) && count < 65536;
    if (ok) {
        document.keySigs.resize(count);
        ok = r.bytes(document.keySigs.data(), count * sizeof(uint16_t)) && r.get(count) && count < 65536;
    }
    if (ok) {
        document.clefOffsets.resize(count);
        ok = r.bytes(document.clefOffsets.data(), count * sizeof(int16_t)) && r.get(count) && count < 65536;
    }
    if (ok) {
        document.hiddenLayers.resize(count);
        ok = r.bytes(document.hiddenLayers.data(), count * sizeof(int16_t)) && r.get(count) && count < (1u << 24);
    }
    for (uint32_t i = 0; ok && i < count; i++) {
        DocFrame f;
        uint32_t entries = 0;
        ok = r.get(f.staff) && r.get(f.measure) && r.get(f.layer) && r.get(entries) && entries < 32768;
        if (!ok) break;
        f.entries.resize(entries);
        ok = r.bytes(f.entries.data(), entries * sizeof(EXENTRY));
        document.frames.push_back(std::move(f));
    }
    std::fclose(file);
    if (!ok) error = path + " is not a keepline document";
    return ok;
}

}  // namespace keepline
