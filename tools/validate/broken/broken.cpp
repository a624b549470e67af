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
//   FAULT_RUNNING_VERSION   passes the host's running version word where its
//                           own version parameter belongs
//   FAULT_EXTRA_EXPORTS     exports decorated names beside the six (.def)
//   FAULT_CUT_TEXT          copies the 64-byte description as 63 characters
//                           and a terminating zero
//   FAULT_LOOKUP_EVERY_CALL looks OX_GetMaxLayers up on every call
//   FAULT_EDIT_UNBALANCED   starts an edit in every invocation, never ends it
//   FAULT_NO_SAVE           changes the frames and frees them unsaved
//   FAULT_CRASH_WITHHELD    calls OX_InstToSlot through its looked-up pointer
//                           without asking whether the host has it
//   FAULT_WRITE_BEFORE      writes the byte before a frame's entry array
//   FAULT_WRITE_PAST        writes the byte after a frame's entry array
//   FAULT_HEADER_WRITE      writes a frame header's tupletCount
//   FAULT_LEAK_ONE          leaks one frame: the first of each invocation
//   FAULT_DOUBLE_FREE       frees the first frame of each invocation twice
//   FAULT_CLOBBER_EBX, FAULT_CLOBBER_ESI, FAULT_CLOBBER_EDI, FAULT_CLOBBER_EBP
//                           OrvaneExtensionInvoke returns with that register changed
//   FAULT_NO_FLAGS2         leaves ENTRYFLAG2_BIT2 of a changed entry clear
//   FAULT_KEEP_BIT7         leaves ENTRYFLAG_BIT7 of a changed entry set
//   FAULT_NOTE_SLOT         keeps the survivor's slot but not its ID
//   FAULT_NOTE_COUNT        moves the survivor to the front but leaves the
//                           entry's note count as it was
//   FAULT_ENTRY_BYTES       halves the duration of every changed entry
//   FAULT_DROP_ENTRY        deletes the last entry of every frame of more
//                           than one entry (OX_DeleteEXENTRY)
//   FAULT_TUPLET_BYTES      numbers a frame's first tuplet record from 1, not 0
//   FAULT_STAFF_FIRST       walks the region staff by staff, each staff's
//                           measures in turn: the same cells in another order
//   FAULT_MENU_WORD1, FAULT_MENU_WORD2
//                           the first (2, not 1) or second (1, not 0) command word
//   FAULT_INIT_FLAGS        OrvaneExtensionInit sets the flag word to 1,
//                           dropping the host's other bits
//   FAULT_ZERO_WIDEN        widens OX_GetMaxLayers' 16-bit answer with zeros:
//                           a host's -1 becomes 65535 (20 layers, not none)
//   FAULT_LONG_HANG         never returns from a region of more than 50 measures
//   FAULT_HEAP_EXHAUST      allocates 1 MiB blocks until malloc fails, and
//                           keeps them
//   FAULT_HEAP_FENCE        writes two bytes past the end of a 10-byte heap
//                           block (inside its alignment) before freeing it
//   FAULT_HEAP_OVERRUN      reads the byte right after a 16-byte heap block
//   FAULT_HEAP_DOUBLE_FREE  frees a heap block twice
//   FAULT_LATER_LIFETIME    from the second library lifetime in a process
//                           on, "Keep Lowest Line" keeps the top line
//   FAULT_UNINIT_READ       takes fresh heap blocks for zero: reads a frame
//                           pointer from blocks of new, malloc, HeapAlloc and
//                           the grown part of realloc (and, rightly, of
//                           calloc and HeapAlloc with HEAP_ZERO_MEMORY) and
//                           frees any that is not null
//   FAULT_FPU_PRECISION     OrvaneExtensionInvoke leaves the x87 FPU at 24-bit
//                           precision (_controlfp(_PC_24, _MCW_PC))
//   FAULT_MXCSR             OrvaneExtensionInvoke leaves flush-to-zero and
//                           denormals-are-zero set in MXCSR
//   FAULT_DIRECTION_FLAG    OrvaneExtensionInvoke returns with the direction
//                           flag set
//   FAULT_PRINT_HANG        OrvaneExtensionInvoke never returns, printing a
//                           debug line every 20 ms
//   FAULT_TUPLET_END        marks the end of every frame's tuplet array in
//                           the record one past its end (entry index -1)
//   FAULT_THREAD_LEFT       OrvaneExtensionInit starts a helper thread that
//                           waits for work and that nothing ends
//   FAULT_THREAD_TICKING    the same with a thread that wakes every 10 ms
//
// A build may instead define one CORRECT_ macro: the control's loop with
// something legitimate but unusual beside it, which the validator must
// pass like the control.
//
//   CORRECT_THREAD_JOINED   OrvaneExtensionInit starts a helper thread that
//                           wakes every 5 ms; OrvaneExtensionTerminate stops
//                           it and waits for it
//   CORRECT_THREAD_INVOKE   each invocation starts a helper thread that
//                           allocates and frees heap blocks while the command
//                           runs (and allocates too), and waits for it
//   CORRECT_THREAD_SELF_UNLOAD
//                           the helper thread holds a reference on its own
//                           module; OrvaneExtensionTerminate only tells it to
//                           stop, and it leaves with FreeLibraryAndExitThread
//   CORRECT_TLS             thread_local and __declspec(thread) variables and
//                           a static object with a constructor and destructor
//   CORRECT_EXCEPTIONS      C++ exceptions thrown and caught within a call
//   CORRECT_VECTORED        a vectored exception handler installed, met (a
//                           raised exception and a fault on a page of its own
//                           that it makes accessible) and removed within a call
//   CORRECT_FPU_RESTORED    x87 precision and rounding, MXCSR's FZ and DAZ and
//                           the direction flag changed and put back in a call
//   CORRECT_HEAP_KEPT       zeroed and grown blocks read only where written, a
//                           block kept from one call to the next, a cache
//                           freed in OrvaneExtensionTerminate
//   CORRECT_PRIVATE_HEAP    blocks of a heap of its own (HeapCreate in
//                           OrvaneExtensionInit), all given back at once with
//                           HeapDestroy in OrvaneExtensionTerminate
//   CORRECT_LOCAL_GLOBAL    fixed LocalAlloc and GlobalAlloc blocks resized
//                           with LocalReAlloc and GlobalReAlloc and measured
//                           with LocalSize and GlobalSize
//   CORRECT_FRAME_ORDER     under other menu texts (no model): each cell's
//                           frames loaded twice, saved twice, freed in
//                           reverse order, only even layers changed
//   CORRECT_MANY_COMMANDS   20 commands, the two keep-line ones first, the
//                           others read frames and change nothing; menu texts
//                           of 62 characters
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <float.h>
#if defined(CORRECT_EXCEPTIONS)
#include <stdexcept>
#include <string>
#include <vector>
#elif defined(CORRECT_TLS)
#include <string>
#endif

