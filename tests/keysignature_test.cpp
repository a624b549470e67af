// OCKeySignature and OCClefDef: the key calculations, what a key signature
// is as a record (no tag, never loaded, clones count as loaded), and the
// clef definition's embedded record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "framework/scoredata/clefdef.h"
#include "framework/scoredata/keysignature.h"
#include "tests/support/hostscenario.h"

using orvhost::Fn;

namespace {

const uint32_t kClefTag = 0x67626366u;  // 'gbcf'

// The runner presents the whole host as ORVANE.EXE before the first test
// (tests/support/unithost.cpp); each test gets a fresh stand-in that
// records every call reaching it.
using KeyClefHost = HostTest;

}  // namespace

// Every calculation against keys known by their music: all major and minor
// keys of up to seven sharps or flats, the extreme counts, and words that
// are no major or minor key.
TEST_F(KeyClefHost, KeySignatureCalculationsForEveryKeyWord) {
    enum { A, B, C, D, E, F, G };
    struct Case {
        uint16_t word;
        int16_t flats, sharps;
        int root;
    } cases[] = {
        // major: C, then sharps G D A E B F# C#, then flats F Bb Eb Ab Db Gb Cb
        {0x0000, 0, 0, C}, {0x0001, 0, 1, G}, {0x0002, 0, 2, D}, {0x0003, 0, 3, A},
        {0x0004, 0, 4, E}, {0x0005, 0, 5, B}, {0x0006, 0, 6, F}, {0x0007, 0, 7, C},
        {0x00FF, 1, 0, F}, {0x00FE, 2, 0, B}, {0x00FD, 3, 0, E}, {0x00FC, 4, 0, A},
        {0x00FB, 5, 0, D}, {0x00FA, 6, 0, G}, {0x00F9, 7, 0, C},
        // minor: A, then sharps E B F# C# G# D# A#, then flats D G C F Bb Eb Ab
        {0x0100, 0, 0, A}, {0x0101, 0, 1, E}, {0x0102, 0, 2, B}, {0x0103, 0, 3, F},
        {0x0104, 0, 4, C}, {0x0105, 0, 5, G}, {0x0106, 0, 6, D}, {0x0107, 0, 7, A},
        {0x01FF, 1, 0, D}, {0x01FE, 2, 0, G}, {0x01FD, 3, 0, C}, {0x01FC, 4, 0, F},
        {0x01FB, 5, 0, B}, {0x01FA, 6, 0, E}, {0x01F9, 7, 0, A},
        // past one turn of the circle, and the extreme counts
        {0x0008, 0, 8, G}, {0x00F8, 8, 0, F}, {0x00F2, 14, 0, C},
        {0x007F, 0, 127, G}, {0x0080, 128, 0, B}, {0x0180, 128, 0, G}, {0x017F, 0, 127, E},
        // no major or minor key
        {0x0200, -1, -1, -1}, {0x0201, -1, -1, -1}, {0x02FF, -1, -1, -1}, {0x0300, -1, -1, -1},
        {0x3F00, -1, -1, -1}, {0x4000, -1, -1, -1}, {0x8000, -1, -1, -1}, {0xFFFF, -1, -1, -1},
    };
    for (const Case& c : cases) {
        OCKeySignature key(PDK_VERSION_PARAMETER);
        key._keyvalue = c.word;
        EXPECT_EQ(key.CalcFlats(), c.flats) << std::hex << c.word;
        EXPECT_EQ(key.CalcSharps(), c.sharps) << std::hex << c.word;
        EXPECT_EQ(key.CalcScaleRootIndex(), c.root) << std::hex << c.word;
        EXPECT_EQ(key._keyvalue, c.word);
        EXPECT_EQ(key._loadedsize, 0);
    }
    EXPECT_TRUE(host.calls().empty());
}

TEST(KeySignature, NewKeySignatureIsAnUntaggedTwoByteRecord) {
    OCKeySignature key(0x12345678u);
    EXPECT_STREQ(key.ClassName(), "OCKeySignature");
    EXPECT_EQ(key._keyvalue, 0);
    EXPECT_EQ(key._version, 0x12345678u);
    EXPECT_EQ(key.Tag(), 0u);
    EXPECT_EQ(key.DataSize(), 2);
    EXPECT_FALSE(key.IsDynamicSize());
    EXPECT_EQ(key.Allocate(), &key._keyvalue);
    EXPECT_EQ(key._datablock, nullptr);
    EXPECT_EQ(key._loadedsize, 0);
}

// LoadFirst refuses at once, while the same call on a clef definition does
// reach the host: the stand-in is listening, so silence means no call.
TEST_F(KeyClefHost, KeySignatureLoadFirstMakesNoHostCall) {
    OCKeySignature key(PDK_VERSION_PARAMETER);
    key._keyvalue = 0x0101;
    EXPECT_FALSE(key.LoadFirst());
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(key._keyvalue, 0x0101);
    EXPECT_EQ(key._loadedsize, 0);

    int16_t number = -1;
    int32_t size = -1;
    host.setBehaviour(Fn::OX_LoadEData, [&](orvhost::Host&, const uint32_t* args) -> uint32_t {
        number = orvhost::argPtr<EDataID>(args[1])->global.number;
        size = *orvhost::argPtr<int32_t>(args[3]);
        return 0;  // no such record
    });
    OCClefDef clef(PDK_VERSION_PARAMETER);
    clef._dataid.global.number = 5;
    EXPECT_FALSE(clef.LoadFirst());
    ASSERT_EQ(host.countCalls(Fn::OX_LoadEData), 1);
    EXPECT_EQ(host.callsTo(Fn::OX_LoadEData)[0].args[0], kClefTag);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(size, 18);
    EXPECT_EQ(clef._loadedsize, 0);
    EXPECT_EQ(clef._clefdef.clefOffset, 0);
}

