// A DLL that is not a plug-in: it loads, but exports none of the six entry
// points, only a function of another name. A test input for the validator.
#include <cstdint>

extern "C" int32_t __attribute__((cdecl)) NotAnOrvanePlugin(void) { return 0; }
