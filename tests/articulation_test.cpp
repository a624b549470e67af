// Entry details and articulations against the host stand-in's record store:
// stepping through an entry's incidences, creating, the per-note details,
// the entry-detail collection, an entry's articulation cache and the copying
// of articulations from one entry to another, and articulation definitions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/entries/articulation.h"
#include "framework/entries/entrydetail.h"
#include "framework/entries/noteentry.h"
#include "tests/support/hostscenario.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;
using orvhost::Host;
using orvhost::RecordKey;

namespace {

constexpr uint32_t TAG_ARTIC = 0x6564494Du;     // 'edIM'
constexpr uint32_t TAG_ARTICDEF = 0x4F044958u;  // the definition's tag
// A tag of its own keeps the test detail's records apart from the articulations, so a test can
// count or look up one kind without meeting the other.
constexpr uint32_t TAG_NOTEMARK = OXTag('T', 'N', 'M', 'K');
// Given to constructors where a test must tell the object's own version from
// PDK_VERSION_PARAMETER. Loads are expected to pass this one on, while SaveNew, _HasAnyMod and
// CreateArticulationDef are expected to pass the library's constant instead.
constexpr uint32_t OTHER_VERSION = 0x0E000100u;

// A frame header with its own entry array; entries are chords whose notes
// have IDs 1..n.
struct Frame {
    // The vector gets its full size here and must not grow later: header.entries and the pointers
    // that chord() answers point into its storage, and a reallocation would leave them dangling.
    explicit Frame(int count) : entries(static_cast<size_t>(count)) {
        std::memset(&header, 0, sizeof header);
        std::memset(entries.data(), 0, entries.size() * sizeof(EXENTRY));
        header.meas = 1;
        header.staffSlot = 3;
        header.entries = entries.data();
        header.entryCount = static_cast<int16_t>(count);
    }
    Frame(const Frame&) = delete;  // the header points into this frame's own array

    // Fills one slot and answers a pointer that lives as long as the Frame. The index is not
    // checked, so it must be below the count given to the constructor. IDs start at 1 and
    // displacements at 0: chord(0, 12, 3) makes entry 12 with IDs 1, 2, 3 at displacements 0, 1,
    // 2, so GetNoteAt(0) is expected to carry ID 1.
    EXENTRY* chord(int index, int32_t entryNumber, int notes) {
        EXENTRY* e = &entries[static_cast<size_t>(index)];
        e->entryNumber = entryNumber;
        SetEntryFlags(e, ENTRYFLAG_NOTE);
        e->noteCount = static_cast<int16_t>(notes);
        for (int i = 0; i < notes; i++) {
            e->notes[i].noteID = static_cast<int16_t>(i + 1);
            e->notes[i].displacement = static_cast<int16_t>(i);
        }
        return e;
    }

    EXTGF2005a header;
    std::vector<EXENTRY> entries;
};

// Builds the raw bytes of an articulation record, for storing and for comparing. The two unused
// fields get different words, carried and its complement, so a copy that drops or swaps them is
// noticed: 0x0105 puts 0xFEFA into unused8, and the default 0 puts 0xFFFF there.
std::vector<uint8_t> articBytes(int16_t id, int16_t horizontal = 0, int16_t vertical = 0, uint16_t carried = 0) {
    EDTArticulation a;
    // Clears whatever the function does not set, since the result is compared byte by byte with
    // stored records.
    std::memset(&a, 0, sizeof a);
    a.articulationID = id;
    a.horizontalPos = horizontal;
    a.verticalPos = vertical;
    std::memcpy(a.unused4, &carried, 2);
    const uint16_t other = static_cast<uint16_t>(~carried);
    std::memcpy(a.unused8, &other, 2);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    return std::vector<uint8_t>(p, p + sizeof a);
}

// The stand-in's store picks a new incidence only where the other variant
// keeps it (bytes 2-3); entry details keep theirs in bytes 4-5. This gives
// OX_CreateEData the host's behaviour for entry details: incidence -1 asks
// for one above the highest of that entry number. Every key and version as
// they arrived go to *asked.
struct CreateRequest {
    // A copy of the key as it arrived, so it still shows incidence -1 after the host has written
    // the assigned one into the caller's key.
    EDataID key;
    uint32_t version;
};
// The lambda keeps the bare pointer, so the vector must outlive the last create call of the test.
// The argument words are tag, key, buffer, size and version, in that order.
void createEntryDetailsAsTheHostDoes(Host& host, std::vector<CreateRequest>* asked) {
    host.setBehaviour(Fn::OX_CreateEData, [asked](Host& h, const uint32_t* a) -> uint32_t {
        const uint32_t tag = a[0];
        EDataID* id = orvhost::argPtr<EDataID>(a[1]);
        const void* buffer = orvhost::argPtr<void>(a[2]);
        const int32_t size = static_cast<int32_t>(a[3]);
        // Must come before the request is noted, because noting it reads through the key pointer.
        if (id == nullptr) return 0;
        // Noted before the refusals below and before the incidence is replaced, so a refused
        // request is listed as well.
        asked->push_back({*id, a[4]});
        if (buffer == nullptr || size <= 0) return 0;
        if (id->entryDetail.inci == -1) {
            // Starting at -1 gives an entry without records incidence 0. With incidences 0, 1 and
            // 3 stored, the next one is 4: a gap is not filled.
            int highest = -1;
            for (const RecordKey& key : h.records().keys(tag)) {
                const EDataID k = key.id();
                if (k.entryDetail.entryNumber == id->entryDetail.entryNumber && k.entryDetail.inci > highest) {
                    highest = k.entryDetail.inci;
                }
            }
            // Written through the caller's own key, which is how SaveNew learns the incidence it
            // was given.
            id->entryDetail.inci = static_cast<int16_t>(highest + 1);
        }
        // A create does not overwrite: an explicit incidence that is already taken is refused.
        if (h.records().has(tag, RecordKey::of(*id))) return 0;
        return static_cast<uint16_t>(h.records().save(tag, id, buffer, size));
    });
}

// A per-note detail for the tests: a note ID and a value.
#pragma pack(push, 1)
struct NoteMarkRecord {
    int16_t noteID;
    int16_t value;
};
#pragma pack(pop)
// The tests compare stored records with this struct's bytes and expect loads of size 4, so padding
// or a moved field would break them.
static_assert(sizeof(NoteMarkRecord) == 4 && offsetof(NoteMarkRecord, value) == 2, "NoteMarkRecord layout");

std::vector<uint8_t> markBytes(int16_t noteID, int16_t value) {
    NoteMarkRecord r{noteID, value};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}

// Its data block stays null until something asks for storage, as a
// subclass may well do.
class NoteMark : public __OCEntryDetailNoteID {
public:
    // The zeroed record is what an untouched mark hands to the host: SaveNew on one is expected to
    // store markBytes(0, 0).
    explicit NoteMark(unsigned long version = PDK_VERSION_PARAMETER) : __OCEntryDetailNoteID(version) {
        std::memset(&record, 0, sizeof record);
    }
    uint32_t Tag() override { return TAG_NOTEMARK; }
    int32_t DataSize() override { return sizeof record; }
    // Storage is the object's own member, so the block needs no release and lives exactly as long
    // as the object.
    void* Allocate() override { return &record; }
    __OCBaseData* CreateObject(unsigned long version) override { return new NoteMark(version); }
    void CloneMemoryFrom(__OCBaseData* source) override { _CloneFixedFrom(source, &record); }
    // SaveAt relies on this to tie the record to its note: the test sets only the value, yet
    // expects the note's ID in the stored bytes.
    void _SetNoteID(short noteID) override { record.noteID = noteID; }
    // Judges the block it is handed and not the member record, because the scan loads into scratch
    // storage. It reads four bytes whatever the host delivered, so the block must have the full
    // record size even when a stored record is shorter. The memcpy makes no demand on the block's
    // alignment.
    bool _MatchesNoteID(void* block, short noteID) override {
        NoteMarkRecord r;
        std::memcpy(&r, block, sizeof r);
        return r.noteID == noteID;
    }
    void _SetNoteEntryFlag(OCNote* note, bool state) override { note->_SetNoteDetailEntryFlag(state); }

