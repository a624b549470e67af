#include "tools/validate/pageheap.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace orvvalidate {
namespace pageheap {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr size_t kArena = 32u << 20;          // reserved at a time
constexpr size_t kMaxReserved = 768u << 20;   // all regions together
constexpr size_t kQuarantine = 256u << 20;    // freed address space kept out of reach
constexpr size_t kFence = 16;                 // checked bytes just before a block
constexpr uint8_t kFenceByte = 0xFB;
// What a new block holds unless the caller asked for zeros (calloc,
// HEAP_ZERO_MEMORY, LMEM_ZEROINIT): freshly committed pages are all zero,
// which would hide every read of memory the plug-in never set, and no
// real heap promises zeros. Non-zero in every byte, so that a pointer, a
// count or a flag read from it is neither null nor false.
constexpr uint8_t kFreshByte = 0xCD;

// A range goes from live to quarantined to released, and back to live when take hands it out
// again. Its data pages are committed only while it is live.
enum class State { live, quarantined, released };

// A range of pages: the block's data pages, then one guard page that is
// never committed. The block ends right at the guard page (8-byte aligned
// as msvcrt's malloc; the few bytes up to the page are fenced).
struct Range {
    size_t pages = 0;  // data pages, the guard page not counted
    uintptr_t user = 0;
    size_t size = 0;
    State state = State::live;
    uint64_t invocation = 0;  // when it was freed
    uint64_t generation = 0;  // when it was allocated
    uint64_t serial = 0;
    uintptr_t caller = 0;  // the return address of the allocating call
    HANDLE heap = nullptr;  // the heap given to HeapAlloc, for HeapDestroy; null for the rest
};

struct Heap {
    std::map<uintptr_t, Range> ranges;                   // by first page
    std::multimap<size_t, uintptr_t> released;           // reusable, by data pages
    std::deque<uintptr_t> quarantine;                    // oldest first
    size_t quarantined = 0;                              // bytes of address space
    std::vector<std::pair<uintptr_t, size_t>> arenas;    // reserved regions
    uintptr_t bump = 0, bumpEnd = 0;
    size_t reserved = 0;
    uint64_t invocation = 1, generation = 1, serial = 0;
    Stats stats;
    // The host calls a plug-in on one thread, but the plug-in may start
    // threads of its own that allocate while a command runs.
    CRITICAL_SECTION lock;
};

Heap& heap() {
    static Heap* h = [] {
        auto* made = new Heap;  // never destroyed: the plug-in may free during process exit
        InitializeCriticalSection(&made->lock);
        return made;
    }();
    return *h;
}

struct Locked {
    Locked() { EnterCriticalSection(&heap().lock); }
    ~Locked() { LeaveCriticalSection(&heap().lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Decides whether a pointer is ours. The regions are never given back to the system, so the answer
// stays true for blocks long freed.
bool inArenas(uintptr_t a) {
    for (const auto& [start, size] : heap().arenas) {
        if (a >= start && a < start + size) return true;
    }
    return false;
}

// Finds the range holding an address, in whatever state: the last one starting at or below it, if
// the address lies within its span. The guard page counts as part of the range, so an overrun is
// charged to the block before it. With one data page at 0x10000, 0x11FFF still belongs to the
// range and 0x12000 does not.
Range* rangeOf(uintptr_t a, uintptr_t* start) {
    Heap& h = heap();
    auto it = h.ranges.upper_bound(a);
    if (it == h.ranges.begin()) return nullptr;
    --it;
    if (a >= it->first + (it->second.pages + 1) * kPage) return nullptr;
    if (start != nullptr) *start = it->first;
    return &it->second;
}

// Address space of `pages` data pages plus a guard page.
uintptr_t take(size_t pages) {
    Heap& h = heap();
    // Only a range with exactly this number of data pages fits; ranges are neither split nor
    // merged.
    auto it = h.released.find(pages);
    if (it != h.released.end()) {
        // Only a range freed in an earlier invocation is reused.
        for (; it != h.released.end() && it->first == pages; ++it) {
            const Range& r = h.ranges[it->second];
            if (r.invocation < h.invocation) {
                const uintptr_t start = it->second;
                h.released.erase(it);
                return start;
            }
        }
    }
    const size_t bytes = (pages + 1) * kPage;
    if (h.bump + bytes > h.bumpEnd) {
        // A request larger than a normal region gets one of its own, rounded up to 64 KiB, the
        // granularity in which Windows reserves address space. A 40 MiB block needs 10241 pages,
        // 0x2801000 bytes, and reserves 0x2810000.
        const size_t size = bytes > kArena ? (bytes + 0xFFFF) & ~static_cast<size_t>(0xFFFF) : kArena;
        if (h.reserved + size > kMaxReserved) return 0;
        // This only reserves addresses. allocate commits the data pages later, and the guard page
        // stays uncommitted, which is what makes touching it fault.
        void* region = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (region == nullptr) return 0;
        h.reserved += size;
        h.arenas.emplace_back(reinterpret_cast<uintptr_t>(region), size);
        // What was left of the previous region is given up here, though it still counts in
        // reserved.
        h.bump = reinterpret_cast<uintptr_t>(region);
        h.bumpEnd = h.bump + size;
    }
    const uintptr_t start = h.bump;
    h.bump += bytes;
    return start;
}

// Gives quarantined ranges of earlier invocations back for reuse while the
// quarantine holds more than its share.
void trimQuarantine() {
    Heap& h = heap();
    while (h.quarantined > kQuarantine && !h.quarantine.empty()) {
        const uintptr_t start = h.quarantine.front();
        Range& r = h.ranges[start];
        // The queue is in order of freeing, so everything behind this range was freed in this
        // invocation too. The quarantine may therefore grow beyond its share until the next
        // beginInvocation.
        if (r.invocation >= h.invocation) break;  // freed in this invocation: kept
        h.quarantine.pop_front();
        // The guard page is included, just as release added it.
        h.quarantined -= (r.pages + 1) * kPage;
        r.state = State::released;
        h.released.emplace(r.pages, start);
    }
}

// Messages wait here until takeFindings collects them. Those who add to it stop at 8, so a fault
// repeated in a loop cannot flood the report.
std::vector<std::string>& findings() {
    static auto* f = new std::vector<std::string>;
    return *f;
}

// caller: the return address of the plug-in's call, to name the block by.
void* allocate(size_t size, uintptr_t caller, HANDLE fromHeap = nullptr) {
    Locked locked;
    Heap& h = heap();
    const size_t rounded = ((size == 0 ? 1 : size) + 7) & ~static_cast<size_t>(7);
    if (rounded < size) return nullptr;  // overflow
    const size_t pages = (rounded + kPage - 1) / kPage;
    const uintptr_t start = take(pages);
    if (start == 0 || VirtualAlloc(reinterpret_cast<void*>(start), pages * kPage, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        if (!h.stats.exhausted && findings().size() < 8) {
            findings().push_back("the page heap ran out of address space (" + std::to_string(kMaxReserved >> 20) +
                                 " MiB): the plug-in allocates without end, or keeps what it no longer needs");
        }
        h.stats.exhausted = true;
        return nullptr;
    }
    const uintptr_t guard = start + pages * kPage;
    Range& r = h.ranges[start];
    r.pages = pages;
    r.size = size;
    r.user = guard - rounded;
    r.state = State::live;
    r.generation = h.generation;
    r.serial = ++h.serial;
    r.caller = caller;
    r.heap = fromHeap;
    std::memset(reinterpret_cast<void*>(r.user), kFreshByte, size);
    // Fences: the bytes up to the guard page and a few before the block.
    std::memset(reinterpret_cast<void*>(r.user + size), kFenceByte, rounded - size);
    const uintptr_t before = r.user - kFence < start ? start : r.user - kFence;
    std::memset(reinterpret_cast<void*>(before), kFenceByte, r.user - before);
    h.stats.liveBlocks++;
    h.stats.liveBytes += size;
    h.stats.allocations++;
    return reinterpret_cast<void*>(r.user);
}

// Frees a page-heap block; false when ptr is none of ours.
bool release(void* ptr) {
    Locked locked;
    Heap& h = heap();
    const uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    if (!inArenas(a)) return false;
    uintptr_t start = 0;
    Range* r = rangeOf(a, &start);
    if (r == nullptr || r->user != a || r->state != State::live) {
        // Inside our regions, but not a live block's start: a double free
        // or a free of an inner pointer. Never handed to the real heap.
        char line[160];
        std::snprintf(line, sizeof line, "free of 0x%08lX, %s", static_cast<unsigned long>(a),
                      r == nullptr ? "an address the page heap never handed out"
                      : r->state != State::live ? "a block already freed (freed twice)"
                                                : "a pointer inside a block, not its start");
        if (findings().size() < 8) findings().push_back(line);
        return true;
    }
    const size_t rounded = ((r->size == 0 ? 1 : r->size) + 7) & ~static_cast<size_t>(7);
    const auto* tail = reinterpret_cast<const uint8_t*>(r->user + r->size);
    const uintptr_t before = r->user - kFence < start ? start : r->user - kFence;
    bool damaged = false;
    for (size_t i = 0; i < rounded - r->size; i++) damaged |= tail[i] != kFenceByte;
    const char* where = damaged ? "after its end" : nullptr;
    for (uintptr_t p = before; p < r->user; p++) {
        if (*reinterpret_cast<const uint8_t*>(p) != kFenceByte) where = "before its start";
    }
    if (where != nullptr && findings().size() < 8) {
        char line[160];
        std::snprintf(line, sizeof line, "a heap block of %lu bytes was written %s (seen when it was freed)",
                      static_cast<unsigned long>(r->size), where);
        findings().push_back(line);
    }
    VirtualFree(reinterpret_cast<void*>(start), r->pages * kPage, MEM_DECOMMIT);
    r->state = State::quarantined;
    r->invocation = h.invocation;
    h.stats.liveBlocks--;
    h.stats.liveBytes -= r->size;
    h.quarantine.push_back(start);
    h.quarantined += (r->pages + 1) * kPage;
    trimQuarantine();
    return true;
}

size_t blockSize(void* ptr, bool* ours) {
    Locked locked;
    const uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    *ours = inArenas(a);
    if (!*ours) return 0;
    Range* r = rangeOf(a, nullptr);
    return r != nullptr && r->state == State::live && r->user == a ? r->size : static_cast<size_t>(-1);
}

// A live block of ours made smaller where it lies; the bytes it gives up
// become fence. False when ptr is none of our live blocks or would grow.
bool shrinkInPlace(void* ptr, size_t size) {
    Locked locked;
    Heap& h = heap();
    const uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    if (!inArenas(a)) return false;
    Range* r = rangeOf(a, nullptr);
    if (r == nullptr || r->user != a || r->state != State::live || size > r->size) return false;
    std::memset(reinterpret_cast<void*>(r->user + size), kFenceByte, r->size - size);
    h.stats.liveBytes -= r->size - size;
    r->size = size;
    return true;
}

void* reallocate(void* old, size_t size, bool* ours, uintptr_t caller) {
    Locked locked;
    size_t oldSize = blockSize(old, ours);
    if (!*ours) return nullptr;
    if (oldSize == static_cast<size_t>(-1)) {
        release(old);  // records the bad pointer
        return nullptr;
    }
    uintptr_t start = 0;
    void* fresh = allocate(size, caller, rangeOf(reinterpret_cast<uintptr_t>(old), &start)->heap);
    if (fresh == nullptr) return nullptr;  // the old block stays, as realloc keeps it
    std::memcpy(fresh, old, oldSize < size ? oldSize : size);
    release(old);
    return fresh;
}

// ---- the original functions and the replacements ---------------------------

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);
using MsizeFn = size_t(__cdecl*)(void*);
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);
using HeapReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using HeapSizeFn = SIZE_T(WINAPI*)(HANDLE, DWORD, LPCVOID);
using LocalAllocFn = HLOCAL(WINAPI*)(UINT, SIZE_T);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);
using HeapDestroyFn = BOOL(WINAPI*)(HANDLE);
using LocalReAllocFn = HLOCAL(WINAPI*)(HLOCAL, SIZE_T, UINT);
using LocalSizeFn = SIZE_T(WINAPI*)(HLOCAL);

MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
MsizeFn realMsize;
HeapAllocFn realHeapAlloc;
HeapFreeFn realHeapFree;
HeapReAllocFn realHeapReAlloc;
HeapSizeFn realHeapSize;
LocalAllocFn realLocalAlloc, realGlobalAlloc;
LocalFreeFn realLocalFree, realGlobalFree;
HeapDestroyFn realHeapDestroy;
LocalReAllocFn realLocalReAlloc, realGlobalReAlloc;
LocalSizeFn realLocalSize, realGlobalSize;

void* __cdecl phMalloc(size_t n) {
    return allocate(n, reinterpret_cast<uintptr_t>(__builtin_return_address(0))); }
void* __cdecl phCalloc(size_t n, size_t m) {
    if (m != 0 && n > static_cast<size_t>(-1) / m) return nullptr;
    void* p = allocate(n * m, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    if (p != nullptr) std::memset(p, 0, n * m);
    return p;
}
void* __cdecl phRealloc(void* p, size_t n) {
    const auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (p == nullptr) return allocate(n, caller);
    bool ours = false;
    if (n == 0) {
        if (!release(p)) realFree(p);
        return nullptr;
    }
    void* q = reallocate(p, n, &ours, caller);
    return ours ? q : realRealloc(p, n);
}
void __cdecl phFree(void* p) {
    if (p != nullptr && !release(p)) realFree(p);
}
size_t __cdecl phMsize(void* p) {
    bool ours = false;
    const size_t n = blockSize(p, &ours);
    return ours ? n : realMsize(p);
}
void* __cdecl phNew(size_t n) {
    void* p = allocate(n, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    if (p == nullptr) {
        // The plug-in would throw std::bad_alloc; it cannot from here, and
        // the run is over anyway: the address space is gone.
        RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    return p;
}
void* __cdecl phNewNothrow(size_t n, const void*) {
    return allocate(n, reinterpret_cast<uintptr_t>(__builtin_return_address(0))); }
void __cdecl phDelete(void* p) { phFree(p); }
void __cdecl phDeleteSized(void* p, size_t) { phFree(p); }
LPVOID WINAPI phHeapAlloc(HANDLE heap, DWORD flags, SIZE_T n) {
    void* p = allocate(n, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), heap);
    if (p != nullptr && (flags & HEAP_ZERO_MEMORY) != 0) std::memset(p, 0, n);
    return p;
}
BOOL WINAPI phHeapFree(HANDLE h, DWORD flags, LPVOID p) {
    if (p == nullptr) return TRUE;
    return release(p) ? TRUE : realHeapFree(h, flags, p);
}
LPVOID WINAPI phHeapReAlloc(HANDLE h, DWORD flags, LPVOID p, SIZE_T n) {
    const auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    bool ours = false;
    const size_t old = blockSize(p, &ours);
    if (!ours) return realHeapReAlloc(h, flags, p, n);
    if ((flags & HEAP_REALLOC_IN_PLACE_ONLY) != 0) return nullptr;
    void* q = reallocate(p, n, &ours, caller);
    if (q != nullptr && (flags & HEAP_ZERO_MEMORY) != 0 && n > old && old != static_cast<size_t>(-1)) {
        std::memset(static_cast<uint8_t*>(q) + old, 0, n - old);
    }
    return q;
}
// A heap destroyed takes its blocks with it, freed or not: the page heap's
// blocks of that heap are released too.
BOOL WINAPI phHeapDestroy(HANDLE heap) {
    {
        Locked locked;
        std::vector<void*> blocks;
        for (const auto& kv : ::orvvalidate::pageheap::heap().ranges) {
            if (kv.second.state == State::live && kv.second.heap == heap) blocks.push_back(reinterpret_cast<void*>(kv.second.user));
        }
        for (void* b : blocks) release(b);
    }
    return realHeapDestroy(heap);
}
SIZE_T WINAPI phHeapSize(HANDLE h, DWORD flags, LPCVOID p) {
    bool ours = false;
    const size_t n = blockSize(const_cast<void*>(p), &ours);
    return ours ? n : realHeapSize(h, flags, p);
}
// Only fixed blocks: a movable one is a handle, which stays the system's.
// LocalAlloc and GlobalAlloc share their flag values.
HLOCAL fixedAlloc(UINT flags, SIZE_T n, LocalAllocFn real, uintptr_t caller) {
    if ((flags & LMEM_MOVEABLE) != 0) return real(flags, n);
    void* p = allocate(n, caller);
    if (p != nullptr && (flags & LMEM_ZEROINIT) != 0) std::memset(p, 0, n);
    return p;
}
HLOCAL fixedFree(HLOCAL p, LocalFreeFn real) {
    if (p == nullptr) return nullptr;
    return release(p) ? nullptr : real(p);
}
HLOCAL WINAPI phLocalAlloc(UINT flags, SIZE_T n) {
    return fixedAlloc(flags, n, realLocalAlloc, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
HLOCAL WINAPI phLocalFree(HLOCAL p) { return fixedFree(p, realLocalFree); }
HGLOBAL WINAPI phGlobalAlloc(UINT flags, SIZE_T n) {
    return fixedAlloc(flags, n, realGlobalAlloc, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
HGLOBAL WINAPI phGlobalFree(HGLOBAL p) { return fixedFree(p, realGlobalFree); }
// A fixed block of ours resized: it may move only when the call allows it
// (LMEM_MOVEABLE); in place the page heap can shrink it but not grow it,
// as a heap that has no room after the block; LMEM_MODIFY changes no size.
HLOCAL fixedReAlloc(HLOCAL p, SIZE_T n, UINT flags, LocalReAllocFn real, uintptr_t caller) {
    bool ours = false;
    const size_t old = blockSize(p, &ours);
    if (!ours) return real(p, n, flags);
    if ((flags & LMEM_MODIFY) != 0) return p;
    if ((flags & LMEM_MOVEABLE) == 0) return shrinkInPlace(p, n) ? p : nullptr;
    void* q = reallocate(p, n, &ours, caller);
    if (q != nullptr && (flags & LMEM_ZEROINIT) != 0 && n > old && old != static_cast<size_t>(-1)) {
        std::memset(static_cast<uint8_t*>(q) + old, 0, n - old);
    }
    return q;
}
SIZE_T fixedSize(HLOCAL p, LocalSizeFn real) {
    bool ours = false;
    const size_t n = blockSize(p, &ours);
    return ours ? (n == static_cast<size_t>(-1) ? 0 : n) : real(p);
}
HLOCAL WINAPI phLocalReAlloc(HLOCAL p, SIZE_T n, UINT flags) {
    return fixedReAlloc(p, n, flags, realLocalReAlloc, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
HGLOBAL WINAPI phGlobalReAlloc(HGLOBAL p, SIZE_T n, UINT flags) {
    return fixedReAlloc(p, n, flags, realGlobalReAlloc, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
SIZE_T WINAPI phLocalSize(HLOCAL p) { return fixedSize(p, realLocalSize); }
SIZE_T WINAPI phGlobalSize(HGLOBAL p) { return fixedSize(p, realGlobalSize); }

struct Replacement {
    const char* name;
    void* fn;
};

// Looks in the module's export table, which redirect does not touch, so it finds the real function
// even after imports were patched. It does not load the module; if it is absent the answer is
// null.
void* original(const char* module, const char* name) {
    HMODULE m = GetModuleHandleA(module);
    return m != nullptr ? reinterpret_cast<void*>(GetProcAddress(m, name)) : nullptr;
}

void bindOriginals() {
    if (realFree != nullptr) return;
    realMalloc = reinterpret_cast<MallocFn>(original("msvcrt.dll", "malloc"));
    realCalloc = reinterpret_cast<CallocFn>(original("msvcrt.dll", "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(original("msvcrt.dll", "realloc"));
    realFree = reinterpret_cast<FreeFn>(original("msvcrt.dll", "free"));
    realMsize = reinterpret_cast<MsizeFn>(original("msvcrt.dll", "_msize"));
    realHeapAlloc = reinterpret_cast<HeapAllocFn>(original("kernel32.dll", "HeapAlloc"));
    realHeapFree = reinterpret_cast<HeapFreeFn>(original("kernel32.dll", "HeapFree"));
    realHeapReAlloc = reinterpret_cast<HeapReAllocFn>(original("kernel32.dll", "HeapReAlloc"));
    realHeapSize = reinterpret_cast<HeapSizeFn>(original("kernel32.dll", "HeapSize"));
    realLocalAlloc = reinterpret_cast<LocalAllocFn>(original("kernel32.dll", "LocalAlloc"));
    realLocalFree = reinterpret_cast<LocalFreeFn>(original("kernel32.dll", "LocalFree"));
    realGlobalAlloc = reinterpret_cast<LocalAllocFn>(original("kernel32.dll", "GlobalAlloc"));
    realGlobalFree = reinterpret_cast<LocalFreeFn>(original("kernel32.dll", "GlobalFree"));
    realHeapDestroy = reinterpret_cast<HeapDestroyFn>(original("kernel32.dll", "HeapDestroy"));
    realLocalReAlloc = reinterpret_cast<LocalReAllocFn>(original("kernel32.dll", "LocalReAlloc"));
    realGlobalReAlloc = reinterpret_cast<LocalReAllocFn>(original("kernel32.dll", "GlobalReAlloc"));
    realLocalSize = reinterpret_cast<LocalSizeFn>(original("kernel32.dll", "LocalSize"));
    realGlobalSize = reinterpret_cast<LocalSizeFn>(original("kernel32.dll", "GlobalSize"));
}

// The replacement for an imported name, from any module (operator new and
// delete come from msvcrt or a C++ runtime DLL under their mangled names).
void* replacementFor(const char* name) {
    static const Replacement table[] = {
        {"malloc", reinterpret_cast<void*>(&phMalloc)},
        {"calloc", reinterpret_cast<void*>(&phCalloc)},
        {"realloc", reinterpret_cast<void*>(&phRealloc)},
        {"free", reinterpret_cast<void*>(&phFree)},
        {"_msize", reinterpret_cast<void*>(&phMsize)},
        {"??2@YAPAXI@Z", reinterpret_cast<void*>(&phNew)},
        {"??_U@YAPAXI@Z", reinterpret_cast<void*>(&phNew)},
        {"??3@YAXPAX@Z", reinterpret_cast<void*>(&phDelete)},
        {"??_V@YAXPAX@Z", reinterpret_cast<void*>(&phDelete)},
        {"_Znwj", reinterpret_cast<void*>(&phNew)},
        {"_Znaj", reinterpret_cast<void*>(&phNew)},
        {"_ZnwjRKSt9nothrow_t", reinterpret_cast<void*>(&phNewNothrow)},
        {"_ZnajRKSt9nothrow_t", reinterpret_cast<void*>(&phNewNothrow)},
        {"_ZdlPv", reinterpret_cast<void*>(&phDelete)},
        {"_ZdaPv", reinterpret_cast<void*>(&phDelete)},
        {"_ZdlPvj", reinterpret_cast<void*>(&phDeleteSized)},
        {"_ZdaPvj", reinterpret_cast<void*>(&phDeleteSized)},
        {"HeapAlloc", reinterpret_cast<void*>(&phHeapAlloc)},
        {"HeapFree", reinterpret_cast<void*>(&phHeapFree)},
        {"HeapReAlloc", reinterpret_cast<void*>(&phHeapReAlloc)},
        {"HeapSize", reinterpret_cast<void*>(&phHeapSize)},
        {"HeapDestroy", reinterpret_cast<void*>(&phHeapDestroy)},
        {"LocalAlloc", reinterpret_cast<void*>(&phLocalAlloc)},
        {"LocalFree", reinterpret_cast<void*>(&phLocalFree)},
        {"GlobalAlloc", reinterpret_cast<void*>(&phGlobalAlloc)},
        {"GlobalFree", reinterpret_cast<void*>(&phGlobalFree)},
        {"LocalReAlloc", reinterpret_cast<void*>(&phLocalReAlloc)},
        {"GlobalReAlloc", reinterpret_cast<void*>(&phGlobalReAlloc)},
        {"LocalSize", reinterpret_cast<void*>(&phLocalSize)},
        {"GlobalSize", reinterpret_cast<void*>(&phGlobalSize)},
    };
    for (const Replacement& r : table) {
        if (std::strcmp(r.name, name) == 0) return r.fn;
    }
    return nullptr;
}

}  // namespace

// Works on a module already loaded, whose import addresses the loader has filled in, and returns
// the number of slots changed. Only this module's imports are affected: other modules, and
// functions it looks up with GetProcAddress, still reach the real ones.
int redirect(HMODULE module) {
    // Must come before the first slot is patched, as the replacements call through these pointers
    // for foreign blocks.
    bindOriginals();
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return 0;
    int patched = 0;
    // The descriptor list has no count; an entry without a name ends it.
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; imp++) {
        if (imp->OriginalFirstThunk == 0) continue;  // no names to go by
        auto* iat = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + imp->FirstThunk);
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + imp->OriginalFirstThunk);
        // The two arrays run in parallel: names[i] tells which function iat[i] points to. A zero
        // address ends the list.
        for (int i = 0; iat[i].u1.Function != 0; i++) {
            // Imported by ordinal: the field holds a number, not the offset of a name, and must
            // not be followed.
            if ((names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            void* fn = replacementFor(reinterpret_cast<const char*>(byName->Name));
            if (fn == nullptr) continue;
            DWORD old = 0;
            void* slot = &iat[i].u1.Function;
            // The import table may lie in read-only pages, so the slot is opened for the write and
            // its former protection put back after it.
            VirtualProtect(slot, sizeof(DWORD), PAGE_READWRITE, &old);
            iat[i].u1.Function = reinterpret_cast<uintptr_t>(fn);
            VirtualProtect(slot, sizeof(DWORD), old, &old);
            patched++;
        }
    }
    return patched;
}

void beginInvocation() {
    Locked locked;
    heap().invocation++;
    trimQuarantine();
}

Stats stats() {
    Locked locked;
    Heap& h = heap();
    Stats s = h.stats;
    s.liveBlocks = 0;
    s.liveBytes = 0;
    // The MinGW POSIX threads runtime that a plug-in links statically
    // allocates each static mutex on its first lock (20 bytes) and
    // never frees it: one such block per lifetime is the runtime's, not the
    // plug-in's, and is not counted.
    bool runtimeMutex = false;
    for (const auto& kv : h.ranges) {
        if (kv.second.state == State::live && kv.second.generation == h.generation) {
            if (!runtimeMutex && kv.second.size == 20) {
                runtimeMutex = true;
                continue;
            }
            if (s.liveBlocks++ == 0) s.firstCaller = kv.second.caller;
            s.liveBytes += kv.second.size;
        }
    }
    return s;
}

void forgetLive() {
    Locked locked;
    heap().generation++;
}

std::vector<std::string> takeFindings() {
    Locked locked;
    std::vector<std::string> out;
    out.swap(findings());
    return out;
}

std::string describe(uintptr_t address) {
    // From a crash filter: a thread that holds the lock and never lets go
    // (one that crashed inside the page heap) must not stop the report.
    bool entered = false;
    for (int i = 0; i < 50 && !(entered = TryEnterCriticalSection(&heap().lock)); i++) Sleep(2);
    if (!entered) return "";
    struct Leave {
        ~Leave() { LeaveCriticalSection(&heap().lock); }
    } leave;
    if (!inArenas(address)) return "";
    uintptr_t start = 0;
    Range* r = rangeOf(address, &start);
    char line[200];
    if (r == nullptr) {
        std::snprintf(line, sizeof line, "in the page heap's reserved space, in no block");
    } else if (r->state != State::live) {
        std::snprintf(line, sizeof line, "inside a heap block of %lu bytes that the plug-in had freed (byte %ld): a use after free",
                      static_cast<unsigned long>(r->size), static_cast<long>(address - r->user));
    } else if (address >= r->user + r->size) {
        std::snprintf(line, sizeof line, "%lu byte(s) past the end of a heap block of %lu bytes: an overrun",
                      static_cast<unsigned long>(address - r->user - r->size), static_cast<unsigned long>(r->size));
    } else if (address < r->user) {
        std::snprintf(line, sizeof line, "%lu byte(s) before a heap block of %lu bytes: an underrun",
                      static_cast<unsigned long>(r->user - address), static_cast<unsigned long>(r->size));
    } else {
        std::snprintf(line, sizeof line, "inside a live heap block of %lu bytes", static_cast<unsigned long>(r->size));
    }
    return line;
}

}  // namespace pageheap
}  // namespace orvvalidate
