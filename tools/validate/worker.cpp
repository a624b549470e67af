// The worker side of the validator: every call into the plug-in happens in
// one of these child processes, so that a crash or a hang of the plug-in
// ends a worker, not the validator.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "binding/frames.h"
#include "binding/hostrecords.h"
#include "host/host.h"
#include "tools/validate/checkedcall.h"
#include "tools/validate/generator.h"
#include "tools/validate/model.h"
#include "tools/validate/pageheap.h"
#include "tools/validate/protocol.h"

namespace orvvalidate {

// Builds the table once, on the first call, and hands out a reference that stays valid for the
// life of the process. Callers index it with the number of an orvhost::Fn and cast row numbers
// back to orvhost::Fn, so the row order in the .inc and the order of that enum must stay the same.
const std::vector<HostFnInfo>& hostFunctions() {
    // Each OX_FN row becomes four string literals. The variadic part is turned into one string,
    // commas included, which is the form argTypes() splits again; the "also" column is dropped
    // here.
    static const std::vector<HostFnInfo> table = {
#define OX_FN(name, result, fallback, also, ...) {#name, #result, #fallback, #__VA_ARGS__},
#include "binding/hostfunctions.inc"
#undef OX_FN
    };
    return table;
}

// Collects characters until a comma, then stores the piece without its outer spaces. "int16_t,
// uint16_t" gives two types, the second without its leading space. The split knows only commas, so
// no type in the table may contain one itself.
std::vector<std::string> argTypes(const HostFnInfo& info) {
    std::vector<std::string> types;
    std::string current;
    for (const char* p = info.args;; p++) {
        // The terminating zero counts as one more comma, so the last type is stored before the
        // loop ends; that is why the for statement has no end condition of its own.
        if (*p == ',' || *p == 0) {
            size_t a = current.find_first_not_of(' '), b = current.find_last_not_of(' ');
            // A piece of nothing but spaces is dropped, so a host function with an empty argument
            // list gives an empty vector, not one empty type.
            if (a != std::string::npos) types.push_back(current.substr(a, b - a + 1));
            current.clear();
            if (*p == 0) break;
        } else {
            current += *p;
        }
    }
    return types;
}

namespace {

// ---- output --------------------------------------------------------------

// The protocol lines go to a file of their own that the parent hands down
// (--protocol), not to standard output: that is the plug-in's as well, and
// only the worker's own lines may count as progress.
HANDLE gOut = INVALID_HANDLE_VALUE;

// Folds line breaks so that one event stays one line of the protocol, and writes it with a single
// WriteFile. No runtime buffer lies in between, so the lines written before a crash are already in
// the parent's file when the worker dies.
void emit(const std::string& line) {
    std::string text = oneLine(line) + "\n";
    DWORD written = 0;
    WriteFile(gOut, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
// The tab is what parts the check's name from the reason, so a check name must not contain one.
// The same holds for warn() and info().
void fail(const std::string& check, const std::string& reason) { emit("F " + check + "\t" + reason); }
void warn(const std::string& check, const std::string& reason) { emit("W " + check + "\t" + reason); }
void info(const std::string& check, const std::string& text) { emit("I " + check + "\t" + text); }

// Always ten characters, "0x" and eight digits, so the text and its zero fit the 16-byte buffer.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

// "name.dll+0x1234" for an address inside a loaded module (the offset from
// its load address: add the file's image base for addr2line), else the
// bare address.
std::string codeAddress(uintptr_t address) {
    // For an address inside a loaded image the allocation base is the module handle itself, so one
    // VirtualQuery finds the module. With a DLL loaded at 0x10000000, the address 0x10001234
    // becomes "name.dll+0x1234". For heap or stack memory GetModuleFileNameA finds no module of
    // that base, and the bare address is given.
    MEMORY_BASIC_INFORMATION mbi{};
    char path[MAX_PATH] = {};
    if (VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi) != 0 && mbi.AllocationBase != nullptr &&
        GetModuleFileNameA(static_cast<HMODULE>(mbi.AllocationBase), path, MAX_PATH) != 0) {
        const char* name = std::strrchr(path, '\\');
        // The extra 32 bytes hold "+0x", up to eight digits and the zero behind the longest path.
        char buf[MAX_PATH + 32];
        std::snprintf(buf, sizeof buf, "%s+0x%lX", name != nullptr ? name + 1 : path,
                      static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(mbi.AllocationBase)));
        return buf;
    }
    return hex(static_cast<uint32_t>(address));
}

HMODULE gPluginModule = nullptr;  // the plug-in of the current lifetime
// Its image and code, noted at load: a crash report on another thread may
// come while the library is being unloaded, when its headers are gone.
uintptr_t gPluginImageSize = 0, gPluginCodeLo = 0, gPluginCodeHi = 0;

// Return addresses into the plug-in's code on the stack near the fault:
// without frame pointers some may be stale, but the first are most often
// the calls that led there.
std::string callers(const CONTEXT* c) {
    if (gPluginModule == nullptr) return "";
    const uintptr_t lo = gPluginCodeLo, hi = gPluginCodeHi;
    std::string out;
    int found = 0;
    for (uintptr_t sp = c->Esp; sp < c->Esp + 4096 && found < 4; sp += 4) {
        MEMORY_BASIC_INFORMATION mbi{};
        if (VirtualQuery(reinterpret_cast<void*>(sp), &mbi, sizeof mbi) == 0 || mbi.State != MEM_COMMIT ||
            (mbi.Protect & (PAGE_READWRITE | PAGE_READONLY | PAGE_EXECUTE_READWRITE)) == 0) {
            break;
        }
        const uintptr_t v = *reinterpret_cast<const uintptr_t*>(sp);
        if (v < lo || v >= hi) continue;
        // A return address follows a call: E8 rel32 five bytes back, or FF /2.
        const auto* code = reinterpret_cast<const uint8_t*>(v);
        const bool afterCall = code[-5] == 0xE8 || (code[-2] == 0xFF && (code[-1] & 0x38) == 0x10) ||
                               (code[-3] == 0xFF && (code[-2] & 0x38) == 0x10) || (code[-6] == 0xFF && (code[-5] & 0x38) == 0x10);
        if (!afterCall) continue;
        out += std::string(found++ == 0 ? "" : ", ") + codeAddress(v - 1);
    }
    return out.empty() ? "" : "; called from " + out;
}

// ---- threads -------------------------------------------------------------
//
// The host calls a plug-in on one thread. A thread the plug-in starts must
// be gone by the time the library is unloaded: once the module is unmapped
// it runs (or returns into) code that is no longer there, and takes the
// host down at some later moment, far from the cause. Threads are told
// apart by the address they were started at.

DWORD gCallingThread = 0;  // the thread that calls the plug-in's exports

// Plug-in modules already unloaded in this process: base, size, and when
// FreeLibrary was called (a later lifetime may load at the same base).
struct Unloaded {
    uintptr_t base;
    size_t size;
    uint64_t when;
};
std::vector<Unloaded> gUnloaded;

uint64_t fileTime(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// An offset into a module as the reports write it: "+0x14B0".
std::string plusHex(uintptr_t offset) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "+0x%lX", static_cast<unsigned long>(offset));
    return buf;
}

uintptr_t threadStart(HANDLE thread) {
    using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    uintptr_t start = 0;
    const int kWin32StartAddress = 9;
    if (query == nullptr || query(thread, kWin32StartAddress, &start, sizeof start, nullptr) != 0) return 0;
    return start;
}

size_t imageSize(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    return reinterpret_cast<IMAGE_NT_HEADERS32*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew)->OptionalHeader.SizeOfImage;
}

// The live threads of this process, other than the calling thread, that
// were started at an address in [base, base + size): their start offsets.
// end: terminate each one found. A thread given a moment to finish is not
// counted when it does: one that was told to stop in Terminate, or that
// is leaving through FreeLibraryAndExitThread, may still be on its way out.
std::vector<uintptr_t> threadsStartedIn(uintptr_t base, size_t size, bool end, DWORD moment = 200) {
    std::vector<uintptr_t> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return found;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID != GetCurrentProcessId() || te.th32ThreadID == GetCurrentThreadId()) continue;
        HANDLE t = OpenThread(THREAD_QUERY_INFORMATION | THREAD_TERMINATE | SYNCHRONIZE, FALSE, te.th32ThreadID);
        if (t == nullptr) continue;
        DWORD code = 0;
        const uintptr_t start = threadStart(t);
        if (start >= base && start - base < size && WaitForSingleObject(t, moment) == WAIT_TIMEOUT &&
            GetExitCodeThread(t, &code) && code == STILL_ACTIVE) {
            found.push_back(start - base);
            if (end) TerminateThread(t, 0);
        }
        CloseHandle(t);
    }
    CloseHandle(snap);
    return found;
}

// What a crash on a thread other than the calling thread was: one the
// plug-in started, perhaps left running after its library was unloaded.
std::string crashThread() {
    if (gCallingThread == 0 || GetCurrentThreadId() == gCallingThread) return "";
    const uintptr_t start = threadStart(GetCurrentThread());
    FILETIME created{}, exited{}, kernel{}, user{};
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    for (const Unloaded& u : gUnloaded) {
        if (start >= u.base && start - u.base < u.size && fileTime(created) < u.when) {
            return "; on a thread the plug-in started (at its " + plusHex(start - u.base) +
                   ") and left running after FreeLibrary: end it in OrvaneExtensionTerminate";
        }
    }
    const auto module = reinterpret_cast<uintptr_t>(gPluginModule);
    if (module != 0 && start >= module && start - module < gPluginImageSize) {
        return "; on a thread the plug-in started (at " + codeAddress(start) + "), not the host's calling thread";
    }
    return "; on a thread other than the host's calling thread";
}

