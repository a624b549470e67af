// Measures, the measures of a region, the measure browser and measure-number
// regions, against measure records in the host stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "framework/core/frameworkversion.h"
#include "framework/scoredata/measure.h"
#include "host/fixture_measures.h"
#include "tests/support/hostscenario.h"
#include "tests/support/regions.h"

using orvhost::Fn;
using orvhost::MeasureNumberLayout;
using orvhost::RecordKey;
using orvhost::TAG_MEASURE;
using orvhost::TAG_MEASURE_NUMBER_REGION;

namespace {

// Sets the process-wide version word for a scope and restores it after.
class VersionWord {
public:
    // The old word is saved before the new one is written. Nested scopes unwind in reverse order,
    // so each puts back the word it found.
    explicit VersionWord(uint32_t word) : _saved(RunningOrvaneVersion) { RunningOrvaneVersion = word; }
    ~VersionWord() { RunningOrvaneVersion = _saved; }
    // A copy would restore the word a second time, at the end of its own lifetime, so copying is
    // ruled out.
    VersionWord(const VersionWord&) = delete;
    VersionWord& operator=(const VersionWord&) = delete;

private:
    uint32_t _saved;
};

// A 16-bit word of record bytes held by an object.
uint16_t wordOf(const void* record, int offset) {
    // Copying the bytes works at any offset, whatever the alignment, and gives the word in the
    // byte order of the machine.
    uint16_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(record) + offset, sizeof w);
    return w;
}
// These three read the raw flag words past the getters, so a setter is checked against the stored
// bits and not against its own getter.
uint16_t aux(const OCMeasure& m) { return wordOf(&m._record, orvhost::MEASURE_AUXFLAGS_AT); }
uint16_t me(const OCMeasure& m) { return wordOf(&m._record, orvhost::MEASURE_MEFLAGS_AT); }
uint16_t nw(const OCMeasure& m) { return wordOf(&m._record, orvhost::MEASURE_NEWFLAGS_AT); }

// The recorded call keeps its function as a plain integer, hence the cast of the enumerator.
bool isLoad(const orvhost::RecordCall& c) { return c.fn == static_cast<int>(Fn::OX_LoadEData); }
bool isSave(const orvhost::RecordCall& c) { return c.fn == static_cast<int>(Fn::OX_SaveEData); }

class Measure : public HostTest {
protected:
    // A measure loaded from a record with these flag words.
    std::unique_ptr<OCMeasure> loaded(uint16_t auxFlags, uint16_t meFlags = 0, uint16_t newFlags = 0,
                                      uint16_t keySig = 0) {
        // The record is always number 1, so a second call replaces it in the host. Measures loaded
        // before keep their own copy of the bytes.
        orvhost::putMeasure(host, 1, keySig, auxFlags, meFlags, newFlags);
        std::unique_ptr<OCMeasure> m(new OCMeasure(PDK_VERSION_PARAMETER));
        // A function that returns a value cannot use ASSERT_TRUE, so a failed load is reported and
        // the test goes on.
        EXPECT_TRUE(m->Load(1));
        return m;
    }
};

}  // namespace

// --- OCMeasure -------------------------------------------------------------