    NoteMarkRecord record;
};

// Two chord entries, numbered 12 (three notes) and 40 (two notes).
class EntryDetails : public HostTest {
protected:
    // Must be declared before the two entries: members are initialised in declaration order, and
    // both entries are built from frame.chord() and frame.header.
    Frame frame{2};
    OCNoteEntry target{frame.chord(0, 12, 3), &frame.header, nullptr};
    OCNoteEntry source{frame.chord(1, 40, 2), &frame.header, &target};

    // Stores the IDs at incidences 0, 1, 2 and so on, straight in the store, so nothing shows up
    // in recordCalls(). The other fields follow from the ID: 5 gets horizontal 50, vertical -5 and
    // carried word 0x105, which makes a mixed-up record recognisable. Records at higher incidences
    // are left alone.
    void putArtics(int32_t entryNumber, const std::vector<int16_t>& ids) {
        for (size_t i = 0; i < ids.size(); i++) {
            host.records().put(TAG_ARTIC, RecordKey::entryDetail(entryNumber, static_cast<int16_t>(i)),
                               articBytes(ids[i], static_cast<int16_t>(10 * ids[i]), static_cast<int16_t>(-ids[i]),
                                          static_cast<uint16_t>(0x100 + ids[i])));
        }
    }
    // The articulation IDs stored for an entry, by incidence from 0 to the
    // highest; -1 where an incidence is missing.
    std::vector<int> storedIDs(int32_t entryNumber) {
        // Gathered by incidence first, so the result does not depend on the order in which the
        // store lists its keys.
        std::map<int, int> byInci;
        for (const RecordKey& key : host.records().keys(TAG_ARTIC)) {
            const EDataID id = key.id();
            if (id.entryDetail.entryNumber != entryNumber) continue;
            EDTArticulation a;
            std::memcpy(&a, host.records().get(TAG_ARTIC, key)->data(), sizeof a);
            byInci[id.entryDetail.inci] = a.articulationID;
        }
        std::vector<int> ids;
        // An empty map has no last element, so rbegin() below may not be read for an entry without
        // records.
        if (byInci.empty()) return ids;
        // Runs up to the highest incidence and fills the holes: IDs 5, 6 and 11 at incidences 0, 1
        // and 7 give 5, 6, five times -1, then 11.
        for (int inci = 0; inci <= byInci.rbegin()->first; inci++) ids.push_back(byInci.count(inci) ? byInci[inci] : -1);
        return ids;
    }
    static bool flagged(OCNoteEntry& entry, uint32_t flag) { return (entry.GetFlags() & flag) != 0; }
};

using Articulations = EntryDetails;

}  // namespace

// --- entry details: first, next, save, create -----------------------------

