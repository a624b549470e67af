// The host functions as the library finds them: one fixed free function
// per row of binding/hostfunctions.inc, named HostFn_<export name>, taking
// and answering raw 32-bit values and forwarding to orvhost::current().
//
// They are exported under the host's names only: on Windows through the
// .def file that cmake/hostexports.cmake writes for each host executable,
// natively by installExports. The library's OX_ wrappers bear the export
// names, so a lookup can never find a wrapper in place of the host.
#pragma once

#include <set>
#include <string>

#include "binding/hostabi.h"
#include "binding/orvanepdk.h"
#include "host/host.h"

extern "C" {
#define OX_FN(name, result, fallback, also, ...) \
    oxabi::RawResult<result>::type OX_CDECL HostFn_##name(OX_RAW_PARAMS(__VA_ARGS__) uint32_t version);
#include "binding/hostfunctions.inc"
#undef OX_FN
}

namespace orvhost {

// Cheap accounting of the time spent inside the host functions, for the
// benchmarks: while on, every exported function adds its processor cycles
// (time-stamp counter) and one call to its row. Off by default; off, it
// costs one test per call. inHost is set while a host function runs, so
// that a benchmark can tell the library's heap calls from the host's.
struct HostTiming {
    bool on = false;
    bool inHost = false;
    uint64_t cycles[FN_COUNT] = {};
    uint64_t calls[FN_COUNT] = {};
    void reset() {
        for (int i = 0; i < FN_COUNT; i++) cycles[i] = calls[i] = 0;
    }
    uint64_t totalCycles() const {
        uint64_t total = 0;
        for (int i = 0; i < FN_COUNT; i++) total += cycles[i];
        return total;
    }
};
HostTiming& hostTiming();
// The processor's time-stamp counter.
uint64_t cycleCounter();

// The address of the stand-in's function for an export name; null for a
// name that the table does not have.
void* exportAddress(const std::string& exportName);

#ifndef _WIN32
// Presents moduleName ("ORVANE.EXE" by default) to the platform stand-in
// with every host function except the withheld ones. Call it at the start
// of a library lifetime: the library binds each function once.
void installExports(const std::string& moduleName = "ORVANE.EXE", const std::set<std::string>& withheld = {});
#endif

}  // namespace orvhost
