// A page heap for the plug-in under test: its heap imports (msvcrt's
// malloc, calloc, realloc, free, _msize, operator new and delete where
// imported, KERNEL32's HeapAlloc, HeapFree, HeapReAlloc, HeapSize,
// HeapDestroy, LocalAlloc, LocalReAlloc, LocalSize, LocalFree and the same
// four of Global) are pointed at an
// allocator of the validator's that puts every block right against an
// inaccessible guard page and makes a freed block's pages inaccessible.
// A read or write past the end of a block, or of a freed block, then
// faults at the instruction that does it, and the crash report can say
// which block it was. A new block is filled with 0xCD bytes unless the
// call asks for zeros (calloc, HEAP_ZERO_MEMORY, LMEM_ZEROINIT), the grown
// part of a reallocated block too, so that a read of memory the plug-in
// never set sees what no code should take for zero.
//
// Address space: large regions are reserved and single pages committed,
// decommitted and protected here. Freed blocks stay in a quarantine of at
// most 256 MiB of address space, oldest released first; a block freed in
// the current command invocation is never reused within it (only blocks
// from earlier invocations are released while one runs).
//
// A block the page heap did not allocate (one made before the imports were
// redirected, while the DLL's runtime started) goes to the original
// function. HeapDestroy releases the page heap's blocks of that heap as
// well. Safe for the plug-in's own threads: one lock around it all.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvvalidate {
namespace pageheap {

// Points module's heap imports at the page heap; answers how many import
// slots were redirected.
int redirect(HMODULE module);

// A command invocation begins: blocks freed from now on are kept out of
// reach until the next one begins.
void beginInvocation();

struct Stats {
    size_t liveBlocks = 0;
    size_t liveBytes = 0;
    uint64_t allocations = 0;
    bool exhausted = false;  // an allocation found no address space
    uintptr_t firstCaller = 0;  // where the oldest live block was allocated
};
Stats stats();

// Marks every block allocated so far as belonging to an earlier lifetime,
// so that stats().liveBlocks counts only what was allocated after.
void forgetLive();

// Faults the page heap saw itself (a fence overwritten, a double free),
// one line each, since the last call.
std::vector<std::string> takeFindings();

// What an address inside the page heap's regions is, for a crash report;
// empty when it is none of its addresses.
std::string describe(uintptr_t address);

}  // namespace pageheap
}  // namespace orvvalidate