TEST_F(Measure, LoadsItsRecordAndSavesItBackWithOnlyTheChangedWord) {
    // In 0x0C35 bits 4 to 7 hold 3, the dashed barline, and in 0x0020 they hold 2, the double left
    // barline. The low three bits of 0x0823 are 3, which reads as manual positioning.
    orvhost::putMeasure(host, 3, 0x0101, 0x0823, 0x0C35, 0x0020);
    OCMeasure m(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(m.Load(3));
    EXPECT_EQ(m._loadedsize, 26);
    EXPECT_EQ(m._datablock, &m._record);
    EXPECT_EQ(m.GetBarline(), OCMeasure::BARLINE_DASHED);
    EXPECT_EQ(m.GetLeftBarline(), OCMeasure::BARLINE_DOUBLE);
    EXPECT_EQ(m.GetPositioningNotesMode(), OCMeasure::POSITIONING_MANUAL);
    // Both key signature bits are set here, 0x0020 in the first flag word and 0x0800 in the
    // second. The hide bit wins.
    EXPECT_EQ(m.GetKeySignatureDisplay(), OCMeasure::DISPLAY_HIDE);
    EXPECT_EQ(m.GetTimeSignatureDisplay(), OCMeasure::DISPLAY_SHOW);

    m.SetBarline(OCMeasure::BARLINE_CUSTOM);
    ASSERT_TRUE(m.Save());
    // The custom style has code 6, so only the second flag word changes, from 0x0C35 to 0x0C65.
    std::vector<uint8_t> expected = orvhost::measureBytes(0x0101, 0x0823, 0x0C65, 0x0020);
    EXPECT_EQ(*host.records().get(TAG_MEASURE, RecordKey::other(3)), expected) << "every other byte carried unchanged";

    // One load and one save are all the host sees, so the getters and the setter work on the
    // object's own record.
    ASSERT_EQ(host.recordCalls().size(), 2u);
    for (const auto& c : host.recordCalls()) {
        EXPECT_EQ(c.tag, 0x534F4D53u);
        EXPECT_EQ(c.key, RecordKey::other(3));
        EXPECT_EQ(c.size, 26);
        EXPECT_EQ(c.version, PDK_VERSION_PARAMETER);
    }
    EXPECT_TRUE(isLoad(host.recordCalls()[0]));
    EXPECT_TRUE(isSave(host.recordCalls()[1]));
}

TEST_F(Measure, KeySignatureIsOwnedReusedAndRefreshedFromTheRecord) {
    OCMeasure never(PDK_VERSION_PARAMETER);
    // A measure that holds no record answers null, so callers must test the result before they use
    // it.
    EXPECT_EQ(never.GetKeySignature(), nullptr);
    EXPECT_EQ(never._keysig, nullptr) << "nothing is made for a measure that is not loaded";

    orvhost::putMeasure(host, 1, 0x00FF);  // F major
    orvhost::putMeasure(host, 2, 0x0101);  // E minor
    OCMeasure m(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(m.Load(1));
    OCKeySignature* key = m.GetKeySignature();
    ASSERT_NE(key, nullptr);
    // The low byte 0xFF is -1 as a signed number, which stands for one flat.
    EXPECT_EQ(key->_keyvalue, 0x00FF);
    EXPECT_EQ(key->CalcFlats(), 1);
    EXPECT_EQ(key->_version, PDK_VERSION_PARAMETER);
    EXPECT_EQ(key->_loadedsize, 0) << "the key signature is not loaded from the host";
    EXPECT_EQ(m.GetKeySignature(), key);

    // Data flows one way, from the record into the key signature object. A value written to the
    // object lasts until the next GetKeySignature.
    key->_keyvalue = 0x0003;
    EXPECT_EQ(wordOf(&m._record, orvhost::MEASURE_KEYSIG_AT), 0x00FF) << "a change of the object does not flow back";
    EXPECT_EQ(m.GetKeySignature()->_keyvalue, 0x00FF) << "every call refreshes it from the record";

    ASSERT_TRUE(m.Load(2));
    // This call does more than compare pointers: it refreshes the object from record 2, so the
    // root index below is the one of E minor.
    EXPECT_EQ(m.GetKeySignature(), key);
    EXPECT_EQ(key->CalcScaleRootIndex(), 4) << "the same object answers the newly loaded key";

    // No record 9 exists. The failed load leaves the measure without a record, although record 2
    // was held before.
    EXPECT_FALSE(m.Load(9));
    EXPECT_EQ(m.GetKeySignature(), nullptr) << "a measure whose load failed is not loaded";
    EXPECT_EQ(m._keysig, key) << "the object stays owned until the measure goes";
}

TEST_F(Measure, CloneCopiesTheRecordIntoItselfButNotTheKeySignature) {
    std::unique_ptr<OCMeasure> m = loaded(0x0004, 0x0800, 0, 0x0001);
    OCKeySignature* key = m->GetKeySignature();
    // The caller owns the clone that CreateClone returns, so it goes straight into a smart
    // pointer.
    std::unique_ptr<__OCBaseData> cloneBase(m->CreateClone());
    auto* clone = dynamic_cast<OCMeasure*>(cloneBase.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->_keysig, nullptr);
    // The data pointer must lead to the clone's own record. A pointer copied from the original
    // would make the clone's setters write into the original.
    EXPECT_EQ(clone->_datablock, &clone->_record);
    EXPECT_EQ(clone->_loadedsize, 26);
    EXPECT_EQ(std::memcmp(&clone->_record, &m->_record, 26), 0);

    // The clone's flag setters write its own record, not the original's.
    clone->SetKeySignatureDisplay(OCMeasure::DISPLAY_HIDE);
    EXPECT_EQ(clone->GetKeySignatureDisplay(), OCMeasure::DISPLAY_HIDE);
    EXPECT_EQ(m->GetKeySignatureDisplay(), OCMeasure::DISPLAY_SHOW);
    // The clone makes its own key signature on first use, so the two measures never share or
    // doubly delete one.
    OCKeySignature* cloneKey = clone->GetKeySignature();
    ASSERT_NE(cloneKey, nullptr);
    EXPECT_NE(cloneKey, key);
    EXPECT_EQ(cloneKey->_keyvalue, 0x0001);
}

// Each state is a pair of bits, hide in the first flag word and show in the second: 0x0020 and
// 0x0800 for the key signature, 0x0010 and 0x0400 for the time signature. State 2 sets hide, 1
// sets show and 0 clears both. Each setting also clears the other bit, so 0x0833 with 0x0C35 set
// to state 1 gives 0x0823 with 0x0C35.
TEST_F(Measure, DisplayStatesAreStoredAsTwoBitsAndOutOfRangeChangesNothing) {
    using D = OCMeasure::DISPLAY_STATES;
    struct Case {
        bool key;  // key signature, else time signature
        uint16_t aux, me;
        // The states are set one after another. They are plain integers so that values such as 3
        // and -1 fit, and an empty list tests only how the delivered bits are read.
        std::vector<int> states;
        uint16_t auxAfter, meAfter;
        D reads;
    } cases[] = {
        // The other bits of both words stay as they were.
        {true, 0x0807, 0x04F0, {2}, 0x0827, 0x04F0, OCMeasure::DISPLAY_HIDE},
        {true, 0x0000, 0x0000, {2, 1}, 0x0000, 0x0800, OCMeasure::DISPLAY_SHOW},
        {true, 0x0020, 0x0800, {0}, 0x0000, 0x0000, OCMeasure::DISPLAY_IFNEEDED},
        {true, 0x0020, 0x0800, {}, 0x0020, 0x0800, OCMeasure::DISPLAY_HIDE},  // both set as delivered
        {true, 0x0000, 0x0800, {3, -1}, 0x0000, 0x0800, OCMeasure::DISPLAY_SHOW},
        {false, 0x0833, 0x0C35, {1}, 0x0823, 0x0C35, OCMeasure::DISPLAY_SHOW},  // both bits set before
        {false, 0x0010, 0x0400, {}, 0x0010, 0x0400, OCMeasure::DISPLAY_HIDE},
        {false, 0x0000, 0x0400, {2}, 0x0010, 0x0000, OCMeasure::DISPLAY_HIDE},
        {false, 0x0010, 0x0000, {0, 7}, 0x0000, 0x0000, OCMeasure::DISPLAY_IFNEEDED},
    };
    int i = 0;
    // Each row loads a new measure, so no bits carry over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        std::unique_ptr<OCMeasure> m = loaded(c.aux, c.me);
        for (int s : c.states) {
            if (c.key)
                m->SetKeySignatureDisplay(static_cast<D>(s));
            else
                m->SetTimeSignatureDisplay(static_cast<D>(s));
        }
        EXPECT_EQ(aux(*m), c.auxAfter);
        EXPECT_EQ(me(*m), c.meAfter);
        EXPECT_EQ(c.key ? m->GetKeySignatureDisplay() : m->GetTimeSignatureDisplay(), c.reads);
    }
}

TEST_F(Measure, FlagSettersOfAMeasureWithoutRecordChangeNothing) {
    // Full names depend on the version word too. With a word this high, only the missing record
    // can hold the setter back.
    VersionWord fullNames(0x10000000u);
    OCMeasure fresh(PDK_VERSION_PARAMETER);
    fresh.SetKeySignatureDisplay(OCMeasure::DISPLAY_HIDE);
    fresh.SetTimeSignatureDisplay(OCMeasure::DISPLAY_SHOW);
    fresh.SetShowFullNames(true);
    fresh._SetNewFlag(0x00F0, true);
    // The whole record is compared with zeros, so a write to any field would show, not just one to
    // the flag words.
    const EDTMeasure zero = {};
    EXPECT_EQ(std::memcmp(&fresh._record, &zero, sizeof zero), 0);
    EXPECT_EQ(fresh._datablock, nullptr);

    // A measure whose bytes were released is in the same state.
    std::unique_ptr<OCMeasure> m = loaded(0x0000, 0x0800);
    // Releasing the data detaches the record but leaves its bytes in the object. Had the setter
    // worked, the words would read 0x0020 and 0x0000.
    m->ClearData();
    m->SetKeySignatureDisplay(OCMeasure::DISPLAY_HIDE);
    EXPECT_EQ(aux(*m), 0x0000);
    EXPECT_EQ(me(*m), 0x0800);
    // The refused save must leave the host's record as it was, which the next check confirms.
    EXPECT_FALSE(m->Save());
    EXPECT_EQ(orvhost::measureWord(host, 1, orvhost::MEASURE_AUXFLAGS_AT), 0x0000);
}

TEST_F(Measure, BarlinesUseBitsFourToSevenOfTheirOwnWord) {
    using B = OCMeasure::BARLINE_STYLES;
    // Each row pairs a setter and getter with the word they use and with the word they must leave
    // alone, so one loop serves both barlines.
    struct Word {
        const char* name;
        void (OCMeasure::*set)(B);
        B (OCMeasure::*get)();
        uint16_t (*read)(const OCMeasure&);
        uint16_t (*other)(const OCMeasure&);
    } words[] = {
        {"barline", &OCMeasure::SetBarline, &OCMeasure::GetBarline, me, nw},
        {"left barline", &OCMeasure::SetLeftBarline, &OCMeasure::GetLeftBarline, nw, me},
    };
    // Style codes 0 to 6 replace bits 4 to 7 and keep the rest: 0xFFFF set to 0 becomes 0xFF0F.
    // Other styles change nothing, and stored codes without a style, such as 7, 9 and 15, read as
    // the normal barline.
    struct Case {
        uint16_t before;
        // Since -1 is taken as the mark for no set, the negative style under test is -5.
        int style;  // -1: no set
        uint16_t after;
        B reads;
    } cases[] = {
        {0x0C35, 6, 0x0C65, OCMeasure::BARLINE_CUSTOM}, {0xFFFF, 0, 0xFF0F, OCMeasure::BARLINE_NORMAL},
        {0x0C35, 7, 0x0C35, OCMeasure::BARLINE_DASHED}, {0x0C35, 100, 0x0C35, OCMeasure::BARLINE_DASHED},
        {0x0C35, -5, 0x0C35, OCMeasure::BARLINE_DASHED}, {0x0090, -1, 0x0090, OCMeasure::BARLINE_NORMAL},  // code 9
        {0x00F0, -1, 0x00F0, OCMeasure::BARLINE_NORMAL},  {0x0070, -1, 0x0070, OCMeasure::BARLINE_NORMAL},
    };
    for (const Word& w : words) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << w.name << " before " << c.before << " style " << c.style);
            OCMeasure m(PDK_VERSION_PARAMETER);
            // Both words start with the same value, so a setter that wrote to the wrong one would
            // be caught by either check.
            orvhost::putMeasure(host, 1, 0, 0, c.before, c.before);
            ASSERT_TRUE(m.Load(1));
            if (c.style != -1) (m.*w.set)(static_cast<B>(c.style));
            EXPECT_EQ(w.read(m), c.after);
            EXPECT_EQ(w.other(m), c.before) << "the other word is not touched";
            EXPECT_EQ((m.*w.get)(), c.reads);
        }
    }

    OCMeasure m(PDK_VERSION_PARAMETER);
    // The start value is neither result, so it shows that the mask is written in both cases: the
    // bare code 6, not yet shifted to bit 4, and 0 on failure.
    unsigned short mask = 0xFFFF;
    EXPECT_TRUE(m._GetBarlineMask(OCMeasure::BARLINE_CUSTOM, &mask));
    EXPECT_EQ(mask, 6);
    mask = 0xFFFF;
    EXPECT_FALSE(m._GetBarlineMask(static_cast<B>(7), &mask));
    EXPECT_EQ(mask, 0);
}

