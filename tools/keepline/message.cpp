/*
 * Turns text of unknown content into single printable lines: say escapes the message, adds prefix
 * and newline, and writes it out at once.
 */
#include "tools/keepline/message.h"

namespace keepline {

std::string escapeControls(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escapeByte = [&](unsigned char c) {
        // High half first: 0x1b becomes \x1b.
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            escapeByte(c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: terminals take some of them as escapes.
            escapeByte(c);
            // Advancing i consumes the second byte, so c2 85 becomes \xc2\x85.
            escapeByte(static_cast<unsigned char>(text[++i]));
        } else {
            // A backslash passes unchanged, so the result cannot be reliably turned back.
            out += static_cast<char>(c);
        }
    }
    return out;
}

void say(std::FILE* to, const std::string& text) {
    const std::string line = "keepline: " + escapeControls(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

}  // namespace keepline
