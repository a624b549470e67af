// The record calls. In front of the host they adapt the version parameter
// to the caller's record layout, give three record types special loads, and
// serve the preference structures ('pf' tags) from the host's 12-byte other
// records instead of passing them on.
#include <algorithm>
#include <cstring>

#include "binding/hostcalls.h"
#include "binding/prefmaps.h"

namespace {

constexpr uint32_t TAG_SOMS = OXTag('S', 'O', 'M', 'S');
constexpr uint32_t TAG_SOIS = OXTag('S', 'O', 'I', 'S');
constexpr uint32_t TAG_SOSS = OXTag('S', 'O', 'S', 'S');
constexpr uint32_t TAG_OSS2 = 0x4F025353u;  // O, byte 2, S, S
constexpr uint32_t TAG_SDGF = OXTag('S', 'D', 'G', 'F');
constexpr uint32_t TAG_SOTX = OXTag('S', 'O', 'T', 'X');
constexpr uint32_t TAG_OTDO = OXTag('o', 't', 'D', 'O');
constexpr uint32_t TAG_SOSD = OXTag('S', 'O', 'S', 'D');
constexpr uint32_t TAG_OTSD = OXTag('o', 't', 'S', 'D');
constexpr uint32_t TAG_OIX4 = 0x4F044958u;  // O, byte 4, I, X: cleared 48 bytes before the host fills it
constexpr uint32_t TAG_OFI9 = 0x4F096649u;  // O, byte 9, f, I: cleared 108 bytes

constexpr int32_t OTHER_RECORD_SIZE = 12;
constexpr uint16_t PREFS_CMPER = 65534;
constexpr int32_t SOSD_SIZE = 66;

// Callers with version parameters up to this one never get preference
// mapping on save.
constexpr uint32_t NO_PREFS_SAVE_UP_TO = 0x07FFFFFFu;

enum class Adapt { Set, RaiseTo, LowerTo, WarnAndSet };

struct VersionRow {
    uint32_t tag;
    uint32_t alsoTag;  // a second tag with the same rows, or 0
    int32_t size;
    Adapt action;
    uint32_t value;
    uint32_t bound;  // RaiseTo and WarnAndSet act when the version is at most this
    const char* message;
};

const VersionRow kVersionRows[] = {
    {TAG_SOMS, 0, 24, Adapt::Set, 0x09000000u, 0, nullptr},
    {TAG_SOMS, 0, 26, Adapt::RaiseTo, 0x0A000000u, 0x09FFFFFFu, nullptr},
    {TAG_SOIS, 0, 66, Adapt::Set, 0x05000000u, 0, nullptr},
    {TAG_SOIS, 0, 102, Adapt::Set, 0x08000000u, 0, nullptr},
    {TAG_SOSS, TAG_OSS2, 22, Adapt::Set, 0x05000000u, 0, nullptr},
    {TAG_SOSS, TAG_OSS2, 24, Adapt::RaiseTo, 0x06000000u, 0x05FFFFFFu, nullptr},
    {TAG_SOSS, TAG_OSS2, 28, Adapt::RaiseTo, 0x0A000000u, 0x09FFFFFFu, nullptr},
    {TAG_SDGF, 0, 12, Adapt::LowerTo, 0x08000000u, 0, nullptr},
    {TAG_SDGF, 0, 10, Adapt::WarnAndSet, 0x09000000u, 0x08FFFFFFu,
     "Warning to plug-in developer: EDTGfhold2004 used with wrong version parameter"},
    {TAG_SOTX, 0, 48, Adapt::LowerTo, 0x08000000u, 0, nullptr},
    {TAG_SOTX, 0, 26, Adapt::WarnAndSet, 0x09000000u, 0x08FFFFFFu,
     "Warning to plug-in developer: EDTTextBlock2004 used with wrong version parameter"},
    {TAG_OTDO, 0, 12, Adapt::LowerTo, 0x08000000u, 0, nullptr},
    {TAG_OTDO, 0, 34, Adapt::WarnAndSet, 0x09000000u, 0x08FFFFFFu,
     "Warning to plug-in developer: EDTShapeExpression2004 used with wrong version parameter"},
};

uint16_t wordAt(const uint8_t* record, int index) {
    uint16_t w;
    std::memcpy(&w, record + 2 * index, 2);
    return w;
}
void setWordAt(uint8_t* record, int index, uint16_t w) { std::memcpy(record + 2 * index, &w, 2); }

EDataID otherKey(uint16_t cmper, int16_t inci) {
    EDataID id;
    std::memset(&id, 0, sizeof id);
    id.other.cmper = cmper;
    id.other.inci = inci;
    return id;
}

uint32_t otherTag(const PREFERENCE_LOCATION_MAPRECORD& e) { return OXTag('o', 't', e.tagChars[0], e.tagChars[1]); }

EDataID entryKey(const PREFERENCE_LOCATION_MAPRECORD& e) {
    return otherKey(e.cmper == 0 ? PREFS_CMPER : static_cast<uint16_t>(e.cmper), e.inci);
}

bool sameRecord(const PREFERENCE_LOCATION_MAPRECORD& a, const PREFERENCE_LOCATION_MAPRECORD& b) {
    return a.tagChars[0] == b.tagChars[0] && a.tagChars[1] == b.tagChars[1] && a.cmper == b.cmper && a.inci == b.inci;
}

int32_t structureBytes(const PREFERENCE_LOCATION_MAPRECORD* table, int16_t count) {
    int32_t total = 0;
    for (int i = 0; i < count; i++) total += table[i].fieldSize;
    return total;
}

// The other record of an entry. A record that the host cannot supply reads
// as all zero words.
void loadOtherRecord(const PREFERENCE_LOCATION_MAPRECORD& e, uint8_t (&record)[OTHER_RECORD_SIZE]) {
    std::memset(record, 0, sizeof record);
    EDataID key = entryKey(e);
    int32_t size = OTHER_RECORD_SIZE;
    OX_LoadEData(otherTag(e), &key, record, &size, PDK_VERSION_PARAMETER);
}

void takeValue(const PREFERENCE_LOCATION_MAPRECORD& e, const uint8_t* record, uint8_t* structure) {
    int16_t first = static_cast<int16_t>(wordAt(record, e.wordIndex));
    if (e.fieldSize == 4) {
        int32_t value = makePrefsFourbyte(first, static_cast<int16_t>(wordAt(record, e.wordIndex + 1)), e.conversion);
        std::memcpy(structure + e.structOffset, &value, 4);
        return;
    }
    uint16_t word = static_cast<uint16_t>(first);
    if (e.conversion == MAPCONV_INVERT) word = word == 0 ? 1 : 0;
    else if (e.conversion == MAPCONV_LOWBYTE) word &= 0x00FF;
    std::memcpy(structure + e.structOffset, &word, 2);
}

// Answers whether the record changed.
bool mergeValue(const PREFERENCE_LOCATION_MAPRECORD& e, uint8_t* record, const uint8_t* structure) {
    if (e.fieldSize == 4) {
        int32_t value;
        std::memcpy(&value, structure + e.structOffset, 4);
        int16_t first = static_cast<int16_t>(wordAt(record, e.wordIndex));
        int16_t second = static_cast<int16_t>(wordAt(record, e.wordIndex + 1));
        if (makePrefsFourbyte(first, second, e.conversion) == value) return false;
        makePrefsTwobytes(value, &first, &second, e.conversion);
        setWordAt(record, e.wordIndex, static_cast<uint16_t>(first));
        setWordAt(record, e.wordIndex + 1, static_cast<uint16_t>(second));
        return true;
    }
    uint16_t word;
    std::memcpy(&word, structure + e.structOffset, 2);
    if (e.conversion == MAPCONV_INVERT) word = word == 0 ? 1 : 0;
    else if (e.conversion == MAPCONV_LOWBYTE) word = static_cast<uint16_t>(static_cast<int8_t>(word & 0xFF));
    if (word == wordAt(record, e.wordIndex)) return false;
    setWordAt(record, e.wordIndex, word);
    return true;
}

void clearMarks(PREFERENCE_LOCATION_MAPRECORD* table, int16_t count) {
    for (int i = 0; i < count; i++) table[i].processed = 0;
}

// Rationale: the structure is written whole, so a buffer smaller than the
// structure is refused before any byte is touched.
int16_t loadStructure(PREFERENCE_LOCATION_MAPRECORD* table, int16_t count, void* buffer, int32_t* size) {
    const int32_t total = structureBytes(table, count);
    if (buffer == nullptr) {
        *size = total;
        return 1;
    }
    if (*size < total) return 0;
    *size = total;
    uint8_t* structure = static_cast<uint8_t*>(buffer);
    clearMarks(table, count);
    for (int i = 0; i < count; i++) {
        if (table[i].processed) continue;
        uint8_t record[OTHER_RECORD_SIZE];
        loadOtherRecord(table[i], record);
        for (int j = i; j < count; j++) {
            if (table[j].processed || !sameRecord(table[i], table[j])) continue;
            takeValue(table[j], record, structure);
            table[j].processed = 1;
        }
    }
    return 1;
}

int16_t saveStructure(PREFERENCE_LOCATION_MAPRECORD* table, int16_t count, const void* buffer, int32_t size) {
    if (buffer == nullptr || size < structureBytes(table, count)) return 0;
    const uint8_t* structure = static_cast<const uint8_t*>(buffer);
    clearMarks(table, count);
    for (int i = 0; i < count; i++) {
        if (table[i].processed) continue;
        uint8_t record[OTHER_RECORD_SIZE];
        loadOtherRecord(table[i], record);
        bool changed = false;
        for (int j = i; j < count; j++) {
            if (table[j].processed || !sameRecord(table[i], table[j])) continue;
            changed = mergeValue(table[j], record, structure) || changed;
            table[j].processed = 1;
        }
        if (changed) {
            EDataID key = entryKey(table[i]);
            OX_SaveEData(otherTag(table[i]), &key, record, OTHER_RECORD_SIZE, PDK_VERSION_PARAMETER);
        }
    }
    return 1;
}

int16_t loadRun(uint32_t tag, int16_t count, int16_t firstInci, void* buffer, int32_t* size) {
    const int32_t total = count * OTHER_RECORD_SIZE;
    if (buffer == nullptr) {
        *size = total;
        return 1;
    }
    if (*size < total) return 0;
    for (int k = 0; k < count; k++) {
        uint8_t record[OTHER_RECORD_SIZE] = {};
        EDataID key = otherKey(PREFS_CMPER, static_cast<int16_t>(firstInci + k));
        int32_t recordSize = OTHER_RECORD_SIZE;
        OX_LoadEData(tag, &key, record, &recordSize, PDK_VERSION_PARAMETER);
        std::memcpy(static_cast<uint8_t*>(buffer) + OTHER_RECORD_SIZE * k, record, OTHER_RECORD_SIZE);
    }
    *size = total;
    return 1;
}

int16_t saveRun(uint32_t tag, int16_t count, int16_t firstInci, void* buffer, int32_t size) {
    if (buffer == nullptr || size < count * OTHER_RECORD_SIZE) return 0;
    for (int k = 0; k < count; k++) {
        EDataID key = otherKey(PREFS_CMPER, static_cast<int16_t>(firstInci + k));
        OX_SaveEData(tag, &key, static_cast<uint8_t*>(buffer) + OTHER_RECORD_SIZE * k, OTHER_RECORD_SIZE,
                     PDK_VERSION_PARAMETER);
    }
    return 1;
}

// The loads of steps that clear the buffer first: success when the host
// says so, and also when it wrote anything into the cleared bytes.
// Rationale: never clear more than the caller's buffer holds.
bool clearedLoadFailed(uint32_t tag, EDataID* id, void* buffer, int32_t* size, uint32_t version, int32_t clearBytes,
                       int16_t& result) {
    int32_t capacity = size ? *size : 0;
    int32_t n = std::clamp<int32_t>(capacity, 0, clearBytes);
    std::memset(buffer, 0, static_cast<size_t>(n));
    if (oxbind::OX_LoadEData::call(tag, id, buffer, size, version) != 0) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    result = std::any_of(bytes, bytes + n, [](uint8_t b) { return b != 0; }) ? 1 : 0;
    return true;
}

// How a preference tag is served: a structure (table set), a run of other
// records (runTag set), or by the host (neither).
struct PrefMapping {
    PREFERENCE_LOCATION_MAPRECORD* table = nullptr;
    int16_t count = 0;
    uint32_t runTag = 0;
    int16_t firstInci = 0;
};

PrefMapping findMapping(uint32_t tag, const EDataID& id) {
    PrefMapping m;
    const int16_t cmper = static_cast<int16_t>(id.other.cmper);
    if (!mapPrefStruct(tag, cmper, &m.table, &m.count)) {
        m.table = nullptr;
        mapPrefTag(tag, cmper, &m.runTag, &m.count, &m.firstInci);
    }
    return m;
}

}  // namespace

