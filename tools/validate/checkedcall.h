// Calls a plug-in export and sees whether it kept the cdecl rules: the
// callee pops nothing; EBX, ESI, EDI and EBP come back as they went in; so
// do the x87 control word (precision, rounding, exception masks) and the
// control bits of MXCSR, which the whole process computes with; and the
// direction flag comes back clear. The thunk restores all of them itself
// afterwards, so a plug-in that breaks the rules is reported instead of
// taking the caller down. 32-bit x86 only.
#pragma once

#include <cstdint>

namespace orvvalidate {

struct CallRecord {
    uint32_t result = 0;
    int32_t popped = 0;  // bytes the callee took off the stack (0 under cdecl)
    bool ebx = true, esi = true, edi = true, ebp = true;  // kept
    uint16_t fpuControlBefore = 0, fpuControlAfter = 0;  // the x87 control word
    uint32_t mxcsrBefore = 0, mxcsrAfter = 0;
    bool directionFlag = false;  // left set
    // The control word's defined bits; MXCSR without its six sticky
    // exception flags, which any arithmetic may raise.
    bool fpuControlKept() const { return ((fpuControlBefore ^ fpuControlAfter) & 0x1F3Fu) == 0; }
    bool mxcsrKept() const { return ((mxcsrBefore ^ mxcsrAfter) & 0xFFC0u) == 0; }
    bool clean() const {
        return popped == 0 && ebx && esi && edi && ebp && fpuControlKept() && mxcsrKept() && !directionFlag;
    }
};

// Calls fn with count 32-bit arguments (args[0] first) and records what the
// call did to the stack and registers.
CallRecord checkedCall(const void* fn, const uint32_t* args, int count);

}  // namespace orvvalidate