// Mode 0 is stored as code 4, mode 1 as 0 and mode 2 as 6, in the low three bits. From 0x0823
// these give 0x0824, 0x0820 and 0x0826. Modes 3 and -1 leave code 3 in place.
TEST_F(Measure, PositioningModesAreCodesFourZeroSixInTheLowBits) {
    using P = OCMeasure::POSITIONING_MODES;
    struct Set {
        int mode;
        uint16_t after;
    } sets[] = {{0, 0x0824}, {1, 0x0820}, {2, 0x0826}, {3, 0x0823}, {-1, 0x0823}};
    for (const Set& s : sets) {
        SCOPED_TRACE(s.mode);
        std::unique_ptr<OCMeasure> m = loaded(0x0823);
        m->SetPositioningNotesMode(static_cast<P>(s.mode));
        EXPECT_EQ(aux(*m), s.after);
    }
    // Reading accepts more codes than setting writes: 0 is the beat chart, 4 the time signature,
    // and the other six all read as manual.
    const P reads[8] = {OCMeasure::POSITIONING_BEATCHART, OCMeasure::POSITIONING_MANUAL, OCMeasure::POSITIONING_MANUAL,
                        OCMeasure::POSITIONING_MANUAL,    OCMeasure::POSITIONING_TIMESIG, OCMeasure::POSITIONING_MANUAL,
                        OCMeasure::POSITIONING_MANUAL,    OCMeasure::POSITIONING_MANUAL};
    for (uint16_t code = 0; code < 8; code++) {
        SCOPED_TRACE(code);
        // All the higher bits are set, so the answer can depend only on the low three.
        EXPECT_EQ(loaded(static_cast<uint16_t>(0xFFF8 | code))->GetPositioningNotesMode(), reads[code]);
    }
}

