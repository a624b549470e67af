#include "framework/core/freelist.h"

namespace {
// One entry per free list that has kept a block; there are only a handful.
constexpr int kMaxLists = 32;
void (*gDrains[kMaxLists])() = {};
int gDrainCount = 0;
}  // namespace

namespace ocfreelist {
void registerDrain(void (*drain)()) {
    if (gDrainCount < kMaxLists) gDrains[gDrainCount++] = drain;
}
}  // namespace ocfreelist

void OCReleaseFreeLists() {
    for (int i = 0; i < gDrainCount; i++) gDrains[i]();
}
