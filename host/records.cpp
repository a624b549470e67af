/*
 * Keeps records in one map ordered by tag and then key, and answers the load, save, create, delete
 * and step calls from it. A call's data ID is copied byte for byte into a RecordKey, so the
 * different ID layouts share one key space. Saving and creating both store through put, which
 * replaces a whole record, while stepping relies on the order that RecordKey's comparison defines.
 * The calls answer 1 for success and 0 for a refusal or nothing found.
 */
#include "host/records.h"

#include <algorithm>
#include <cstring>

namespace orvhost {

RecordKey RecordKey::of(const EDataID& id) {
    RecordKey key;
    std::memcpy(key.bytes.data(), id.bytes, 8);
    return key;
}

RecordKey RecordKey::other(uint16_t cmper, int16_t inci) {
    // Zeroed first, so that bytes outside the fields set here match in every key built this way;
    // leftover bytes would make lookups miss.
    EDataID id{};
    id.other.cmper = cmper;
    id.other.inci = inci;
    return of(id);
}

RecordKey RecordKey::detail(uint16_t cmper1, uint16_t cmper2, int16_t inci) {
    EDataID id{};
    id.detail.cmper1 = cmper1;
    id.detail.cmper2 = cmper2;
    id.detail.inci = inci;
    return of(id);
}

RecordKey RecordKey::entryDetail(int32_t entryNumber, int16_t inci) {
    EDataID id{};
    id.entryDetail.entryNumber = entryNumber;
    id.entryDetail.inci = inci;
    return of(id);
}

RecordKey RecordKey::global(int16_t number) {
    EDataID id{};
    id.global.number = number;
    return of(id);
}

EDataID RecordKey::id() const {
    EDataID id;
    std::memcpy(id.bytes, bytes.data(), 8);
    return id;
}

// Compares words rather than raw bytes because the low byte comes first: 256 is stored as 00 01
// and would sort before 1 (01 00) bytewise. Words are unsigned, so an incidence of -1 (0xFFFF)
// sorts after 0.
bool RecordKey::operator<(const RecordKey& other) const {
    for (int i = 0; i < 4; i++) {
        if (word(i) != other.word(i)) return word(i) < other.word(i);
    }
    return false;
}

const std::vector<uint8_t>* RecordStore::get(uint32_t tag, const RecordKey& key) const {
    auto it = _records.find({tag, key});
    return it == _records.end() ? nullptr : &it->second;
}

int RecordStore::count(uint32_t tag) const {
    int n = 0;
    for (const auto& r : _records) n += r.first.first == tag ? 1 : 0;
    return n;
}

std::vector<RecordKey> RecordStore::keys(uint32_t tag) const {
    std::vector<RecordKey> result;
    for (const auto& r : _records) {
        if (r.first.first == tag) result.push_back(r.first.second);
    }
    return result;
}

namespace {

// Copies at most capacity bytes; answers how many went.
int32_t copyOut(const std::vector<uint8_t>& record, void* buffer, int32_t capacity, int& shortLoads) {
    int32_t stored = static_cast<int32_t>(record.size());
    // A negative capacity counts as 0. A 12-byte record with a capacity of 8 gives n = 8 and one
    // more short load.
    int32_t n = std::min(stored, std::max<int32_t>(capacity, 0));
    if (n < stored) shortLoads++;
    if (n > 0) std::memcpy(buffer, record.data(), static_cast<size_t>(n));
    return n;
}

}  // namespace

int16_t RecordStore::load(uint32_t tag, EDataID* id, void* buffer, int32_t* size) {
    if (id == nullptr || size == nullptr) return 0;
    const std::vector<uint8_t>* record = get(tag, RecordKey::of(*id));
    if (record == nullptr) return 0;
    if (buffer == nullptr) {
        *size = static_cast<int32_t>(record->size());
        return 1;
    }
    *size = copyOut(*record, buffer, *size, _shortLoads);
    return 1;
}

int16_t RecordStore::save(uint32_t tag, const EDataID* id, const void* buffer, int32_t size) {
    if (id == nullptr || buffer == nullptr || size <= 0) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    put(tag, RecordKey::of(*id), std::vector<uint8_t>(bytes, bytes + size));
    return 1;
}

int16_t RecordStore::create(uint32_t tag, EDataID* id, const void* buffer, int32_t size) {
    if (id == nullptr || buffer == nullptr || size <= 0) return 0;
    // Entry-detail and cell-detail keys hold their incidence in bytes 4-5:
    // -1 there asks for one above the highest among the keys that share
    // bytes 0-3. Other-variant keys keep those bytes zero.
    if (id->entryDetail.inci == -1) {
        const RecordKey wanted = RecordKey::of(*id);
        // Starting at -1 makes the first incidence 0. With 0 and 2 stored the new one is 3, as
        // gaps are not filled.
        int highest = -1;
        for (const RecordKey& key : keys(tag)) {
            if (std::memcmp(key.bytes.data(), wanted.bytes.data(), 4) == 0 && key.word(2) != 0xFFFF) {
                highest = std::max(highest, static_cast<int>(static_cast<int16_t>(key.word(2))));
            }
        }
        id->entryDetail.inci = static_cast<int16_t>(highest + 1);
        // save would replace an existing record, so the key is checked first. The caller's ID
        // already holds the new incidence even when this answers 0.
        if (has(tag, RecordKey::of(*id))) return 0;
        return save(tag, id, buffer, size);
    }
    if (id->other.cmper == 0xFFFF) {
        // With numbers 1 and 5 stored the new one is 6; with none stored it is 1.
        uint16_t highest = 0;
        for (const RecordKey& key : keys(tag)) {
            if (key.word(0) != 0xFFFF) highest = std::max(highest, key.word(0));
        }
        id->other.cmper = static_cast<uint16_t>(highest + 1);
    }
    // Runs after the number is settled, because the search covers only keys with that number.
    if (id->other.inci == -1) {
        int highest = -1;
        for (const RecordKey& key : keys(tag)) {
            if (key.word(0) == id->other.cmper) highest = std::max(highest, static_cast<int>(static_cast<int16_t>(key.word(1))));
        }
        id->other.inci = static_cast<int16_t>(highest + 1);
    }
    if (has(tag, RecordKey::of(*id))) return 0;  // a create never overwrites
    return save(tag, id, buffer, size);
}

int16_t RecordStore::remove(uint32_t tag, const EDataID* id) {
    if (id == nullptr) return 0;
    return erase(tag, RecordKey::of(*id)) ? 1 : 0;
}

int16_t RecordStore::step(uint32_t tag, EDataID* id, void* buffer, int32_t size, bool forward) {
    if (id == nullptr) return 0;
    RecordKey from = RecordKey::of(*id);
    const std::vector<uint8_t>* found = nullptr;
    RecordKey at;
    for (const auto& r : _records) {
        if (r.first.first != tag) continue;
        const RecordKey& key = r.first.second;
        // The starting key need not exist: with 2, 5 and 9 stored, 6 steps forward to 9 and back
        // to 5. Keys of a tag come in ascending order, so the first one above is the nearest.
        if (forward ? (from < key) : (key < from)) {
            if (forward) {
                found = &r.second;
                at = key;
                break;
            }
            found = &r.second;  // the last one below wins going backwards
            at = key;
        }
    }
    // Past either end the caller's ID stays as it was.
    if (found == nullptr) return 0;
    *id = at.id();
    if (buffer != nullptr) copyOut(*found, buffer, size, _shortLoads);
    return 1;
}

}  // namespace orvhost
