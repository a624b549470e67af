// The document that the native tool builds and exchanges with the win32
// runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/builder.h"
#include "host/host.h"
#include "tools/keepline/hostdocument.h"
#include "tools/keepline/keepline.h"
#include "tools/keepline/selection.h"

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

// The payload of a whole message of that kind.
std::string payloadOf(const std::string& message, keepline::MessageKind kind) {
    char header[keepline::kMessageHeaderSize] = {};
    uint32_t length = 0;
    if (message.size() < sizeof header) return "(too short)";
    std::memcpy(header, message.data(), sizeof header);
    if (!keepline::messageLength(header, kind, length) || length != message.size() - sizeof header) return "(bad header)";
    return message.substr(sizeof header);
}

// A request's document, back as the runner decodes it.
keepline::HostDocument throughRequest(const keepline::HostDocument& document) {
    EREGION region{};
    keepline::RunRequest request;
    std::string error;
    const std::string payload = payloadOf(keepline::encodeRequest("Keep Topmost Line", region, document), keepline::MessageKind::Request);
    EXPECT_TRUE(keepline::decodeRequest(payload, request, error)) << error;
    return request.document;
}

// The same frames, entry bytes and all; with places, also where each frame
// lies.
bool sameFrames(const keepline::HostDocument& a, const keepline::HostDocument& b, bool places = true) {
    if (a.frames.size() != b.frames.size()) return false;
    for (size_t i = 0; i < a.frames.size(); i++) {
        const keepline::DocFrame& x = a.frames[i];
        const keepline::DocFrame& y = b.frames[i];
        if (places && (x.staff != y.staff || x.measure != y.measure || x.layer != y.layer)) return false;
        if (x.entries.size() != y.entries.size() ||
            (!x.entries.empty() && std::memcmp(x.entries.data(), y.entries.data(), x.entries.size() * sizeof(EXENTRY)) != 0)) {
            return false;
        }
    }
    return true;
}

// The slot a scan from slot 1 finds: what the host answered before it kept
// an index, and must go on answering.
int16_t scannedSlot(const std::vector<int16_t>& list, int16_t staff) {
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == staff) return static_cast<int16_t>(i + 1);
    return 0;
}

}  // namespace

TEST(HostDocument, ABuiltDocumentCrossesToTheRunnerAndMapsEveryNoteToItsElement) {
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
    EXPECT_EQ(map.ordinalOf(f.entries[0].entryNumber, 3), 2);
    EXPECT_EQ(map.ordinalOf(f.entries[0].entryNumber, 4), -1);

    // Everything the runner needs crosses in the request, the region and
    // the command's name too.
    EREGION region{};
    region.startSlot = 1;
    region.endSlot = 2;
    region.startMeas = 2;
    region.startMeasPos = 1024;
    region.endMeas = 2;
    region.endMeasPos = 0x7FFFFFFF;
    region.endInstList = 3;
    keepline::RunRequest request;
    const std::string payload = payloadOf(keepline::encodeRequest("Keep Lowest Line", region, document), keepline::MessageKind::Request);
    ASSERT_TRUE(keepline::decodeRequest(payload, request, error)) << error;
    EXPECT_EQ(request.menuText, "Keep Lowest Line");
    EXPECT_EQ(std::memcmp(&request.region, &region, sizeof region), 0);
    const keepline::HostDocument& back = request.document;
    EXPECT_EQ(back.staves, document.staves);
    EXPECT_EQ(back.measures, document.measures);
    EXPECT_EQ(back.layers, document.layers);
    EXPECT_EQ(back.keySigs, document.keySigs);
    EXPECT_EQ(back.clefOffsets, document.clefOffsets);
    EXPECT_TRUE(sameFrames(back, document));

    // The command keeps the third note: the first two are removed.
    keepline::HostDocument after = back;
    EXENTRY& e = after.frames[0].entries[0];
    e.notes[0] = e.notes[2];
    e.noteCount = 1;
    keepline::RunResult result;
    ASSERT_TRUE(keepline::compareRun(document, after, map, result, error)) << error;
    EXPECT_EQ(result.removed, (std::vector<int>{0, 1}));
    EXPECT_EQ(result.chordsReduced, 1);
    EXPECT_EQ(result.notesRemoved, 2);
}

// However the host keeps the frames (in a flat array when the score fills
// most of its places, in an ordered map when it is sparse), the command
// leaves the same frames behind.
TEST(HostDocument, ASparseDocumentRunsAsADenseOne) {
    const keepline::ImportedScore score = twoStaves();
    keepline::HostDocument dense;
    keepline::DocMap map;
    std::string error;
    ASSERT_TRUE(keepline::buildHostDocument(score, dense, map, error)) << error;
    keepline::Resolved whole;
    ASSERT_TRUE(keepline::resolveSelection(keepline::Selection(), score, whole, error)) << error;
    keepline::HostDocument sparse = dense;
    sparse.staves = 3000;  // empty staves after the two: a few frames in many places
    for (bool bottom : {false, true}) {
        keepline::HostDocument fromDense, fromSparse;
        ASSERT_TRUE(keepline::runOnDocument(dense, whole.region, bottom, "", fromDense, error)) << error;
        ASSERT_TRUE(keepline::runOnDocument(sparse, whole.region, bottom, "", fromSparse, error)) << error;
        EXPECT_FALSE(sameFrames(fromDense, dense)) << "the command changed nothing";
        EXPECT_TRUE(sameFrames(fromSparse, fromDense)) << (bottom ? "bottom" : "top");
    }
}