LONG WINAPI crashFilter(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    const char* what = r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? "access violation"
                       : r->ExceptionCode == EXCEPTION_STACK_OVERFLOW ? "stack overflow"
                       : r->ExceptionCode == EXCEPTION_INT_DIVIDE_BY_ZERO ? "division by zero"
                       : r->ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION ? "illegal instruction"
                       : r->ExceptionCode == 0xE0000001u ? "out of memory (the page heap's address space is used up)"
                                                         : "exception";
    char code[24];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(r->ExceptionCode));
    std::string line = std::string("X ") + what + " (code " + code + ") at " +
                       codeAddress(reinterpret_cast<uintptr_t>(r->ExceptionAddress));
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2) {
        const uintptr_t target = r->ExceptionInformation[1];
        line += std::string(r->ExceptionInformation[0] == 1 ? ", writing" : r->ExceptionInformation[0] == 8 ? ", executing" : ", reading") +
                " address " + hex(static_cast<uint32_t>(target));
        const std::string heap = pageheap::describe(target);
        if (!heap.empty()) line += " (" + heap + ")";
    }
    if (r->ExceptionCode != EXCEPTION_STACK_OVERFLOW) line += callers(e->ContextRecord);
    line += crashThread();
    line += "\n";
    DWORD written = 0;
    WriteFile(gOut, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// ---- the plug-in ---------------------------------------------------------

const char* const kExportNames[6] = {"OrvaneExtensionVersion", "OrvaneExtensionInit", "OrvaneExtensionEnumerate",
                                     "OrvaneExtensionGetMenuStatus", "OrvaneExtensionTerminate", "OrvaneExtensionInvoke"};
// These are indices into kExportNames, kExportArgs and Plugin::fn, so all four must keep one
// order.
enum { VERSION, INIT, ENUMERATE, MENUSTATUS, TERMINATE, INVOKE };
// The number of 32-bit arguments of each export. It is used only to recognise a callee that popped
// exactly its own arguments, as stdcall does.
const int kExportArgs[6] = {1, 2, 3, 1, 1, 4};

struct Plugin {
    HMODULE module = nullptr;
    // Filled by loadPlugin() in the order of kExportNames. When loadPlugin() answers false some
    // may be null, and call() does not look before it uses them.
    const void* fn[6] = {};
    std::string cdeclCheck = "cdecl";  // where rule breaks are reported; empty: not again
    // The lines already reported for this plug-in. A break that recurs with every call is reported
    // once, while another break of the same export makes another line and is reported as well.
    std::set<std::string> reported;

    uint32_t call(int which, std::vector<uint32_t> args) {
        CallRecord r = checkedCall(fn[which], args.data(), static_cast<int>(args.size()));
        if (!r.clean()) {
            std::string what;
            if (r.popped != 0) {
                what += std::string(r.popped > 0 ? "the callee popped " : "the stack moved by ") + std::to_string(r.popped) +
                        " bytes" + (r.popped == 4 * kExportArgs[which] ? " (its arguments: stdcall?)" : "");
            }
            for (auto [kept, name] : {std::pair<bool, const char*>{r.ebx, "EBX"}, {r.esi, "ESI"}, {r.edi, "EDI"}, {r.ebp, "EBP"}}) {
                if (!kept) what += std::string(what.empty() ? "" : ", ") + name + " not kept";
            }
            auto hex16 = [](uint32_t v) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v & 0xFFFFu));
                return std::string(buf);
            };
            if (!r.fpuControlKept()) {
                what += std::string(what.empty() ? "" : ", ") + "FPU control word not kept (" + hex16(r.fpuControlBefore) + ", left " +
                        hex16(r.fpuControlAfter) + ")";
            }
            if (!r.mxcsrKept()) {
                what += std::string(what.empty() ? "" : ", ") + "MXCSR not kept (" + hex16(r.mxcsrBefore) + ", left " + hex16(r.mxcsrAfter) + ")";
            }
            if (r.directionFlag) what += std::string(what.empty() ? "" : ", ") + "direction flag left set";
            const std::string line = std::string(kExportNames[which]) + ": " + what;
            if (!cdeclCheck.empty() && reported.insert(line).second) fail(cdeclCheck, line);
        }
        return r.result;
    }
};

// Loads the DLL and finds its six exports; false with a reason otherwise.
bool gPageHeap = false;  // the plug-in's heap imports go to the page heap

bool loadPlugin(const std::string& path, Plugin& p, std::string& why) {
    p.module = LoadLibraryA(path.c_str());
    if (p.module == nullptr) {
        why = "LoadLibraryA failed (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    {
        auto* base = reinterpret_cast<BYTE*>(p.module);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        gPluginImageSize = nt->OptionalHeader.SizeOfImage;
        gPluginCodeLo = reinterpret_cast<uintptr_t>(base) + nt->OptionalHeader.BaseOfCode;
        gPluginCodeHi = gPluginCodeLo + nt->OptionalHeader.SizeOfCode;
    }
    gPluginModule = p.module;
    if (gPageHeap) pageheap::redirect(p.module);
    std::string missing;
    for (int i = 0; i < 6; i++) {
        p.fn[i] = reinterpret_cast<const void*>(GetProcAddress(p.module, kExportNames[i]));
        if (p.fn[i] == nullptr) missing += std::string(missing.empty() ? "" : ", ") + kExportNames[i];
    }
    if (!missing.empty()) {
        why = "GetProcAddress finds no " + missing;
        return false;
    }
    return true;
}

// Unloads the plug-in of a lifetime; a thread it started that still runs
// once the module is gone is a failure of check, and is ended so that
// later lifetimes run.
void unloadPlugin(Plugin& p, const std::string& check, const std::string& context) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(p.module);
    const size_t size = imageSize(p.module);
    char name[MAX_PATH] = {};
    GetModuleFileNameA(p.module, name, MAX_PATH);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Room was made at the start: a crash filter on another thread may be
    // reading the list, so it is never reallocated.
    if (gUnloaded.size() < gUnloaded.capacity()) gUnloaded.push_back(Unloaded{base, size, fileTime(now)});
    if (gPluginModule == p.module) gPluginModule = nullptr;
    FreeLibrary(p.module);
    // A thread of the plug-in's that holds a reference of its own (told to
    // stop in Terminate, it leaves through FreeLibraryAndExitThread) takes
    // the module with it a moment later: wait while such a thread lives.
    for (int waited = 0; waited < 2000 && GetModuleHandleA(name) != nullptr; waited += 10) {
        if (threadsStartedIn(base, size, false, 0).empty()) break;
        Sleep(10);
    }
    // A module that pinned itself stays, and so does its code: its threads
    // may go on (the lifetimes check warns about the module).
    if (GetModuleHandleA(name) != nullptr) return;
    const std::vector<uintptr_t> left = threadsStartedIn(base, size, true);
    if (left.empty()) return;
    const char* file = std::strrchr(name, '\\');
    fail(check, context + std::to_string(left.size()) + " thread(s) that the plug-in started still running after FreeLibrary, "
                    "in code that is gone: end them in OrvaneExtensionTerminate (the first started at " +
                    (file != nullptr ? file + 1 : name) + plusHex(left[0]) + ")");
}

// ---- withholding host functions: the plug-in's GetProcAddress import -----

using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
// Looked up once, on the first redirection. It serves both as the value to search for in the
// import table and as the function the hook passes its calls on to.
GetProcAddressFn gRealGetProcAddress = nullptr;
std::string gWithheld;                 // the name the hook answers null for
std::vector<std::string> gLookups;     // names looked up through the hook, in order
std::map<std::string, uint64_t> gLookupCounts;  // and how often, since the plug-in was loaded

// Runs in place of GetProcAddress for calls through the plug-in's own import table; the
// validator's calls do not pass here. A name is recorded before the withholding is decided, so a
// withheld name still appears among the look-ups.
FARPROC WINAPI hookGetProcAddress(HMODULE module, LPCSTR name) {
    // A value with an empty high word is an ordinal and not a pointer to a name. Reading it as a
    // string would fault, so ordinals go straight to the real function, uncounted.
    if ((reinterpret_cast<uintptr_t>(name) >> 16) != 0) {
        // The cap keeps a plug-in that looks names up in a loop from growing the list without end;
        // the counts below go on past it.
        if (gLookups.size() < 100000) gLookups.push_back(name);
        gLookupCounts[name]++;
        // The module is not looked at: the name is withheld whichever module it is asked from.
        if (!gWithheld.empty() && gWithheld == name) return nullptr;
    }
    return gRealGetProcAddress(module, name);
}

// Points the plug-in's import of GetProcAddress at the hook; false when it
// has none.
bool redirectGetProcAddress(HMODULE module) {
    // Taken from kernel32 through the validator's own import, which is not redirected, so this is
    // the real function even when a plug-in has been hooked before.
    if (gRealGetProcAddress == nullptr) {
        gRealGetProcAddress = reinterpret_cast<GetProcAddressFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcAddress")));
    }
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // An image without an import directory has no slot to redirect.
    if (dir.VirtualAddress == 0) return false;
    bool patched = false;
    // The list of imported DLLs ends with an empty descriptor, recognised by its zero name. The
    // search goes on after a hit, so every slot that matches is redirected.
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; imp++) {
        auto* iat = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + imp->FirstThunk);
        // The two tables run in parallel: entry i of the address table holds the function the
        // loader resolved, entry i of the name table says what was asked for. The name table may
        // be absent, and then only the address can be compared.
        auto* names = imp->OriginalFirstThunk ? reinterpret_cast<IMAGE_THUNK_DATA32*>(base + imp->OriginalFirstThunk) : nullptr;
        for (int i = 0; iat[i].u1.Function != 0; i++) {
            // The address is tried first, then the name. The name finds a slot that holds some
            // other address, for example the hook itself when the DLL stayed loaded from an
            // earlier lifetime. Entries imported by ordinal have no name and are left out of the
            // second test.
            bool match = iat[i].u1.Function == reinterpret_cast<uintptr_t>(gRealGetProcAddress);
            if (!match && names != nullptr && (names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) == 0) {
                auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
                match = std::strcmp(reinterpret_cast<const char*>(byName->Name), "GetProcAddress") == 0;
            }
            if (!match) continue;
            DWORD old = 0;
            void* slot = &iat[i].u1.Function;
            // The loader may leave the import table read-only, so the slot is opened for this one
            // write and gets its former protection back afterwards.
            VirtualProtect(slot, sizeof(DWORD), PAGE_READWRITE, &old);
            iat[i].u1.Function = reinterpret_cast<uintptr_t>(&hookGetProcAddress);
            VirtualProtect(slot, sizeof(DWORD), old, &old);
            patched = true;
        }
    }
    return patched;
}

// ---- frames under guard --------------------------------------------------
//
// The stand-in's frame calls, wrapped: every frame handed to the plug-in
// gets its entry array and its tuplet array in blocks of the validator's
// with guard bytes on both sides, and its header is remembered. At every
// later frame call the guards and the header are compared (the header may
// change only through insert and delete, which the host does itself), and
// the entries and tuplets go back into the stand-in's own arrays before it
// reads them. Freed blocks are poisoned and kept until the document is
// done, so that writes after free show. Host answers of 16 bits can be
// given junk above their low 16 bits.

constexpr size_t kGuard = 64;
// Untouched guard bytes hold the first value, blocks that were freed or replaced hold the second,
// and a byte that differs from the one it should hold is how a stray write is noticed.
constexpr uint8_t kGuardByte = 0xA5, kPoisonByte = 0xDD;

