// The document file that the native tool and the win32 runner exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tools/keepline/hostdocument.h"

namespace {

keepline::ImportedScore twoStaves() {
    keepline::ImportedScore score;
    score.keySigs = {0, 0x101};
    score.layers = 2;
    score.clefs.push_back(keepline::ImportedClef());
    score.staves.resize(2);
    for (auto& staff : score.staves) staff.frames.assign(2, std::vector<std::vector<keepline::ImportedEntry>>(2));
    keepline::ImportedEntry chord;
    chord.duration = 1024;
    for (int i = 0; i < 3; i++) {
        keepline::ImportedNote n;
        n.ordinal = i;
        n.displacement = static_cast<int16_t>(2 * i);
        chord.notes.push_back(n);
    }
    chord.notes[1].tieStart = true;
    keepline::ImportedEntry rest;
    rest.rest = true;
    rest.position = 1024;
    rest.duration = 1024;
    score.staves[1].frames[1][1] = {chord, rest};
    return score;
}

}  // namespace

TEST(HostDocument, ABuiltDocumentSurvivesTheFileAndMapsEveryNoteToItsElement) {
    keepline::HostDocument document;
    keepline::DocMap map;
    std::string error;
    ASSERT_TRUE(keepline::buildHostDocument(twoStaves(), document, map, error)) << error;
    ASSERT_EQ(document.frames.size(), 1u);
    const keepline::DocFrame& f = document.frames[0];
    EXPECT_EQ(f.staff, 2);
    EXPECT_EQ(f.measure, 2);
    EXPECT_EQ(f.layer, 1);
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_EQ(+f.entries[0].noteCount, 3);
    EXPECT_NE(f.entries[0].notes[1].noteFlags & NOTEFLAG_TIE, 0u);
    EXPECT_EQ(f.entries[0].notes[0].noteFlags & NOTEFLAG_TIE, 0u);
    EXPECT_EQ(EntryFlags(&f.entries[1]) & ENTRYFLAG_NOTE, 0u);
    EXPECT_EQ((map.ordinalOf[{f.entries[0].entryNumber, 3}]), 2);

    const std::string path = ::testing::TempDir() + "keepline_doc.bin";
    ASSERT_TRUE(keepline::writeHostDocument(path, document, error)) << error;
    keepline::HostDocument back;
    ASSERT_TRUE(keepline::readHostDocument(path, back, error)) << error;
    EXPECT_EQ(back.keySigs, document.keySigs);
    EXPECT_EQ(back.clefOffsets, document.clefOffsets);
    ASSERT_EQ(back.frames.size(), 1u);
    EXPECT_EQ(std::memcmp(back.frames[0].entries.data(), f.entries.data(), 2 * sizeof(EXENTRY)), 0);

    // The command keeps the third note: the first two are removed.
    keepline::HostDocument after = back;
    EXENTRY& e = after.frames[0].entries[0];
    e.notes[0] = e.notes[2];
    e.noteCount = 1;
    keepline::RunResult result;
    ASSERT_TRUE(keepline::compareRun(document, after, map, result, error)) << error;
    EXPECT_EQ(result.removed, (std::set<int>{0, 1}));
    EXPECT_EQ(result.chordsReduced, 1);
    EXPECT_EQ(result.notesRemoved, 2);

    std::FILE* junk = std::fopen(path.c_str(), "wb");
    std::fputs("not a document", junk);
    std::fclose(junk);
    EXPECT_FALSE(keepline::readHostDocument(path, back, error));
    std::remove(path.c_str());
}
