// The example command for plug-in developers: the highest pitch of every
// chord, per measure, read without changing the score.
#include <gtest/gtest.h>

#include "examples/highestpitch.h"
#include "host/builder.h"
#include "host/fixture_measures.h"
#include "tests/support/hostscenario.h"
#include "tests/support/regions.h"

using orvhost::Fn;
using orvhost::FrameFixture;

TEST(HighestPitchExample, ReportsTheTopNoteOfEachChordPerMeasureAndSavesNothing) {
    orvhost::Host host;
    orvhost::HostScope scope(host);
    orvhost::HostBuilder(host).document(1).staves({6, 7}).measures(3).layers(2);
    orvhost::putMeasure(host, 1, 0x0001);  // G major
    orvhost::putMeasure(host, 2, 0x0000);  // C major
    orvhost::putMeasure(host, 3, 0x00FF);  // F major
    FrameFixture music(host);
    music.at(6, 1).chord({{0}, {2}, {4}}).chord({{1}, {6}}).chord({{3}}).rest();
    music.at(7, 1).chord({{-7}, {-3}});
    music.at(6, 2, 1).chord({{0}, {4, 1}});
    music.at(6, 3).chord({{3}, {0}});  // highest is B-flat in F major
    const size_t storedBefore = host.frames().find(6, 1, 0)->entries.size();

    EREGION r = makeRegion(1, 0, 3, EREGION_TO_MEASURE_END, 1, 2);
    OCMusicRegion region(&r);
    const auto report = ReportHighestPitches(&region);
    EXPECT_EQ(FormatHighestPitches(report), "Measure 1: D F# D\nMeasure 2: G#\nMeasure 3: Bb\n");
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 0) << "a reading command writes nothing back";
    EXPECT_EQ(host.frames().live(), 0);
    EXPECT_EQ(host.frames().find(6, 1, 0)->entries.size(), storedBefore);
    EXPECT_EQ(host.frames().find(6, 1, 0)->entries[0].noteCount, 3);
}