class FrameGuard {
public:
    FrameGuard(orvhost::Host& host, bool noisy, uint64_t seed) : _rng(seed ^ 0xA11CEull), _noisy(noisy) {
        using orvhost::Fn;
        host.setBehaviour(Fn::OX_LoadTGF, [this](orvhost::Host& h, const uint32_t* a) -> uint32_t {
            EXTGF2005a* f = h.frames().load(orvhost::argU16(a[0]), orvhost::argI16(a[1]), orvhost::argI16(a[2]),
                                            orvhost::argI16(a[3]), orvhost::argI16(a[4]));
            if (f != nullptr) guard(f);
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f));
        });
        host.setBehaviour(Fn::OX_SaveTGF, [this](orvhost::Host& h, const uint32_t* a) -> uint32_t {
            auto* f = orvhost::argPtr<EXTGF2005a>(a[0]);
            handBack(f, "saved");
            auto it = _live.find(f);
            if (it != _live.end()) it->second.saved = true;
            return noise16(static_cast<uint16_t>(h.frames().save(f)));
        });
        host.setBehaviour(Fn::OX_FreeTGF, [this](orvhost::Host& h, const uint32_t* a) -> uint32_t {
            auto* f = orvhost::argPtr<EXTGF2005a>(a[0]);
            auto it = _live.find(f);
            if (it != _live.end() && !it->second.saved && (it->second.changed || it->second.differs())) {
                if (_unsaved.size() < 8) _unsaved.push_back(it->second.place);
            }
            handBack(f, "freed");
            if (it != _live.end()) {
                retire(it->second);
                _live.erase(it);
            }
            return static_cast<uint32_t>(h.frames().release(f));
        });
        auto change = [this](bool insert) {
            return [this, insert](orvhost::Host& h, const uint32_t* a) -> uint32_t {
                auto* f = orvhost::argPtr<EXTGF2005a>(a[0]);
                handBack(f, insert ? "given to OX_InsertEXENTRY" : "given to OX_DeleteEXENTRY");
                const int16_t r = insert ? h.frames().insert(f, orvhost::argI16(a[1]), orvhost::argI16(a[2]))
                                         : h.frames().remove(f, orvhost::argI16(a[1]), orvhost::argI16(a[2]));
                auto it = _live.find(f);
                if (it != _live.end()) {
                    // The host moved the entry array: it alone is guarded
                    // afresh; the tuplet array stays where it was, as the
                    // host keeps it.
                    if (f->entries != it->second.entries()) guardEntries(f, it->second);
                }
                return noise16(static_cast<uint16_t>(r));
            };
        };
        host.setBehaviour(Fn::OX_InsertEXENTRY, change(true));
        host.setBehaviour(Fn::OX_DeleteEXENTRY, change(false));
        if (noisy) {
            host.setBehaviour(Fn::OX_GetMaxLayers, [this](orvhost::Host& h, const uint32_t*) {
                return noise16(static_cast<uint16_t>(h.maxLayers()));
            });
            host.setBehaviour(Fn::OX_GetShowLayer, [this](orvhost::Host& h, const uint32_t* a) {
                return noise16(h.layerShown(orvhost::argI16(a[0])) ? 1 : 0);
            });
            host.setBehaviour(Fn::OX_SlotToInst, [this](orvhost::Host& h, const uint32_t* a) {
                return noise16(static_cast<uint16_t>(h.slotToStaff(orvhost::argI16(a[0]), orvhost::argU16(a[1]))));
            });
            host.setBehaviour(Fn::OX_InstToSlot, [this](orvhost::Host& h, const uint32_t* a) {
                return noise16(static_cast<uint16_t>(h.staffToSlot(orvhost::argI16(a[0]), orvhost::argU16(a[1]))));
            });
            host.setBehaviour(Fn::OX_GetCurrentTavricDocument, [this](orvhost::Host& h, const uint32_t*) {
                return noise16(static_cast<uint16_t>(h.currentDocumentNumber()));
            });
        }
    }
    ~FrameGuard() {
        for (auto& kv : _live) retire(kv.second);
    }

    // The frames still loaded ("staff 4 measure 2 layer 0"), and those that
    // were changed in memory and freed without any save attempted.
    std::vector<std::string> leaked() const {
        // The list follows the order of the frame headers in memory, as that is the key of the
        // map, and not the order of loading.
        std::vector<std::string> places;
        for (const auto& kv : _live) places.push_back(kv.second.place);
        return places;
    }
    const std::vector<std::string>& unsaved() const { return _unsaved; }

    // Damage seen so far, and the poison of freed blocks checked now.
    std::vector<std::string> findings() {
        for (auto& kv : _live) check(kv.first, kv.second, "left loaded");
        for (const Retired& r : _retired) {
            for (size_t i = 0; i < r.bytes.size(); i++) {
                if (r.bytes[i] != kPoisonByte) {
                    note(r.what + ": written after it was freed or replaced (byte " + std::to_string(static_cast<long>(i) - static_cast<long>(kGuard)) +
                         " of its " + r.array + ")");
                    break;
                }
            }
        }
        return _findings;
    }

private:
    struct Guarded {
        std::vector<uint8_t> block;  // guard, entries, guard
        EXENTRY* original = nullptr; // the stand-in's own array
        int16_t count = 0;
        std::vector<uint8_t> tupletBlock;  // guard, tuplets, guard
        EXFRAMETUPLET* originalTuplets = nullptr;
        int16_t tupletCount = 0;
        uint8_t header[sizeof(EXTGF2005a)] = {};
        std::string what, place;
        bool damaged = false;
        bool saved = false;    // a save was attempted
        bool changed = false;  // the entries differed from the host's when it last read them
        EXENTRY* entries() { return reinterpret_cast<EXENTRY*>(block.data() + kGuard); }
        EXFRAMETUPLET* tuplets() { return reinterpret_cast<EXFRAMETUPLET*>(tupletBlock.data() + kGuard); }
        bool differs() {
            return count > 0 && std::memcmp(original, entries(), static_cast<size_t>(count) * sizeof(EXENTRY)) != 0;
        }
    };
    struct Retired {
        std::vector<uint8_t> bytes;
        std::string what;
        const char* array;  // "entry array" or "tuplet array"
    };

    uint32_t noise16(uint16_t value) {
        if (!_noisy) return value;
        uint32_t high = _rng.next32() & 0xFFFF0000u;
        if (high == 0) high = 0x00010000u;
        return high | value;
    }
    void note(const std::string& s) {
        for (const std::string& f : _findings) {
            if (f == s) return;
        }
        if (_findings.size() < 8) _findings.push_back(s);
    }
    // The frame's entry array (the host's own at f->entries) into a fresh
    // block between guards; an earlier block is retired.
    void guardEntries(EXTGF2005a* f, Guarded& g) {
        if (!g.block.empty()) retire(g.block, g.what, "entry array");
        g.original = f->entries;
        g.count = f->entryCount;
        const size_t bytes = static_cast<size_t>(g.count > 0 ? g.count : 0) * sizeof(EXENTRY);
        g.block.assign(kGuard + bytes + kGuard, kGuardByte);
        if (bytes > 0) std::memcpy(g.block.data() + kGuard, g.original, bytes);
        f->entries = g.entries();
        std::memcpy(g.header, f, sizeof(EXTGF2005a));
    }
    void guard(EXTGF2005a* f) {
        Guarded g;
        g.place = "staff " + std::to_string(f->staffSlot) + " measure " + std::to_string(f->meas) + " layer " +
                  std::to_string(f->layer);
        g.what = "frame of " + g.place;
        g.originalTuplets = f->tuplets;
        g.tupletCount = f->tuplets != nullptr && f->tupletCount > 0 ? f->tupletCount : 0;
        const size_t tupletBytes = static_cast<size_t>(g.tupletCount) * sizeof(EXFRAMETUPLET);
        g.tupletBlock.assign(kGuard + tupletBytes + kGuard, kGuardByte);
        if (tupletBytes > 0) std::memcpy(g.tupletBlock.data() + kGuard, g.originalTuplets, tupletBytes);
        Guarded& live = _live[f] = std::move(g);
        if (f->tuplets != nullptr) f->tuplets = live.tuplets();
        guardEntries(f, live);
    }
    // Whether the guards on both sides of an array of bytes bytes are whole;
    // the first damage is noted.
    bool guardsWhole(const std::vector<uint8_t>& block, size_t bytes, const std::string& what, const char* when,
                     const char* array, const std::string& count) {
        for (size_t i = 0; i < kGuard; i++) {
            if (block[i] != kGuardByte) {
                note(what + " (" + when + "): written before its " + array + " (byte " +
                     std::to_string(static_cast<long>(i) - static_cast<long>(kGuard)) + ")");
                return false;
            }
            if (block[kGuard + bytes + i] != kGuardByte) {
                note(what + " (" + when + "): written past the end of its " + array + " (" + count + ", byte " +
                     std::to_string(bytes + i) + ")");
                return false;
            }
        }
        return true;
    }
    void check(EXTGF2005a* f, Guarded& g, const char* when) {
        if (g.damaged) return;
        const size_t bytes = static_cast<size_t>(g.count > 0 ? g.count : 0) * sizeof(EXENTRY);
        const size_t tupletBytes = static_cast<size_t>(g.tupletCount) * sizeof(EXFRAMETUPLET);
        g.damaged = !guardsWhole(g.block, bytes, g.what, when, "entry array", std::to_string(g.count) + " entries") ||
                    !guardsWhole(g.tupletBlock, tupletBytes, g.what, when, "tuplet array", std::to_string(g.tupletCount) + " tuplet(s)");
        if (std::memcmp(g.header, f, sizeof(EXTGF2005a)) != 0) {
            EXTGF2005a was, now;
            std::memcpy(&was, g.header, sizeof was);
            std::memcpy(&now, f, sizeof now);
            std::string field = was.entryCount != now.entryCount ? "entryCount" : was.entries != now.entries ? "entries"
                                : was.tupletCount != now.tupletCount ? "tupletCount" : was.tuplets != now.tuplets ? "tuplets"
                                : "header bytes";
            note(g.what + " (" + when + "): its header was written (" + field + ")");
            g.damaged = true;
        }
    }
    // Before the host reads a frame: check it and copy the entries back.
    void handBack(EXTGF2005a* f, const char* when) {
        auto it = _live.find(f);
        if (it == _live.end()) return;  // not a live frame: the stand-in counts it
        Guarded& g = it->second;
        check(f, g, when);
        if (!g.saved && g.differs()) g.changed = true;
        if (g.count > 0) std::memcpy(g.original, g.entries(), static_cast<size_t>(g.count) * sizeof(EXENTRY));
        if (g.tupletCount > 0) std::memcpy(g.originalTuplets, g.tuplets(), static_cast<size_t>(g.tupletCount) * sizeof(EXFRAMETUPLET));
    }
    void retire(Guarded& g) {
        retire(g.block, g.what, "entry array");
        retire(g.tupletBlock, g.what, "tuplet array");
    }
    void retire(std::vector<uint8_t>& block, const std::string& what, const char* array) {
        Retired r;
        r.what = what;
        r.array = array;
        // A later write into the old block shows as damaged poison; the
        // block itself stays allocated, so such writes land somewhere safe.
        std::memset(block.data(), kPoisonByte, block.size());
        r.bytes.swap(block);
        _retired.push_back(std::move(r));
    }

    Rng _rng;
    bool _noisy;
    // Keyed by the frame header's address, which is what the plug-in passes in each frame call. A
    // map keeps references to its elements valid while others come and go.
    std::map<EXTGF2005a*, Guarded> _live;
    // Grows with each freed or replaced frame and is emptied only with the guard itself, because
    // findings() reads the blocks at the end of the command.
    std::vector<Retired> _retired;
    std::vector<std::string> _findings;
    std::vector<std::string> _unsaved;
};