void HandleTavricVersion(uint32_t& tag, int32_t size, uint32_t& version) {
    if (size == 0) return;
    for (const VersionRow& row : kVersionRows) {
        if ((tag != row.tag && (row.alsoTag == 0 || tag != row.alsoTag)) || size != row.size) continue;
        switch (row.action) {
            case Adapt::Set: version = row.value; break;
            case Adapt::RaiseTo:
                if (version <= row.bound) version = row.value;
                break;
            case Adapt::LowerTo:
                if (version > row.value) version = row.value;
                break;
            case Adapt::WarnAndSet:
                if (version <= row.bound) {
                    OX_AlertMessage(nullptr, 0, nullptr, row.message, PDK_VERSION_PARAMETER);
                    version = row.value;
                }
                break;
        }
        return;
    }
}

extern "C" {

int16_t OX_CDECL OX_LoadEData(uint32_t tag, EDataID* dataID, void* buffer, int32_t* size, uint32_t version) {
    oxbind::OX_LoadEData::bound();
    uint32_t adapted = version;
    HandleTavricVersion(tag, size ? *size : 0, adapted);

    int16_t result = 0;
    if (tag == TAG_OIX4 && buffer != nullptr && clearedLoadFailed(tag, dataID, buffer, size, adapted, 48, result))
        return result;
    if (tag == TAG_OFI9 && buffer != nullptr && clearedLoadFailed(tag, dataID, buffer, size, adapted, 108, result))
        return result;
    if (tag == TAG_SOSD && oxbind::OX_LoadEData::call(tag, dataID, buffer, size, adapted) == 0) {
        // A missing extension record whose base record exists is an empty one.
        if (dataID == nullptr || size == nullptr) return 0;
        EDataID base = *dataID;
        base.other.inci = 0;
        uint8_t record[OTHER_RECORD_SIZE];
        int32_t baseSize = OTHER_RECORD_SIZE;
        if (OX_LoadEData(TAG_OTSD, &base, record, &baseSize, PDK_VERSION_PARAMETER) == 0) return 0;
        if (buffer == nullptr) {
            *size = SOSD_SIZE;
        } else {
            std::memset(buffer, 0, static_cast<size_t>(std::clamp<int32_t>(*size, 0, SOSD_SIZE)));
        }
        return 1;
    }

    if (dataID == nullptr || size == nullptr) {
        // Without a key there is no cmper that tells whether the mapping
        // applies, and without a size address no way to answer one: a tag
        // that the mapping serves under some cmper fails here rather than go
        // to the host as it is.
        if (isMappedPrefTag(tag)) return 0;
    } else {
        const PrefMapping m = findMapping(tag, *dataID);
        if (m.table != nullptr) return loadStructure(m.table, m.count, buffer, size);
        if (m.runTag != 0) return loadRun(m.runTag, m.count, m.firstInci, buffer, size);
    }
    return oxbind::OX_LoadEData::call(tag, dataID, buffer, size, adapted);
}

int16_t OX_CDECL OX_SaveEData(uint32_t tag, EDataID* dataID, void* buffer, int32_t size, uint32_t version) {
    oxbind::OX_SaveEData::bound();
    uint32_t adapted = version;
    HandleTavricVersion(tag, size, adapted);
    if (version <= NO_PREFS_SAVE_UP_TO) return oxbind::OX_SaveEData::call(tag, dataID, buffer, size, adapted);
    if (dataID == nullptr) {
        // No cmper that tells whether the mapping applies: a tag that it
        // serves under some cmper fails here rather than go to the host.
        if (isMappedPrefTag(tag)) return 0;
        return oxbind::OX_SaveEData::call(tag, dataID, buffer, size, adapted);
    }
    const PrefMapping m = findMapping(tag, *dataID);
    if (m.table != nullptr) return saveStructure(m.table, m.count, buffer, size);
    if (m.runTag != 0) return saveRun(m.runTag, m.count, m.firstInci, buffer, size);
    return oxbind::OX_SaveEData::call(tag, dataID, buffer, size, adapted);
}

int16_t OX_CDECL OX_CreateEData(uint32_t tag, EDataID* dataID, void* buffer, int32_t size, uint32_t version) {
    uint32_t adapted = version;
    HandleTavricVersion(tag, size, adapted);
    return oxbind::OX_CreateEData::call(tag, dataID, buffer, size, adapted);
}

int16_t OX_CDECL OX_DeleteEData(uint32_t tag, EDataID* dataID, uint32_t version) {
    return oxbind::OX_DeleteEData::call(tag, dataID, version);
}

int16_t OX_CDECL OX_PreviousEData(uint32_t tag, EDataID* dataID, void* buffer, int32_t size, uint32_t version) {
    uint32_t adapted = version;
    HandleTavricVersion(tag, size, adapted);
    return oxbind::OX_PreviousEData::call(tag, dataID, buffer, size, adapted);
}

int16_t OX_CDECL OX_NextEData(uint32_t tag, EDataID* dataID, void* buffer, int32_t size, uint32_t version) {
    uint32_t adapted = version;
    HandleTavricVersion(tag, size, adapted);
    return oxbind::OX_NextEData::call(tag, dataID, buffer, size, adapted);
}

}  // extern "C"
