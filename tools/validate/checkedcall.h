// Calls a plug-in export and sees whether it kept the cdecl rules: the
// callee pops nothing, and EBX, ESI, EDI and EBP come back as they went in.
// The thunk restores the stack and those registers itself afterwards, so a
// plug-in that breaks the rules is reported instead of taking the caller
// down. 32-bit x86 only.
#pragma once

#include <cstdint>

namespace orvvalidate {

struct CallRecord {
    uint32_t result = 0;
    int32_t popped = 0;  // bytes the callee took off the stack (0 under cdecl)
    bool ebx = true, esi = true, edi = true, ebp = true;  // kept
    bool clean() const { return popped == 0 && ebx && esi && edi && ebp; }
};

// Calls fn with count 32-bit arguments (args[0] first) and records what the
// call did to the stack and registers.
CallRecord checkedCall(const void* fn, const uint32_t* args, int count);

}  // namespace orvvalidate
