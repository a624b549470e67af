// Counts the program's calls to operator new and delete that happen
// outside the host stand-in's functions: the library's own heap calls.
#pragma once

#include <cstdint>

namespace benchalloc {
uint64_t heapCalls();
}
