// The test runner of a plug-in of one's own (orvane_add_plugin_tests in the
// OrvaneFramework CMake package): the plug-in's six exports, linked in
// natively, driven over the validator's seeded random documents in the host
// stand-in, under AddressSanitizer and UndefinedBehaviorSanitizer, with the
// framework's free lists off so that every note, entry and array is a heap
// block of its own.
//
// What it reports: a crash, a read or write after free or out of bounds
// (the sanitizer's report, with file and line of the plug-in's code), a
// frame left loaded, freed twice or unknown, written after it was freed or
// through its header, and the seed of the document with the command index
// ("--seed S --runs 1 --command I" reproduces it).
//
// The optional hook: a plug-in's test source may define
//
//     bool OrvaneCheckRun(const OrvaneTestRun& run, std::string& why);
//
// which the runner calls after every command run; answering false (with a
// reason in why) counts the run as failed. Without it every run that keeps
// the rules above passes.
#pragma once

#include <cstdint>
#include <string>

#include "binding/hostrecords.h"
#include "host/host.h"
#include "tools/validate/generator.h"
#include "tools/validate/model.h"

// One command run on one random document, as the hook sees it.
struct OrvaneTestRun {
    uint64_t seed;                        // the document's seed
    int16_t command;                      // the command index the plug-in was invoked with
    std::string menuText;                 // that command's menu text
    const orvvalidate::RandomDoc* doc;    // what the generator built
    const EREGION* region;                // the region passed, or null when a null address was passed
    const orvvalidate::Snapshot* before;  // every frame of the document before the run
    const orvvalidate::Snapshot* after;   // and after it
    orvhost::Host* host;                  // the host stand-in, for records other than frames
};

// Defined by the plug-in's test source, optionally (see above).
bool OrvaneCheckRun(const OrvaneTestRun& run, std::string& why);
