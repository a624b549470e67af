#include "tools/validate/checkedcall.h"

// What the thunk saw; one call at a time (the host calls plug-ins on one
// thread).
extern "C" {
__attribute__((used)) uint32_t zqv_esp_before __asm__("zqv_esp_before") = 0;
__attribute__((used)) uint32_t zqv_esp_after __asm__("zqv_esp_after") = 0;
__attribute__((used)) uint32_t zqv_ebx __asm__("zqv_ebx") = 0;
__attribute__((used)) uint32_t zqv_esi __asm__("zqv_esi") = 0;
__attribute__((used)) uint32_t zqv_edi __asm__("zqv_edi") = 0;
__attribute__((used)) uint32_t zqv_ebp __asm__("zqv_ebp") = 0;
__attribute__((used)) uint32_t zqv_saved_ebp __asm__("zqv_saved_ebp") = 0;
__attribute__((used)) uint16_t zqv_fcw_before __asm__("zqv_fcw_before") = 0;
__attribute__((used)) uint16_t zqv_fcw_after __asm__("zqv_fcw_after") = 0;
__attribute__((used)) uint32_t zqv_mxcsr_before __asm__("zqv_mxcsr_before") = 0;
__attribute__((used)) uint32_t zqv_mxcsr_after __asm__("zqv_mxcsr_after") = 0;
__attribute__((used)) uint32_t zqv_eflags_after __asm__("zqv_eflags_after") = 0;
uint32_t zqv_call(const void* fn, const uint32_t* args, int count) __asm__("zqv_call");
}

// zqv_call(fn, args, count), cdecl. The arguments are pushed onto a 16-byte
// aligned stack, the callee-saved registers get marker values, the x87
// control word and MXCSR are noted and the direction flag cleared (as the
// callee may expect it). After the call the stack pointer, the registers,
// the control words and the flags are recorded before the thunk puts back
// its own registers from the frame pointer it kept in memory, and the
// caller's control words and a clear direction flag, so that a callee that
// breaks the rules does not leave the caller computing in its mode.
__asm__(R"(
    .text
    .globl zqv_call
zqv_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %ebp, zqv_saved_ebp
    movl 16(%ebp), %ecx
    movl %ecx, %eax
    shll $2, %eax
    subl %eax, %esp
    andl $-16, %esp
    addl %eax, %esp
    movl 12(%ebp), %edx
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:
    movl 8(%ebp), %eax
    fnstcw zqv_fcw_before
    stmxcsr zqv_mxcsr_before
    cld
    movl %esp, zqv_esp_before
    movl $0xB0B1B2B3, %ebx
    movl $0x50515253, %esi
    movl $0xD0D1D2D3, %edi
    movl $0xE0E1E2E3, %ebp
    call *%eax
    movl %esp, zqv_esp_after
    movl %ebx, zqv_ebx
    movl %esi, zqv_esi
    movl %edi, zqv_edi
    movl %ebp, zqv_ebp
    fnstcw zqv_fcw_after
    stmxcsr zqv_mxcsr_after
    pushfl
    popl zqv_eflags_after
    fldcw zqv_fcw_before
    ldmxcsr zqv_mxcsr_before
    cld
    movl zqv_saved_ebp, %ebp
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace orvvalidate {

CallRecord checkedCall(const void* fn, const uint32_t* args, int count) {
    CallRecord r;
    r.result = zqv_call(fn, args, count);
    r.popped = static_cast<int32_t>(zqv_esp_after - zqv_esp_before);
    r.ebx = zqv_ebx == 0xB0B1B2B3u;
    r.esi = zqv_esi == 0x50515253u;
    r.edi = zqv_edi == 0xD0D1D2D3u;
    r.ebp = zqv_ebp == 0xE0E1E2E3u;
    r.fpuControlBefore = zqv_fcw_before;
    r.fpuControlAfter = zqv_fcw_after;
    r.mxcsrBefore = zqv_mxcsr_before;
    r.mxcsrAfter = zqv_mxcsr_after;
    r.directionFlag = (zqv_eflags_after & 0x400u) != 0;
    return r;
}

}  // namespace orvvalidate