#include "binding/frames.h"
#include "binding/hostrecords.h"
#include "binding/orvanepdk.h"
#include "plugin/zqkeepline.h"

#if defined(FAULT_STDCALL)
#define INVOKE_CONVENTION __attribute__((stdcall))
#else
#define INVOKE_CONVENTION OX_CDECL
#endif

#if defined(FAULT_CLOBBER_EBX)
#define CLOBBERED "ebx"
#elif defined(FAULT_CLOBBER_ESI)
#define CLOBBERED "esi"
#elif defined(FAULT_CLOBBER_EDI)
#define CLOBBERED "edi"
#elif defined(FAULT_CLOBBER_EBP)
#define CLOBBERED "ebp"
#endif
#if defined(CLOBBERED)
#define CLOBBER_INSTRUCTION "movl $0x0BADBAD0, %" CLOBBERED
#elif defined(FAULT_DIRECTION_FLAG)
#define CLOBBER_INSTRUCTION "std"
#endif

namespace {

#if defined(FAULT_RUNNING_VERSION)
uint32_t V = PDK_VERSION_PARAMETER;  // set to the running word by the handshake
#else
const uint32_t V = PDK_VERSION_PARAMETER;
#endif
constexpr int kMaxLayers = 20;

#if defined(CORRECT_FRAME_ORDER)
const ZQCommand kCommands[] = {
    {"ZQ Thin Even Layers Top", "Keeps the top line of the chords of the even layers.", "Thin Even Layers (top)", true},
    {"ZQ Thin Even Layers Low", "Keeps the lowest line of the chords of the even layers.", "Thin Even Layers (low)", false},
};
#elif defined(CORRECT_MANY_COMMANDS)
#define ZQ_READER(n) {"ZQ Read Only " #n, "Reads the frames of the region and changes nothing at all, for a test " #n ".", \
                      "Read Only Command Number " #n " With A Long Menu Text Of 62 Chars!", true}
const ZQCommand kCommands[] = {
    {"ZQ Keep Topmost Line", "Removes all notes except the top line from the chords in the region.",
     "Keep Topmost Line", true},
    {"ZQ Keep Lowest Line", "Removes all notes except the lowest line from the chords in the region.",
     "Keep Lowest Line", false},
    ZQ_READER(10), ZQ_READER(11), ZQ_READER(12), ZQ_READER(13), ZQ_READER(14), ZQ_READER(15),
    ZQ_READER(16), ZQ_READER(17), ZQ_READER(18), ZQ_READER(19), ZQ_READER(20), ZQ_READER(21),
    ZQ_READER(22), ZQ_READER(23), ZQ_READER(24), ZQ_READER(25), ZQ_READER(26), ZQ_READER(27),
};
static_assert(sizeof kCommands / sizeof kCommands[0] == 20, "twenty commands");
#else
const ZQCommand kCommands[] = {
    {"ZQ Keep Topmost Line", "Removes all notes except the top line from the chords in the region.",
     "Keep Topmost Line", true},
    {"ZQ Keep Lowest Line", "Removes all notes except the lowest line from the chords in the region.",
     "Keep Lowest Line", false},
};
#endif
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
#elif defined(FAULT_ZERO_WIDEN)
int layerCount() {
    using MaxLayers = uint32_t(OX_CDECL*)(uint32_t version);
    static const auto fn = reinterpret_cast<MaxLayers>(reinterpret_cast<void*>(GetProcAddress(GetOrvaneHandle(), "OX_GetMaxLayers")));
    const int layers = fn != nullptr ? static_cast<uint16_t>(fn(V)) : 4;  // the fault: zeros, not the sign
    return layers > kMaxLayers ? kMaxLayers : layers;
}
bool layerShown(int layer) { return OX_GetShowLayer(static_cast<int16_t>(layer), V) != 0; }
#elif defined(FAULT_LOOKUP_EVERY_CALL)
int layerCount() {
    // The fault: no static, a look-up per call.
    using MaxLayers = int16_t(OX_CDECL*)(uint32_t version);
    HMODULE host = GetOrvaneHandle();
    const auto fn = host != nullptr ? reinterpret_cast<MaxLayers>(reinterpret_cast<void*>(GetProcAddress(host, "OX_GetMaxLayers"))) : nullptr;
    const int layers = fn != nullptr ? fn(V) : 4;
    return layers > kMaxLayers ? kMaxLayers : layers;
}
bool layerShown(int layer) { return OX_GetShowLayer(static_cast<int16_t>(layer), V) != 0; }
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
bool gLaterLifetime = false;

bool survivorBeats(const EXNOTESLOT& a, const EXNOTESLOT& b, bool top) {
#if defined(FAULT_LATER_LIFETIME)
    if (gLaterLifetime) top = true;
#endif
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
#if defined(FAULT_NOTE_SLOT)
    if (best != 0) std::memcpy(&e.notes[0], &e.notes[best], 4);  // pitch only: the first note's ID stays
#else
    if (best != 0) std::memcpy(&e.notes[0], &e.notes[best], sizeof(EXNOTESLOT));
#endif
#if !defined(FAULT_NOTE_COUNT)
    e.noteCount = 1;
#endif
#if defined(FAULT_ENTRY_BYTES)
    e.duration = static_cast<int16_t>(e.duration / 2);
#endif
#if !defined(FAULT_KEEP_BIT7)
    SetEntryFlags(&e, EntryFlags(&e) & ~ENTRYFLAG_BIT7);
#endif
#if !defined(FAULT_NO_FLAGS2)
    e.flags2 = static_cast<uint16_t>(e.flags2 | ENTRYFLAG2_BIT2);
#endif
}

int gFreesThisInvocation = 0;

void freeFrame(EXTGF2005a* frame) {
    const bool first = gFreesThisInvocation++ == 0;
#if defined(FAULT_LEAK_ONE)
    if (first) return;
#elif defined(FAULT_DOUBLE_FREE)
    if (first) OX_FreeTGF(frame, V);
#endif
    (void)first;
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
[[maybe_unused]] void keepLineInCell(const EREGION& region, int m, int staff, bool top) {
    EXTGF2005a* frames[kMaxLayers] = {};
    bool loaded = true;
    for (int layer = 0; layer < layerCount(); layer++) {
        if (!layerShown(layer)) continue;
#if defined(FAULT_CRASH_WITHHELD)
        using InstToSlot = int16_t(OX_CDECL*)(int16_t, uint16_t, uint32_t);
        static const auto instToSlot = reinterpret_cast<InstToSlot>(
            reinterpret_cast<void*>(GetProcAddress(GetOrvaneHandle(), "OX_InstToSlot")));
        const int16_t slot = instToSlot(static_cast<int16_t>(staff), 0, V);
#else
        const int16_t slot = OX_InstToSlot(static_cast<int16_t>(staff), 0, V);
#endif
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
#if defined(FAULT_WRITE_BEFORE)
            reinterpret_cast<uint8_t*>(frame->entries)[-1] ^= 0x01;
#elif defined(FAULT_WRITE_PAST)
            reinterpret_cast<uint8_t*>(frame->entries + frame->entryCount)[0] ^= 0x01;
#elif defined(FAULT_HEADER_WRITE)
            frame->tupletCount = static_cast<int16_t>(frame->tupletCount + 1);
#elif defined(FAULT_TUPLET_BYTES)
            if (frame->tupletCount > 0) frame->tuplets[0].tupletNumber = static_cast<int16_t>(frame->tuplets[0].tupletNumber + 1);
#elif defined(FAULT_DROP_ENTRY)
            if (frame->entryCount > 1) OX_DeleteEXENTRY(frame, static_cast<int16_t>(frame->entryCount - 1), 1, V);
#elif defined(FAULT_TUPLET_END)
            // The fault: an end mark one past the last record, as if the
            // array ended in a record whose entry index is -1.
            if (frame->tupletCount > 0) frame->tuplets[frame->tupletCount].entryIndex = -1;
#endif
        }
    }
#if !defined(FAULT_NO_SAVE)
    for (int layer = 0; layer < layerCount(); layer++) {
        if (frames[layer] != nullptr) OX_SaveTGF(frames[layer], V);
    }
#endif
#if !defined(FAULT_LEAK)
    for (EXTGF2005a* frame : frames) {
        if (frame != nullptr) freeFrame(frame);
    }
#endif
}

#if defined(CORRECT_MANY_COMMANDS)
// Commands from index 2 on only read the frames of the region.
bool gReadOnly = false;

void readCell(int m, int staff) {
    long entries = 0;
    for (int layer = 0; layer < layerCount(); layer++) {
        if (!layerShown(layer)) continue;
        const int16_t slot = OX_InstToSlot(static_cast<int16_t>(staff), 0, V);
        EXTGF2005a* frame = OX_LoadTGF(0, slot, static_cast<int16_t>(m), static_cast<int16_t>(layer), 1, V);
        if (frame == nullptr) continue;
        for (int i = 0; i < frame->entryCount; i++) entries += frame->entries[i].noteCount;
        OX_FreeTGF(frame, V);
    }
    static volatile long seen;
    seen = seen + entries;
}
#endif

#if defined(CORRECT_FRAME_ORDER)
// Every shown layer loaded twice, the last layer first; the first copies
// saved unchanged, the second ones (changed in even layers only, where an
// entry is also added and deleted) saved twice; then all freed, the second
// copies first, each set in reverse.
void thinEvenLayersInCell(const EREGION& region, int m, int staff, bool top) {
    EXTGF2005a* first[kMaxLayers] = {};
    EXTGF2005a* second[kMaxLayers] = {};
    const int layers = layerCount();
    for (int layer = layers - 1; layer >= 0; layer--) {
        if (!layerShown(layer)) continue;
        const int16_t slot = OX_InstToSlot(static_cast<int16_t>(staff), 0, V);
        first[layer] = OX_LoadTGF(0, slot, static_cast<int16_t>(m), static_cast<int16_t>(layer), 1, V);
        if (first[layer] != nullptr) second[layer] = OX_LoadTGF(0, slot, static_cast<int16_t>(m), static_cast<int16_t>(layer), 1, V);
    }
    for (int layer = 0; layer < kMaxLayers; layer++) {
        if (first[layer] != nullptr) OX_SaveTGF(first[layer], V);
        EXTGF2005a* frame = second[layer];
        if (frame == nullptr) continue;
        if (layer % 2 == 0) {
            // An entry added and taken away again moves the entry array;
            // the tuplet array stays where it was, and is written through
            // the pointer taken before.
            EXFRAMETUPLET* tuplets = frame->tupletCount > 0 ? frame->tuplets : nullptr;
            const int16_t number = tuplets != nullptr ? tuplets[0].tupletNumber : 0;
            const int16_t count = frame->entryCount;
            if (OX_InsertEXENTRY(frame, count, 1, V) != 0) OX_DeleteEXENTRY(frame, count, 1, V);
            if (tuplets != nullptr) tuplets[0].tupletNumber = number;
            for (int i = 0; i < frame->entryCount; i++) {
                EXENTRY& e = frame->entries[i];
                if (m == region.startMeas && e.durationPosition < region.startMeasPos) continue;
                if (m == region.endMeas && e.durationPosition > region.endMeasPos) continue;
                keepOne(e, top);
            }
        }
        OX_SaveTGF(frame, V);
        OX_SaveTGF(frame, V);
    }
    for (int layer = kMaxLayers - 1; layer >= 0; layer--) {
        if (second[layer] != nullptr) OX_FreeTGF(second[layer], V);
    }
    for (int layer = kMaxLayers - 1; layer >= 0; layer--) {
        if (first[layer] != nullptr) OX_FreeTGF(first[layer], V);
    }
}
#define keepLineInCell thinEvenLayersInCell
#elif defined(CORRECT_MANY_COMMANDS)
void visitCell(const EREGION& region, int m, int staff, bool top) {
    if (gReadOnly) {
        readCell(m, staff);
    } else {
        keepLineInCell(region, m, staff, top);
    }
}
#define keepLineInCell visitCell
#endif

void keepLine(const EREGION* selection, bool top) {
    EREGION region;
    // A null selection is an all-zero region, as the framework's region makes it.
    if (selection != nullptr) {
        std::memcpy(&region, selection, sizeof region);
        OX_GetCurrentTavricDocument(V);
    } else {
        std::memset(&region, 0, sizeof region);
    }
#if defined(FAULT_LONG_HANG)
    volatile bool spinning = region.endMeas - region.startMeas > 50;
    while (spinning) {
    }
#endif
#if defined(FAULT_STAFF_FIRST)
    for (int staff = OX_SlotToInst(region.startSlot, region.startInstList, V);
         staff <= OX_SlotToInst(region.endSlot, region.endInstList, V); staff++) {
        for (int m = region.startMeas; m <= region.endMeas; m++) keepLineInCell(region, m, staff, top);
    }
#else
    for (int m = region.startMeas; m <= region.endMeas; m++) {
        for (int staff = OX_SlotToInst(region.startSlot, region.startInstList, V);
             staff <= OX_SlotToInst(region.endSlot, region.endInstList, V); staff++) {
            keepLineInCell(region, m, staff, top);
        }
    }
#endif
}

#if defined(CORRECT_THREAD_JOINED) || defined(CORRECT_THREAD_SELF_UNLOAD)
HANDLE gHelper = nullptr;
HANDLE gStop = nullptr;
volatile LONG gTicks = 0;

#if defined(CORRECT_THREAD_SELF_UNLOAD)
HMODULE gSelf = nullptr;  // the helper's reference on the module, taken before it starts
#endif

DWORD WINAPI tickingHelper(LPVOID stop) {
#if defined(CORRECT_THREAD_SELF_UNLOAD)
    HMODULE self = gSelf;
#endif
    while (WaitForSingleObject(static_cast<HANDLE>(stop), 5) == WAIT_TIMEOUT) InterlockedIncrement(&gTicks);
#if defined(CORRECT_THREAD_SELF_UNLOAD)
    CloseHandle(static_cast<HANDLE>(stop));
    FreeLibraryAndExitThread(self, 0);
#endif
    return 0;
}

void startHelper() {
    if (gHelper != nullptr) return;  // the host may initialise again
    gStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
#if defined(CORRECT_THREAD_SELF_UNLOAD)
    // The code must stay until the helper has left, even if it starts late.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&tickingHelper), &gSelf);
#endif
    gHelper = CreateThread(nullptr, 0, tickingHelper, gStop, 0, nullptr);
}

void stopHelper() {
    if (gHelper == nullptr) return;
    SetEvent(gStop);
#if defined(CORRECT_THREAD_JOINED)
    WaitForSingleObject(gHelper, INFINITE);
    CloseHandle(gStop);
#endif
    CloseHandle(gHelper);
    gHelper = gStop = nullptr;
}
#endif

#if defined(CORRECT_THREAD_INVOKE)
// Heap traffic, as a helper that prepares something while the command runs.
HANDLE gHelperStarted = nullptr;

DWORD WINAPI churn(LPVOID seed) {
    const int base = static_cast<int>(reinterpret_cast<uintptr_t>(seed));
    if (base != 11) SetEvent(gHelperStarted);
    for (int i = 0; i < 1000; i++) {
        auto* block = static_cast<char*>(std::malloc(static_cast<size_t>(16 + (base + i) % 300)));
        if (block == nullptr) continue;
        std::memset(block, i, 16);
        char* bigger = static_cast<char*>(std::realloc(block, 400));
        std::free(bigger != nullptr ? bigger : block);
    }
    return 0;
}

void withHelper(const EREGION* region, bool top) {
    if (gHelperStarted == nullptr) gHelperStarted = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE helper = CreateThread(nullptr, 0, churn, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(top ? 7 : 3)), 0, nullptr);
    // Both at once: the helper's blocks and the command's own.
    if (helper != nullptr) WaitForSingleObject(gHelperStarted, 1000);
    churn(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(11)));
    keepLine(region, top);
    if (helper != nullptr) {
        WaitForSingleObject(helper, INFINITE);
        CloseHandle(helper);
    }
}
#endif