// The reply carries the frames the command changed and nothing else; on
// the tool's side they land on the document that was sent. A reply for
// another number of frames gives that many (for compareRun to refuse), and
// a failure reply gives the runner's reason.
TEST(HostDocument, AReplyCarriesTheChangedFramesOntoTheDocumentSent) {
    keepline::ImportedScore score = twoStaves();
    score.staves[0].frames[0][0] = score.staves[1].frames[1][1];  // a second frame, staff 1 measure 1
    keepline::HostDocument before;
    keepline::DocMap map;
    std::string error;
    ASSERT_TRUE(keepline::buildHostDocument(score, before, map, error)) << error;
    ASSERT_EQ(before.frames.size(), 2u);
    keepline::HostDocument changed = before;
    changed.frames[1].entries[0].noteCount = 1;
    changed.frames[1].entries[0].notes[0].noteFlags |= NOTEFLAG_TIE;
    keepline::HostDocument fewer = before, more = before;
    fewer.frames.pop_back();
    more.frames.push_back(before.frames[0]);

    const struct {
        const char* what;
        const keepline::HostDocument& after;
        size_t framesCarried;
    } cases[] = {{"unchanged", before, 0}, {"one frame changed", changed, 1}, {"a frame fewer", fewer, 0}, {"a frame more", more, 1}};
    const size_t empty = payloadOf(keepline::encodeReply(before, before), keepline::MessageKind::Reply).size();
    for (const auto& c : cases) {
        const std::string payload = payloadOf(keepline::encodeReply(before, c.after), keepline::MessageKind::Reply);
        EXPECT_EQ(payload.size(), empty + c.framesCarried * (8 + sizeof(EXENTRY) * 2)) << c.what;
        keepline::HostDocument back;
        ASSERT_TRUE(keepline::decodeReply(payload, before, back, error)) << c.what << ": " << error;
        // The places are the request's: a frame more has none.
        EXPECT_TRUE(sameFrames(back, c.after, false)) << c.what;
    }

    keepline::HostDocument back;
    const std::string failure = payloadOf(keepline::encodeFailure("the plug-in left frames loaded"), keepline::MessageKind::Reply);
    EXPECT_FALSE(keepline::decodeReply(failure, before, back, error));
    EXPECT_EQ(error, "the plug-in left frames loaded");
}

// Whatever arrives that is not a whole message of its kind is refused, not
// read past its end: every shortened request, one with a byte over, the
// other kind's header, a length beyond the bound, a reply that names a
// frame it does not count.
TEST(HostDocument, ABrokenMessageIsRefused) {
    keepline::HostDocument document;
    keepline::DocMap map;
    std::string error;
    ASSERT_TRUE(keepline::buildHostDocument(twoStaves(), document, map, error)) << error;
    EREGION region{};
    const std::string request = keepline::encodeRequest("Keep Topmost Line", region, document);
    const std::string payload = payloadOf(request, keepline::MessageKind::Request);
    keepline::RunRequest decoded;
    ASSERT_TRUE(keepline::decodeRequest(payload, decoded, error)) << error;
    for (size_t size = 0; size < payload.size(); size++) {
        ASSERT_FALSE(keepline::decodeRequest(payload.substr(0, size), decoded, error)) << size;
    }
    EXPECT_FALSE(keepline::decodeRequest(payload + '\0', decoded, error));

    char header[keepline::kMessageHeaderSize];
    uint32_t length = 0;
    std::memcpy(header, request.data(), sizeof header);
    EXPECT_FALSE(keepline::messageLength(header, keepline::MessageKind::Reply, length));
    const uint32_t tooLong = keepline::kMaxMessageSize + 1;
    std::memcpy(header + 4, &tooLong, sizeof tooLong);
    EXPECT_FALSE(keepline::messageLength(header, keepline::MessageKind::Request, length));

    keepline::HostDocument changed = document, back;
    changed.frames[0].entries[0].noteCount = 1;
    std::string reply = payloadOf(keepline::encodeReply(document, changed), keepline::MessageKind::Reply);
    ASSERT_TRUE(keepline::decodeReply(reply, document, back, error)) << error;
    for (size_t size = 0; size < reply.size(); size++) {
        ASSERT_FALSE(keepline::decodeReply(reply.substr(0, size), document, back, error)) << size;
    }
    // The frame count (after the kind byte) says none, and frame 0 follows.
    const uint32_t none = 0;
    reply.replace(1, sizeof none, reinterpret_cast<const char*>(&none), sizeof none);
    EXPECT_FALSE(keepline::decodeReply(reply, document, back, error));
}

// Limited to one voice, the document holds that voice in layer 0 on every
// staff (whichever layer it has there) and hides every other layer; a staff
// without the voice leaves layer 0 empty. The hidden layers cross to the
// win32 runner.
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
            ASSERT_NE(map.placeOf(f.entries.at(0).entryNumber), nullptr);
            const keepline::EntryPlace& place = *map.placeOf(f.entries.at(0).entryNumber);
            EXPECT_EQ(place.staff, f.staff - 1);
            EXPECT_EQ(f.layer, c.layers[place.staff][place.layer]) << "voice " << c.voice << ", staff " << f.staff;
        }
        const keepline::HostDocument back = throughRequest(document);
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