TEST_F(Measure, FullNamesExistOnlyAboveVersion0FFFFFFF) {
    {
        // This is the highest word that still counts as older. The setter must leave the record
        // alone, and the getter must answer false even though the bit 0x0800 is set.
        VersionWord older(0x0FFFFFFFu);
        std::unique_ptr<OCMeasure> m = loaded(0x0023);
        m->SetShowFullNames(true);
        EXPECT_EQ(aux(*m), 0x0023);
        EXPECT_FALSE(loaded(0x0800)->GetShowFullNames()) << "the bit means nothing to an older host";
    }
    // The older word was restored when its block ended. This one is the lowest that has full
    // names, so the two words mark both sides of the boundary.
    VersionWord newer(0x10000000u);
    std::unique_ptr<OCMeasure> m = loaded(0x0023);
    m->SetShowFullNames(true);
    EXPECT_EQ(aux(*m), 0x0823);
    EXPECT_TRUE(m->GetShowFullNames());
    // Clearing must remove only the bit 0x0800, which brings back the word the measure was loaded
    // with.
    m->SetShowFullNames(false);
    EXPECT_EQ(aux(*m), 0x0023);
    EXPECT_FALSE(m->GetShowFullNames());
}

// --- OCMeasures and OCBrowserMeasures -------------------------------------