#if defined(CORRECT_TLS)
thread_local std::string tlsLastCommand;
thread_local int tlsCalls = 0;
__thread int gThreadCalls;

struct Registry {
    int* counts;
    Registry() : counts(new int[64]()) {}
    ~Registry() { delete[] counts; }
};
Registry gRegistry;

void noteCall(int index) {
    tlsCalls++;
    gThreadCalls++;
    tlsLastCommand = "command " + std::to_string(index) + " of a long enough name to live on the heap";
    gRegistry.counts[index & 63]++;
}
#endif

#if defined(CORRECT_EXCEPTIONS)
int checked(int n) {
    if (n % 3 == 0) throw std::runtime_error(std::string(80, 'x'));
    return n;
}

int exceptionsCaught() {
    int caught = 0;
    for (int i = 0; i < 5; i++) {
        try {
            checked(i);
        } catch (const std::exception& e) {
            caught += e.what()[0] == 'x';
        }
    }
    try {
        std::vector<int> v(3);
        v.at(10) = 1;
    } catch (const std::out_of_range&) {
        caught++;
    }
    try {
        try {
            throw 42;
        } catch (int) {
            throw;
        }
    } catch (...) {
        caught++;
    }
    return caught;
}
#endif

#if defined(CORRECT_VECTORED)
void* volatile gFaultPage = nullptr;
volatile LONG gHandled = 0;
constexpr DWORD kOwnException = 0xE0C0FFEEu;

