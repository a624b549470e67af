// Edits and mass edits keep their own depth counters around the host calls.
#include "binding/hostcalls.h"

extern "C" {

int32_t OX_CDECL OX_StartOrvaneEdit(void* a1, uint32_t version) {
    OrvaneEditDepth++;  // also when the host lacks the function
    return oxbind::OX_StartOrvaneEdit::call(a1, version);
}

// Rationale: ending an edit that was never begun is harmless and succeeds,
// so the host is not called and the depth never goes below 0.
int16_t OX_CDECL OX_EndOrvaneEdit(uint32_t version) {
    if (OrvaneEditDepth <= 0) return 1;
    OrvaneEditDepth--;
    return oxbind::OX_EndOrvaneEdit::call(version);
}

void OX_CDECL OX_CancelOrvaneEdit(uint32_t version) {
    if (OrvaneEditDepth <= 0) return;
    OrvaneEditDepth--;
    oxbind::OX_CancelOrvaneEdit::call(version);
}

int32_t OX_CDECL OX_StartMassEdit(void* a1, void* a2, uint32_t version) {
    MassEditDepth++;
    return oxbind::OX_StartMassEdit::call(a1, a2, version);
}

int32_t OX_CDECL OX_EndMassEdit(void* a1, int16_t a2, uint32_t version) {
    MassEditDepth--;  // no lower bound: an unmatched end goes below 0
    return oxbind::OX_EndMassEdit::call(a1, a2, version);
}

}  // extern "C"
