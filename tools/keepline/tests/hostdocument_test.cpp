// The document file that the native tool and the win32 runner exchange.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/builder.h"
#include "host/host.h"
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

// A folder of the test's own, removed with what it holds.
class OwnFolder {
public:
    OwnFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/keepline-hostdoc-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) != nullptr) _path = name.data();
    }
    ~OwnFolder() {
        if (_path.empty()) return;
        for (const std::string& f : _files) std::remove(f.c_str());
        rmdir(_path.c_str());
    }
    bool ok() const { return !_path.empty(); }
    std::string file(const std::string& name) {
        _files.push_back(_path + "/" + name);
        return _files.back();
    }

private:
    std::string _path;
    std::vector<std::string> _files;
};

// The slot a scan from slot 1 finds: what the host answered before it kept
// an index, and must go on answering.
int16_t scannedSlot(const std::vector<int16_t>& list, int16_t staff) {
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == staff) return static_cast<int16_t>(i + 1);
    return 0;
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

    OwnFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("document.kld");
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
}

// Limited to one voice, the document holds that voice in layer 0 on every
// staff (whichever layer it has there) and hides every other layer; a staff
// without the voice leaves layer 0 empty. The hidden layers cross the file
// to the win32 runner.
TEST(HostDocument, OneVoiceStandsInTheOneShownLayerOnEveryStaff) {
    keepline::ImportedScore score;
    score.keySigs = {0};
    score.layers = 2;
    score.clefs.push_back(keepline::ImportedClef());
    const std::vector<std::vector<std::string>> voices = {{"1", "2"}, {"2", "1"}, {"5"}};
    for (const auto& v : voices) {
        keepline::ImportedStaff staff;
        staff.layerVoice = v;
        staff.frames.assign(1, std::vector<std::vector<keepline::ImportedEntry>>(v.size()));
        for (size_t l = 0; l < v.size(); l++) {
            keepline::ImportedEntry rest;
            rest.rest = true;
            rest.voice = v[l];
            rest.duration = 1024;
            staff.frames[0][l] = {rest};
        }
        score.staves.push_back(staff);
    }
    const struct {
        std::string voice;
        std::vector<std::vector<int16_t>> layers;  // per staff: the document's layer of each of its layers
        int16_t count;
        std::vector<int16_t> hidden;
    } cases[] = {
        {"", {{0, 1}, {0, 1}, {0}}, 2, {}},
        {"2", {{1, 0}, {0, 1}, {1}}, 2, {1}},
        {"5", {{1, 2}, {1, 2}, {0}}, 3, {1, 2}},
    };
    for (const auto& c : cases) {
        keepline::HostDocument document;
        keepline::DocMap map;
        std::string error;
        ASSERT_TRUE(keepline::buildHostDocument(score, document, map, error, c.voice)) << error;
        EXPECT_EQ(document.layers, c.count) << c.voice;
        EXPECT_EQ(document.hiddenLayers, c.hidden) << c.voice;
        for (const keepline::DocFrame& f : document.frames) {
            const keepline::EntryPlace& place = map.placeOf.at(f.entries.at(0).entryNumber);
            EXPECT_EQ(place.staff, f.staff - 1);
            EXPECT_EQ(f.layer, c.layers[place.staff][place.layer]) << "voice " << c.voice << ", staff " << f.staff;
        }
        OwnFolder folder;
        ASSERT_TRUE(folder.ok());
        const std::string path = folder.file("document.kld");
        keepline::HostDocument back;
        ASSERT_TRUE(keepline::writeHostDocument(path, document, error) && keepline::readHostDocument(path, back, error)) << error;
        EXPECT_EQ(back.hiddenLayers, c.hidden);
        // The host shows exactly the voice's layer.
        orvhost::Host host;
        keepline::putIntoHost(back, host);
        for (int16_t l = 0; l < back.layers; l++) {
            EXPECT_EQ(host.layerShown(l), c.voice.empty() || l == 0) << "voice " << c.voice << ", layer " << l;
        }
    }
}

// Staff to slot through the index gives the scan's answers while the lists
// change as tests and the validator change them: staves appended, lists
// replaced (reordered, shortened, emptied), repeated staff numbers (the
// first slot wins), numbers in no list, lists that do not exist.
TEST(HostDocument, StaffToSlotAnswersAsAScanFromTheFirstSlotWhateverTheListsBecome) {
    orvhost::Host host;
    orvhost::HostBuilder(host).document(1).staves({7, 3, 12});
    std::vector<int16_t> model[3] = {{7, 3, 12}, {}, {}};
    std::mt19937 random(15);
    auto number = [&] { return static_cast<int16_t>(static_cast<int>(random() % 24) - 4); };  // negatives and 0 too
    for (int step = 0; step < 400; step++) {
        const uint16_t list = static_cast<uint16_t>(random() % 3);
        orvhost::InstrumentList& target = host.currentDocument()->instrumentLists[list];
        switch (random() % 4) {
            case 0:
            case 1: {
                const int16_t staff = number();
                target.push_back(staff);
                model[list].push_back(staff);
                break;
            }
            case 2: {  // reordered
                std::shuffle(model[list].begin(), model[list].end(), random);
                target = model[list];
                break;
            }
            default: {  // replaced by a shorter list, sometimes none
                model[list].resize(model[list].empty() ? 0 : random() % model[list].size());
                target = model[list];
                break;
            }
        }
        for (uint16_t l = 0; l < 4; l++) {
            for (int16_t staff = -5; staff <= 20; staff++) {
                const int16_t expected = l < 3 ? scannedSlot(model[l], staff) : 0;
                ASSERT_EQ(host.staffToSlot(staff, l), expected) << "step " << step << ", list " << l << ", staff " << staff;
            }
        }
    }
    host.currentDocument()->instrumentLists[1] = {20, 21, 20};
    EXPECT_EQ(host.staffToSlot(20, 1), 1);
    EXPECT_EQ(host.staffToSlot(21, 1), 2);
}
