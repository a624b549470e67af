/*
 * Generates one exported entry point per row of the host function table and routes every call
 * through one template, which packs the arguments into 32-bit words and hands them to the current
 * host. The same table yields the name-to-address rows used for lookup and installation. Timing
 * totals are shared by all the entry points.
 */
#include "host/exports.h"

#include <cstring>
#include <vector>
#include <x86intrin.h>

#include "host/host.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

namespace orvhost {
namespace {

// The raw argument words of one call; a double takes two. No host function
// has more than 20 arguments.
struct Words {
    uint32_t word[40];
    int count = 0;
    void push(uint32_t value) { word[count++] = value; }
    void push(double value) {
        std::memcpy(&word[count], &value, sizeof value);
        count += 2;
    }
};

HostTiming gTiming;

template <class R, class... A> typename oxabi::RawResult<R>::type forward(Fn fn, A... args) {
    // Read once, so that switching timing on during a call cannot add a cycle count measured from
    // a start of 0.
    const bool timed = gTiming.on;
    const uint64_t start = timed ? cycleCounter() : 0;
    if (timed) gTiming.inHost = true;
    // Stays 0 when no host is current; the call then still counts in the timing.
    uint32_t answer = 0;
    if (Host* host = current()) {
        // The fold pushes left to right, so a double followed by the version gives count 3, with
        // the version in word[2].
        Words words;
        (words.push(args), ...);
        answer = host->invoke(fn, words.word, words.count);
    }
    if (timed) {
        const int index = static_cast<int>(fn);
        gTiming.cycles[index] += cycleCounter() - start;
        gTiming.calls[index]++;
        gTiming.inHost = false;
    }
    if constexpr (!std::is_void_v<R>) return answer;
}

struct ExportRow {
    const char* name;
    void* address;
};

const ExportRow kExports[] = {
#define OX_FN(name, ...) {#name, reinterpret_cast<void*>(&HostFn_##name)},
#include "binding/hostfunctions.inc"
#undef OX_FN
};

}  // namespace

HostTiming& hostTiming() { return gTiming; }
uint64_t cycleCounter() { return __rdtsc(); }

// Searches the full table, so names withheld from installExports are still found here.
void* exportAddress(const std::string& exportName) {
    for (const ExportRow& row : kExports) {
        if (exportName == row.name) return row.address;
    }
    return nullptr;
}

#ifndef _WIN32
void installExports(const std::string& moduleName, const std::set<std::string>& withheld) {
    HMODULE module = standin::loadModule(moduleName);
    for (const ExportRow& row : kExports) {
        if (withheld.count(row.name) == 0) standin::addFunction(module, row.name, reinterpret_cast<FARPROC>(row.address));
    }
}
#endif

}  // namespace orvhost

extern "C" {
// No comma stands before version or the last argument: the parameter macros must supply their own
// trailing one.
#define OX_FN(name, result, fallback, also, ...)                                                              \
    oxabi::RawResult<result>::type OX_CDECL HostFn_##name(OX_RAW_PARAMS(__VA_ARGS__) uint32_t version) { \
        return orvhost::forward<result>(orvhost::Fn::name, OX_NAMES(__VA_ARGS__) version);                \
    }
#include "binding/hostfunctions.inc"
#undef OX_FN
}
