// A run through a plug-in's exports as the runner makes it: a command that
// answers 0, or saves entries where the document has no frame, fails the
// run instead of passing for one that changed nothing. A stand-in plug-in
// here works straight on the current host.
#include <gtest/gtest.h>

#include <string>

#include "framework/plugin.h"
#include "host/host.h"
#include "tools/keepline/hostdocument.h"
#include "tools/keepline/invoke.h"

namespace {

enum class Misdeed { None, AnswersZero, FillsAnEmptyCell };
Misdeed gMisdeed = Misdeed::None;

uint32_t OX_CDECL version(uint32_t v) { return v; }
int32_t OX_CDECL init(uint32_t, uint32_t*) { return 1; }
int32_t OX_CDECL enumerate(uint32_t, int32_t index, MenuCommandRecord* record) {
    if (index != 0) return 0;
    FillMenuCommandRecord(record, "Stand-in", "A stand-in command", keepline::kTopCommand);
    return 1;
}
int32_t OX_CDECL menuStatus(uint32_t) { return 1; }
void OX_CDECL terminate(uint32_t) {}
int32_t OX_CDECL invoke(uint32_t, int32_t, EREGION*, uint32_t) {
    if (gMisdeed == Misdeed::AnswersZero) return 0;
    if (gMisdeed == Misdeed::FillsAnEmptyCell) {
        orvhost::FrameStore& frames = orvhost::current()->frames();
        EXTGF2005a* frame = frames.load(0, 1, 1, 0, 1);  // staff 1, measure 1: empty in the document
        if (frame != nullptr && frames.insert(frame, 0, 1) != 0) {
            SetEntryFlags(&frame->entries[0], ENTRYFLAG_NOTE);
            frame->entries[0].noteCount = 1;
            frame->entries[0].notes[0].noteID = 1;
            frame->entries[0].duration = 1024;
            frames.save(frame);
        }
        if (frame != nullptr) frames.release(frame);
    }
    return 1;
}

TEST(Invoke, ACommandThatFailsOrWritesBesideTheDocumentFailsTheRun) {
    const orvhost::PluginApi api{version, init, enumerate, menuStatus, terminate, invoke};
    // Two staves, one frame: staff 2, measure 1, a C4.
    keepline::HostDocument before;
    before.staves = 2;
    before.measures = 1;
    before.keySigs = {0};
    before.clefOffsets = {0};
    keepline::DocFrame frame;
    frame.staff = 2;
    frame.measure = 1;
    EXENTRY entry{};
    entry.entryNumber = keepline::DocMap::kFirstEntryNumber;
    entry.duration = 1024;
    SetEntryFlags(&entry, ENTRYFLAG_NOTE);
    entry.noteCount = 1;
    entry.notes[0].noteID = 1;
    frame.entries = {entry};
    before.frames = {frame};
    EREGION region{0, 1, 1, 0, 0, 2, 1, EREGION_TO_MEASURE_END};

    const struct {
        Misdeed misdeed;
        const char* says;  // empty: the run is made
    } cases[] = {
        {Misdeed::None, ""},
        {Misdeed::AnswersZero, "the plug-in's command failed (it answered 0)"},
        {Misdeed::FillsAnEmptyCell, "the plug-in saved entries where the document has none"},
    };
    for (const auto& c : cases) {
        gMisdeed = c.misdeed;
        keepline::HostDocument after;
        std::string error;
        const bool ran = keepline::runOnHostDocument(api, keepline::kTopCommand, region, before, after, error);
        EXPECT_EQ(ran, *c.says == 0) << error;
        EXPECT_EQ(error, c.says);
    }
    gMisdeed = Misdeed::None;
}

}  // namespace
