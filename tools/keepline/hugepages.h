// A score's text and its tree are the tool's large buffers, touched all
// over while a file is handled. In 4 KB pages each of their pages costs a
// page fault when first touched and a TLB entry while in use; where the
// kernel hands out transparent huge pages on request, asking for them
// before a buffer is first touched cuts both about 512-fold. A hint only:
// where it is refused (no such pages, or a kernel without them) nothing
// changes, and buffers too small to hold one whole huge page are left
// alone.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace keepline {

constexpr size_t kHugePageBytes = size_t(2) << 20;

// For the pages of [data, data + size) that no other allocation shares.
inline void adviseHugePages(const void* data, size_t size) {
#ifdef MADV_HUGEPAGE
    if (data == nullptr || size < 2 * kHugePageBytes) return;
    const uintptr_t page = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace keepline
