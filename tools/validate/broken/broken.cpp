// Deliberately broken plug-ins: test inputs for orvane-validate.
//
// Every DLL built from this file offers the two keep-line commands with the
// product's menu records and runs them as one plain loop straight on the
// frames, through the binding layer's OX_ wrappers. Each build defines
// exactly one FAULT_ macro and so carries exactly one fault; a build with
// none (broken_none.dll) is the control: the same loop done right, which
// the validator must pass, so that a failure of any other build comes from
// its fault and not from the loop.
//
//   FAULT_TIEBREAK          equal displacements decided the wrong way: the
//                           lesser raise/lower survives "Keep Topmost Line",
//                           the greater "Keep Lowest Line"
//   FAULT_LEAK              frames saved but never released (no OX_FreeTGF)
//   FAULT_STDCALL           OrvaneExtensionInvoke is stdcall: it pops its own
//                           16 bytes of arguments (exported undecorated)
//   FAULT_WRITE_AFTER_FREE  writes into a frame's header and entries after
//                           OX_FreeTGF
//   FAULT_UNNARROWED        calls OX_GetMaxLayers and OX_GetShowLayer through
//                           raw pointers and uses all 32 bits of their 16-bit
//                           answers
//   FAULT_HIDDEN_LAYERS     never asks OX_GetShowLayer: hidden layers are
//                           loaded and changed
//   FAULT_CRASH             OrvaneExtensionVersion writes through a null
//                           pointer: the first call crashes
//   FAULT_HANG              OrvaneExtensionInvoke never returns
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "binding/frames.h"
#include "binding/hostrecords.h"
#include "binding/orvanepdk.h"
#include "plugin/zqkeepline.h"

#if defined(FAULT_STDCALL)
#define INVOKE_CONVENTION __attribute__((stdcall))
#else
#define INVOKE_CONVENTION OX_CDECL
#endif

namespace {

const uint32_t V = PDK_VERSION_PARAMETER;
constexpr int kMaxLayers = 20;

const ZQCommand kCommands[] = {
    {"ZQ Keep Topmost Line", "Removes all notes except the top line from the chords in the region.",
     "Keep Topmost Line", true},
    {"ZQ Keep Lowest Line", "Removes all notes except the lowest line from the chords in the region.",
     "Keep Lowest Line", false},
};
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];


#if defined(FAULT_UNNARROWED)
// The host's 16-bit answers taken as whole 32-bit registers: whatever the
// host left above the low 16 bits counts too.
using RawVersionOnly = uint32_t(OX_CDECL*)(uint32_t version);
using RawOneArgument = uint32_t(OX_CDECL*)(uint32_t argument, uint32_t version);

void* hostFunction(const char* name) {
    HMODULE host = GetOrvaneHandle();
    return host != nullptr ? reinterpret_cast<void*>(GetProcAddress(host, name)) : nullptr;
}

int layerCount() {
    static const auto raw = reinterpret_cast<RawVersionOnly>(hostFunction("OX_GetMaxLayers"));
    const int layers = raw != nullptr ? static_cast<int>(raw(V)) : 4;
    return layers > kMaxLayers ? kMaxLayers : layers;
}

bool layerShown(int layer) {
    static const auto raw = reinterpret_cast<RawOneArgument>(hostFunction("OX_GetShowLayer"));
    return raw(static_cast<uint32_t>(layer), V) != 0;
}
#else
int layerCount() {
    const int layers = OX_GetMaxLayers(V);
    return layers > kMaxLayers ? kMaxLayers : layers;
}

#if defined(FAULT_HIDDEN_LAYERS)
bool layerShown(int) { return true; }
#else
bool layerShown(int layer) { return OX_GetShowLayer(static_cast<int16_t>(layer), V) != 0; }
#endif
#endif

// Whether note a beats note b as the survivor; on a full tie the earlier
// note (b, the best so far) stays.
bool survivorBeats(const EXNOTESLOT& a, const EXNOTESLOT& b, bool top) {
    const int16_t da = a.displacement, db = b.displacement, ra = a.raiseLower, rb = b.raiseLower;
#if defined(FAULT_TIEBREAK)
    if (top) return da > db || (da == db && ra < rb);
    return da < db || (da == db && ra > rb);
#else
    if (top) return da > db || (da == db && ra > rb);
    return da < db || (da == db && ra < rb);
#endif
}