LONG CALLBACK ownHandler(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    if (r->ExceptionCode == kOwnException) {
        InterlockedIncrement(&gHandled);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 && gFaultPage != nullptr) {
        const uintptr_t page = reinterpret_cast<uintptr_t>(gFaultPage);
        if (r->ExceptionInformation[1] >= page && r->ExceptionInformation[1] < page + 4096) {
            DWORD old = 0;
            VirtualProtect(gFaultPage, 4096, PAGE_READWRITE, &old);
            InterlockedIncrement(&gHandled);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void handledFaults() {
    void* handler = AddVectoredExceptionHandler(1, ownHandler);
    RaiseException(kOwnException, 0, 0, nullptr);
    gFaultPage = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    if (gFaultPage != nullptr) {
        *static_cast<volatile int*>(gFaultPage) = 7;  // made accessible by the handler
        VirtualFree(gFaultPage, 0, MEM_RELEASE);
        gFaultPage = nullptr;
    }
    RemoveVectoredExceptionHandler(handler);
}
#endif

#if defined(CORRECT_FPU_RESTORED)
volatile long double gThird;
volatile char gCopied;

void ownFloatingPointModes() {
    uint16_t fcw = 0, changed = 0;
    uint32_t mxcsr = 0, flushing = 0;
    __asm__ volatile("fnstcw %0" : "=m"(fcw));
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    changed = static_cast<uint16_t>((fcw & ~0x0F00u) | 0x0400u);  // 24-bit precision, round down
    __asm__ volatile("fldcw %0" : : "m"(changed));
    flushing = mxcsr | 0x8040u;  // FZ and DAZ
    __asm__ volatile("ldmxcsr %0" : : "m"(flushing));
    volatile long double one = 1.0L;
    gThird = one / 3.0L;
    volatile double tiny = 1e-310;
    volatile double product = tiny * 0.5;
    (void)product;
    // A copy backwards with the direction flag set, cleared again after.
    char from[32], to[32];
    std::memset(from, 'a', sizeof from);
    const char* src = from + sizeof from - 1;
    char* dst = to + sizeof to - 1;
    size_t n = sizeof from;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+S"(src), "+D"(dst), "+c"(n) : : "memory", "cc");
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    __asm__ volatile("fldcw %0" : : "m"(fcw));
    gCopied = to[0];
}
#endif

#if defined(CORRECT_HEAP_KEPT)
char* gKept = nullptr;  // from the previous invocation
int gKeptFill = 0;
char* gCache = nullptr;  // kept until OrvaneExtensionTerminate
char gStaticBuffer[256];

bool heapWork(int index) {
    bool right = true;
    if (gKept != nullptr) {
        for (int i = 0; i < 100; i++) right = right && gKept[i] == static_cast<char>(gKeptFill);
        std::free(gKept);
    }
    gKeptFill = index + 1;
    gKept = static_cast<char*>(std::malloc(100));
    if (gKept != nullptr) std::memset(gKept, gKeptFill, 100);
    auto* zeros = static_cast<int*>(std::calloc(50, sizeof(int)));
    for (int i = 0; zeros != nullptr && i < 50; i++) right = right && zeros[i] == 0;
    std::free(zeros);
    const HANDLE heap = GetProcessHeap();
    auto* zeroed = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 40));
    if (zeroed != nullptr) {
        zeroed[0] = 1;
        auto* grown = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, zeroed, 200));
        if (grown != nullptr) zeroed = grown;
        for (int i = 1; grown != nullptr && i < 200; i++) right = right && zeroed[i] == 0;
        right = right && zeroed[0] == 1 && HeapSize(heap, 0, zeroed) >= (grown != nullptr ? 200u : 40u);
        HeapFree(heap, 0, zeroed);
    }
    char* text = nullptr;
    size_t used = 0;
    for (int k = 0; k < 40; k++) {
        auto* more = static_cast<char*>(std::realloc(text, used + 10));
        if (more == nullptr) break;
        text = more;
        std::memset(text + used, 'a' + k % 26, 10);
        used += 10;
    }
    for (size_t i = 0; i < used; i++) right = right && text[i] == static_cast<char>('a' + (i / 10) % 26);
    std::free(text);
    if (gCache == nullptr) gCache = static_cast<char*>(std::calloc(4096, 1));
    if (gCache != nullptr) gCache[index & 4095]++;
    std::snprintf(gStaticBuffer, sizeof gStaticBuffer, "command %d", index);
    return right;
}
#endif

