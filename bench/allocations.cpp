#include "bench/allocations.h"

#include <cstdlib>
#include <new>

#include "host/exports.h"

namespace {
uint64_t gHeapCalls = 0;

void count() {
    if (!orvhost::hostTiming().inHost) gHeapCalls++;
}

void* allocate(std::size_t size) {
    count();
    // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for
    // one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    count();
    std::free(p);
}
}  // namespace

namespace benchalloc {
uint64_t heapCalls() { return gHeapCalls; }
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