namespace {

// Collects the measure numbers in the order of the collection, so a comparison checks the content,
// the order and the count at once.
std::vector<unsigned long> itemsOf(OCMeasures& measures) {
    std::vector<unsigned long> items;
    for (int i = 0; i < measures.GetCount(); i++) items.push_back(static_cast<OCMeasure*>(measures.GetItemAt(i))->GetItemNo());
    return items;
}

OCMusicRegion regionOf(int16_t first, int16_t last) {
    EREGION r = makeRegion(first, 256, last, 128, 2, 1);  // positions and slots play no part
    return OCMusicRegion(&r);
}

}  // namespace

TEST_F(Measure, LoadRegionHoldsClonesOfTheMeasuresThatLoadInOrder) {
    // Each measure gets its own number as key signature, so the key value read later tells which
    // record a clone really holds.
    for (uint16_t m = 1; m <= 7; m++) orvhost::putMeasure(host, m, m);
    // The gap in the middle must be skipped and must not end the loading, so measure 6 still
    // follows 4.
    host.records().erase(TAG_MEASURE, RecordKey::other(5));
    OCMeasures measures;
    OCMusicRegion region = regionOf(3, 6);
    // The version differs from the usual one, so a load or a clone that fell back to the usual one
    // would be noticed.
    measures.LoadRegion(&region, 0x0E000000u);
    EXPECT_EQ(itemsOf(measures), (std::vector<unsigned long>{3, 4, 6}));
    for (int i = 0; i < measures.GetCount(); i++) {
        auto* m = dynamic_cast<OCMeasure*>(measures.GetItemAt(i));
        ASSERT_NE(m, nullptr);
        // Each held measure must point at its own record, or all of them would depend on whichever
        // object did the loading.
        EXPECT_EQ(m->_datablock, &m->_record);
        EXPECT_EQ(m->_version, 0x0E000000u);
        EXPECT_EQ(m->GetKeySignature()->_keyvalue, m->GetItemNo());
    }
    for (const auto& c : host.recordCalls()) EXPECT_EQ(c.version, 0x0E000000u) << "the version reaches every load";

    // With the first measure after the last there is nothing to load, so the count shows whether
    // the old content was dropped.
    OCMusicRegion backwards = regionOf(4, 2);
    measures.LoadRegion(&backwards, PDK_VERSION_PARAMETER);
    EXPECT_EQ(measures.GetCount(), 0) << "the previous measures are released even when none load";
}

TEST_F(Measure, LoadRegionEndsAtTheLastMeasureNumber) {
    // 32767 is the largest 16-bit measure number. A 16-bit counter stepped past it would wrap to
    // -32768 and stay below the end, so the loop has to stop without that step.
    orvhost::putMeasure(host, 32767, 0);
    OCMeasures measures;
    OCMusicRegion region = regionOf(32766, 32767);
    measures.LoadRegion(&region, PDK_VERSION_PARAMETER);
    EXPECT_EQ(itemsOf(measures), (std::vector<unsigned long>{32767}));
    // One load tries the absent 32766 and one finds 32767. A third would mean that the loop ran
    // past the end.
    EXPECT_EQ(host.recordCalls().size(), 2u);
}

TEST_F(Measure, TheBrowserCountsAndVisitsEveryMeasure) {
    OCBrowserMeasures browser;
    // The same browser is asked before and after the records are put in, so it must count anew at
    // every call.
    EXPECT_EQ(browser.GetCount(), 0);
    orvhost::putMeasures(host, 12, 0x0001);
    EXPECT_EQ(browser.GetCount(), 12);

    struct Keys : OCIteratorHandler {
        std::vector<unsigned long> items;
        // Any mismatch answers false and ends the walk, so a wrong measure shows up below as a
        // count under 12.
        bool Iterate(__OCBase* o) override {
            auto* m = dynamic_cast<OCMeasure*>(o);
            if (m == nullptr || m->_version != PDK_VERSION_PARAMETER) return false;
            OCKeySignature* key = m->GetKeySignature();
            if (key == nullptr || key->CalcSharps() != 1) return false;
            items.push_back(m->GetItemNo());
            return true;
        }
    } keys;
    EXPECT_EQ(browser.ForEach(&keys), 12);
    ASSERT_EQ(keys.items.size(), 12u);
    EXPECT_EQ(keys.items.front(), 1u);
    EXPECT_EQ(keys.items.back(), 12u);
}