#if defined(CORRECT_PRIVATE_HEAP)
HANDLE gOwnHeap = nullptr;
void* gPool[8] = {};
int gPoolNext = 0;

bool privateHeapWork() {
    if (gOwnHeap == nullptr) return false;
    void*& slot = gPool[gPoolNext++ % 8];
    if (slot != nullptr) HeapFree(gOwnHeap, 0, slot);
    slot = HeapAlloc(gOwnHeap, 0, 48);
    if (slot != nullptr) std::memset(slot, 0x11, 48);
    return slot != nullptr;
}
#endif

#if defined(CORRECT_LOCAL_GLOBAL)
// One family's fixed block (Local or Global): made, shrunk where it lies,
// grown where it may move, measured and freed. False when a call that must
// succeed on a valid block failed.
template <class Alloc, class ReAlloc, class Size, class Free>
bool fixedBlockWork(Alloc alloc, ReAlloc reAlloc, Size size, Free release, UINT fixed, UINT moveable, char fill) {
    HANDLE block = alloc(fixed, 24);
    if (block == nullptr) return false;
    std::memset(block, fill, 24);
    bool right = reAlloc(block, 16, 0) == block && size(block) == 16;
    HANDLE grown = reAlloc(block, 64, moveable);
    if (grown == nullptr) {
        right = false;
    } else {
        block = grown;
        right = right && size(block) >= 64 && static_cast<char*>(block)[15] == fill;
        if (right) std::memset(block, fill + 1, 64);
    }
    release(block);
    return right;
}
bool localGlobalWork() {
    const bool local = fixedBlockWork(LocalAlloc, LocalReAlloc, LocalSize, LocalFree, LMEM_FIXED, LMEM_MOVEABLE, 1);
    const bool global = fixedBlockWork(GlobalAlloc, GlobalReAlloc, GlobalSize, GlobalFree, GMEM_FIXED, GMEM_MOVEABLE, 3);
    return local && global;
}
#endif

}  // namespace