TEST_F(EntryDetails, LoadFirstAndNextWalkTheIncidencesAndKeepTheLastOneFound) {
    putArtics(12, {5, 6});
    // Entry 40 is there as a trap: a search for simply the next record of this tag could run on
    // from entry 12 into it.
    putArtics(40, {9});
    OCArticulation art(OTHER_VERSION);
    EXPECT_FALSE(art.LoadFirst()) << "no note entry";
    EXPECT_TRUE(host.recordCalls().empty());

    art._noteentry = &target;
    ASSERT_TRUE(art.LoadFirst());
    EXPECT_EQ(art._dataid.entryDetail.entryNumber, 12);
    EXPECT_EQ(art._dataid.entryDetail.inci, 0);
    EXPECT_EQ(art.GetArticulationID(), 5);
    EXPECT_EQ(art._loadedsize, 10);
    ASSERT_TRUE(art.LoadNext());
    EXPECT_EQ(art.GetArticulationID(), 6);
    EXPECT_FALSE(art.LoadNext()) << "incidence 2 of entry 12 does not exist; entry 40 is not the next";
    // A failed step leaves the key on the last incidence found, so the object still describes the
    // data it holds.
    EXPECT_EQ(art._dataid.entryDetail.inci, 1);
    EXPECT_EQ(art._dataid.entryDetail.entryNumber, 12);
    // LoadNext is expected to ask for the following incidence by its full key and not through the
    // host's own next-record search, which is what keeps it within one entry.
    EXPECT_EQ(host.countCalls(Fn::OX_NextEData), 0);
    for (const auto& call : host.recordCalls()) {
        EXPECT_EQ(call.version, OTHER_VERSION) << "loads pass the object's own version";
        EXPECT_EQ(call.size, 10);
    }

    // The key arguments decide what is read: entry 40 is loaded although the object is tied to
    // entry 12.
    ASSERT_TRUE(art.Load(40, 0));
    EXPECT_EQ(art.GetArticulationID(), 9);
    art.SetArticulationID(11);
    // Saving under another key writes a second record and leaves the one it was loaded from.
    // Incidence 7 lies beyond the two that exist, so incidences 2 to 6 stay empty.
    ASSERT_TRUE(art.SaveAs(12, 7));
    EXPECT_EQ(storedIDs(12), (std::vector<int>{5, 6, -1, -1, -1, -1, -1, 11}));
    EXPECT_EQ(storedIDs(40), (std::vector<int>{9}));

    OCArticulation fresh(PDK_VERSION_PARAMETER);
    // Drops the calls made so far, so the check below covers the refused SaveAs alone.
    host.clearRecordCalls();
    EXPECT_FALSE(fresh.SaveAs(12, 3)) << "never loaded: nothing is written";
    EXPECT_TRUE(host.recordCalls().empty());
}

TEST_F(EntryDetails, SaveNewLetsTheHostPickTheIncidenceAndFlagsTheEntry) {
    std::vector<CreateRequest> asked;
    // Has to be in place before SaveNew, which gets its incidence from OX_CreateEData.
    createEntryDetailsAsTheHostDoes(host, &asked);
    putArtics(12, {5, 6});
    OCArticulation art(OTHER_VERSION);  // never loaded
    art._noteentry = &target;
    art._dataid.entryDetail.entryNumber = 12;
    // A leftover incidence that must not reach the host: the request is expected to carry -1, and
    // the key ends on 2, one above the stored 0 and 1.
    art._dataid.entryDetail.inci = 9;
    art.SetArticulationID(8);
    ASSERT_TRUE(art.SaveNew());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(RecordKey::of(asked[0].key), RecordKey::entryDetail(12, -1));
    // Creating passes the library's version although the object was built with another one; the
    // loads tested above pass the object's own.
    EXPECT_EQ(asked[0].version, PDK_VERSION_PARAMETER);
    EXPECT_EQ(art._dataid.entryDetail.entryNumber, 12);
    EXPECT_EQ(art._dataid.entryDetail.inci, 2) << "the key holds the incidence the host assigned";
    EXPECT_EQ(storedIDs(12), (std::vector<int>{5, 6, 8}));
    EXPECT_TRUE(flagged(target, ENTRYFLAG_ARTICULATION));
    EXPECT_FALSE(flagged(target, ENTRYFLAG_NOTEDETAIL)) << "an articulation keeps its own flag";

    // A plain entry detail flags ENTRYFLAG_NOTEDETAIL; this one has no data
    // block yet and still hands the host its (zero) bytes.
    NoteMark mark;
    mark._noteentry = &source;
    mark._dataid.entryDetail.entryNumber = 40;
    ASSERT_TRUE(mark.SaveNew());
    EXPECT_EQ(mark._dataid.entryDetail.inci, 0);
    // Compares the stored bytes themselves: reporting success without having allocated and passed
    // a block would not be enough.
    EXPECT_EQ(*host.records().get(TAG_NOTEMARK, RecordKey::entryDetail(40, 0)), markBytes(0, 0));
    EXPECT_TRUE(flagged(source, ENTRYFLAG_NOTEDETAIL));
    EXPECT_FALSE(flagged(source, ENTRYFLAG_ARTICULATION));
}

TEST_F(EntryDetails, AFailedOrUntiedSaveNewKeepsTheKeyAndTheFlags) {
    std::vector<CreateRequest> asked;
    createEntryDetailsAsTheHostDoes(host, &asked);
    OCArticulation art(PDK_VERSION_PARAMETER);
    // A recognisable key, 12 and 4, so that a -1 left over from the request would show after the
    // failure.
    art._dataid.entryDetail.entryNumber = 12;
    art._dataid.entryDetail.inci = 4;
    // The refusal comes before the host is asked. Creating first and failing afterwards would
    // leave a record whose entry lacks its flag.
    EXPECT_FALSE(art.SaveNew()) << "without a note entry the new record could not be flagged";
    EXPECT_TRUE(asked.empty());

    art._noteentry = &target;
    // Makes the host refuse the create, so nothing is stored and no incidence is assigned.
    host.setAnswer(Fn::OX_CreateEData, 0);
    EXPECT_FALSE(art.SaveNew());
    EXPECT_EQ(art._dataid.entryDetail.entryNumber, 12);
    // The request replaces the incidence by -1, so a failed create has to put the old value back.
    EXPECT_EQ(art._dataid.entryDetail.inci, 4);
    EXPECT_FALSE(flagged(target, ENTRYFLAG_ARTICULATION));
    EXPECT_EQ(host.records().count(TAG_ARTIC), 0);
}

