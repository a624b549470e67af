#include "framework/core/ocstring.h"

#include <cstdlib>
#include <cstring>

namespace {

const uint16_t kCaret = 0x5E;       // '^' opens a command; "^^" is a literal caret
const uint16_t kCloseParen = 0x29;  // ')' closes a command

uint16_t* allocChars(int32_t count) {
    return static_cast<uint16_t*>(std::malloc(static_cast<size_t>(count) * sizeof(uint16_t)));
}

}  // namespace

OCString::OCString() { SetCString(""); }

OCString::OCString(const OCString& other) : __OCBase(other) { _SetChars(other._chars, other._length); }

OCString& OCString::operator=(const OCString& other) {
    if (this != &other) _SetChars(other._chars, other._length);
    return *this;
}

OCString::~OCString() {
    std::free(_chars);
    std::free(_cstring);
}

void OCString::_SetChars(const uint16_t* chars, int32_t count) {
    std::free(_chars);
    _chars = nullptr;
    _length = 0;
    if (count <= 0) return;
    uint16_t* copy = allocChars(count);
    if (copy == nullptr) return;  // out of memory: the text stays empty
    std::memcpy(copy, chars, static_cast<size_t>(count) * sizeof(uint16_t));
    _chars = copy;
    _length = count;
}

void OCString::SetCString(const char* text) {
    std::free(_chars);
    _chars = nullptr;
    _length = 0;
    const int32_t n = static_cast<int32_t>(std::strlen(text));
    if (n <= 0) return;
    uint16_t* chars = allocChars(n);
    if (chars == nullptr) return;  // out of memory: the text stays empty
    for (int32_t i = 0; i < n; i++) {
        // Widen as signed so that bytes from 0x80 up keep their value in the
        // low byte and carry all ones above it.
        chars[i] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(text[i])));
    }
    _chars = chars;
    _length = n;
}

const char* OCString::GetCString() {
    std::free(_cstring);
    _cstring = static_cast<char*>(std::malloc(static_cast<size_t>(_length) + 1));
    if (_cstring == nullptr) return "";  // out of memory: an empty text that nobody frees
    for (int32_t i = 0; i < _length; i++) _cstring[i] = static_cast<char>(_chars[i] & 0xFF);
    _cstring[_length] = '\0';
    return _cstring;
}

bool OCString::CharacterEquals(int index, uint16_t character) const {
    if (index < 0 || index >= _length) return false;
    return _chars[index] == character;
}

void OCString::TrimTavricTags() {
    const int32_t length = _length;
    if (length <= 0) return;  // nothing to trim; the empty text stays empty
    uint16_t* trimmed = allocChars(length);
    if (trimmed == nullptr) return;  // out of memory: the text stays as it was
    int32_t count = 0;
    bool inCommand = false;
    int32_t i = 0;
    while (i < length) {
        if (inCommand) {
            if (CharacterEquals(i, kCloseParen)) inCommand = false;
            i++;
        } else if (CharacterEquals(i, kCaret) && CharacterEquals(i + 1, kCaret)) {
            trimmed[count++] = kCaret;
            i += 2;
        } else if (CharacterEquals(i, kCaret)) {
            inCommand = true;
            i++;
        } else {
            trimmed[count++] = _chars[i];
            i++;
        }
    }
    std::free(_chars);
    _chars = trimmed;
    _length = count;
}