// ---- one document --------------------------------------------------------

struct Settings {
    std::string dll;
    // The name that failures and warnings of the run are reported under. invoke() also recognises
    // the demo-host scenario by it.
    std::string check = "invoke";
    std::string modelCheck;  // empty: no model
    bool top = true;
    bool longer = false;  // long documents and regions
    int command = 0;
    uint64_t seed = 1;
    // A half-open range of units, so from 0 to 1 is one unit. The parent can start a new worker
    // behind the unit that crashed by raising "from".
    int from = 0, to = 1;
    std::vector<std::string> names;
    std::vector<std::string> commands;  // the commands' check names, by index
    // A command whose index lies beyond the end of this string counts as '-', so it runs without a
    // model.
    std::string directions;  // per command: 't' top line, 'l' lowest line, '-' no model
};

// Gathered over the documents of one check: the calls of each host function, and keys of warnings
// already given, so that a habit of the plug-in is warned about once and not with every document.
struct Counts {
    std::map<std::string, uint64_t> calls;
    std::set<std::string> warned;
};

// The 16-bit arguments and the version parameter, as they came.
void checkWidths(const std::string& check, const orvhost::Host& host, Counts& counts) {
    // The argument types of all host functions, split once per process and indexed like
    // hostFunctions().
    static std::vector<std::vector<std::string>> types;
    if (types.empty()) {
        for (const HostFnInfo& f : hostFunctions()) types.push_back(argTypes(f));
    }
    for (const orvhost::Call& c : host.calls()) {
        const int fn = static_cast<int>(c.fn);
        const char* name = hostFunctions()[fn].name;
        counts.calls[name]++;
        size_t raw = 0;
        // k counts the arguments of the table, raw the 32-bit words that arrived. A double takes
        // two words, so in the list "double, int16_t" the second argument is word 2, not word 1.
        for (size_t k = 0; k < types[fn].size() && raw < c.args.size(); k++) {
            const std::string& t = types[fn][k];
            const uint32_t v = c.args[raw];
            // A signed value must come sign-extended: -1 as 0xFFFFFFFF passes, 0x0000FFFF does
            // not, because its low half widened again gives 0xFFFFFFFF. Unsigned values must have
            // nothing above their 16 or 8 bits.
            bool unwidened = (t == "int16_t" && v != static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)))) ||
                             (t == "uint16_t" && v > 0xFFFFu) || (t == "uint8_t" && v > 0xFFu);
            if (unwidened) {
                const std::string w = std::string(name) + ": argument " + std::to_string(k + 1) + " (" + t +
                                      ") passed without widening to 32 bits (raw " + hex(v) + ")";
                if (counts.warned.insert(std::string(name) + "#" + std::to_string(k)).second) warn(check, w);
            }
            raw += t == "double" ? 2 : 1;
        }
        // The last word of every host call is the version parameter. It is compared with the
        // version the validator stands for, and each function is warned about once.
        if (!c.args.empty() && c.args.back() != kLibraryVersion) {
            if (counts.warned.insert(std::string(name) + "#version").second) {
                warn(check, std::string(name) + ": version parameter " + hex(c.args.back()) + ", not " + hex(kLibraryVersion));
            }
        }
    }
}

// What one document brought to light. The caller decides which check each list is reported under;
// warnings are not in here, as runDocument() emits them itself.
struct DocOutcome {
    std::vector<std::string> failures;  // for the invoke check
    std::vector<std::string> model;     // for the model check
    // A hash of the host calls and the resulting score, which lifetimes() compares between library
    // lifetimes.
    uint64_t digest = 0;
    int hostCalls = 0;
    // The version parameters that reached the host, per function and
    // integer arguments (the tag and size of a record call, say).
    std::map<std::string, std::set<uint32_t>> versions;
    std::vector<orvhost::RecordCall> records;  // the record calls, as they reached the host
};

// One FNV-1a step per byte: xor, then multiply by the 64-bit prime. The running hash goes in and
// comes out, so several pieces can be chained; the caller starts with the offset basis.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// ---- what a command may change -------------------------------------------
//
// Any command, keep-line or not, may change only what the user selected:
// the cells of the region's measures and staves (staff numbers from the
// first slot's staff to the last slot's, every number between, as the
// commands walk them), and within the region's first measure only entries
// from its start position on, within its last only those up to its end
// position. Everything else must stay as it was, apart from what the host
// does to a frame that is saved unchanged: its clean-up (unique note IDs,
// unused slots zeroed, a note record for an empty entry) and numbers for
// entries that had none. Hidden layers are not set apart: the host asks no
// command to keep its hands off them.

bool sameEntry(const EXENTRY& was, EXENTRY now) {
    if (was.entryNumber == 0) now.entryNumber = 0;
    EXENTRY cleaned = was;
    for (int pass = 0; pass < 3; pass++) {
        if (std::memcmp(&cleaned, &now, sizeof(EXENTRY)) == 0) return true;
        cleanEntry(cleaned);  // once per save: a save, a reload and a save again
    }
    return false;
}

bool sameEntries(const std::vector<EXENTRY>& was, const std::vector<EXENTRY>& now) {
    if (was.size() != now.size()) return false;
    for (size_t i = 0; i < was.size(); i++) {
        if (!sameEntry(was[i], now[i])) return false;
    }
    return true;
}

std::vector<EXENTRY> entriesWhere(const std::vector<EXENTRY>& entries, bool (*keep)(int32_t position, int32_t bound), int32_t bound) {
    std::vector<EXENTRY> out;
    for (const EXENTRY& e : entries) {
        if (keep(e.durationPosition, bound)) out.push_back(e);
    }
    return out;
}

// The first change outside the region, and how many more; empty when there
// is none. region is null for a command given no region at all.
std::string changesOutsideRegion(const Snapshot& before, const Snapshot& after, const RandomDoc& doc, const EREGION* region,
                                 int command) {
    const EREGION r = region != nullptr ? *region : EREGION{};
    const int startStaff = modelSlotToStaff(doc, r.startSlot, r.startInstList);
    const int endStaff = modelSlotToStaff(doc, r.endSlot, r.endInstList);
    const std::string selection =
        region == nullptr ? std::string("it was given no region (a null address)")
                          : "the region is measures " + std::to_string(r.startMeas) + " to " + std::to_string(r.endMeas) +
                                ", staves " + std::to_string(startStaff) + " to " + std::to_string(endStaff);
    std::string first;
    int found = 0;
    auto note = [&](const std::string& line) {
        if (found++ == 0) first = line;
    };
    forEachPlace(before, after, [&](const Place& p, const orvhost::StoredFrame& was, const orvhost::StoredFrame& now) {
        const int staff = std::get<0>(p), m = std::get<1>(p);
        const bool inside = m >= r.startMeas && m <= r.endMeas && staff >= startStaff && staff <= endStaff;
        const std::string who = "command " + std::to_string(command) + " changed " + placeText(p);
        if (!inside) {
            if (!sameEntries(was.entries, now.entries) || !sameTuplets(was, now)) note(who + ", outside the region (" + selection + ")");
            return;
        }
        if (m == r.startMeas) {
            auto early = [](int32_t position, int32_t bound) { return position < bound; };
            if (!sameEntries(entriesWhere(was.entries, early, r.startMeasPos), entriesWhere(now.entries, early, r.startMeasPos))) {
                note(who + ", entries before position " + std::to_string(r.startMeasPos) + " where the region starts (" + selection + ")");
            }
        }
        if (m == r.endMeas) {
            auto late = [](int32_t position, int32_t bound) { return position > bound; };
            if (!sameEntries(entriesWhere(was.entries, late, r.endMeasPos), entriesWhere(now.entries, late, r.endMeasPos))) {
                note(who + ", entries after position " + std::to_string(r.endMeasPos) + " where the region ends (" + selection + ")");
            }
        }
    });
    if (found > 1) first += " (and " + std::to_string(found - 1) + " more frame(s) outside it)";
    return first;
}

// Builds the document of seed, runs command `command` on it through the
// export and checks what happened. freesExpected is false when the host
// lacks OX_FreeTGF (frames then stay loaded, as the plug-in cannot free them).
// random: the seed's document and region; rich: the rich document, whole;
// edge: the rich document over its second measure only, with one host
// function answering a fixed raw value (Edge); long: the seed's long document.
enum class DocKind { random, rich, edge, longer };

// The answer is a raw 32-bit word; -1 is given as 0xFFFFFFFF, and the model reads it back as the
// signed value of its low 16 bits.
struct Edge {
    orvhost::Fn fn;
    uint32_t raw;
};

