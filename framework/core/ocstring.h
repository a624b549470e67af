// OCString: the framework's text, held as 16-bit characters.
#pragma once

#include <cstdint>

#include "framework/core/base.h"

// A text of 16-bit characters that converts to and from zero-terminated
// 8-bit texts and can shed the host's inline text commands.
//
// Ownership: the string owns both of its blocks and frees them in its
// destructor. The texts that record classes hand out are new strings that
// the caller owns and deletes (through __OCBase is fine: the destructor is
// virtual).
//
// Copies are deep: a copy gets its own characters and no 8-bit copy until
// its first GetCString, so two strings never share a block.
//
// OCString answers the class name of __OCBase and dumps only the header
// line: it has nothing of a host record to show.
class OCString : public __OCBase {
public:
    // The empty text.
    OCString();
    OCString(const OCString& other);
    OCString& operator=(const OCString& other);
    ~OCString() override;

    // Replaces the characters with the bytes of a zero-terminated text, each
    // widened as a signed 8-bit value (0xE9 becomes 0xFFE9), so that
    // GetCString gives the same bytes back. text must not be null. The 8-bit
    // copy of an earlier GetCString is left as it was.
    void SetCString(const char* text);
    // A zero-terminated 8-bit copy of the characters: the low byte of each,
    // no code-page conversion. The string keeps ownership; the pointer is
    // valid until the next GetCString on this string or its destruction.
    const char* GetCString();
    // True when index lies inside the text and the character there is
    // character; any index outside the text answers false.
    bool CharacterEquals(int index, uint16_t character) const;
    // Removes the host's inline commands: each runs from a caret up to and
    // including the next ')' (or to the end of the text when none follows);
    // a doubled caret stands for one literal caret. Commands do not nest; a
    // ')' outside a command is ordinary text.
    void TrimTavricTags();

    // Number of characters in _chars; 0 for the empty text.
    int32_t _length = 0;
    // The characters, not zero-terminated; holds at least _length of them.
    // Null when the text is empty.
    uint16_t* _chars = nullptr;
    // The last copy made by GetCString; null before the first. Independent
    // of _chars and rebuilt on every GetCString.
    char* _cstring = nullptr;

private:
    // Replaces the characters with count characters copied from chars.
    void _SetChars(const uint16_t* chars, int32_t count);
};
