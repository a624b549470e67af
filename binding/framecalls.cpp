// The frame calls: frame bookkeeping around the host's frame functions.
#include "binding/frames.h"
#include "binding/hostcalls.h"

namespace {
// The clean happens even when the host lacks the function. A null frame
// has nothing to clean and is passed on as it is.
void CleanBeforeHost(EXTGF2005a* frame) {
    if (frame != nullptr) CleanTGF(frame);
}
}  // namespace

extern "C" {

EXTGF2005a* OX_CDECL OX_LoadTGF(uint16_t a1, int16_t a2, int16_t a3, int16_t a4, int16_t a5, uint32_t version) {
    LoadedTGFCounter++;  // counted before the call, whatever the host answers
    return oxbind::OX_LoadTGF::call(a1, a2, a3, a4, a5, version);
}

int32_t OX_CDECL OX_FreeTGF(EXTGF2005a* frame, uint32_t version) {
    LoadedTGFCounter--;
    return oxbind::OX_FreeTGF::call(frame, version);
}

// The calls below hand a frame to the host, which then reads its entries:
// this is where the entries are brought into a consistent state first.
int16_t OX_CDECL OX_InsertEXENTRY(EXTGF2005a* frame, int16_t a2, int16_t a3, uint32_t version) {
    CleanBeforeHost(frame);
    return oxbind::OX_InsertEXENTRY::call(frame, a2, a3, version);
}

int16_t OX_CDECL OX_DeleteEXENTRY(EXTGF2005a* frame, int16_t a2, int16_t a3, uint32_t version) {
    CleanBeforeHost(frame);
    return oxbind::OX_DeleteEXENTRY::call(frame, a2, a3, version);
}

int16_t OX_CDECL OX_SaveTGF(EXTGF2005a* frame, uint32_t version) {
    CleanBeforeHost(frame);
    return oxbind::OX_SaveTGF::call(frame, version);
}

int32_t OX_CDECL OX_ReduceEntries(EXTGF2005a* frame, uint32_t version) {
    CleanBeforeHost(frame);
    return oxbind::OX_ReduceEntries::call(frame, version);
}

}  // extern "C"
