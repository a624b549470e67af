// Keep Topmost Line over large documents, through the plug-in's export,
// against a plain loop that makes the same change with the identical
// sequence of host calls (bench/plainloop.cpp).
//
// The host stand-in times its own functions with the processor's
// time-stamp counter, so that each run splits into the time spent in the
// host and the time spent in the plug-in. Natively the plug-in is linked
// in; on Windows (under Wine) this program is ORVANE.EXE and loads the
// optimised zqkeepline.dll and zqplainloop.dll beside it, as the host does.
//
// For every frame shape and document size: median of several alternated
// runs of each path; the whole command, the host's share and the
// plug-in's share, their ratios, host calls and (natively) heap calls per
// cell, and the most frames live at once. Fails when the two paths make
// different numbers of calls to any host function or leave different
// scores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binding/frames.h"
#include "binding/orvanepdk.h"
#include "host/builder.h"
#include "host/exports.h"
#include "host/pluginapi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "bench/allocations.h"
#include "bench/plainloop.h"
#endif

namespace {

const int kStaves = 32;
const int kLayers = 4;
const int kRuns = 5;

using Invoke = int32_t(__attribute__((cdecl))*)(uint32_t, int32_t, EREGION*, uint32_t);

// What each frame of a document holds.
struct Shape {
    const char* name;
    // Has to equal the number of entries that fill writes, since the time per entry is divided by
    // it: three chords and a rest make 4.
    int entriesPerFrame;
    void (*fill)(orvhost::FrameFixture& music, int measure, int staff, int layer);
};

void threeChordsAndARest(orvhost::FrameFixture& music, int, int, int) {
    music.chord({{0}, {2}, {4}, {7}}).chord({{-3}, {1}, {1, 1}, {5}}).chord({{3}, {5}, {7, -1}, {9}}).rest();
}

// Eight entries of one to six notes, their sizes varying with the place so
// that no two neighbouring frames are alike.
void eightMixed(orvhost::FrameFixture& music, int measure, int staff, int layer) {
    static const orvhost::Pitch kNotes[6] = {{-2}, {0}, {3, 1}, {4}, {6, -1}, {8}};
    for (int i = 0; i < 8; i++) {
        // As 7 leaves 1 modulo 6, the size goes up by one from entry to entry and wraps after 6:
        // measure 1, staff 1, layer 0 starts at 1 + 4 = 5 notes, then 6, 1, 2 and so on. Eight
        // entries thus reach every size at least once.
        const int notes = 1 + (measure + staff * 3 + layer * 5 + i * 7) % 6;
        switch (notes) {
            case 1: music.chord({kNotes[0]}, 512); break;
            case 2: music.chord({kNotes[0], kNotes[3]}, 512); break;
            case 3: music.chord({kNotes[1], kNotes[2], kNotes[4]}, 512); break;
            case 4: music.chord({kNotes[0], kNotes[1], kNotes[3], kNotes[5]}, 512); break;
            // Lists the highest note first, where the other chords run from low to high, so the
            // survivor is not in the same position in every chord.
            case 5: music.chord({kNotes[5], kNotes[1], kNotes[2], kNotes[3], kNotes[4]}, 512); break;
            default: music.chord({kNotes[0], kNotes[1], kNotes[2], kNotes[3], kNotes[4], kNotes[5]}, 512); break;
        }
    }
}

const Shape kShapes[] = {
    {"3 four-note chords + rest", 4, threeChordsAndARest},
    {"8 entries of 1-6 notes", 8, eightMixed},
};

void buildDocument(orvhost::Host& host, const Shape& shape, int measures) {
    orvhost::HostBuilder builder(host);
    builder.document(1).measures(static_cast<int16_t>(measures)).layers(kLayers);
    for (int s = 0; s < kStaves; s++) builder.staves({static_cast<int16_t>(s + 1)});
    host.frames().reserveFlat(static_cast<int16_t>(kStaves), static_cast<int16_t>(measures), kLayers);
    orvhost::FrameFixture music(host);
    for (int m = 1; m <= measures; m++) {
        for (int s = 1; s <= kStaves; s++) {
            for (int layer = 0; layer < kLayers; layer++) {
                music.at(static_cast<int16_t>(s), static_cast<int16_t>(m), static_cast<int16_t>(layer));
                shape.fill(music, m, s, layer);
            }
        }
    }
    host.setRecording(false);
    host.frames().setKeepFreedFrames(false);
}

// Figures of one invocation. heapCalls stays 0 on Windows, and score stays empty unless measure()
// was asked to keep it.
struct Run {
    double seconds = 0;       // the whole command
    double hostSeconds = 0;   // of it inside the host's functions
    double pluginSeconds() const { return seconds - hostSeconds; }
    uint64_t calls[orvhost::FN_COUNT] = {};
    uint64_t totalCalls = 0;
    uint64_t heapCalls = 0;  // the library's own, natively
    int maxLive = 0;
    int liveAfter = 0;
    std::vector<uint8_t> score;  // every stored entry afterwards, byte for byte
};

// Visits the frames in a fixed order, so two scores can be compared as plain vectors. EXENTRY is
// packed, with no compiler padding to hold stray values, which makes a byte comparison meaningful;
// a frame of four entries adds 4 x 146 = 584 bytes.
std::vector<uint8_t> scoreBytes(orvhost::Host& host, int measures) {
    std::vector<uint8_t> bytes;
    for (int m = 1; m <= measures; m++) {
        for (int s = 1; s <= kStaves; s++) {
            for (int layer = 0; layer < kLayers; layer++) {
                const orvhost::StoredFrame* f = host.frames().find(static_cast<int16_t>(s), static_cast<int16_t>(m),
                                                                    static_cast<int16_t>(layer));
                if (f == nullptr) continue;
                const auto* p = reinterpret_cast<const uint8_t*>(f->entries.data());
                bytes.insert(bytes.end(), p, p + f->entries.size() * sizeof(EXENTRY));
            }
        }
    }
    return bytes;
}

// Runs one command on a host and document of its own, so no run meets chords that an earlier run
// already reduced. Building the document stays outside the measured span.
Run measure(const Shape& shape, int measures, Invoke invoke, bool keepScore) {
    orvhost::Host host;
    orvhost::HostScope scope(host);
    buildDocument(host, shape, measures);
    EREGION region = {};
    region.startSlot = 1;
    region.endSlot = kStaves;
    region.startMeas = 1;
    region.endMeas = static_cast<int16_t>(measures);
    region.endMeasPos = EREGION_TO_MEASURE_END;

    orvhost::HostTiming& timing = orvhost::hostTiming();
    // The timing totals live outside the Host, so without this they would carry over from the
    // previous run.
    timing.reset();
    const uint64_t totalBefore = host.totalCalls();
#ifndef _WIN32
    const uint64_t heapBefore = benchalloc::heapCalls();
#endif
    timing.on = true;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t cyclesStart = orvhost::cycleCounter();
    invoke(0, 0, &region, 0);
    const uint64_t cyclesEnd = orvhost::cycleCounter();
    const auto end = std::chrono::steady_clock::now();
    timing.on = false;

    Run run;
    run.seconds = std::chrono::duration<double>(end - start).count();
    // Turns cycles into seconds by proportion, so the counter's frequency need not be known: 3e8
    // host cycles out of 1e9 in a 0.2 s run give 0.06 s.
    run.hostSeconds = run.seconds * static_cast<double>(timing.totalCycles()) / static_cast<double>(cyclesEnd - cyclesStart);
    for (int i = 0; i < orvhost::FN_COUNT; i++) run.calls[i] = timing.calls[i];
    run.totalCalls = host.totalCalls() - totalBefore;
#ifndef _WIN32
    run.heapCalls = benchalloc::heapCalls() - heapBefore;
#endif
    run.maxLive = host.frames().maxLive();
    run.liveAfter = host.frames().live();
    // Comes after the heap count is taken, because growing the byte vector calls operator new and
    // would be charged to the plug-in.
    if (keepScore) run.score = scoreBytes(host, measures);
    return run;
}

// Sorts its own copy, leaving the caller's order alone. Needs at least one value; for an even
// count it answers the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The three medians are taken separately and may come from different runs, so host and plug-in
// need not add up to the whole. Call counts, scores and live figures come from the first run
// alone.
struct Summary {
    double seconds, hostSeconds, pluginSeconds;
    Run first;
};

Summary summarise(std::vector<Run>& runs) {
    std::vector<double> whole, host, plugin;
    for (const Run& r : runs) {
        whole.push_back(r.seconds);
        host.push_back(r.hostSeconds);
        plugin.push_back(r.pluginSeconds());
    }
    return {median(whole), median(host), median(plugin), runs.front()};
}

#ifndef _WIN32
// Gives PlainKeepLine the signature of the plug-in's export, so measure() can call either path
// through the same pointer type. An index whose low 16 bits are 0 means the topmost line.
int32_t __attribute__((cdecl)) plainInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {
    PlainKeepLine(region, (index & 0xFFFF) == 0);
    return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    orvhost::installExports("ORVANE.EXE");
#endif
    orvhost::PluginApi api;
    std::string error;
    if (!orvhost::loadPlugin(api, error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    api.version(PDK_VERSION_PARAMETER);
#ifdef _WIN32
    HMODULE plainModule = LoadLibraryA("zqplainloop.dll");
    Invoke plain = plainModule == nullptr ? nullptr
                                          : reinterpret_cast<Invoke>(reinterpret_cast<void*>(
                                                GetProcAddress(plainModule, "OrvaneExtensionInvoke")));
    if (plain == nullptr) {
        std::fprintf(stderr, "bench: cannot load zqplainloop.dll\n");
        return 1;
    }
    const char* where = "win32 (Wine), optimised zqkeepline.dll";
#else
    Invoke plain = plainInvoke;
    const char* where = "native, optimised";
#endif
    std::vector<int> sizes = {500, 1000};
    if (argc > 1) sizes.clear();
    for (int i = 1; i < argc; i++) sizes.push_back(std::atoi(argv[i]));

    std::printf("keep-line benchmark, %s: %d staves x %d layers; median of %d alternated runs\n", where, kStaves,
                kLayers, kRuns);
    std::printf("%-27s %8s %-10s %9s %9s %9s %10s %10s %10s %8s\n", "frame", "measures", "path", "whole s", "host s",
                "plug-in s", "plugin ns", "calls", "heap calls", "max");
    std::printf("%-27s %8s %-10s %9s %9s %9s %10s %10s %10s %8s\n", "", "", "", "", "", "", "per entry", "per cell",
                "per cell", "live");
    bool failed = false;
    for (const Shape& shape : kShapes) {
        // ZQ_BENCH_SHAPE=<n> runs only the n-th shape (for profilers).
        if (const char* only = std::getenv("ZQ_BENCH_SHAPE"); only != nullptr && &shape - kShapes != std::atoi(only)) continue;
        double perCell[2] = {0, 0};
        for (size_t size = 0; size < sizes.size(); size++) {
            const int measures = sizes[size];
            // A cell is one staff in one measure with all its layers: 500 measures make 16,000
            // cells, and with four entries per frame 256,000 entries.
            const double cells = static_cast<double>(measures) * kStaves;
            const double entries = cells * kLayers * shape.entriesPerFrame;
            std::vector<Run> framework, loop;
            for (int round = 0; round < kRuns; round++) {
                // The paths take turns so that a slow drift in the machine's speed falls on both
                // alike. Only round 0 keeps its score, as one copy can be large: 1000 measures of
                // the eight-entry shape hold 1,024,000 entries, about 150 MB.
                framework.push_back(measure(shape, measures, api.invoke, round == 0));
                loop.push_back(measure(shape, measures, plain, round == 0));
            }
            Summary f = summarise(framework), p = summarise(loop);
            for (int i = 0; i < orvhost::FN_COUNT; i++) {
                // Compared per function, since equal totals could hide one extra call to one
                // function and one missing call to another.
                if (f.first.calls[i] != p.first.calls[i]) {
                    std::printf("MISMATCH %s: framework %llu calls, plain loop %llu\n",
                                orvhost::fnName(static_cast<orvhost::Fn>(i)),
                                static_cast<unsigned long long>(f.first.calls[i]),
                                static_cast<unsigned long long>(p.first.calls[i]));
                    failed = true;
                }
            }
            if (f.first.score != p.first.score) {
                std::printf("MISMATCH: the two paths left different scores\n");
                failed = true;
            }
            for (auto [name, s] : {std::pair<const char*, Summary*>{"framework", &f}, {"plain loop", &p}}) {
#ifdef _WIN32
                const std::string heap = "-";  // counted natively
#else
                char heap[32];
                std::snprintf(heap, sizeof heap, "%.3f", static_cast<double>(s->first.heapCalls) / cells);
#endif
                // heap is a std::string on Windows and a char array elsewhere; the std::string
                // wrapper lets one printf serve both. Plug-in time per entry is in nanoseconds:
                // 0.0256 s over 256,000 entries prints 100.0.
                std::printf("%-27s %8d %-10s %9.4f %9.4f %9.4f %10.1f %10.2f %10s %8d\n", shape.name, measures, name,
                            s->seconds, s->hostSeconds, s->pluginSeconds, s->pluginSeconds * 1e9 / entries,
                            static_cast<double>(s->first.totalCalls) / cells, std::string(heap).c_str(),
                            s->first.maxLive);
                // A path must free each frame it loads, so a count other than zero fails the
                // benchmark even when calls and scores agree.
                if (s->first.liveAfter != 0) {
                    std::printf("LEAK: %d frames live after the %s run\n", s->first.liveAfter, name);
                    failed = true;
                }
            }
            std::printf("%-27s %8d ratio framework / plain loop: whole %.2f, plug-in %.2f\n", shape.name, measures,
                        f.seconds / p.seconds, f.pluginSeconds / p.pluginSeconds);
            if (size < 2) perCell[size] = f.pluginSeconds / cells;
        }
        if (sizes.size() >= 2 && perCell[0] > 0) {
            // Near 0 % means that plug-in time grows in step with the document; 1.0 against 1.1
            // microseconds per cell prints +10.0 %.
            std::printf("%-27s plug-in time per cell, %d vs %d measures: %+.1f %%\n", shape.name, sizes[1], sizes[0],
                        (perCell[1] / perCell[0] - 1) * 100);
        }
    }
    // Mismatches and leaks do not stop the table: the remaining sizes and shapes still run, and
    // the exit status reports the failure at the end.
    return failed ? 1 : 0;
}
