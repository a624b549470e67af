// Native stand-in for the Win32 calls of platform/win32.h.
#include "platform/standin.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>

// Its address serves as the HMODULE, so modules are held by unique_ptr and keep their address
// while the list grows.
struct StandinModule {
    std::string name;
    std::map<std::string, FARPROC> functions;
};

// A window is told apart by its address; the name serves the call log.
struct StandinWindow {
    std::string name;
};

namespace {

struct State {
    std::vector<std::unique_ptr<StandinModule>> modules;
    std::map<std::string, int> moduleLookups;  // by upper-cased name
    std::map<std::string, int> procLookups;
    std::vector<std::string> calls;
    std::vector<standin::MessageBox> boxes;
    std::string console;
    bool allocSucceeds = true;
    bool consoleFindable = true;
    bool consoleAllocated = false;
    std::string consoleTitle;
    StandinWindow consoleWindow{"console"};
    int stdOutput = 0;  // its address is the output handle
    // Keyed by dialog and item number, so asking twice for the same control gives the same handle.
    std::map<std::pair<HWND, int>, std::unique_ptr<StandinWindow>> items;
};

// Built on first use, so a call made during static initialisation elsewhere finds it ready.
State& state() {
    static State s;
    return s;
}

std::string upper(const std::string& s) {
    std::string r = s;
    for (char& c : r) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

// Handles are only compared, never dereferenced, since HWND_BOTTOM is a marker value and an
// unknown handle may not point at a StandinWindow.
std::string windowName(HWND w) {
    if (w == nullptr) return "null";
    if (w == HWND_BOTTOM) return "1";
    if (w == &state().consoleWindow) return "console";
    for (auto& item : state().items) {
        if (item.second.get() == w) return item.second->name;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(w));
    return buf;
}

// A std::string must not be built from a null pointer, so null gets a word of its own in the log.
std::string text(LPCSTR s) { return s ? std::string(s) : std::string("null"); }

void log(const std::string& entry) { state().calls.push_back(entry); }

}  // namespace

namespace standin {

// Loading a name again, in whatever case, gives the existing module with its functions and first
// spelling.
HMODULE loadModule(const std::string& name) {
    for (auto& m : state().modules) {
        if (strcasecmp(m->name.c_str(), name.c_str()) == 0) return m.get();
    }
    state().modules.push_back(std::make_unique<StandinModule>());
    state().modules.back()->name = name;
    return state().modules.back().get();
}

void addFunction(HMODULE module, const std::string& name, FARPROC function) {
    module->functions[name] = function;
}

// Handles given out earlier dangle after this and must not reach addFunction, which dereferences
// them; GetProcAddress only compares them with the loaded modules. Lookup counts remain.
void unloadAll() { state().modules.clear(); }

int moduleLookups(const std::string& moduleName) { return state().moduleLookups[upper(moduleName)]; }
int procLookups(const std::string& procName) { return state().procLookups[procName]; }

const std::vector<std::string>& calls() { return state().calls; }
const std::vector<MessageBox>& messageBoxes() { return state().boxes; }
const std::string& consoleText() { return state().console; }

// Lookup counts, the console's allocation and title, and the dialog items outlive this.
void clearCaptures() {
    state().calls.clear();
    state().boxes.clear();
    state().console.clear();
}

void setAllocConsoleSucceeds(bool succeeds) { state().allocSucceeds = succeeds; }
void setConsoleWindowFindable(bool findable) { state().consoleFindable = findable; }
HWND consoleWindow() { return &state().consoleWindow; }
HANDLE stdOutput() { return &state().stdOutput; }

}  // namespace standin

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr) return nullptr;
    // Counted before the search, so failed lookups count too.
    state().moduleLookups[upper(moduleName)]++;
    for (auto& m : state().modules) {
        if (strcasecmp(m->name.c_str(), moduleName) == 0) return m.get();
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (procName == nullptr) return nullptr;
    // Counted even for a null module, so a test also sees attempts that follow a failed module
    // lookup.
    state().procLookups[procName]++;
    if (module == nullptr) return nullptr;
    for (auto& m : state().modules) {
        if (m.get() != module) continue;
        auto it = m->functions.find(procName);
        return it == m->functions.end() ? nullptr : it->second;
    }
    return nullptr;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    log("MessageBoxA");
    // The parameter named text hides the helper function, hence ::text.
    state().boxes.push_back({owner, ::text(text), ::text(caption), type});
    return 1;  // IDOK
}

BOOL AllocConsole() {
    log("AllocConsole");
    // One console at a time, as on Windows: once a call has succeeded, later ones fail, because
    // nothing here releases the console.
    if (!state().allocSucceeds || state().consoleAllocated) return 0;
    state().consoleAllocated = true;
    return 1;
}

BOOL SetConsoleTitleA(LPCSTR title) {
    log("SetConsoleTitleA(" + text(title) + ")");
    state().consoleTitle = text(title);
    return 1;
}

void Sleep(DWORD milliseconds) { log("Sleep(" + std::to_string(milliseconds) + ")"); }

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    log("FindWindowA(" + text(className) + "," + text(windowName) + ")");
    // The console is found only after AllocConsole has succeeded, by a null class name and the
    // exact title last given to SetConsoleTitleA, case included.
    if (state().consoleAllocated && state().consoleFindable && windowName != nullptr &&
        state().consoleTitle == windowName && className == nullptr) {
        return &state().consoleWindow;
    }
    return nullptr;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // Moving the console to the bottom is logged as SetWindowPos(console,1,...); no position is
    // kept.
    log("SetWindowPos(" + windowName(window) + "," + windowName(insertAfter) + "," + std::to_string(x) + "," +
        std::to_string(y) + "," + std::to_string(cx) + "," + std::to_string(cy) + "," + std::to_string(flags) + ")");
    return window != nullptr;
}

HANDLE GetStdHandle(DWORD which) {
    // Signed, so that a request for standard output is logged as -11 rather than 4294967285.
    log("GetStdHandle(" + std::to_string(static_cast<long>(static_cast<int32_t>(which))) + ")");
    return which == STD_OUTPUT_HANDLE ? standin::stdOutput() : nullptr;
}

BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD count, DWORD* written, void* reserved) {
    log(std::string("WriteConsoleA(") + (console == standin::stdOutput() ? "stdout" : "other") + "," +
        std::to_string(count) + (reserved ? ",reserved" : "") + ")");
    if (console != standin::stdOutput() || buffer == nullptr) return 0;
    // Takes count bytes as they are, so the buffer needs no terminator and zero bytes are kept.
    state().console.append(static_cast<const char*>(buffer), count);
    if (written) *written = count;
    return 1;
}

HWND GetDlgItem(HWND dialog, int item) {
    auto key = std::make_pair(dialog, item);
    // operator[] adds an empty slot for a new pair, which is filled below; item 5 is named item5
    // whatever its dialog.
    auto& slot = state().items[key];
    if (!slot) {
        slot = std::make_unique<StandinWindow>();
        slot->name = "item" + std::to_string(item);
    }
    log("GetDlgItem(" + windowName(dialog) + "," + std::to_string(item) + ")");
    return slot.get();
}

BOOL ShowWindow(HWND window, int command) {
    // Hiding item 5 leaves ShowWindow(item5,0) in the log as its only trace.
    log("ShowWindow(" + windowName(window) + "," + std::to_string(command) + ")");
    return 0;  // "was hidden before": nothing here keeps window state
}
