// Byte-level helpers shared by the tool's readers and writers of XML text
// (the single pass that builds the tree, the well-formedness checks, the
// reader, the patch and its span scans, the extraction): which bytes are
// blanks, UTF-8 decoding, the characters XML allows, and a table of the
// bytes at which each kind of run of plain bytes stops. Internal to keepline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keepline {
namespace xmlchars {

// XML's white space: space, tab, line feed and carriage return. One compare
// and a bit test: indentation is skipped byte by byte in hot loops.
inline bool isXmlSpace(char c) {
    const unsigned u = static_cast<unsigned char>(c);
    return u == ' ' || (u < 32 && ((1u << u) & (1u << '\t' | 1u << '\n' | 1u << '\r')) != 0);
}
// A blank within a line: space or tab.
inline bool isLineBlank(char c) { return c == ' ' || c == '\t'; }
// A byte that ends a line. Lines end at "\n", "\r\n" or a lone "\r" (old
// Mac exports): whatever a file uses is what an edit keeps.
inline bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

inline bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The character whose UTF-8 sequence starts at s[i], and the sequence's
// length in len; len 0 when the bytes there are no valid sequence (a stray
// continuation byte, a cut or overlong sequence, a surrogate, beyond
// U+10FFFF).
inline uint32_t decode(const std::string& s, size_t i, size_t& len) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    len = 0;
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    size_t n;
    uint32_t c, least;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        c = b0 & 0x1Fu;
        least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        c = b0 & 0x0Fu;
        least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        c = b0 & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < n) return 0;
    for (size_t k = 1; k < n; k++) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    len = n;
    return c;
}

// Where each kind of run of plain bytes stops. "Plain" is printable ASCII
// and the three control characters XML allows; every other byte (and the
// '\0' that ends a std::string's data) stops every kind, so that the
// caller decodes and checks it.
enum : unsigned char {
    kEndsText = 1,   // '<', '&'
    kEndsTag = 2,    // '>', '"', '\''
    kEndsValue = 4,  // '<', '&', '"', '\'' (the run's own quote is checked by the caller)
    kEndsName = 8,   // blanks, '>', '/'
    // For the tree's pass, which also decodes: a text's run stops where
    // the text needs decoding too ('\r' becomes '\n'), an attribute value's
    // at every blank but ' ' (each becomes a space), a name's at every byte
    // that cannot continue an ASCII name; kEndsBlanks at every non-blank.
    kEndsPcdata = 16,     // '<', '&', '\r'
    kEndsAttribute = 32,  // '<', '&', '"', '\'', '\t', '\n', '\r'
    kEndsAsciiName = 64,  // all but ASCII letters, digits, '_', ':', '-', '.'
    kEndsBlanks = 128,    // all but ' ', '\t', '\n', '\r'
};

struct ByteStops {
    unsigned char of[256];
    constexpr ByteStops() : of() {
        for (int b = 0; b < 256; b++) {
            const bool plain = (b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r';
            of[b] = plain ? 0 : kEndsText | kEndsTag | kEndsValue | kEndsPcdata | kEndsAttribute;
            const bool nameByte = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                                  b == '_' || b == ':' || b == '-' || b == '.';
            if (!nameByte) of[b] |= kEndsAsciiName;
            if (b != ' ' && b != '\t' && b != '\n' && b != '\r') of[b] |= kEndsBlanks;
        }
        of[static_cast<unsigned char>('<')] |= kEndsText | kEndsValue | kEndsPcdata | kEndsAttribute;
        of[static_cast<unsigned char>('&')] |= kEndsText | kEndsValue | kEndsPcdata | kEndsAttribute;
        of[static_cast<unsigned char>('>')] |= kEndsTag;
        of[static_cast<unsigned char>('"')] |= kEndsTag | kEndsValue | kEndsAttribute;
        of[static_cast<unsigned char>('\'')] |= kEndsTag | kEndsValue | kEndsAttribute;
        of[static_cast<unsigned char>('\r')] |= kEndsPcdata | kEndsAttribute;
        of[static_cast<unsigned char>('\n')] |= kEndsAttribute;
        of[static_cast<unsigned char>('\t')] |= kEndsAttribute;
        for (const char c : {' ', '\t', '\n', '\r', '/', '\0'}) of[static_cast<unsigned char>(c)] |= kEndsName;
        of[static_cast<unsigned char>('>')] |= kEndsName;
    }
};
inline constexpr ByteStops kStops;

// The first offset from i on (at most n) whose byte stops a run of kind.
// d[n] must be '\0' (as a std::string's data ends), which stops every
// kind of run: the loop needs no bound of its own.
inline size_t runEnd(const char* d, size_t i, size_t n, unsigned char kind) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(d) + i;
    for (;;) {
        if (kStops.of[p[0]] & kind) break;
        if (kStops.of[p[1]] & kind) {
            p += 1;
            break;
        }
        if (kStops.of[p[2]] & kind) {
            p += 2;
            break;
        }
        if (kStops.of[p[3]] & kind) {
            p += 3;
            break;
        }
        p += 4;
    }
    const size_t end = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(d));
    return end < n ? end : n;
}

// The number that the digits of a character reference at d[i] (past "&#",
// and past the 'x' when hex) give; i is left past them and digits says how
// many there were. A number beyond the last character stays beyond it
// (0x110000) however many digits follow.
inline uint32_t referenceNumber(const char* d, size_t& i, size_t n, bool hex, int& digits) {
    uint32_t value = 0;
    for (digits = 0; i < n; i++, digits++) {
        const char c = d[i];
        uint32_t v;
        if (c >= '0' && c <= '9')
            v = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            v = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            v = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        value = std::min<uint32_t>(value * (hex ? 16 : 10) + v, 0x110000);
    }
    return value;
}

inline std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The encoding="..." of the XML declaration at the start of text (ASCII-
// compatible bytes); empty when there is none.
inline std::string declaredEncoding(std::string_view text) {
    if (text.compare(0, 5, "<?xml") != 0) return "";
    const size_t end = text.find("?>");
    if (end == std::string::npos) return "";
    const std::string decl(text.substr(0, end));
    auto skipBlanks = [&decl](size_t i) {
        while (i < decl.size() && isXmlSpace(decl[i])) i++;
        return i;
    };
    size_t at = decl.find("encoding");
    while (at != std::string::npos) {
        size_t i = skipBlanks(at + 8);
        if (i < decl.size() && decl[i] == '=') {
            i = skipBlanks(i + 1);
            if (i < decl.size() && (decl[i] == '"' || decl[i] == '\'')) {
                const size_t close = decl.find(decl[i], i + 1);
                if (close != std::string::npos) return decl.substr(i + 1, close - i - 1);
            }
            return "";
        }
        at = decl.find("encoding", at + 8);
    }
    return "";
}

// The encoding that the XML declaration at s[start] names is US-ASCII
// (start is past a byte order mark).
inline bool declaresAscii(const std::string& s, size_t start) {
    if (s.compare(start, 6, "<?xml ") != 0) return false;
    const std::string name = lowerAscii(declaredEncoding(std::string_view(s).substr(start)));
    return name == "us-ascii" || name == "ascii";
}

}  // namespace xmlchars
}  // namespace keepline