DocOutcome runDocument(Plugin& plugin, int command, bool top, bool withModel, uint64_t seed,
                       const ModelHost& mh, bool freesExpected, Counts& counts, const std::string& check,
                       DocKind kind = DocKind::random, const Edge* edge = nullptr) {
    DocOutcome out;
    orvhost::Host host;
    orvhost::HostScope scope(host);
    RandomDoc doc;
    bool null = false;
    EREGION region{};
    if (kind == DocKind::rich || kind == DocKind::edge) {
        makeRichDocument(host, doc);
        region = wholeRegion(doc);
        if (kind == DocKind::edge) region.startMeas = region.endMeas = 2;
    } else if (kind == DocKind::longer) {
        makeLongDocument(host, seed, doc);
        region = longRegion(seed, doc);
    } else {
        makeRandomDocument(host, seed, doc);
        region = randomRegion(seed, doc, &null);
    }
    const Snapshot before = snapshot(host, doc);
    // The region in a block of its own with guard bytes, so that a write
    // beside it would show.
    std::vector<uint8_t> regionBlock(kGuard + sizeof(EREGION) + kGuard, kGuardByte);
    std::memcpy(regionBlock.data() + kGuard, &region, sizeof region);
    auto* regionArg = reinterpret_cast<EREGION*>(regionBlock.data() + kGuard);
    std::vector<std::string> damage, leaked, unsaved;
    {
        FrameGuard guard(host, doc.noisyAnswers, seed);
        if (edge != nullptr) host.setAnswer(edge->fn, edge->raw);
        host.clearCalls();
        host.clearRecordCalls();
        pageheap::beginInvocation();
        plugin.call(INVOKE, {0, static_cast<uint32_t>(command), null ? 0u : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(regionArg)), 0});
        damage = guard.findings();
        leaked = guard.leaked();
        unsaved = guard.unsaved();
    }
    out.hostCalls = static_cast<int>(host.calls().size());
    out.records = host.recordCalls();
    checkWidths(check, host, counts);
    for (const orvhost::Call& c : host.calls()) {
        if (c.args.empty()) continue;
        const HostFnInfo& f = hostFunctions()[static_cast<int>(c.fn)];
        const std::vector<std::string> types = argTypes(f);
        std::string key = f.name;
        for (size_t k = 0; k + 1 < c.args.size() && k < types.size(); k++) {
            if (types[k].find('*') == std::string::npos) key += " " + std::to_string(c.args[k]);
        }
        out.versions[key].insert(c.args.back());
    }
    const orvhost::FrameStore& fs = host.frames();
    auto report = [&](const std::string& what) { out.failures.push_back(what); };
    if (freesExpected && fs.live() != 0) {
        std::string places;
        for (size_t i = 0; i < leaked.size() && i < 6; i++) places += (i ? ", " : "") + leaked[i];
        if (leaked.size() > 6) places += ", ...";
        report(std::to_string(fs.live()) + " frame(s) never freed (leaked)" + (places.empty() ? "" : ": " + places));
    }
    // Every edit the command opened, it must close (or cancel).
    auto countOf = [&](orvhost::Fn fn) { return static_cast<int>(host.countCalls(fn)); };
    const int starts = countOf(orvhost::Fn::OX_StartOrvaneEdit), ends = countOf(orvhost::Fn::OX_EndOrvaneEdit) + countOf(orvhost::Fn::OX_CancelOrvaneEdit);
    if (starts != ends) {
        report("edit depth not back where it was: " + std::to_string(starts) + " OX_StartOrvaneEdit against " + std::to_string(ends) +
               " OX_EndOrvaneEdit/OX_CancelOrvaneEdit");
    }
    const int massStarts = countOf(orvhost::Fn::OX_StartMassEdit), massEnds = countOf(orvhost::Fn::OX_EndMassEdit);
    if (massStarts != massEnds) {
        report("mass edit depth not back where it was: " + std::to_string(massStarts) + " OX_StartMassEdit against " +
               std::to_string(massEnds) + " OX_EndMassEdit");
    }
    // (A host without OX_SaveTGF leaves the plug-in no way to save.
    // An edge answer given for OX_SaveTGF bypasses the guard that sees saves.)
    if (!unsaved.empty() && mh.saveTGF && edge == nullptr) {
        std::string places;
        for (size_t i = 0; i < unsaved.size(); i++) places += (i ? ", " : "") + unsaved[i];
        const std::string key = "unsaved";
        if (counts.warned.insert(key).second) {
            warn(check, "frames changed in memory and freed without any save attempted (" + places + "; seed " + std::to_string(seed) + ")");
        }
    }
    if (fs.doubleFrees() != 0) report(std::to_string(fs.doubleFrees()) + " frame(s) freed twice");
    if (fs.unknownFrees() != 0) report(std::to_string(fs.unknownFrees()) + " free(s) of a pointer the host never handed out");
    if (fs.usesAfterFree() != 0) report(std::to_string(fs.usesAfterFree()) + " use(s) of a freed frame in a frame call");
    if (fs.unknownUses() != 0) report(std::to_string(fs.unknownUses()) + " frame call(s) with a pointer the host never handed out");
    if (fs.poisonDamaged()) report("a freed frame block of the host was written after its free");
    for (const std::string& d : damage) report(d);
    for (const std::string& d : pageheap::takeFindings()) report(d);
    for (size_t i = 0; i < kGuard; i++) {
        if (regionBlock[i] != kGuardByte || regionBlock[kGuard + sizeof(EREGION) + i] != kGuardByte) {
            report("written beside the EREGION it was given");
            break;
        }
    }

    const Snapshot after = snapshot(host, doc);
    const std::string outside = changesOutsideRegion(before, after, doc, null ? nullptr : &region, command);
    if (!outside.empty()) report(outside);
    if (withModel && edge != nullptr) {
        // What the command must make of an answer at the edge, the answer
        // taken as the signed 16-bit value it is: no layer for a count of 0
        // or less, at most the 20 a cell has; every layer shown for a
        // non-zero answer, none for 0; no staff, slot or save for an answer
        // that names none; for any other function the score as the command
        // makes it, or as it was.
        const int answered = static_cast<int16_t>(edge->raw & 0xFFFF);
        std::vector<RandomDoc> readings;
        bool unchanged = true;
        if (edge->fn == orvhost::Fn::OX_GetMaxLayers) {
            unchanged = answered <= 0;
            if (answered > 0) {
                RandomDoc layers = doc;
                layers.layers = static_cast<int16_t>(std::min(answered, 20));
                layers.shown.resize(static_cast<size_t>(layers.layers), true);
                readings.push_back(layers);
            }
        } else if (edge->fn == orvhost::Fn::OX_GetShowLayer) {
            unchanged = answered == 0;
            if (answered != 0) {
                RandomDoc allShown = doc;
                allShown.shown.assign(allShown.shown.size(), true);
                readings.push_back(allShown);
            }
        } else if (edge->fn != orvhost::Fn::OX_SlotToInst && edge->fn != orvhost::Fn::OX_InstToSlot &&
                   edge->fn != orvhost::Fn::OX_SaveTGF) {
            readings.push_back(doc);
        }
        bool accepted = unchanged && compareSnapshots(before, after).empty();
        std::string diff = unchanged ? compareSnapshots(before, after) : "";
        for (const RandomDoc& r : readings) {
            const std::string d = compareSnapshots(keepLineModel(before, r, &region, top, mh).after, after);
            accepted = accepted || d.empty();
            if (diff.empty()) diff = d;
        }
        if (!accepted) {
            out.model.push_back(std::string(readings.empty() ? "the score changed: " : "not what the command must make of it: ") + diff);
        }
    } else if (withModel) {
        const ModelResult expected = keepLineModel(before, doc, null ? nullptr : &region, top, mh);
        const auto& requests = fs.loadRequests();
        if (requests != expected.loads) {
            std::string what = "asked for " + std::to_string(requests.size()) + " frame(s), expected " +
                               std::to_string(expected.loads.size());
            for (size_t i = 0; i < requests.size() || i < expected.loads.size(); i++) {
                if (i < requests.size() && i < expected.loads.size() && requests[i] == expected.loads[i]) continue;
                auto d = [](const Place* p) {
                    return p == nullptr ? std::string("none")
                                        : "staff " + std::to_string(std::get<0>(*p)) + " measure " + std::to_string(std::get<1>(*p)) +
                                              " layer " + std::to_string(std::get<2>(*p));
                };
                what += "; load " + std::to_string(i + 1) + " was " + d(i < requests.size() ? &requests[i] : nullptr) +
                        ", expected " + d(i < expected.loads.size() ? &expected.loads[i] : nullptr);
                break;
            }
            out.model.push_back(what);
        }
        const std::string diff = compareSnapshots(expected.after, after);
        if (!diff.empty()) out.model.push_back(diff);
    }
    // What a second run of the same document in a fresh lifetime must repeat.
    uint64_t h = 0xCBF29CE484222325ull;
    static std::vector<std::vector<std::string>> types;
    if (types.empty()) {
        for (const HostFnInfo& f : hostFunctions()) types.push_back(argTypes(f));
    }
    for (const orvhost::Call& c : host.calls()) {
        const int fn = static_cast<int>(c.fn);
        h = fnv(h, &fn, sizeof fn);
        for (size_t k = 0; k < c.args.size() && k < types[fn].size(); k++) {
            if (types[fn][k].find('*') == std::string::npos) h = fnv(h, &c.args[k], sizeof(uint32_t));
        }
    }
    for (const auto& kv : after) {
        h = fnv(h, &kv.first, sizeof kv.first);
        if (!kv.second.entries.empty()) h = fnv(h, kv.second.entries.data(), kv.second.entries.size() * sizeof(EXENTRY));
    }
    out.digest = h;
    return out;
}

// Both numbers are needed to repeat a failure: the seed makes the document, the run says which
// unit it was.
std::string where(uint64_t seed, int run) { return "seed " + std::to_string(seed) + ", run " + std::to_string(run); }

// The order a host uses: version first, then init, then enumeration from 0 until the plug-in
// answers 0. The index that is refused is the number of commands. The bound of 256 ends the loop
// for a plug-in that never answers 0.
void handshake(Plugin& p, int* commands) {
    p.call(VERSION, {kLibraryVersion});
    uint32_t flags = 0;
    p.call(INIT, {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&flags))});
    int n = 0;
    for (; n < 256; n++) {
        std::vector<uint8_t> record(196, 0);
        if (p.call(ENUMERATE, {0, static_cast<uint32_t>(n), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.data()))}) == 0) break;
    }
    if (commands != nullptr) *commands = n;
}

// ---- modes ---------------------------------------------------------------