extern "C" {

uint32_t OX_CDECL OrvaneExtensionVersion(uint32_t version) {
#if defined(FAULT_RUNNING_VERSION)
    V = version;
#endif
#if defined(FAULT_CRASH)
    static uint32_t* volatile nowhere = nullptr;
    *nowhere = version;
#endif
    return version;
}

#if defined(FAULT_THREAD_LEFT) || defined(FAULT_THREAD_TICKING)
DWORD WINAPI helperThread(LPVOID work) {
    for (;;) {
#if defined(FAULT_THREAD_LEFT)
        WaitForSingleObject(static_cast<HANDLE>(work), INFINITE);
#else
        (void)work;
        Sleep(10);
#endif
    }
}
#endif

int32_t OX_CDECL OrvaneExtensionInit(uint32_t, uint32_t* flags) {
#if defined(FAULT_THREAD_LEFT) || defined(FAULT_THREAD_TICKING)
    HANDLE work = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, helperThread, work, 0, nullptr));
#endif
#if defined(CORRECT_THREAD_JOINED) || defined(CORRECT_THREAD_SELF_UNLOAD)
    startHelper();
#elif defined(CORRECT_PRIVATE_HEAP)
    if (gOwnHeap == nullptr) gOwnHeap = HeapCreate(0, 0, 0);