TEST_F(EntryDetails, HasAnyModAsksForIncidenceZeroOfTheNotesEntryOnly) {
    // Only incidence 1 is stored at first. The question is answered from incidence 0, so an entry
    // whose records start higher counts as having none.
    host.records().put(TAG_ARTIC, RecordKey::entryDetail(40, 1), articBytes(3));
    OCArticulation art(OTHER_VERSION);
    // Key 77/5 and ID 2 match nothing in the store; if the query loaded into the object itself, at
    // least one of them would change.
    art._dataid.entryDetail.entryNumber = 77;
    art._dataid.entryDetail.inci = 5;
    art.SetArticulationID(2);
    EXPECT_FALSE(art._HasAnyMod(source.GetNoteAt(1))) << "incidence 1 alone does not count";
    host.records().put(TAG_ARTIC, RecordKey::entryDetail(40, 0), articBytes(4));
    // Asks about the whole entry: the record carries no note ID, and the given note serves only to
    // find its entry.
    EXPECT_TRUE(art._HasAnyMod(source.GetNoteAt(1)));
    EXPECT_FALSE(art._HasAnyMod(target.GetNoteAt(0)));
    EXPECT_EQ(art._dataid.entryDetail.entryNumber, 77) << "the object is not changed";
    EXPECT_EQ(art._dataid.entryDetail.inci, 5);
    EXPECT_EQ(art.GetArticulationID(), 2);
    // The query passes the library's version, not the OTHER_VERSION of the object, and the full
    // record size of 10.
    EXPECT_EQ(host.recordCalls().back().version, PDK_VERSION_PARAMETER);
    EXPECT_EQ(host.recordCalls().back().size, 10);
}

// --- details that belong to one note --------------------------------------

TEST_F(EntryDetails, NoteDetailsAreFoundByNoteIDAndSavedOverOrCreated) {
    std::vector<CreateRequest> asked;
    createEntryDetailsAsTheHostDoes(host, &asked);
    // Incidence and note ID differ on purpose: note 2 is at incidence 0 and note 1 at incidence 1,
    // so a scan answering the wrong one of the two numbers fails. Incidence 2 is missing, which
    // hides note 3's record at incidence 3.
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 0), markBytes(2, 20));
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 1), markBytes(1, 10));
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 3), markBytes(3, 30));  // behind a gap
    OCNote* first = target.GetNoteAt(0);  // IDs 1, 2, 3
    OCNote* third = target.GetNoteAt(2);

    NoteMark mark;
    mark._dataid.entryDetail.entryNumber = 99;
    EXPECT_EQ(mark._ScanForNoteID(target.GetNoteAt(1)), 0);
    EXPECT_EQ(mark._ScanForNoteID(first), 1);
    EXPECT_EQ(mark._ScanForNoteID(third), -1) << "the scan ends at the first missing incidence";
    EXPECT_EQ(mark._ScanForNoteID(source.GetNoteAt(0)), -1);
    // The scan leaves the object's key alone; only a successful SaveAt or EraseAt moves it to the
    // note's entry.
    EXPECT_EQ(mark._dataid.entryDetail.entryNumber, 99);
    EXPECT_EQ(mark.record.noteID, 0) << "the scan loads into scratch storage";

    mark.record.value = 11;
    // The scan finds note 1 at incidence 1, so that record is saved over and no create is asked
    // for. The object takes over the key it saved under.
    ASSERT_TRUE(mark.SaveAt(first));
    EXPECT_EQ(*host.records().get(TAG_NOTEMARK, RecordKey::entryDetail(12, 1)), markBytes(1, 11));
    EXPECT_EQ(mark._dataid.entryDetail.entryNumber, 12);
    EXPECT_EQ(mark._dataid.entryDetail.inci, 1);
    EXPECT_TRUE(flagged(target, ENTRYFLAG_NOTEDETAIL));
    EXPECT_TRUE(asked.empty()) << "an existing record is saved over";

    mark.record.value = 33;
    // The scan stops at the gap and answers -1, so a new record is created. The host assigns 4,
    // one above the highest stored incidence 3, and the record behind the gap stays as it was.
    ASSERT_TRUE(mark.SaveAt(third));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(RecordKey::of(asked[0].key), RecordKey::entryDetail(12, -1));
    EXPECT_EQ(mark._dataid.entryDetail.inci, 4);
    EXPECT_EQ(*host.records().get(TAG_NOTEMARK, RecordKey::entryDetail(12, 4)), markBytes(3, 33));

    NoteMark refused;
    refused._dataid.entryDetail.entryNumber = 99;
    // Note 1 already has a record, so this SaveAt takes the save-over path and OX_SaveEData is the
    // call to refuse.
    host.setAnswer(Fn::OX_SaveEData, 0);
    EXPECT_FALSE(refused.SaveAt(first));
    // After the refusal the key is back at 99 and 0, not at the 12 and 1 that the save was tried
    // with.
    EXPECT_EQ(refused._dataid.entryDetail.entryNumber, 99);
    EXPECT_EQ(refused._dataid.entryDetail.inci, 0);
    for (const auto& call : host.recordCalls()) EXPECT_EQ(call.version, PDK_VERSION_PARAMETER);
}

// The scan gives every incidence's load the whole record size: a short
// record at one incidence must not shrink the buffer for the next.
TEST_F(EntryDetails, TheNoteScanAsksEveryIncidenceWithTheWholeRecordSize) {
    // One byte where the record has four. If the size the host delivered were reused for the next
    // load, incidence 1 would be asked with size 1.
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 0), std::vector<uint8_t>{0x07});  // 1 byte
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 1), markBytes(2, 20));
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 2), markBytes(3, 30));
    NoteMark mark;
    host.clearRecordCalls();
    // Note 3 is at incidence 2, so the scan has to pass the short record and reach the third load.
    EXPECT_EQ(mark._ScanForNoteID(target.GetNoteAt(2)), 2);
    ASSERT_EQ(host.recordCalls().size(), 3u);
    for (const auto& call : host.recordCalls()) {
        EXPECT_FALSE(call.nullBuffer);
        // Word 2 of the key is bytes 4-5, where an entry detail keeps its incidence.
        EXPECT_EQ(call.size, 4) << "incidence " << call.key.word(2);
    }
    EXPECT_EQ(host.records().shortLoads(), 0);
}

