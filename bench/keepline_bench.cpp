// The keep-line command over a large document, through the plug-in's
// exports, against a plain loop that makes the same change on the same
// frames with the same host calls. Prints entries per second for both,
// their ratio, host calls per cell, and the most frames live at once, for
// two document sizes (the cost should grow linearly with the cells).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "binding/frames.h"
#include "binding/orvanepdk.h"
#include "host/builder.h"
#include "host/exports.h"
#include "host/pluginapi.h"

namespace {

const int kStaves = 32;
const int kLayers = 4;
const uint32_t V = PDK_VERSION_PARAMETER;

// Each frame: two four-note chords, a single note and a rest.
long buildDocument(orvhost::Host& host, int measures) {
    orvhost::HostBuilder builder(host);
    builder.document(1).measures(static_cast<int16_t>(measures)).layers(kLayers);
    for (int s = 0; s < kStaves; s++) builder.staves({static_cast<int16_t>(s + 1)});
    orvhost::FrameFixture music(host);
    long entries = 0;
    for (int m = 1; m <= measures; m++) {
        for (int s = 1; s <= kStaves; s++) {
            for (int layer = 0; layer < kLayers; layer++) {
                music.at(static_cast<int16_t>(s), static_cast<int16_t>(m), static_cast<int16_t>(layer))
                    .chord({{0}, {2}, {4}, {7}})
                    .chord({{-3}, {1}, {1, 1}, {5}})
                    .chord({{3}})
                    .rest();
                entries += 4;
            }
        }
    }
    host.setRecording(false);
    host.frames().setKeepFreedFrames(false);
    return entries;
}

// The same change, written directly against the frames.
void plainLoop(const EREGION& region) {
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int staff = OX_SlotToInst(region.startSlot, 0, V); staff <= OX_SlotToInst(region.endSlot, 0, V); staff++) {
            EXTGF2005a* frames[20] = {};
            for (int layer = 0; layer < OX_GetMaxLayers(V) && layer < 20; layer++) {
                if (OX_GetShowLayer(static_cast<int16_t>(layer), V) == 0) continue;
                int16_t slot = OX_InstToSlot(static_cast<int16_t>(staff), 0, V);
                frames[layer] = OX_LoadTGF(0, slot, static_cast<int16_t>(m), static_cast<int16_t>(layer), 1, V);
                EXTGF2005a* frame = frames[layer];
                if (frame == nullptr) continue;
                for (int i = 0; i < frame->entryCount; i++) {
                    EXENTRY& e = frame->entries[i];
                    if ((EntryFlags(&e) & ENTRYFLAG_NOTE) == 0 || e.noteCount <= 1) continue;
                    int best = 0;
                    for (int n = 1; n < e.noteCount; n++) {
                        const EXNOTESLOT& a = e.notes[n];
                        const EXNOTESLOT& b = e.notes[best];
                        if (a.displacement > b.displacement ||
                            (a.displacement == b.displacement && a.raiseLower > b.raiseLower)) {
                            best = n;
                        }
                    }
                    EXNOTESLOT keep;
                    std::memcpy(&keep, &e.notes[best], sizeof keep);
                    std::memcpy(&e.notes[0], &keep, sizeof keep);
                    e.noteCount = 1;
                    SetEntryFlags(&e, EntryFlags(&e) & ~ENTRYFLAG_BIT7);
                    e.flags2 = static_cast<uint16_t>(e.flags2 | ENTRYFLAG2_BIT2);
                }
            }
            for (int layer = 0; layer < 20; layer++) {
                if (frames[layer] != nullptr) OX_SaveTGF(frames[layer], V);
            }
            for (int layer = 0; layer < 20; layer++) {
                if (frames[layer] != nullptr) OX_FreeTGF(frames[layer], V);
            }
        }
    }
}

struct Result {
    double seconds;
    uint64_t calls;
    int maxLive;
    int liveAfter;
};

template <class Run> Result measure(int measures, long& entries, Run run) {
    orvhost::Host host;
    orvhost::HostScope scope(host);
    entries = buildDocument(host, measures);
    EREGION region = {};
    region.startSlot = 1;
    region.endSlot = kStaves;
    region.startMeas = 1;
    region.endMeas = static_cast<int16_t>(measures);
    region.endMeasPos = EREGION_TO_MEASURE_END;
    const uint64_t callsBefore = host.totalCalls();
    auto start = std::chrono::steady_clock::now();
    run(region);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, host.totalCalls() - callsBefore, host.frames().maxLive(), host.frames().live()};
}

}  // namespace

int main(int argc, char** argv) {
    orvhost::installExports("ORVANE.EXE");
    orvhost::PluginApi api;
    std::string error;
    if (!orvhost::loadPlugin(api, error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("keep-line benchmark: %d staves x %d layers, 4 entries per frame (two 4-note chords)\n", kStaves, kLayers);
    std::printf("%9s %-10s %14s %10s %14s %9s %10s\n", "measures", "run", "entries/s", "seconds", "calls/cell",
                "max live", "live after");
    // Sizes can be given on the command line (e.g. small ones for a profiler).
    std::vector<int> sizes = {500, 1000};
    if (argc > 1) sizes.clear();
    for (int i = 1; i < argc; i++) sizes.push_back(std::atoi(argv[i]));
    for (int measures : sizes) {
        long entries = 0;
        const double cells = static_cast<double>(measures) * kStaves;
        // Best of three each, alternating, so that neither run profits from
        // the other's warm-up.
        Result framework{1e9, 0, 0, 0}, plain{1e9, 0, 0, 0};
        for (int round = 0; round < 3; round++) {
            Result f = measure(measures, entries, [&](EREGION& r) { api.invoke(0, 0, &r, 0); });
            Result p = measure(measures, entries, [](EREGION& r) { plainLoop(r); });
            if (f.seconds < framework.seconds) framework = f;
            if (p.seconds < plain.seconds) plain = p;
        }
        for (auto [name, r] : {std::pair<const char*, Result>{"framework", framework}, {"plain loop", plain}}) {
            std::printf("%9d %-10s %14.0f %10.3f %14.2f %9d %10d\n", measures, name, entries / r.seconds, r.seconds,
                        r.calls / cells, r.maxLive, r.liveAfter);
        }
        std::printf("%9d framework / plain loop time ratio: %.2f\n", measures, framework.seconds / plain.seconds);
    }
    return 0;
}
