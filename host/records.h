// The host stand-in's record store: every record under its tag and 8-byte
// data ID, each with its own byte count. The 12-byte other records ('ot..')
// live here like any other.
//
// What the record calls do with it:
// - load: with a buffer, copies the record into it and writes the byte
//   count into the size; with a null buffer, only reports the size. A
//   buffer whose capacity (the size passed in) is smaller than the record
//   receives the first capacity bytes and the size says how many arrived
//   (never a byte past the capacity); such a short load is counted, so a
//   test can assert that the library never asked with too small a buffer.
// - save: stores size bytes under the key, creating the record when the key
//   is new. A null buffer or a size of 0 or less is refused.
// - create: other.cmper 0xFFFF asks for a new number (one above the highest
//   of the tag), other.inci -1 for a new incidence (one above the highest of
//   that number); for entry and cell details, an incidence of -1 in bytes
//   4-5 asks for one above the highest among the keys with the same bytes
//   0-3. The new key is written into the caller's data ID.
// - delete removes; next and previous move the data ID to the following or
//   preceding record of the tag in key order (words 0 to 3 of the key as
//   unsigned numbers, word 0 first) and copy it like a load when a buffer
//   is given (the size argument is then the buffer's capacity).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "binding/hostrecords.h"

namespace orvhost {

struct RecordKey {
    std::array<uint8_t, 8> bytes{};

    static RecordKey of(const EDataID& id);
    static RecordKey other(uint16_t cmper, int16_t inci = 0);
    static RecordKey detail(uint16_t cmper1, uint16_t cmper2, int16_t inci = 0);
    static RecordKey entryDetail(int32_t entryNumber, int16_t inci = 0);
    static RecordKey global(int16_t number);
    EDataID id() const;
    uint16_t word(int index) const { return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8)); }
    bool operator<(const RecordKey& other) const;
    bool operator==(const RecordKey& other) const { return bytes == other.bytes; }
};

// A record call as it reached the host: the size is the value passed (for
// a load, the capacity that the size address held).
struct RecordCall {
    int fn;  // orvhost::Fn
    uint32_t tag;
    RecordKey key;
    int32_t size;
    bool nullBuffer;
    uint32_t version;
    int16_t answer;
};

class RecordStore {
public:
    void put(uint32_t tag, const RecordKey& key, std::vector<uint8_t> bytes) { _records[{tag, key}] = std::move(bytes); }
    const std::vector<uint8_t>* get(uint32_t tag, const RecordKey& key) const;
    bool has(uint32_t tag, const RecordKey& key) const { return get(tag, key) != nullptr; }
    bool erase(uint32_t tag, const RecordKey& key) { return _records.erase({tag, key}) != 0; }
    int count(uint32_t tag) const;
    std::vector<RecordKey> keys(uint32_t tag) const;

    // The calls themselves; the answers are the host's 16-bit results.
    int16_t load(uint32_t tag, EDataID* id, void* buffer, int32_t* size);
    int16_t save(uint32_t tag, const EDataID* id, const void* buffer, int32_t size);
    int16_t create(uint32_t tag, EDataID* id, const void* buffer, int32_t size);
    int16_t remove(uint32_t tag, const EDataID* id);
    int16_t step(uint32_t tag, EDataID* id, void* buffer, int32_t size, bool forward);

    int shortLoads() const { return _shortLoads; }

private:
    using Key = std::pair<uint32_t, RecordKey>;
    std::map<Key, std::vector<uint8_t>> _records;
    int _shortLoads = 0;
};

}  // namespace orvhost
