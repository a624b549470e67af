#include "framework/core/freelist.h"

#include <cstdlib>
#include <cstring>

namespace {
// One entry per free list that has kept a block; there are only a handful.
constexpr int kMaxLists = 32;
void (*gDrains[kMaxLists])() = {};
int gDrainCount = 0;
}  // namespace

namespace ocfreelist {
namespace {
bool poolingAllowedByEnvironment() {
    const char* value = std::getenv("ORVANE_FREELISTS");
    return value == nullptr || std::strcmp(value, "off") != 0;
}
}  // namespace

// Read while the library's statics are set up, before any command runs:
// a value that changed later in the process would mix pooled and heap
// blocks in one list. Blocks are only ever released into a list when
// pooling is allowed, so one made before this is set is still safe.
const bool gPoolingAllowed = poolingAllowedByEnvironment();

void registerDrain(void (*drain)()) {
    if (gDrainCount < kMaxLists) gDrains[gDrainCount++] = drain;
}
}  // namespace ocfreelist

void OCReleaseFreeLists() {
    for (int i = 0; i < gDrainCount; i++) gDrains[i]();
}
