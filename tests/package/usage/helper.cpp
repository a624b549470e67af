/*
 * Counts calls in a static that outlives each call.
 */
#include "usage.h"

int ZqUsageCount() {
    static int count = 0;
    // The first call returns 1.
    return ++count;
}
