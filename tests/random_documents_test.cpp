// Seeded random documents (the validator's generator) through the
// command's export, natively: in the sanitizer tree AddressSanitizer and
// UndefinedBehaviorSanitizer watch every run, with freed frames handed back
// to the heap so that reads after free are seen too. Each run is checked
// against the independent model of what the command must do, and for
// frames leaked, freed twice or unknown, and writes after free.
//
// ZQ_RANDOM_DOCUMENTS sets the number of documents (make validate: 100,000),
// ZQ_RANDOM_SEED the first seed; a failure names the seed of its document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/pluginfixture.h"
#include "tools/validate/generator.h"
#include "tools/validate/model.h"

namespace {

uint64_t fromEnvironment(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? std::strtoull(value, nullptr, 0) : fallback;
}

}  // namespace

TEST_F(PluginTest, RandomDocumentsComeOutAsTheModelSaysWithEveryFrameFreedOnce) {
    const uint64_t documents = fromEnvironment("ZQ_RANDOM_DOCUMENTS", 2000);
    const uint64_t seed = fromEnvironment("ZQ_RANDOM_SEED", 20261218);
    int failures = 0;
    uint64_t chords = 0;
    for (uint64_t run = 0; run < documents && failures < 5; run++) {
        const uint64_t s = orvvalidate::runSeed(seed, run);
        orvhost::Host host;
        orvhost::HostScope scope(host);
        host.setRecording(false);
        orvvalidate::RandomDoc doc;
        orvvalidate::makeRandomDocument(host, s, doc);
        chords += doc.chords;
        bool null = false;
        EREGION region = orvvalidate::randomRegion(s, doc, &null);
        const orvvalidate::Snapshot before = orvvalidate::snapshot(host, doc);
        const bool top = (s & 1) == 0;
        api.invoke(0, top ? 0 : 1, null ? nullptr : &region, 0);
        const orvvalidate::ModelResult model = orvvalidate::keepLineModel(before, doc, null ? nullptr : &region, top);
        const std::string diff = orvvalidate::compareSnapshots(model.after, orvvalidate::snapshot(host, doc));
        const bool clean = host.frames().live() == 0 && host.frames().doubleFrees() == 0 &&
                           host.frames().unknownFrees() == 0 && host.frames().usesAfterFree() == 0 &&
                           !host.frames().poisonDamaged();
        if (!diff.empty() || !clean) {
            failures++;
            ADD_FAILURE() << "seed " << s << " (run " << run << ", " << (top ? "top" : "bottom") << "): "
                          << (clean ? "" : "frames not freed exactly once; ") << diff;
        }
    }
    EXPECT_GT(chords, documents) << "the documents hold chords to reduce";
}