// A clone holds its own copy of the key word and counts as loaded, whether
// made by CreateClone or by CloneFrom into an existing key.
TEST(KeySignature, CloneHoldsItsOwnKeyWordAndCountsAsLoaded) {
    OCKeySignature key(0x0F000100u);
    key._keyvalue = 0x01F9;
    key._dataid.global.number = 7;
    std::unique_ptr<__OCBaseData> made(key.CreateClone());
    auto* clone = dynamic_cast<OCKeySignature*>(made.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->_keyvalue, 0x01F9);
    EXPECT_EQ(clone->_loadedsize, 2);
    EXPECT_EQ(clone->_datablock, &clone->_keyvalue);
    EXPECT_EQ(clone->_version, 0x0F000100u);
    EXPECT_EQ(clone->_dataid.global.number, 7);
    key._keyvalue = 0x0000;
    EXPECT_EQ(clone->_keyvalue, 0x01F9);
    EXPECT_EQ(clone->CalcScaleRootIndex(), 0);
    EXPECT_EQ(key._datablock, nullptr) << "the source is not touched";
    EXPECT_EQ(key._loadedsize, 0);

    OCKeySignature target(PDK_VERSION_PARAMETER);
    target.CloneFrom(clone);
    EXPECT_EQ(target._keyvalue, 0x01F9);
    EXPECT_EQ(target._datablock, &target._keyvalue);
    EXPECT_EQ(target._loadedsize, 2);

    std::unique_ptr<__OCBaseData> fresh(clone->CreateObject(0x0F000200u));
    auto* empty = dynamic_cast<OCKeySignature*>(fresh.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->_keyvalue, 0);
    EXPECT_EQ(empty->_loadedsize, 0);
    EXPECT_EQ(empty->_version, 0x0F000200u);
}

// Made in memory full of other bytes, so a record left uninitialised shows.
TEST(ClefDef, NewClefDefinitionHasAnAllZeroRecord) {
    alignas(OCClefDef) unsigned char storage[sizeof(OCClefDef)];
    std::memset(storage, 0xA5, sizeof storage);
    OCClefDef* clef = new (storage) OCClefDef(PDK_VERSION_PARAMETER);
    const unsigned char zero[18] = {};
    EXPECT_EQ(std::memcmp(&clef->_clefdef, zero, 18), 0);
    EXPECT_STREQ(clef->ClassName(), "OCClefDef");
    EXPECT_EQ(clef->Tag(), kClefTag);
    EXPECT_EQ(clef->DataSize(), 18);
    EXPECT_EQ(clef->Allocate(), static_cast<void*>(&clef->_clefdef));
    EXPECT_EQ(clef->_datablock, nullptr);
    EXPECT_EQ(clef->_loadedsize, 0);

    std::memset(&clef->_clefdef, 0x5A, 18);
    std::unique_ptr<__OCBaseData> fresh(clef->CreateObject(PDK_VERSION_PARAMETER));
    auto* made = dynamic_cast<OCClefDef*>(fresh.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::memcmp(&made->_clefdef, zero, 18), 0) << "CreateObject copies nothing";
    clef->~OCClefDef();
}

// All 18 bytes reach the clone, whether the source was loaded or not, and
// live in the clone's own record.
TEST(ClefDef, CloneCopiesAllEighteenBytesLoadedOrNot) {
    for (bool loaded : {false, true}) {
        OCClefDef source(PDK_VERSION_PARAMETER);
        unsigned char pattern[18];
        for (int i = 0; i < 18; i++) pattern[i] = static_cast<unsigned char>(0xC0 + i);
        std::memcpy(&source._clefdef, pattern, 18);
        source._dataid.global.number = 3;
        if (loaded) {  // as a successful load leaves it
            source._datablock = source.Allocate();
            source._loadedsize = 18;
        }
        std::unique_ptr<__OCBaseData> made(source.CreateClone());
        auto* clone = dynamic_cast<OCClefDef*>(made.get());
        ASSERT_NE(clone, nullptr) << loaded;
        EXPECT_EQ(std::memcmp(&clone->_clefdef, pattern, 18), 0) << loaded;
        EXPECT_EQ(clone->_datablock, static_cast<void*>(&clone->_clefdef)) << loaded;
        EXPECT_EQ(clone->_loadedsize, 18) << loaded;
        EXPECT_EQ(clone->_dataid.global.number, 3) << loaded;
        std::memset(&source._clefdef, 0, 18);
        EXPECT_EQ(std::memcmp(&clone->_clefdef, pattern, 18), 0) << loaded;
    }
}