// The first calls: loading, cdecl, handshake, menu.
int basic(const Settings& s) {
    Plugin p;
    std::string why;
    // After a crash the parent starts again from the next unit; loading is
    // needed all the same, but is reported as unit 0 only when it is run
    // as such.
    if (s.from <= 0) emit("U 0");
    if (!loadPlugin(s.dll, p, why)) {
        fail("exports", why);
        emit("E");
        return 0;
    }
    // Unit 1 runs with the check name "cdecl" that a new Plugin starts with, so a break of the
    // calling convention in any of these calls is reported there.
    if (s.from <= 1) {
    emit("U 1");
        // Every export once through the thunk, on a small document.
        orvhost::Host host;
        orvhost::HostScope scope(host);
        RandomDoc doc;
        makeRandomDocument(host, s.seed, doc);
        uint32_t flags = 0;
        std::vector<uint8_t> record(196, 0);
        EREGION whole{1, 1, 1, 0, 0, static_cast<int16_t>(doc.staves.size()), doc.measures, EREGION_TO_MEASURE_END};
        p.call(VERSION, {kLibraryVersion});
        p.call(INIT, {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&flags))});
        p.call(ENUMERATE, {0, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.data()))});
        p.call(MENUSTATUS, {0});
        p.call(INVOKE, {0, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&whole)), 0});
        p.call(TERMINATE, {0});
    }
    if (s.from <= 2) {
    emit("U 2");
    // From here on breaks are reported under the check in progress. A line already reported in
    // unit 1 is not repeated, since the set of reported lines stays the same.
    p.cdeclCheck = "handshake";
    // The export must give back any word unchanged, also those with the top bit set. The library's
    // own version comes last so that the plug-in is left with the right word for what follows.
    for (uint32_t word : {kLibraryVersion, 0x12345678u, 0u, 0xFFFFFFFFu, 0x0B01FFFFu, 0x80000001u, kLibraryVersion}) {
        const uint32_t answer = p.call(VERSION, {word});
        if (answer != word) fail("handshake", "OrvaneExtensionVersion(" + hex(word) + ") answered " + hex(answer));
    }
    // Init has to set bit 0 and keep all others: 0xF0F0F0F0 must become 0xF0F0F0F1, and 1 must
    // stay 1.
    for (uint32_t start : {0u, 1u, 0xF0F0F0F0u, 0xFFFFFFFEu, 0x00010000u}) {
        // The flag word lies between two known words, so a write wider than 32 bits or at a wrong
        // offset shows in one of them.
        uint32_t block[3] = {0x5A5A5A5Au, start, 0x5A5A5A5Au};
        const uint32_t answer = p.call(INIT, {0x77u, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&block[1]))});
        if (block[1] != (start | 1u)) {
            fail("handshake", "OrvaneExtensionInit on flag word " + hex(start) + " left " + hex(block[1]) + ", expected " + hex(start | 1u));
        }
        if (block[0] != 0x5A5A5A5Au || block[2] != 0x5A5A5A5Au) fail("handshake", "OrvaneExtensionInit wrote beside the flag word");
        if (answer != 1) fail("handshake", "OrvaneExtensionInit answered " + hex(answer) + ", expected 1");
    }
    }
    // Outside the units on purpose: a worker started again at unit 3 has skipped the calls above,
    // and the plug-in needs its version word before the menu is read.
    p.call(VERSION, {kLibraryVersion});

    emit("U 3");
    p.cdeclCheck = "menu";
    // A record is three texts of 64 bytes and two 16-bit words, 3 * 64 + 2 * 2 = 196 bytes. The
    // test bytes on each side catch writes beside it.
    constexpr size_t kRecord = 196, kSide = 64;
    // Fills the whole block with 0xCC before each call, so that any byte the plug-in did not write
    // can be told afterwards, inside the record as well as beside it.
    auto enumerate = [&](uint32_t index, std::vector<uint8_t>& block) {
        block.assign(kSide + kRecord + kSide, 0xCC);
        return p.call(ENUMERATE, {0x99u, index, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.data() + kSide))});
    };
    auto besideTouched = [&](const std::vector<uint8_t>& block) {
        for (size_t i = 0; i < kSide; i++) {
            if (block[i] != 0xCC || block[kSide + kRecord + i] != 0xCC) return true;
        }
        return false;
    };
    auto recordTouched = [&](const std::vector<uint8_t>& block) {
        for (size_t i = 0; i < kRecord; i++) {
            if (block[kSide + i] != 0xCC) return true;
        }
        return false;
    };
    std::vector<std::vector<uint8_t>> records;
    int n = 0;
    for (; n < 256; n++) {
        std::vector<uint8_t> block;
        // The refused index ends the table, and then the record must be as it was: a host may pass
        // a buffer it still uses.
        if (enumerate(static_cast<uint32_t>(n), block) == 0) {
            if (recordTouched(block) || besideTouched(block)) fail("menu", "index " + std::to_string(n) + " (past the last command) answered 0 but wrote the record");
            break;
        }
        if (besideTouched(block)) fail("menu", "command " + std::to_string(n) + ": written beside its 196-byte record");
        const uint8_t* r = block.data() + kSide;
        for (int field = 0; field < 3; field++) {
            for (int k = 0; k < 64; k++) {
                // A byte that is still 0xCC was not written, so the field was not padded to its
                // full length. Only the first such byte of each field is reported; in the second
                // field, byte 5 is r[69].
                if (r[field * 64 + k] == 0xCC) {
                    static const char* const names[3] = {"internalName", "description", "menuText"};
                    fail("menu", "command " + std::to_string(n) + ": " + names[field] + " not filled to its 64 bytes (byte " + std::to_string(k) + " untouched)");
                    break;
                }
            }
        }
        uint16_t w1, w2;
        // The command words lie at 192 and 194, behind the texts. They are copied out of the byte
        // block rather than read through a cast pointer.
        std::memcpy(&w1, r + 192, 2);
        std::memcpy(&w2, r + 194, 2);
        if (w1 != 1 || w2 != 0) fail("menu", "command " + std::to_string(n) + ": command words " + std::to_string(w1) + ", " + std::to_string(w2) + " (expected 1, 0)");
        // A field filled to its 64th byte holds no terminator; 63 characters
        // and a zero is what a terminating copy of a longer text leaves.
        for (int field = 0; field < 3; field++) {
            static const char* const names[3] = {"internalName", "description", "menuText"};
            const uint8_t* f = r + field * 64;
            // A zero in the last byte and none in the 63 before it means the text fills the field
            // to the last place it can.
            if (f[63] == 0 && std::memchr(f, 0, 63) == nullptr) {
                warn("menu", "command " + std::to_string(n) + ": " + names[field] + " holds exactly 63 characters and a zero: text may have been cut "
                             "(a terminating copy of a longer text; if the text is exactly 63 characters long, this is right)");
            }
        }
        // The menu text starts at 2 * 64 = 128. Building the string with a fixed length and
        // cutting it at the first zero keeps the read inside the field even if the text has no
        // terminator.
        std::string text(reinterpret_cast<const char*>(r + 128), 64);
        text = text.substr(0, text.find('\0'));
        if (text.empty()) fail("menu", "command " + std::to_string(n) + ": empty menu text");
        std::string internal(reinterpret_cast<const char*>(r), 64);
        internal = internal.substr(0, internal.find('\0'));
        info("menu", "command " + std::to_string(n) + "\t" + text);
        info("menu", std::to_string(n) + ": \"" + text + "\" (" + internal + ")");
        // The 196 bytes are kept without their surroundings, to be compared below with the answers
        // to the same index with high bits set.
        records.emplace_back(block.begin() + kSide, block.begin() + kSide + kRecord);
    }
    if (n == 0) fail("menu", "OrvaneExtensionEnumerate(0) answered 0: no commands");
    if (n == 256) fail("menu", "OrvaneExtensionEnumerate answers non-zero for 256 indices: no end of the table");
    // Past the end, negative, and indices with bits above the low 16.
    for (uint32_t index : {static_cast<uint32_t>(n + 1), 0x7FFFu, 0xFFFFu, 0xFFFFFFFFu, 0x8000u, 0x10000u | static_cast<uint32_t>(n)}) {
        std::vector<uint8_t> block;
        const uint32_t answer = enumerate(index, block);
        // Read as signed 16-bit numbers, 0xFFFF and 0xFFFFFFFF are -1, 0x8000 is -32768, and
        // 0x10000 with n in its low half is n, the first index past the table. None of them may be
        // answered or write anything.
        if (answer != 0 || recordTouched(block) || besideTouched(block)) {
            fail("menu", "index " + hex(index) + " names no command but answered " + std::to_string(answer) +
                             (recordTouched(block) ? " and wrote the record" : ""));
        }
    }
    // The index is a 16-bit argument, so whatever stands above its low half must not count:
    // 0x10002 has to give the same record as 2, byte for byte. One report per command is enough,
    // hence the break.
    for (int i = 0; i < n; i++) {
        for (uint32_t high : {0x10000u, 0x7FFF0000u, 0xFFFF0000u}) {
            std::vector<uint8_t> block;
            const uint32_t index = high | static_cast<uint32_t>(i);
            const uint32_t answer = enumerate(index, block);
            if (answer == 0 || std::memcmp(block.data() + kSide, records[i].data(), kRecord) != 0) {
                fail("menu", "index " + hex(index) + " does not behave as " + std::to_string(i) + " (answered " + std::to_string(answer) + ")");
                break;
            }
        }
    }
    p.call(TERMINATE, {0});
    emit("E");
    return 0;
}

// One C line per host function that was called; functions never called give no line.
void emitCounts(const std::string& check, const Counts& counts) {
    for (const auto& kv : counts.calls) emit("C " + check + "\t" + kv.first + "\t" + std::to_string(kv.second));
}

// Loads the plug-in for a worker whose whole run is one lifetime; on
// failure reports it under the check and ends the worker's output.
bool openPlugin(const Settings& s, Plugin& p) {
    std::string why;
    if (!loadPlugin(s.dll, p, why)) {
        fail(s.check, why);
        emit("E");
        return false;
    }
    p.cdeclCheck.clear();  // reported by the cdecl check
    return true;
}

