/*
 * Shows diagnostic text to a developer by two routes, modal message boxes and a console window.
 * The formatting methods build their text in a local buffer and pass it to messageBox or to
 * DebugOut, through which all console lines go. DebugOut opens the console on demand, so callers
 * need no set-up. The only state that changes between calls is the flag in _ConsoleInit.
 */
#include "framework/core/base.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32.h"

namespace {

const char kConsoleTitle[] = "Orvane PDK Framework Console";

// Formats into a buffer of OC_DEBUG_BUFFER_SIZE characters; a longer result
// is cut to fit (the last byte stays the terminator).
void format(char (&buffer)[OC_DEBUG_BUFFER_SIZE], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void format(char (&buffer)[OC_DEBUG_BUFFER_SIZE], const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
}

// A null pointer for %s or strlen is undefined behaviour, so pointers that may be null are
// replaced here first.
const char* orNull(const char* text) { return text ? text : "(null)"; }

void messageBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_OK); }

}  // namespace

const char* __OCBase::ClassName() { return "__OCBase"; }

void __OCBase::DebugDump() {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    // ClassName is virtual, so the header line names the class of the actual object even when a
    // derived DebugDump calls this one.
    format(buffer, "======== DebugDump === Class Name: %s ========", orNull(ClassName()));
    DebugOut(buffer);
}

void __OCBase::DebugMsg(const char* message) { messageBox(message, "Info Message"); }

void __OCBase::DebugMsgDigit(const char* label, int value) {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    format(buffer, "%s %d", orNull(label), value);
    messageBox(buffer, "Digit Info");
}

void __OCBase::DebugMsgHex(const char* label, int value) {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    // %x expects an unsigned value; a negative one shows its two's complement, so -1 prints as
    // 0xffffffff.
    format(buffer, "%s 0x%x", orNull(label), static_cast<unsigned>(value));
    messageBox(buffer, "Hex Digit Info");
}

void __OCBase::DebugMsgString(const char* label, const char* text) {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    format(buffer, "%s %s", orNull(label), orNull(text));
    messageBox(buffer, "String Info");
}

void __OCBase::_ConsoleInit() {
    static bool bInit = false;
    if (bInit) return;
    char title[sizeof kConsoleTitle];
    std::memcpy(title, kConsoleTitle, sizeof kConsoleTitle);
    // AllocConsole fails when the process already has a console; that console then keeps its title
    // and position, and DebugOut writes to it.
    if (AllocConsole()) {
        SetConsoleTitleA(title);
        // The window is looked up by its title, and a new title may take a moment to reach it;
        // without the pause the search could find nothing.
        Sleep(40);
        HWND console = FindWindowA(nullptr, title);
        if (console != nullptr) {
            // The flags make the call ignore the zero position and size, so only the stacking
            // order changes and the console goes behind the other windows.
            SetWindowPos(console, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
        }
    }
    // Tried once per process, whether or not a console could be made.
    bInit = true;
}

void __OCBase::DebugOut(const char* text) {
    _ConsoleInit();
    const char* line = orNull(text);
    DWORD written = 0;
    // The text goes out straight from the caller's pointer, with the line feed as a second write,
    // so a text passed directly to DebugOut is not cut to the buffer size.
    WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    static const char lineFeed[] = "\n";
    WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), lineFeed, 1, &written, nullptr);
}

void __OCBase::DebugOutBool(const char* label, bool value) {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    format(buffer, "%s %s", orNull(label), value ? "TRUE" : "FALSE");
    DebugOut(buffer);
}

void __OCBase::DebugOutString(const char* label, const char* text) {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    format(buffer, "%s %s", orNull(label), orNull(text));
    DebugOut(buffer);
}

void __OCBase::DebugOutHex(const char* label, int value) {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    format(buffer, "%s 0x%x", orNull(label), static_cast<unsigned>(value));
    DebugOut(buffer);
}

void __OCBase::DebugOutDigit(const char* label, int value) {
    char buffer[OC_DEBUG_BUFFER_SIZE];
    format(buffer, "%s %d", orNull(label), value);
    DebugOut(buffer);
}

void __OCBase::DebugOutBlock(const void* data, int size) {
    if (data == nullptr) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    char line[OC_DEBUG_BUFFER_SIZE];
    int length = 0;
    // A length of 0 means that no line has been started. With size 10, bytes 0 to 7 fill the line
    // "000-007: ", which is written at i = 7; bytes 8 and 9 start "008-015: ", which is left for
    // the write after the loop. A size of 0 or less prints nothing.
    for (int i = 0; i < size; i++) {
        if (length == 0) {
            int first = i - i % 8;
            length = std::snprintf(line, sizeof line, "%03d-%03d: ", first, first + 7);
        }
        length += std::snprintf(line + length, sizeof line - length, "%02x ", bytes[i]);
        if (i % 8 == 7) {
            DebugOut(line);
            length = 0;
        }
    }
    if (length != 0) DebugOut(line);
}