// The measure that answers false ends the walk and is not counted.
TEST_F(Measure, TheBrowsersToEndFromStopsAtTheFirstFalseWithoutCountingIt) {
    orvhost::putMeasures(host, 12);
    struct UpTo : OCIteratorHandler {
        std::vector<unsigned long> items;
        bool Iterate(__OCBase* o) override {
            // The number is noted before the answer is given, so 7 appears in the list although it
            // is left out of the count.
            items.push_back(static_cast<OCMeasure*>(o)->GetItemNo());
            return items.back() != 7;
        }
    } upTo;
    OCBrowserMeasures browser;
    EXPECT_EQ(browser.ToEndFrom(5, &upTo), 2) << "5 and 6 counted, 7 stops";
    EXPECT_EQ(upTo.items, (std::vector<unsigned long>{5, 6, 7}));
}

// --- OCMeasureNumberRegion ------------------------------------------------

TEST_F(Measure, NumberRegionLayoutFollowsTheVersionWordAtEveryCall) {
    // One object goes through all the rows, which shows that the layout is not fixed when the
    // object is made.
    OCMeasureNumberRegion region(PDK_VERSION_PARAMETER);
    // The boundary is 0x0F000000: from there on the record has 196 bytes, below it 88. The
    // comparison is unsigned, so 0xFFFFFFFF counts as current.
    struct Case {
        uint32_t word;
        int32_t size;
        bool current;
    } cases[] = {{PDK_VERSION_PARAMETER, 196, true}, {0x0F000000u, 196, true}, {0x0EFFFFFFu, 88, false},
                 {0u, 88, false},                    {0xFFFFFFFFu, 196, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        VersionWord word(c.word);
        EXPECT_EQ(region.DataSize(), c.size);
        // Allocate answers the address of an area inside the object, chosen by the version word at
        // that moment.
        EXPECT_EQ(region.Allocate(), c.current ? static_cast<void*>(&region._current) : static_cast<void*>(&region._earlier));
    }

    VersionWord earlier(0x0EFFFFFFu);
    region.SetEndMeasure(12);
    // The end is stored as the first measure after the region, so 12 is kept as 13 and the getter
    // takes the 1 off again. The word lies at offset 8 in the earlier layout and at 134 in the
    // current one.
    EXPECT_EQ(wordOf(&region._earlier, 8), 13);
    EXPECT_EQ(wordOf(&region._current, 134), 0) << "the current area is not touched";
    EXPECT_EQ(region.GetEndMeasure(), 12);
}

TEST_F(Measure, NumberRegionLoadsAndSavesEitherLayoutAtItsOffsets) {
    struct Case {
        uint32_t word;
        MeasureNumberLayout layout;
    } cases[] = {{PDK_VERSION_PARAMETER, MeasureNumberLayout::Current}, {0x0E000000u, MeasureNumberLayout::Earlier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        VersionWord word(c.word);
        // Calls from the previous row used the other record size and would fail the size check
        // below.
        host.clearRecordCalls();
        orvhost::putMeasureNumberRegion(host, 2, 5, 8, 21, c.layout);
        OCMeasureNumberRegion region(PDK_VERSION_PARAMETER);
        ASSERT_TRUE(region.Load(2));
        EXPECT_EQ(region.GetStartMeasure(), 5);
        EXPECT_EQ(region.GetEndMeasure(), 8);
        EXPECT_EQ(region.GetStartNumber(), 21);

        region.SetStartMeasure(3);
        region.SetEndMeasure(10);
        region.SetStartNumber(1);
        ASSERT_TRUE(region.Save());
        const auto at = orvhost::measureNumberRegionOffsets(c.layout);
        // The expected bytes are built for the new values from scratch, so a field written at an
        // offset of the wrong layout would show.
        std::vector<uint8_t> expected = orvhost::measureNumberRegionBytes(3, 10, 1, c.layout);
        const std::vector<uint8_t>& saved = *host.records().get(TAG_MEASURE_NUMBER_REGION, RecordKey::other(2));
        EXPECT_EQ(saved, expected) << "every other byte carried unchanged";
        // The record holds the start number less 1, and the getter adds it back.
        EXPECT_EQ(orvhost::wordAt(saved, at.baseNumber), 0) << "start number 1 is stored as 0";
        EXPECT_EQ(region.GetStartNumber(), 1);
        for (const auto& call : host.recordCalls()) {
            EXPECT_EQ(call.tag, 0x534F4D4Eu);
            EXPECT_EQ(call.size, at.size);
        }

        std::unique_ptr<__OCBaseData> clone(region.CreateClone());
        // The clone must point at its own area for the layout in force, not at the area of the
        // region it came from.
        EXPECT_EQ(clone->_datablock, clone->Allocate());
        EXPECT_EQ(clone->_loadedsize, at.size);
        EXPECT_EQ(static_cast<OCMeasureNumberRegion*>(clone.get())->GetEndMeasure(), 10);
    }
}

TEST_F(Measure, NumberRegionArithmeticWrapsAndContainsIncludesBothEnds) {
    OCMeasureNumberRegion region(PDK_VERSION_PARAMETER);
    // No record was loaded, yet these setters take effect, unlike the flag setters of a measure.
    region.SetStartMeasure(5);
    region.SetEndMeasure(8);
    for (short m : {5, 6, 8}) EXPECT_TRUE(region.ContainsMeasure(m)) << m;
    // The stored end is 9, one past the region, so 9 itself must be refused while 8 belongs to it.
    for (short m : {4, 9, -5}) EXPECT_FALSE(region.ContainsMeasure(m)) << m;

    region.SetEndMeasure(32767);
    // 32767 plus 1 wraps to -32768 in 16 bits. The getter's step back wraps again and gives 32767,
    // so the round trip holds.
    EXPECT_EQ(static_cast<int16_t>(wordOf(&region._current, 134)), -32768);
    EXPECT_EQ(region.GetEndMeasure(), 32767);
    region.SetStartNumber(-32768);
    // The same happens at the other end: -32768 less 1 is stored as 32767.
    EXPECT_EQ(wordOf(&region._current, 140), 32767);
    EXPECT_EQ(region.GetStartNumber(), -32768);
}

TEST_F(Measure, NumberRegionAcrossAChangeOfLayoutNeitherOverrunsNorSavesStaleBytes) {
    orvhost::putMeasureNumberRegion(host, 1, 5, 8, 21, MeasureNumberLayout::Earlier);
    orvhost::putMeasureNumberRegion(host, 2, 30, 40, 100, MeasureNumberLayout::Current);
    // On the heap, so that a load past the object's end would be caught.
    std::unique_ptr<OCMeasureNumberRegion> region(new OCMeasureNumberRegion(PDK_VERSION_PARAMETER));
    {
        VersionWord earlier(0x0E000000u);
        ASSERT_TRUE(region->Load(1));
        // When this scope ends the version word goes back, but the object still holds its bytes in
        // the earlier area.
        EXPECT_EQ(region->_datablock, &region->_earlier);
    }
    host.clearRecordCalls();
    EXPECT_FALSE(region->Save()) << "its bytes are in the earlier layout";
    EXPECT_FALSE(region->SaveNew());
    EXPECT_FALSE(region->SaveAs(3));
    // All three saves must refuse before they reach the host. Bytes of the earlier layout written
    // at the current size would make a corrupt record.
    EXPECT_TRUE(host.recordCalls().empty());

    ASSERT_TRUE(region->Load(2));
    // The load must choose the area again. The 196 bytes of the current layout would not fit in
    // the 88 bytes of the earlier area.
    EXPECT_EQ(region->_datablock, &region->_current);
    EXPECT_EQ(region->_loadedsize, 196);
    EXPECT_EQ(region->GetStartMeasure(), 30);
    EXPECT_EQ(region->GetEndMeasure(), 40);
    EXPECT_EQ(region->GetStartNumber(), 100);
    EXPECT_TRUE(region->Save());
    EXPECT_EQ(*host.records().get(TAG_MEASURE_NUMBER_REGION, RecordKey::other(2)),
              orvhost::measureNumberRegionBytes(30, 40, 100));

    VersionWord earlier(0x0E000000u);
    // The same rule holds in the other direction: the object now has current bytes while the
    // earlier layout is in force.
    EXPECT_FALSE(region->Save());
    ASSERT_TRUE(region->LoadFirst());
    EXPECT_EQ(region->_datablock, &region->_earlier);
    EXPECT_EQ(region->GetStartNumber(), 21);
}

// Every path that fills the record follows the layout in force at the call,
// whichever layout the object held before: the load itself, the next record,
// LoadDataBlock called directly, and a clone.
TEST_F(Measure, NumberRegionEveryLoadAcrossAChangeOfLayoutFillsTheLayoutInForce) {
    const uint32_t CURRENT = PDK_VERSION_PARAMETER, EARLIER = 0x0E000000u;
    // Record 1 is stored in the layout the object starts with, record 2 in the one it changes to.
    struct Direction {
        uint32_t from, to;
        MeasureNumberLayout before, after;
    } directions[] = {{EARLIER, CURRENT, MeasureNumberLayout::Earlier, MeasureNumberLayout::Current},
                      {CURRENT, EARLIER, MeasureNumberLayout::Current, MeasureNumberLayout::Earlier}};
    struct Path {
        const char* what;
        // Each path has to end with record 2 in the region. LoadNext gets there only because
        // record 1 was loaded just before.
        std::function<bool(OCMeasureNumberRegion&)> load;  // loads record 2
    } paths[] = {
        {"Load", [](OCMeasureNumberRegion& r) { return r.Load(2); }},
        {"LoadNext", [](OCMeasureNumberRegion& r) { return r.LoadNext(); }},
        {"LoadDataBlock", [](OCMeasureNumberRegion& r) {
             // LoadDataBlock takes no key, so the record number is set in the object first.
             r._dataid.other.cmper = 2;
             return r.LoadDataBlock();
         }},
        {"CloneFrom", [](OCMeasureNumberRegion& r) {
             // The source is loaded after the change of version word, so its bytes are already in
             // the layout in force and may be handed on.
             OCMeasureNumberRegion source(PDK_VERSION_PARAMETER);
             if (!source.Load(2)) return false;
             r.CloneFrom(&source);
             return true;
         }},
    };
    for (const Direction& d : directions) {
        for (const Path& p : paths) {
            SCOPED_TRACE(testing::Message() << std::hex << d.from << " to " << d.to << ": " << p.what);
            // Every combination gets a host of its own, so saved record 3 and the count of short
            // loads do not carry over from one to the next.
            orvhost::Host fresh;
            orvhost::HostScope inner(fresh);
            orvhost::putMeasureNumberRegion(fresh, 1, 5, 8, 21, d.before);
            orvhost::putMeasureNumberRegion(fresh, 2, 30, 40, 100, d.after);
            // On the heap, so that a load past the object's end is caught.
            std::unique_ptr<OCMeasureNumberRegion> region(new OCMeasureNumberRegion(PDK_VERSION_PARAMETER));
            {
                VersionWord word(d.from);
                ASSERT_TRUE(region->Load(1));
            }
            VersionWord word(d.to);
            const auto at = orvhost::measureNumberRegionOffsets(d.after);
            // Only the loads made after the change may be checked against the new size, so the
            // load of record 1 is dropped here.
            fresh.clearRecordCalls();
            ASSERT_TRUE(p.load(*region));
            EXPECT_EQ(region->_datablock, region->Allocate());
            EXPECT_EQ(region->_loadedsize, at.size);
            EXPECT_EQ(region->GetStartMeasure(), 30);
            EXPECT_EQ(region->GetEndMeasure(), 40);
            EXPECT_EQ(region->GetStartNumber(), 100);
            EXPECT_EQ(fresh.records().shortLoads(), 0);
            for (const auto& call : fresh.recordCalls()) {
                // Calls without a buffer cannot fill the record, so their size is not checked.
                if (isLoad(call) && !call.nullBuffer) {
                    EXPECT_EQ(call.size, at.size);
                }
            }
            // The save goes to a new key, so the bytes compared below can only come from the
            // object and not from the record put in above.
            ASSERT_TRUE(region->SaveAs(3));
            EXPECT_EQ(*fresh.records().get(TAG_MEASURE_NUMBER_REGION, RecordKey::other(3)),
                      orvhost::measureNumberRegionBytes(30, 40, 100, d.after));
        }
    }
}

// A record held in the other layout's area is not handed on: its clone holds
// no record, cannot be saved, and an object that held one before lets it go.
TEST_F(Measure, NumberRegionCloneOfARecordOfTheOtherLayoutHoldsNoRecord) {
    orvhost::putMeasureNumberRegion(host, 1, 5, 8, 21, MeasureNumberLayout::Earlier);
    orvhost::putMeasureNumberRegion(host, 2, 30, 40, 100, MeasureNumberLayout::Current);
    std::unique_ptr<OCMeasureNumberRegion> stale(new OCMeasureNumberRegion(PDK_VERSION_PARAMETER));
    {
        VersionWord earlier(0x0E000000u);
        ASSERT_TRUE(stale->Load(1));
    }
    std::unique_ptr<__OCBaseData> clone(stale->CreateClone());
    // A loaded size of 0 marks the clone as holding no record, although its source did load one.
    EXPECT_EQ(clone->_loadedsize, 0);
    EXPECT_EQ(clone->_dataid.other.cmper, 1) << "the key is copied all the same";
    host.clearRecordCalls();
    EXPECT_FALSE(clone->Save());
    EXPECT_TRUE(host.recordCalls().empty());

    OCMeasureNumberRegion loaded(PDK_VERSION_PARAMETER);
    // The object first holds a record that could be saved, so the test shows that CloneFrom takes
    // it away and does not just leave an empty object empty.
    ASSERT_TRUE(loaded.Load(2));
    loaded.CloneFrom(stale.get());
    EXPECT_EQ(loaded._loadedsize, 0);
    EXPECT_FALSE(loaded.Save()) << "record 2's bytes are not saved under record 1's key";

    // This source has no bytes in the other layout, so the rule above does not apply to it and its
    // clone gets the full size of 196.
    OCMeasureNumberRegion never(PDK_VERSION_PARAMETER);
    std::unique_ptr<__OCBaseData> blank(never.CreateClone());
    EXPECT_EQ(blank->_loadedsize, 196) << "a clone of a record never loaded counts as loaded, as for every fixed size";
}