#endif
#if defined(FAULT_INIT_FLAGS)
    if (flags != nullptr) *flags = 1u;
#else
    if (flags != nullptr) *flags |= 1u;
#endif
    return 1;
}

int32_t OX_CDECL OrvaneExtensionEnumerate(uint32_t, int32_t index, MenuCommandRecord* record) {
    const int16_t command = MenuCommandIndex(index);
    if (command < 0 || command >= kCommandCount || record == nullptr) return 0;
    const ZQCommand& row = kCommands[command];
    FillMenuCommandRecord(record, row.internalName, row.description, row.menuText);
#if defined(FAULT_CUT_TEXT)
    record->description[63] = 0;  // as a terminating copy leaves it
#elif defined(FAULT_MENU_WORD1)
    record->commandWord1 = 2;
#elif defined(FAULT_MENU_WORD2)
    record->commandWord2 = 1;
#endif
    return 1;
}

int32_t OX_CDECL OrvaneExtensionGetMenuStatus(uint32_t) { return 1; }

void OX_CDECL OrvaneExtensionTerminate(uint32_t) {
#if defined(CORRECT_THREAD_JOINED) || defined(CORRECT_THREAD_SELF_UNLOAD)
    stopHelper();
#elif defined(CORRECT_HEAP_KEPT)
    std::free(gKept);
    gKept = nullptr;
    std::free(gCache);
    gCache = nullptr;
#elif defined(CORRECT_PRIVATE_HEAP)
    // What is left in the heap goes with it.
    if (gOwnHeap != nullptr) HeapDestroy(gOwnHeap);
    gOwnHeap = nullptr;
    std::memset(gPool, 0, sizeof gPool);
#endif
}

#if defined(CLOBBER_INSTRUCTION)
// The export is a thunk that calls the command and then changes a register
// or flag that the caller expects back unchanged.
extern "C" int32_t OX_CDECL zqInvokeCommand(uint32_t, int32_t index, EREGION* region, uint32_t);
__asm__(".text\n.globl _OrvaneExtensionInvoke\n_OrvaneExtensionInvoke:\n"
        "pushl 16(%esp)\npushl 16(%esp)\npushl 16(%esp)\npushl 16(%esp)\n"
        "call _zqInvokeCommand\naddl $16, %esp\n" CLOBBER_INSTRUCTION "\nret\n");