TEST_F(EntryDetails, EraseAtDeletesTheNotesRecordAndClearsTheFlagWithTheLastOne) {
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 0), markBytes(2, 20));
    host.records().put(TAG_NOTEMARK, RecordKey::entryDetail(12, 1), markBytes(1, 10));
    // Set by hand because the records were put straight into the store, which flags no entry.
    target._SetEntryFlag(ENTRYFLAG_NOTEDETAIL, true);
    NoteMark mark;

    // The scan ends without a match, so the host gets no delete call at all.
    EXPECT_FALSE(mark.EraseAt(target.GetNoteAt(2))) << "note 3 has no record";
    EXPECT_EQ(host.countCalls(Fn::OX_DeleteEData), 0);

    // Note 1's record is at incidence 1. Afterwards the key names the entry but holds -1, since
    // the record it named is gone.
    ASSERT_TRUE(mark.EraseAt(target.GetNoteAt(0)));
    EXPECT_FALSE(host.records().has(TAG_NOTEMARK, RecordKey::entryDetail(12, 1)));
    EXPECT_EQ(mark._dataid.entryDetail.entryNumber, 12);
    EXPECT_EQ(mark._dataid.entryDetail.inci, -1);
    // The flag belongs to the entry and not to one note: it must stay while note 2 still has its
    // detail.
    EXPECT_TRUE(flagged(target, ENTRYFLAG_NOTEDETAIL)) << "incidence 0 is still there";

    // A refused delete must leave the flag set, because the record is still stored.
    host.setAnswer(Fn::OX_DeleteEData, 0);
    EXPECT_FALSE(mark.EraseAt(target.GetNoteAt(1)));
    EXPECT_TRUE(flagged(target, ENTRYFLAG_NOTEDETAIL));
    host.clearAnswer(Fn::OX_DeleteEData);

    ASSERT_TRUE(mark.EraseAt(target.GetNoteAt(1)));
    EXPECT_EQ(host.records().count(TAG_NOTEMARK), 0);
    EXPECT_FALSE(flagged(target, ENTRYFLAG_NOTEDETAIL));
    EXPECT_TRUE(flagged(target, ENTRYFLAG_NOTE)) << "other flags stay";
}

// --- the entry-detail collection ------------------------------------------

TEST_F(EntryDetails, LoadAllGathersTiedClonesAndKeepsThemWithoutANoteEntry) {
    putArtics(12, {5, 6, 7});
    putArtics(40, {9});
    OCArticulations list(&target);
    // Set before LoadAll because the clones receive the list's tag while they are loaded.
    list._customtag = 0x1234;
    list.LoadAll(OTHER_VERSION);
    ASSERT_EQ(list.GetCount(), 3);
    for (int i = 0; i < 3; i++) {
        OCArticulation* art = list.GetArticulationAt(i);
        ASSERT_NE(art, nullptr);
        EXPECT_EQ(art->GetArticulationID(), 5 + i);
        EXPECT_EQ(art->_dataid.entryDetail.inci, i);
        EXPECT_EQ(art->_dataid.entryDetail.entryNumber, 12);
        // If the clones shared one buffer, the three elements would show the ID loaded last
        // instead of 5, 6 and 7.
        EXPECT_EQ(art->_datablock, &art->_articulation) << "each clone holds its own bytes";
        EXPECT_EQ(art->_noteentry, &target);
        EXPECT_EQ(art->_version, OTHER_VERSION);
        EXPECT_EQ(art->_customtag, 0x1234u);
    }
    EXPECT_TRUE(list.ContainsID(6));
    EXPECT_FALSE(list.ContainsID(9));
    EXPECT_STREQ(list.ClassName(), "OCArticulations");

    host.clearRecordCalls();
    // Without an entry there is no key to load by, so LoadAll has to return before it clears the
    // list or calls the host.
    list._noteentry = nullptr;
    list.LoadAll(PDK_VERSION_PARAMETER);
    EXPECT_EQ(list.GetCount(), 3) << "without a note entry nothing is cleared";
    EXPECT_TRUE(host.recordCalls().empty());

    OCArticulations none(&source);
    // Leaves entry 40 without records: LoadAll then gives an empty list, and ContainsID answers
    // false for it.
    host.records().erase(TAG_ARTIC, RecordKey::entryDetail(40, 0));
    none.LoadAll(PDK_VERSION_PARAMETER);
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_FALSE(none.ContainsID(0));
}

TEST_F(EntryDetails, DestroyItemAtDeletesTheRecordAndRenumbersTheElementsAbove) {
    putArtics(12, {5, 6, 7, 8});
    OCArticulations list(&target);
    list.LoadAll(PDK_VERSION_PARAMETER);
    ASSERT_EQ(list.GetCount(), 4);

    host.clearRecordCalls();
    // One below the first index, one past the last, and far out: none may remove an element or
    // reach the host.
    for (int bad : {-1, 4, 100}) EXPECT_FALSE(list.DestroyItemAt(bad)) << bad;
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_TRUE(host.recordCalls().empty());

    ASSERT_TRUE(list.DestroyItemAt(1));
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_FALSE(host.records().has(TAG_ARTIC, RecordKey::entryDetail(12, 1)));
    // One delete is the whole host traffic: the renumbering changes only the keys the elements
    // hold in memory.
    ASSERT_EQ(host.recordCalls().size(), 1u);
    EXPECT_EQ(host.recordCalls()[0].key, RecordKey::entryDetail(12, 1));
    // ID 6 is gone, and 7 and 8 move from incidences 2 and 3 to 1 and 2, so an element's position
    // and its incidence agree again.
    const int ids[] = {5, 7, 8};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(list.GetArticulationAt(i)->GetArticulationID(), ids[i]);
        EXPECT_EQ(list.GetArticulationAt(i)->_dataid.entryDetail.inci, i);
    }

    // The answer and the list do not depend on the host here: after this the list is one shorter
    // although the record is still stored.
    host.setAnswer(Fn::OX_DeleteEData, 0);
    EXPECT_TRUE(list.DestroyItemAt(0)) << "a refused delete still removes the element";
    EXPECT_EQ(list.GetCount(), 2);
    host.clearAnswer(Fn::OX_DeleteEData);
    EXPECT_TRUE(list.DestroyItemAt(1));
    EXPECT_FALSE(list.DestroyItemAt(0)) << "the collection is now empty";
    EXPECT_EQ(list.GetCount(), 0);

    // A list may hold a null element. It has no key to delete by, so it is refused and stays in
    // the list.
    list.Add(nullptr);
    EXPECT_FALSE(list.DestroyItemAt(0)) << "a null element names no detail";
    EXPECT_EQ(list.GetCount(), 1);
}