// Random documents through one command.
int invoke(const Settings& s) {
    Plugin p;
    if (!openPlugin(s, p)) return 0;
    // The counts and the hook must be in place before the handshake, as the plug-in may look up
    // host functions there. Cleared later, such look-ups would be missing from the total.
    gLookupCounts.clear();
    const bool hooked = redirectGetProcAddress(p.module);
    handshake(p, nullptr);
    Counts counts;
    int modelFailures = 0, failures = 0;
    const bool demo = s.check == "host ORVDEMO.EXE";
    // The module of that name would be the worker's own executable. A plug-in that searches for
    // its host by that name would find it, and the scenario would test nothing.
    if (demo && GetModuleHandleA("ORVANE.EXE") != nullptr) fail(s.check, "the worker runs as ORVANE.EXE: not the demo-host scenario");
    int hostCalls = 0;
    for (int run = s.from; run < s.to; run++) {
        emit("U " + std::to_string(run));
        // The seed of a run depends only on the base seed and the run's number, so a worker
        // started again in the middle meets the same documents as one that ran through.
        const uint64_t seed = runSeed(s.seed, static_cast<uint64_t>(run));
        DocOutcome o = runDocument(p, s.command, s.top, !s.modelCheck.empty(), seed, ModelHost(), true, counts, s.check,
                                   s.longer ? DocKind::longer : DocKind::random);
        hostCalls += o.hostCalls;
        for (const std::string& f : o.failures) {
            // Only the first 20 of each kind are written, while the documents go on to the end so
            // that crashes and host calls are still seen.
            if (failures++ < 20) fail(s.check, where(seed, run) + ": " + f);
        }
        for (const std::string& f : o.model) {
            if (modelFailures++ < 20) fail(s.modelCheck, where(seed, run) + ": " + f);
        }
    }
    if (demo && hostCalls == 0) fail(s.check, "the commands made no host call at all: the plug-in did not find the host as ORVDEMO.EXE");
    // The host's functions do not move within a library lifetime: looking
    // one up again on every call only costs time.
    if (hooked) {
        std::set<std::string> hostNames;
        for (const HostFnInfo& f : hostFunctions()) hostNames.insert(f.name);
        std::string again;
        for (const auto& [name, n] : gLookupCounts) {
            // The plug-in looks up functions of other modules through the same import; only names
            // from the host's table are judged.
            if (n > 1 && hostNames.count(name) != 0) again += (again.empty() ? "" : ", ") + name + " " + std::to_string(n) + " times";
        }
        if (!again.empty()) {
            warn(s.check, "host functions looked up more than once in one library lifetime (" + std::to_string(s.to - s.from) +
                              " documents): " + again);
        }
    }
    emitCounts(s.check, counts);
    p.call(TERMINATE, {0});
    emit("E");
    return 0;
}

// Host functions withheld in turn, one library lifetime each, every command
// on the rich document (frames that load, cells with entries), so that the
// commands reach every function they look up. With no names given, the
// lifetime withholds nothing and reports the host functions looked up, one
// "I withheld\tlooked up <name>" line each.
int withheld(const Settings& s) {
    auto lifetime = [&](const std::string& name, const std::string& check) {
        Plugin p;
        std::string why;
        if (!loadPlugin(s.dll, p, why)) {
            fail(check, why);
            return;
        }
        p.cdeclCheck.clear();  // reported by the cdecl check
        if (!redirectGetProcAddress(p.module)) {
            fail(check, "the plug-in does not import GetProcAddress: its host look-ups cannot be withheld");
            unloadPlugin(p, check, "");
            return;
        }
        gWithheld = name;
        gLookups.clear();
        int commands = 0;
        handshake(p, &commands);
        ModelHost mh;
        mh.maxLayers = name != "OX_GetMaxLayers";
        mh.showLayer = name != "OX_GetShowLayer";
        mh.slotToInst = name != "OX_SlotToInst";
        mh.instToSlot = name != "OX_InstToSlot";
        mh.loadTGF = name != "OX_LoadTGF";
        mh.saveTGF = name != "OX_SaveTGF";
        Counts counts;
        for (int c = 0; c < commands; c++) {
            const char direction = c < static_cast<int>(s.directions.size()) ? s.directions[c] : '-';
            DocOutcome o = runDocument(p, c, direction == 't', direction == 't' || direction == 'l', s.seed, mh,
                                       name != "OX_FreeTGF", counts, check, DocKind::rich);
            for (const std::string& f : o.failures) fail(check, "command " + std::to_string(c) + ", the rich document: " + f);
            for (const std::string& f : o.model) fail(check, "command " + std::to_string(c) + ", the rich document: " + f);
        }
        if (!name.empty() && counts.calls.count(name) != 0) {
            fail(check, "the host received " + std::to_string(counts.calls[name]) + " call(s) of " + name + " although the plug-in's look-up answered null");
        }
        if (name.empty()) {
            std::set<std::string> hostNames, seen;
            for (const HostFnInfo& f : hostFunctions()) hostNames.insert(f.name);
            for (const std::string& n : gLookups) {
                if (hostNames.count(n) != 0 && seen.insert(n).second) info(check, "looked up " + n);
            }
        } else {
            info(check, "fallback taken, no crash");
        }
        p.call(TERMINATE, {0});
        gWithheld.clear();
        unloadPlugin(p, check, "");
    };
    if (s.names.empty()) {
        emit("U 0");
        lifetime("", "withheld");
    }
    for (int u = s.from; u < s.to && u < static_cast<int>(s.names.size()); u++) {
        emit("U " + std::to_string(u));
        const std::string& name = s.names[u];
        lifetime(name, "withheld: " + name);
    }
    emit("E");
    return 0;
}

// A host without OX_GetMaxLayers: 4 layers, not the host's 7.
int noMaxLayers(const Settings& s) {
    const std::string check = "no OX_GetMaxLayers";
    emit("U 0");
    Plugin p;
    std::string why;
    if (!loadPlugin(s.dll, p, why)) {
        fail(check, why);
        emit("E");
        return 0;
    }
    p.cdeclCheck.clear();  // reported by the cdecl check
    if (!redirectGetProcAddress(p.module)) {
        fail(check, "the plug-in does not import GetProcAddress: its host look-ups cannot be withheld");
        emit("E");
        return 0;
    }
    gWithheld = "OX_GetMaxLayers";
    int commands = 0;
    handshake(p, &commands);
    bool anyLoads = false;
    for (int c = 0; c < commands; c++) {
        orvhost::Host host;
        orvhost::HostScope scope(host);
        host.addDocument(1);
        host.setCurrentDocument(1);
        for (int16_t staff : {4, 9}) {
            host.document(1)->staves.push_back(orvhost::Staff{staff});
            host.document(1)->instrumentLists[0].push_back(staff);
        }
        host.frames().setMeasureCount(2);
        host.setMaxLayers(7);
        EREGION whole{0, 1, 1, 0, 0, 2, 2, EREGION_TO_MEASURE_END};
        p.call(INVOKE, {0, static_cast<uint32_t>(c), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&whole)), 0});
        std::set<int> layers;
        for (const auto& r : host.frames().loadRequests()) layers.insert(std::get<2>(r));
        if (host.countCalls(orvhost::Fn::OX_GetMaxLayers) != 0) fail(check, "the host received OX_GetMaxLayers although the look-up answered null");
        if (layers.empty()) continue;
        anyLoads = true;
        if (layers != std::set<int>{0, 1, 2, 3}) {
            std::string got;
            for (int l : layers) got += " " + std::to_string(l);
            fail(check, "command " + std::to_string(c) + " loaded layers" + got + ", expected 0 1 2 3 (4 layers when the host lacks OX_GetMaxLayers)");
        }
        if (host.frames().live() != 0) fail(check, "command " + std::to_string(c) + ": " + std::to_string(host.frames().live()) + " frame(s) never freed (leaked)");
    }
    if (!anyLoads) info(check, "no command loaded frames: nothing to see");
    else info(check, "4 layers visited by every command");
    p.call(TERMINATE, {0});
    gWithheld.clear();
    unloadPlugin(p, check, "");
    emit("E");
    return 0;
}

// Host records whose layout, and so their size, follows the running
// version word: one size below the word that brought the current layout,
// another from it on. A plug-in on the framework picks the layout by the
// word its handshake stored; one that never stored it keeps using the
// layout of its own version whatever the host is.
struct WordLayout {
    // Four characters in one word, the first in the highest byte.
    uint32_t tag;
    const char* name;
    uint32_t currentFrom;  // the first running word of the current layout
    int32_t earlierSize, currentSize;
};
// To watch another record whose size follows the running word, add a row. For this one a host with
// word 0x0B000000 has the 88-byte layout, while 0x0F000200 and 0x1F000000 both lie at or above
// 0x0F000000 and have the 196-byte one.
const WordLayout kWordLayouts[] = {
    {0x534F4D4Eu, "'SOMN' (measure-number region)", 0x0F000000u, 88, 196},
};

// Reads the tag from its highest byte down, so 0x534F4D4E gives "SOMN". Bytes outside printable
// ASCII become '?', which keeps the output line free of control characters.
std::string tagText(uint32_t tag) {
    std::string t;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((tag >> shift) & 0xFF);
        t += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return t;
}

// One library lifetime per running version word (older than the plug-in's
// own, equal, newer), each handshake followed by every command on the rich
// document: the version parameter the host receives for a call must not
// follow the running word, and a record whose layout does must come with
// the size of that word's layout.
int versions(const Settings& s) {
    const std::string check = "versions";
    struct Word {
        uint32_t word;
        const char* what;
    };
    const Word words[] = {{0x0B000000u, "older"}, {kLibraryVersion, "equal"}, {0x1F000000u, "newer"}};
    std::map<std::string, std::set<uint32_t>> first;
    std::set<std::string> reported;
    int layoutCalls = 0;
    for (int u = 0; u < 3; u++) {
        emit("U " + std::to_string(u));
        Plugin p;
        std::string why;
        if (!loadPlugin(s.dll, p, why)) {
            fail(check, why);
            break;
        }
        p.cdeclCheck.clear();
        p.call(VERSION, {words[u].word});
        uint32_t flags = 0;
        p.call(INIT, {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&flags))});
        int commands = 0;
        for (; commands < 256; commands++) {
            std::vector<uint8_t> record(196, 0);
            if (p.call(ENUMERATE, {0, static_cast<uint32_t>(commands), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.data()))}) == 0) break;
        }
        Counts counts;
        std::map<std::string, std::set<uint32_t>> seen;
        for (int c = 0; c < commands; c++) {
            const char direction = c < static_cast<int>(s.directions.size()) ? s.directions[c] : '-';
            DocOutcome o = runDocument(p, c, direction == 't', false, s.seed, ModelHost(), true, counts, check, DocKind::rich);
            for (auto& [key, v] : o.versions) seen[key].insert(v.begin(), v.end());
            for (const orvhost::RecordCall& rc : o.records) {
                if (rc.size == 0) continue;  // a size query or a step: no layout
                for (const WordLayout& l : kWordLayouts) {
                    if (rc.tag != l.tag) continue;
                    layoutCalls++;
                    const bool current = words[u].word >= l.currentFrom;
                    const int32_t want = current ? l.currentSize : l.earlierSize;
                    const std::string fn = hostFunctions()[static_cast<size_t>(rc.fn)].name;
                    if (rc.size == want || !reported.insert(fn + " " + tagText(rc.tag) + " " + words[u].what).second) continue;
                    fail(check, "command " + std::to_string(c) + ", running version " + words[u].what + " (" + hex(words[u].word) +
                                    "): " + fn + " " + l.name + " with " + std::to_string(rc.size) + " bytes, but a host of that word has the " +
                                    std::to_string(want) + "-byte " + (current ? "current" : "earlier") +
                                    " layout: the handshake must store the host's word (SetOrvaneFrameworkVersion)");
                }
            }
        }
        p.call(TERMINATE, {0});
        unloadPlugin(p, check, std::string("running version ") + words[u].what + ": ");
        if (u == 0) {
            first = seen;
            continue;
        }
        for (const auto& [key, v] : seen) {
            auto it = first.find(key);
            if (it == first.end() || it->second == v) continue;
            const std::string fn = key.substr(0, key.find(' '));
            if (!reported.insert(fn).second) continue;
            std::string was, now;
            for (uint32_t x : it->second) was += " " + hex(x);
            for (uint32_t x : v) now += " " + hex(x);
            fail(check, fn + ": the version parameter follows the running version word (running " + hex(words[0].word) + ":" + was +
                            "; running " + hex(words[u].word) + ":" + now + "): pass the plug-in's own version parameter");
        }
    }
    info(check, "running version words 0x0B000000, " + hex(kLibraryVersion) + " and 0x1F000000, one lifetime each");
    info(check, layoutCalls == 0 ? std::string("no command used a record whose layout follows the running word: its size not checked")
                                 : std::to_string(layoutCalls) + " record call(s) of a layout that follows the running word, sizes checked");
    emit("E");
    return 0;
}