int32_t OX_CDECL zqInvokeCommand(uint32_t, int32_t index, EREGION* region, uint32_t) {
#else
int32_t INVOKE_CONVENTION OrvaneExtensionInvoke(uint32_t, int32_t index, EREGION* region, uint32_t) {
#endif
#if defined(FAULT_HANG)
    volatile bool spinning = true;
    while (spinning) {
    }
#elif defined(FAULT_PRINT_HANG)
    // A loop that never advances, with a debug line in it.
    for (int m = region != nullptr ? region->startMeas : 1;;) {
        std::printf("broken: measure %d\n", m);
        std::fflush(stdout);
        Sleep(20);
    }
#endif
#if defined(FAULT_EDIT_UNBALANCED)
    OX_StartOrvaneEdit(nullptr, V);
#elif defined(FAULT_HEAP_FENCE)
    auto* bytes = static_cast<volatile char*>(std::malloc(10));
    bytes[10] = 1;
    bytes[11] = 2;
    std::free(const_cast<char*>(bytes));
#elif defined(FAULT_HEAP_OVERRUN)
    auto* bytes = static_cast<volatile char*>(std::calloc(16, 1));
    volatile int end = 16;
    const char past = bytes[end];
    std::free(const_cast<char*>(bytes));
    if (past == 0x7F) return 0;
#elif defined(FAULT_HEAP_DOUBLE_FREE)
    void* volatile block = std::malloc(32);  // volatile: the pair is not optimised away
    std::free(block);
    std::free(block);
#elif defined(FAULT_UNINIT_READ)
    // "The frame looked at last time, if any": a member nobody set. Only
    // calloc and HEAP_ZERO_MEMORY promise zeros; the pointers are volatile
    // so that the compiler cannot see which block each one is.
    struct Peek {
        char name[16];
        EXTGF2005a* frame;
    };
    const HANDLE heap = GetProcessHeap();
    Peek* volatile blocks[6] = {
        new Peek,
        static_cast<Peek*>(std::malloc(sizeof(Peek))),
        static_cast<Peek*>(HeapAlloc(heap, 0, sizeof(Peek))),
        static_cast<Peek*>(std::realloc(std::calloc(1, 4), sizeof(Peek))),  // frame lies in the grown part
        static_cast<Peek*>(std::calloc(1, sizeof(Peek))),
        static_cast<Peek*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Peek))),
    };
    for (Peek* peek : blocks) {
        if (peek != nullptr && peek->frame != nullptr) OX_FreeTGF(peek->frame, V);
    }
    delete blocks[0];
    std::free(blocks[1]);
    HeapFree(heap, 0, blocks[2]);
    std::free(blocks[3]);
    std::free(blocks[4]);
    HeapFree(heap, 0, blocks[5]);
#elif defined(FAULT_FPU_PRECISION)
    // Single precision is enough for this arithmetic, and faster.
    _controlfp(_PC_24, _MCW_PC);
#elif defined(FAULT_MXCSR)
    // Denormals are slow: flushed to zero (FZ) and read as zero (DAZ).
    uint32_t mxcsr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= 0x8040u;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#elif defined(FAULT_HEAP_EXHAUST)
    static void* kept = nullptr;
    while (void* block = std::malloc(1u << 20)) {
        *static_cast<void**>(block) = kept;
        kept = block;
    }
#endif
#if defined(CORRECT_TLS)
    noteCall(MenuCommandIndex(index));
#elif defined(CORRECT_EXCEPTIONS)
    if (exceptionsCaught() != 4) return 1;  // the command is not run: the model sees it
#elif defined(CORRECT_VECTORED)
    handledFaults();
    if (gHandled < 2) return 1;
    gHandled = 0;
#elif defined(CORRECT_FPU_RESTORED)
    ownFloatingPointModes();
#elif defined(CORRECT_HEAP_KEPT)
    if (!heapWork(MenuCommandIndex(index))) return 1;
#elif defined(CORRECT_PRIVATE_HEAP)
    if (!privateHeapWork()) return 1;
#elif defined(CORRECT_LOCAL_GLOBAL)
    if (!localGlobalWork()) return 1;
#elif defined(CORRECT_MANY_COMMANDS)
    gReadOnly = MenuCommandIndex(index) >= 2;
#endif
    gFreesThisInvocation = 0;
#if defined(CORRECT_THREAD_INVOKE)
    withHelper(region, MenuCommandIndex(index) == 0);
#else
    keepLine(region, MenuCommandIndex(index) == 0);
#endif
    return 1;
}

// A later lifetime is told from the first by a mark in the process's
// environment, which outlives FreeLibrary.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gLaterLifetime = GetEnvironmentVariableA("ZQ_BROKEN_LOADED", nullptr, 0) != 0;
        SetEnvironmentVariableA("ZQ_BROKEN_LOADED", "1");
    }
    return TRUE;
}

}  // extern "C"