void keepOne(EXENTRY& e, bool top) {
    const int count = e.noteCount;
    if ((EntryFlags(&e) & ENTRYFLAG_NOTE) == 0 || count <= 1 || count > EXENTRY_MAX_NOTES) return;
    int best = 0;
    for (int n = 1; n < count; n++) {
        if (survivorBeats(e.notes[n], e.notes[best], top)) best = n;
    }
    if (best != 0) std::memcpy(&e.notes[0], &e.notes[best], sizeof(EXNOTESLOT));
    e.noteCount = 1;
    SetEntryFlags(&e, EntryFlags(&e) & ~ENTRYFLAG_BIT7);
    e.flags2 = static_cast<uint16_t>(e.flags2 | ENTRYFLAG2_BIT2);
}

void freeFrame(EXTGF2005a* frame) {
#if defined(FAULT_WRITE_AFTER_FREE)
    EXENTRY* entries = frame->entryCount > 0 ? frame->entries : nullptr;
    OX_FreeTGF(frame, V);
    // The fault: a "last touch" on memory that is the host's again.
    frame->unused10[0] = 0x5A;
    if (entries != nullptr) entries->flags2 = static_cast<uint16_t>(entries->flags2 | ENTRYFLAG2_BIT2);
#else
    OX_FreeTGF(frame, V);
#endif
}

// One measure x staff cell: load every shown layer (all or nothing), keep
// one line in each entry inside the region, save and free.
void keepLineInCell(const EREGION& region, int m, int staff, bool top) {
    EXTGF2005a* frames[kMaxLayers] = {};
    bool loaded = true;
    for (int layer = 0; layer < layerCount(); layer++) {
        if (!layerShown(layer)) continue;
        const int16_t slot = OX_InstToSlot(static_cast<int16_t>(staff), 0, V);
        frames[layer] = OX_LoadTGF(0, slot, static_cast<int16_t>(m), static_cast<int16_t>(layer), 1, V);
        if (frames[layer] == nullptr) {
            for (EXTGF2005a*& frame : frames) {
                if (frame != nullptr) freeFrame(frame);
                frame = nullptr;
            }
            loaded = false;
            break;
        }
    }
    if (loaded) {
        for (int layer = 0; layer < layerCount(); layer++) {
            EXTGF2005a* frame = frames[layer];
            if (frame == nullptr) continue;
            for (int i = 0; i < frame->entryCount; i++) {
                EXENTRY& e = frame->entries[i];
                const int32_t position = e.durationPosition;
                if (m == region.startMeas && position < region.startMeasPos) continue;
                if (m == region.endMeas && position > region.endMeasPos) continue;
                keepOne(e, top);
            }
        }
    }
    for (int layer = 0; layer < layerCount(); layer++) {
        if (frames[layer] != nullptr) OX_SaveTGF(frames[layer], V);
    }
#if !defined(FAULT_LEAK)
    for (EXTGF2005a* frame : frames) {
        if (frame != nullptr) freeFrame(frame);
    }
#endif
}

void keepLine(const EREGION* selection, bool top) {
    EREGION region;
    // A null selection is an all-zero region, as the framework's region makes it.
    if (selection != nullptr) {
        std::memcpy(&region, selection, sizeof region);
        OX_GetCurrentTavricDocument(V);
    } else {
        std::memset(&region, 0, sizeof region);
    }
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int staff = OX_SlotToInst(region.startSlot, region.startInstList, V);
             staff <= OX_SlotToInst(region.endSlot, region.endInstList, V); staff++) {
            keepLineInCell(region, m, staff, top);
        }
    }
}

}  // namespace

extern "C" {

uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version) {
#if defined(FAULT_CRASH)
    static uint32_t* volatile nowhere = nullptr;
    *nowhere = version;
#endif
    return version;
}

int32_t OX_CDECL OrvaneExtensionInit(uint32_t, uint32_t* flags) {
    if (flags != nullptr) *flags |= 1u;
    return 1;
}

int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t, int32_t index, MenuCommandRecord* record) {
    const int16_t command = MenuCommandIndex(index);
    if (command < 0 || command >= kCommandCount || record == nullptr) return 0;
    const ZQCommand& row = kCommands[command];
    FillMenuCommandRecord(record, row.internalName, row.description, row.menuText);
    return 1;
}

int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t) { return 1; }

void OX_CDECL OrvaneExtensionTerminate(uint32_t) {}

int32_t INVOKE_CONVENTION OrvaneExtensionInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {
#if defined(FAULT_HANG)
    volatile bool spinning = true;
    while (spinning) {
    }
#endif
    keepLine(region, MenuCommandIndex(index) == 0);
    return 1;
}

}  // extern "C"