// Every host function with a 16-bit answer that a command calls on the
// edge document answers -1, 0, 32767 and -32768 in turn: no crash, no
// leak, no hang, and the score unchanged or what the command makes of it.
// Units: one per command.
int edges(const Settings& s) {
    Plugin p;
    if (!openPlugin(s, p)) return 0;
    int commands = 0;
    handshake(p, &commands);
    // The functions whose result the table gives as a 16-bit type. The row number is turned into
    // the host's enum, which relies on both having the same order.
    std::vector<orvhost::Fn> sixteen;
    for (size_t i = 0; i < hostFunctions().size(); i++) {
        const std::string r = hostFunctions()[i].result;
        if (r == "int16_t" || r == "uint16_t") sixteen.push_back(static_cast<orvhost::Fn>(i));
    }
    for (int c = s.from; c < s.to && c < commands; c++) {
        emit("U " + std::to_string(c));
        const std::string check = "edge answers: " + (c < static_cast<int>(s.commands.size()) ? s.commands[c] : std::to_string(c));
        const char direction = c < static_cast<int>(s.directions.size()) ? s.directions[c] : '-';
        const bool model = direction == 't' || direction == 'l';
        Counts counts;
        // A first run with ordinary answers, made only to learn which host functions this command
        // calls on the edge document; the others are not tried with it.
        runDocument(p, c, direction == 't', false, s.seed, ModelHost(), true, counts, check, DocKind::edge);
        int tried = 0;
        for (orvhost::Fn fn : sixteen) {
            if (counts.calls.count(hostFunctions()[static_cast<int>(fn)].name) == 0) continue;  // not called
            for (int32_t value : {-1, 0, 32767, -32768}) {
                // The cast extends the sign, so -1 becomes 0xFFFFFFFF and -32768 becomes
                // 0xFFFF8000, as a host with a proper 16-bit answer would leave them when widened.
                const Edge edge{fn, static_cast<uint32_t>(value)};
                Counts quiet;
                DocOutcome o = runDocument(p, c, direction == 't', model, s.seed, ModelHost(), true, quiet, check, DocKind::edge, &edge);
                tried++;
                const std::string where = std::string(hostFunctions()[static_cast<int>(fn)].name) + " answering " + std::to_string(value);
                for (const std::string& f : o.failures) fail(check, where + ": " + f);
                for (const std::string& f : o.model) fail(check, where + ": " + f);
                emit("U " + std::to_string(c));  // progress for the watchdog
            }
        }
        // Four documents per function met, so a command that calls three such functions gives 12.
        info(check, std::to_string(tried) + " documents: each 16-bit host answer the command meets at -1, 0, 32767 and -32768");
    }
    p.call(TERMINATE, {0});
    emit("E");
    return 0;
}

// Repeated library lifetimes in one process.
int lifetimes(const Settings& s) {
    const std::string check = "lifetimes";
    char modulePath[MAX_PATH] = {};
    std::vector<uint64_t> first;
    std::vector<std::string> firstLookups;
    std::vector<std::vector<uint8_t>> firstMenu;
    bool stayed = false, heapWarned = false;
    for (int life = s.from; life < s.to; life++) {
        emit("U " + std::to_string(life));
        Plugin p;
        std::string why;
        pageheap::forgetLive();
        if (!loadPlugin(s.dll, p, why)) {
            fail(check, "lifetime " + std::to_string(life + 1) + ": " + why);
            break;
        }
        p.cdeclCheck.clear();  // reported by the cdecl check
        if (modulePath[0] == 0) GetModuleFileNameA(p.module, modulePath, MAX_PATH);
        const bool hooked = redirectGetProcAddress(p.module);
        gLookups.clear();
        p.call(VERSION, {kLibraryVersion});
        uint32_t flags = 0;
        p.call(INIT, {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&flags))});
        std::vector<std::vector<uint8_t>> menu;
        for (int n = 0; n < 256; n++) {
            std::vector<uint8_t> record(196, 0);
            if (p.call(ENUMERATE, {0, static_cast<uint32_t>(n), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.data()))}) == 0) break;
            menu.push_back(record);
        }
        Counts counts;
        std::vector<uint64_t> digests;
        for (size_t c = 0; c < menu.size(); c++) {
            const char direction = c < s.directions.size() ? s.directions[c] : '-';
            DocOutcome o = runDocument(p, static_cast<int>(c), direction == 't', false, s.seed, ModelHost(), true, counts, check, DocKind::rich);
            for (const std::string& f : o.failures) fail(check, "lifetime " + std::to_string(life + 1) + ", command " + std::to_string(c) + ", seed " + std::to_string(s.seed) + ": " + f);
            digests.push_back(o.digest);
        }
        digests.push_back(flags);
        p.call(TERMINATE, {0});
        // Where the module lies, to name allocation sites once it is gone.
        const std::string loadedAt = codeAddress(reinterpret_cast<uintptr_t>(p.module));
        const uintptr_t loadedBase = reinterpret_cast<uintptr_t>(p.module);
        unloadPlugin(p, check, "lifetime " + std::to_string(life + 1) + ": ");
        // A DLL that stays loaded (its runtime may pin it, for destructors
        // of thread_local objects on a thread that lives on) keeps its
        // blocks and its look-ups with reason: the next lifetime is the
        // same instance, which needs them.
        const bool stillLoaded = GetModuleHandleA(modulePath) != nullptr;
        // What the plug-in allocated in this lifetime (after its imports were
        // redirected) and did not give back by the end of FreeLibrary.
        const pageheap::Stats heap = pageheap::stats();
        if (gPageHeap && heap.liveBlocks != 0 && !heapWarned && !stillLoaded) {
            heapWarned = true;
            warn(check, std::to_string(heap.liveBlocks) + " heap block(s) of " + std::to_string(heap.liveBytes) +
                            " bytes still allocated by the plug-in after FreeLibrary (lifetime " + std::to_string(life + 1) +
                            "; the first allocated from " + loadedAt.substr(0, loadedAt.find('+')) + "+" +
                            hex(static_cast<uint32_t>(heap.firstCaller - loadedBase)) +
                            "): a host that loads it again and again piles them up");
        }
        if (stillLoaded && !stayed) {
            stayed = true;
            warn(check, "the DLL stayed loaded after FreeLibrary: later lifetimes were not fresh");
        }
        if (life == s.from) {
            first = digests;
            firstLookups = gLookups;
            firstMenu = menu;
            continue;
        }
        std::string what;
        if (menu != firstMenu) what = "its menu differs";
        else if (digests != first) what = "its commands made other host calls or left other results";
        else if (hooked && !stayed && gLookups != firstLookups) {
            what = "it looked up " + std::to_string(gLookups.size()) + " host function(s), the first lifetime " + std::to_string(firstLookups.size());
        }
        if (!what.empty()) {
            fail(check, "lifetime " + std::to_string(life + 1) + " does not repeat lifetime " + std::to_string(s.from + 1) + ": " + what +
                            " (seed " + std::to_string(s.seed) + ")");
            break;
        }
    }
    info(check, std::to_string(s.to - s.from) + " lifetimes");
    emit("E");
    return 0;
}

}  // namespace

int workerMain(int argc, char** argv) {
    gOut = GetStdHandle(STD_OUTPUT_HANDLE);
    gCallingThread = GetCurrentThreadId();
    gUnloaded.reserve(4096);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(crashFilter);
    Settings s;
    std::string mode;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--worker") mode = v;
        else if (k == "--dll") s.dll = v;
        else if (k == "--check") s.check = v;
        else if (k == "--model") s.modelCheck = v;
        else if (k == "--top") s.top = v == "1";
        else if (k == "--long") s.longer = v == "1";
        else if (k == "--directions") s.directions = v;
        else if (k == "--command") s.command = std::atoi(v.c_str());
        else if (k == "--seed") s.seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--from") s.from = std::atoi(v.c_str());
        else if (k == "--to") s.to = std::atoi(v.c_str());
        else if (k == "--heap") gPageHeap = v == "page";
        else if (k == "--protocol") gOut = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(v.c_str(), nullptr, 10)));
        else if (k == "--names" || k == "--commands") {
            // Host function names are split at commas, menu texts at '|'.
            const char separator = k == "--names" ? ',' : '|';
            std::vector<std::string>& list = k == "--names" ? s.names : s.commands;
            size_t a = 0;
            while (a <= v.size()) {
                size_t b = v.find(separator, a);
                if (b == std::string::npos) b = v.size();
                if (b > a) list.push_back(v.substr(a, b - a));
                a = b + 1;
            }
        }
    }
    if (mode == "basic") return basic(s);
    if (mode == "invoke") return invoke(s);
    if (mode == "withheld") return withheld(s);
    if (mode == "nomax") return noMaxLayers(s);
    if (mode == "lifetimes") return lifetimes(s);
    if (mode == "versions") return versions(s);
    if (mode == "edges") return edges(s);
    emit("X unknown worker mode " + mode);
    return 2;
}

}  // namespace orvvalidate
