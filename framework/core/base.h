// __OCBase: the root of every framework class, and the developer
// diagnostics that any object can serve to call.
#pragma once

#include <cstdint>
#include <cstring>

// Every framework object answers its class name and can dump itself to the
// developer console. The diagnostics neither read nor change the object on
// which they are called; they are static so that any code can use them.
//
// Rationale: the virtual destructor comes after ClassName and DebugDump so
// that those two keep the first two slots, while collections can still
// delete their elements through __OCBase pointers and run each element's
// own destructor.
class __OCBase {
public:
    __OCBase() = default;
    __OCBase(const __OCBase&) = default;
    __OCBase& operator=(const __OCBase&) = default;

    // A constant, zero-terminated text: the name of the object's class.
    virtual const char* ClassName();
    // Writes the dump header line; derived classes add their own lines.
    virtual void DebugDump();
    virtual ~__OCBase() = default;

    // Sets (state true) or clears (state false) the bits of mask in a flag
    // word of a host record. Other bits are unchanged. The word may sit on a
    // 2-byte boundary inside a packed host record: it is read and written
    // byte-wise, never through an aligned load.
    static void Set16BitFlag(uint16_t* flags, uint16_t mask, bool state) {
        uint16_t word;
        std::memcpy(&word, flags, sizeof word);
        word = state ? static_cast<uint16_t>(word | mask) : static_cast<uint16_t>(word & ~mask);
        std::memcpy(flags, &word, sizeof word);
    }
    static void Set32BitFlag(uint32_t* flags, uint32_t mask, bool state) {
        uint32_t word;
        std::memcpy(&word, flags, sizeof word);
        word = state ? (word | mask) : (word & ~mask);
        std::memcpy(flags, &word, sizeof word);
    }

    // Modal message boxes without owner window, style MB_OK.
    static void DebugMsg(const char* message);                      // "Info Message"
    static void DebugMsgDigit(const char* label, int value);        // "%s %d", "Digit Info"
    static void DebugMsgHex(const char* label, int value);          // "%s 0x%x", "Hex Digit Info"
    static void DebugMsgString(const char* label, const char* text);  // "%s %s", "String Info"

    // One console line per call; the console opens at the first line of the
    // process. Formatted texts are cut to the 1000-character buffer.
    static void DebugOut(const char* text);
    static void DebugOutBool(const char* label, bool value);         // "%s TRUE" / "%s FALSE"
    static void DebugOutString(const char* label, const char* text);  // "%s %s"
    static void DebugOutHex(const char* label, int value);            // "%s 0x%x"
    static void DebugOutDigit(const char* label, int value);          // "%s %d"
    // Hex dump, eight bytes to a line: "000-007: 00 01 02 03 04 05 06 07 ".
    static void DebugOutBlock(const void* data, int size);

protected:
    // Opens and titles the console once per process; later calls do nothing.
    static void _ConsoleInit();
};

// The size of the local buffer in which diagnostics are formatted.
constexpr int OC_DEBUG_BUFFER_SIZE = 1000;