// --- an entry's articulations ---------------------------------------------

TEST_F(Articulations, CacheArticulationsKeepsAnEarlierCacheUnlessItFindsSome) {
    target.CacheArticulations();
    EXPECT_EQ(target._articulations, nullptr) << "nothing found, nothing cached";

    putArtics(12, {5, 6});
    target.CacheArticulations();
    // The entry holds its cache through a base pointer, so a cast is needed to reach the
    // articulation methods; it also checks the type that was cached.
    auto* cache = dynamic_cast<OCArticulations*>(target._articulations);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetCount(), 2);
    EXPECT_EQ(cache->_noteentry, &target);

    // With both records gone, caching again finds nothing and must keep the earlier object, not
    // replace it by an empty one.
    host.records().erase(TAG_ARTIC, RecordKey::entryDetail(12, 0));
    host.records().erase(TAG_ARTIC, RecordKey::entryDetail(12, 1));
    target.CacheArticulations();
    EXPECT_EQ(target._articulations, cache);
    EXPECT_EQ(cache->GetCount(), 2);

    putArtics(12, {9});
    target.CacheArticulations();
    // The pointer has to be fetched again: the earlier cache was replaced and the old address may
    // no longer be used.
    cache = dynamic_cast<OCArticulations*>(target._articulations);
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->GetCount(), 1);
    EXPECT_EQ(cache->GetArticulationAt(0)->GetArticulationID(), 9);
    // The entry deletes the cache with itself; the sanitizer build checks that
    // neither the replaced cache nor this one leaks.
}

// A copy goes to the target's old count plus its index in the source. In the third row the target
// has one record, so 5 goes to incidence 1, 7 is skipped and leaves 2 free, and 9 goes to 3.
// Duplicates are judged against the IDs the target had before the copying began, which is why two
// equal new IDs both arrive.
TEST_F(Articulations, AddArticulationsAppendsAfterTheTargetsOwnAndSkipsOnlyEarlierIDs) {
    struct Case {
        const char* name;
        std::vector<int16_t> from, onto;
        bool skipDuplicates, flagBefore;
        // The number of records copied, not the number looked at.
        int answer;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"after the target's three", {5, 6}, {1, 2, 3}, false, false, 2, {1, 2, 3, 5, 6}},
        {"onto an entry without any", {5, 6}, {}, false, false, 2, {5, 6}},
        {"an ID the target had is skipped, its place stays free", {5, 7, 9}, {7}, true, true, 2, {7, 5, -1, 9}},
        {"the same new ID twice is copied twice", {4, 4}, {7}, true, false, 2, {7, 4, 4}},
        {"duplicates are copied unless skipped", {7}, {7}, false, false, 1, {7, 7}},
        {"only duplicates copy nothing", {7}, {7}, true, true, 0, {7}},
        {"an empty source copies nothing", {}, {3}, false, false, 0, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A host for each row, so that no record of an earlier row counts in this one. The scope
        // makes it the current host and is declared after it, so it ends before the host is
        // destroyed.
        Host fresh;
        orvhost::HostScope scope(fresh);
        Frame f(2);
        OCNoteEntry onto(f.chord(0, 12, 1), &f.header, nullptr);
        OCNoteEntry from(f.chord(1, 40, 1), &f.header, nullptr);
        onto._SetEntryFlag(ENTRYFLAG_ARTICULATION, c.flagBefore);
        for (size_t i = 0; i < c.onto.size(); i++) {
            fresh.records().put(TAG_ARTIC, RecordKey::entryDetail(12, static_cast<int16_t>(i)), articBytes(c.onto[i]));
        }
        for (size_t i = 0; i < c.from.size(); i++) {
            // Position and carried word are set too, so the comparison at the end would also
            // notice a source record that kept its ID but changed elsewhere.
            fresh.records().put(TAG_ARTIC, RecordKey::entryDetail(40, static_cast<int16_t>(i)),
                                articBytes(c.from[i], static_cast<int16_t>(i + 1), -3, 0xBEEF));
        }
        EXPECT_EQ(onto.AddArticulations(&from, c.skipDuplicates), c.answer);
        std::vector<int> after;
        for (int inci = 0; inci < static_cast<int>(c.after.size()); inci++) {
            const auto* stored = fresh.records().get(TAG_ARTIC, RecordKey::entryDetail(12, static_cast<int16_t>(inci)));
            // The ID is the first field of the record, put together here from its two bytes, low
            // byte first; -1 marks a missing incidence.
            after.push_back(stored ? static_cast<int16_t>((*stored)[0] | ((*stored)[1] << 8)) : -1);
        }
        EXPECT_EQ(after, c.after);
        // The loop above looks no further than the expected length, so this total catches a copy
        // stored beyond it. In the third row it is 1 + 3 + 2 = 6.
        EXPECT_EQ(fresh.records().count(TAG_ARTIC), static_cast<int>(c.onto.size() + c.from.size()) + c.answer);
        // A copy sets the flag, but copying nothing does not clear it: the entry may still have
        // articulations of its own.
        EXPECT_EQ(flagged(onto, ENTRYFLAG_ARTICULATION), c.answer != 0 || c.flagBefore);
        EXPECT_FALSE(flagged(from, ENTRYFLAG_ARTICULATION));
        EXPECT_EQ(onto._articulations, nullptr) << "the lists are temporary";
        EXPECT_EQ(from._articulations, nullptr);
        for (size_t i = 0; i < c.from.size(); i++) {
            EXPECT_EQ(*fresh.records().get(TAG_ARTIC, RecordKey::entryDetail(40, static_cast<int16_t>(i))),
                      articBytes(c.from[i], static_cast<int16_t>(i + 1), -3, 0xBEEF))
                << "the source's records stay";
        }
    }
}

TEST_F(Articulations, AddArticulationsCopiesTheWholeRecordThroughTheSourcesCache) {
    putArtics(40, {5, 6});
    putArtics(12, {1});
    source.CacheArticulations();
    auto* cache = dynamic_cast<OCArticulations*>(source._articulations);
    ASSERT_NE(cache, nullptr);
    // The record in the store keeps 50, so a stored 99 proves that the cached object was the
    // source and that nothing was loaded again.
    cache->GetArticulationAt(0)->_articulation.horizontalPos = 99;  // changed in memory only

    EXPECT_EQ(target.AddArticulations(&source, false), 2);
    EXPECT_EQ(*host.records().get(TAG_ARTIC, RecordKey::entryDetail(12, 1)), articBytes(5, 99, -5, 0x105))
        << "the cached object is the one saved, its carried words with it";
    EXPECT_EQ(*host.records().get(TAG_ARTIC, RecordKey::entryDetail(12, 2)), articBytes(6, 60, -6, 0x106));
    EXPECT_EQ(*host.records().get(TAG_ARTIC, RecordKey::entryDetail(40, 0)), articBytes(5, 50, -5, 0x105));
    // The cache's objects now name the target and the keys they were saved under.
    for (int i = 0; i < 2; i++) {
        OCArticulation* art = cache->GetArticulationAt(i);
        EXPECT_EQ(art->_noteentry, &target);
        // The copying saves the cached objects themselves under the new keys instead of making
        // clones. After the call, the source's cache therefore no longer describes the source's
        // own records.
        EXPECT_EQ(art->_dataid.entryDetail.entryNumber, 12);
        // The target had one record at incidence 0, so the two copies took 1 and 2.
        EXPECT_EQ(art->_dataid.entryDetail.inci, i + 1);
    }
    EXPECT_EQ(source._articulations, cache) << "the cache itself stays";
}

TEST_F(Articulations, AddArticulationsCountsAndFlagsOnlyWhatTheHostStored) {
    putArtics(40, {5, 6});
    putArtics(12, {1, 2, 3});
    host.setBehaviour(Fn::OX_SaveEData, [](Host& h, const uint32_t* a) -> uint32_t {
        const EDataID* id = orvhost::argPtr<EDataID>(a[1]);
        // The target holds incidences 0 to 2, so the copies go to 3 and 4: the first is stored and
        // the second refused, which makes the answer 1.
        if (id != nullptr && id->entryDetail.inci == 4) return 0;  // refuses the second copy
        return static_cast<uint16_t>(h.records().save(a[0], id, orvhost::argPtr<void>(a[2]), static_cast<int32_t>(a[3])));
    });
    EXPECT_EQ(target.AddArticulations(&source, false), 1);
    EXPECT_EQ(storedIDs(12), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_TRUE(flagged(target, ENTRYFLAG_ARTICULATION));

    Frame f(1);
    OCNoteEntry other(f.chord(0, 50, 1), &f.header, nullptr);
    // Refuses both saves, so this entry must end without the flag.
    host.setAnswer(Fn::OX_SaveEData, 0);
    host.clearCalls();
    EXPECT_EQ(other.AddArticulations(&source, false), 0);
    // A refusal does not end the loop; the second articulation is still tried.
    EXPECT_EQ(host.countCalls(Fn::OX_SaveEData), 2) << "both were tried";
    EXPECT_FALSE(flagged(other, ENTRYFLAG_ARTICULATION));
    EXPECT_TRUE(storedIDs(50).empty());
}

// --- definitions ------------------------------------------------------------

TEST_F(Articulations, CreateArticulationDefLoadsTheDefinitionWithTheLibrarysVersion) {
    EDTArticulationDef def;
    // A nonzero filling makes the byte comparison below notice any part of the definition that was
    // not loaded.
    std::memset(&def, 0x5A, sizeof def);
    def.mainSymbolChar = 101;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&def);
    host.records().put(TAG_ARTICDEF, RecordKey::other(7), std::vector<uint8_t>(p, p + sizeof def));
    // The same definition under 65534, the unsigned reading of the 16-bit ID -2 used further down.
    host.records().put(TAG_ARTICDEF, RecordKey::other(65534), std::vector<uint8_t>(p, p + sizeof def));

    OCArticulation art(OTHER_VERSION);
    art.SetArticulationID(7);
    // The caller owns the object that CreateArticulationDef answers, hence the unique_ptr.
    std::unique_ptr<OCArticulationDef> loaded(art.CreateArticulationDef());
    EXPECT_EQ(loaded->_version, PDK_VERSION_PARAMETER);
    EXPECT_EQ(loaded->_loadedsize, 48);
    EXPECT_EQ(loaded->GetItemNo(), 7u);
    EXPECT_EQ(std::memcmp(&loaded->_articulationdef, &def, sizeof def), 0);
    EXPECT_EQ(host.recordCalls().back().version, PDK_VERSION_PARAMETER);

    art.SetArticulationID(-2);
    std::unique_ptr<OCArticulationDef> high(art.CreateArticulationDef());
    EXPECT_EQ(high->GetItemNo(), 65534u) << "the ID is taken as an unsigned number";
    EXPECT_EQ(high->_loadedsize, 48);

    // No definition 8 is stored. A caller has to look at _loadedsize to tell this from a success,
    // because the pointer is not null and the item number is set in both cases.
    art.SetArticulationID(8);
    std::unique_ptr<OCArticulationDef> missing(art.CreateArticulationDef());
    ASSERT_NE(missing, nullptr) << "returned whether or not it loaded";
    EXPECT_EQ(missing->_loadedsize, 0);
    EXPECT_EQ(missing->GetItemNo(), 8u);
}

TEST(ArticulationDef, AutoPosSideMapsTheSideCodeOnlyWhenPositionedAutomatically) {
    struct Case {
        uint16_t positionFlags;
        int side;
    };
    // Bit 0x0008 switches the automatic position on; without it the side is 0. With it, the low
    // three bits choose: 0 to 4 give 2, 3, 5, 4, 1, and 5 to 7 give 0. For example 0x000A has the
    // bit and code 2, so the side is 5, while 0xFFF0 lacks the bit and gives 0.
    const Case cases[] = {
        {0x0000, 0}, {0x0001, 0}, {0x0004, 0}, {0x0007, 0}, {0xFFF0, 0},  // not automatic
        {0x0008, 2}, {0x0009, 3}, {0x000A, 5}, {0x000B, 4}, {0x000C, 1},
        {0x000D, 0}, {0x000E, 0}, {0x000F, 0}, {0xFFF9, 3},  // higher bits play no part
    };
    for (const Case& c : cases) {
        OCArticulationDef def(PDK_VERSION_PARAMETER);
        def._articulationdef.positionFlags = c.positionFlags;
        EXPECT_EQ(def.GetAutoPosSide(), c.side) << std::hex << c.positionFlags;
    }
}

TEST_F(Articulations, TheMainSymbolFontNameComesFromTheHostUnlessTheSymbolIsNoFontCharacter) {
    host.setFont(200, "Maestro");
    OCArticulationDef def(PDK_VERSION_PARAMETER);
    def._articulationdef.mainSymbolFont = 200;
    // The methods take a pointer to a whole array of 256 characters, which is why the names
    // compared below are arrays of that size too.
    char name[256];
    def.GetMainSymbolFont(&name);
    EXPECT_STREQ(name, "Maestro");
    ASSERT_EQ(host.countCalls(Fn::OX_FontNumToName), 1);
    EXPECT_EQ(host.callsTo(Fn::OX_FontNumToName)[0].args[0], 200u) << "the font number passes unsigned";
    const char maestro[256] = "Maestro", lower[256] = "maestro", empty[256] = "";
    EXPECT_TRUE(def.IsMainSymbolFont(&maestro));
    // The comparison is case-sensitive.
    EXPECT_FALSE(def.IsMainSymbolFont(&lower));
    EXPECT_FALSE(def.IsMainSymbolFont(&empty));

    host.setAnswer(Fn::OX_FontNumToName, 0);  // the host writes nothing
    // Filled with x so that a buffer left untouched would show. The host writes nothing here, so
    // the method must end the string itself.
    std::memset(name, 'x', sizeof name);
    def.GetMainSymbolFont(&name);
    EXPECT_STREQ(name, "");
    host.clearAnswer(Fn::OX_FontNumToName);

    // With this flag the name is empty and the host is not asked, although font number 200 is
    // still in the definition.
    def._articulationdef.symbolFlags = ARTICFLAG_MAINNOFONT;
    host.clearCalls();
    std::memset(name, 'x', sizeof name);
    def.GetMainSymbolFont(&name);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(def.IsMainSymbolFont(&empty));
    EXPECT_FALSE(def.IsMainSymbolFont(&maestro));
    EXPECT_EQ(host.countCalls(Fn::OX_FontNumToName), 0);
}

// --- dumps (the console text is captured by the native stand-in) ------------

#ifndef _WIN32
namespace {

class ArticulationDump : public HostTest {
protected:
    void SetUp() override {
        __OCBase::DebugOut("");  // the console set-up happens once; get it behind us
        // Must follow the DebugOut above, whose console set-up and text would otherwise be part of
        // what the tests compare.
        standin::clearCaptures();
    }
    // Follows the dump's way of printing an address: as a signed int. A 64-bit address keeps only
    // its low 32 bits and may come out negative.
    static std::string address(const void* p) { return std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(p))); }
};

}  // namespace

TEST_F(ArticulationDump, AnArticulationDumpsItsKeyThenIDAndPositions) {
    host.records().put(TAG_ARTIC, RecordKey::entryDetail(-12, 3), articBytes(7, -20, 36));
    OCArticulation art(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(art.Load(-12, 3));
    // Changed after the load, so the dump has to print the key as it stands now, and as a signed
    // number.
    art._dataid.entryDetail.inci = -1;
    art.DebugDump();
    EXPECT_EQ(standin::consoleText(),
              "======== DebugDump === Class Name: OCArticulation ========\n"
              "Data block:  " + address(&art._articulation) + "\n"
              "Loaded size:  10\n"
              "_dataid.entryDetail.entryNumber:  -12\n"
              "_dataid.entryDetail.inci:  -1\n"
              "Articulation ID:  7\n"
              "Horizontal position:  -20\n"
              "Vertical position:  36\n");
}

TEST_F(ArticulationDump, ADefinitionDumpsSymbolCharFontAndSizeOrZeroWithoutAFont) {
    host.setFont(3, "Maestro");
    OCArticulationDef def(PDK_VERSION_PARAMETER);
    // Above the signed 16-bit range: printed as a signed number it would be -25536.
    def._dataid.other.cmper = 40000;
    def._articulationdef.mainSymbolChar = 200;
    def._articulationdef.mainSymbolFont = 3;
    def._articulationdef.mainSymbolSize = 24;
    // The definition was never loaded, so data block and loaded size print as 0, while the symbol
    // lines come from the fields set above.
    def.DebugDump();
    EXPECT_EQ(standin::consoleText(),
              "======== DebugDump === Class Name: OCArticulationDef ========\n"
              "Data block:  0\n"
              "Loaded size:  0\n"
              "dataid.other.cmper:  40000\n"
              "Main symbol char:  200\n"
              "Main symbol font name:  Maestro\n"
              "Main symbol size:  24\n");

    standin::clearCaptures();
    // Character 200 and size 24 are still stored; the dump has to print 0 for both, and no name,
    // because of the flag alone.
    def._articulationdef.symbolFlags = ARTICFLAG_MAINNOFONT;
    def.DebugDump();
    const std::string text = standin::consoleText();
    // Searches for the three symbol lines only, since the lines before them were compared in full
    // above.
    EXPECT_NE(text.find("Main symbol char:  0\nMain symbol font name:  \nMain symbol size:  0\n"), std::string::npos) << text;
}
#endif
