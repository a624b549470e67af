#include "tools/keepline/spans.h"

#include <algorithm>
#include <cstring>

namespace keepline {

namespace spans {

namespace {

const size_t npos = std::string::npos;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// Runs over raw bytes: the patch calls it for every note it cuts and every
// element it cuts, copies or writes after.
size_t elementEnd(const std::string& text, size_t at, int open) {
    const char* const s = text.data();
    const char* const end = s + text.size();
    // The offset just past the first `close` (of length n) at or after p,
    // or npos.
    auto past = [&](const char* p, const char* close, size_t n) -> size_t {
        const size_t from = static_cast<size_t>(p - s);
        const size_t found = text.find(close, from, n);
        return found == npos ? npos : found + n;
    };
    auto startsWith = [&](const char* p, const char* lit, size_t n) {
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, lit, n) == 0;
    };
    const char* p = s + at;
    int depth = open;
    while (p < end) {
        if (*p != '<') {
            p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            if (p == nullptr) return npos;
            continue;
        }
        const char next = p + 1 < end ? p[1] : 0;
        size_t e;
        if (next == '!' && startsWith(p, "<!--", 4)) {
            if ((e = past(p + 4, "-->", 3)) == npos) return npos;
            p = s + e;
        } else if (next == '!' && startsWith(p, "<![CDATA[", 9)) {
            if ((e = past(p + 9, "]]>", 3)) == npos) return npos;
            p = s + e;
        } else if (next == '?') {
            if ((e = past(p + 2, "?>", 2)) == npos) return npos;
            p = s + e;
        } else if (next == '/') {
            if ((e = past(p + 2, ">", 1)) == npos) return npos;
            p = s + e;
            if (--depth <= 0) return e;
        } else {
            // A start tag: '>' inside a quoted attribute value does not end it.
            char quote = 0;
            const char* j = p + 1;
            for (; j < end; j++) {
                const char c = *j;
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= end) return npos;
            const bool empty = j[-1] == '/';
            p = j + 1;
            if (!empty)
                depth++;
            else if (depth == 0)
                return static_cast<size_t>(p - s);
        }
    }
    return npos;
}

Edit cutElement(const std::string& s, size_t begin, size_t end) {
    size_t lineStart = begin;
    while (lineStart > 0 && isBlank(s[lineStart - 1])) lineStart--;
    const bool startsLine = lineStart == 0 || isLineEnd(s[lineStart - 1]);
    size_t next = end;
    while (next < s.size() && isBlank(s[next])) next++;
    const bool endsLine = next == s.size() || isLineEnd(s[next]);
    Edit edit;
    if (startsLine && endsLine) {
        if (next < s.size()) next += s[next] == '\r' && next + 1 < s.size() && s[next + 1] == '\n' ? 2 : 1;
        edit.at = lineStart;
        edit.cut = next - lineStart;
    } else if (!startsLine && lineStart < begin) {
        edit.at = lineStart;
        edit.cut = end - lineStart;
    } else {
        size_t e = end;
        while (e < s.size() && isBlank(s[e])) e++;
        edit.at = begin;
        edit.cut = e - begin;
    }
    return edit;
}

bool applyEdits(const std::string& s, std::vector<Edit> edits, std::string& out) {
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; });
    out.clear();
    out.reserve(s.size());
    size_t pos = 0;
    for (const Edit& e : edits) {
        if (e.at < pos || e.at + e.cut > s.size()) return false;
        out.append(s, pos, e.at - pos);
        out += e.text;
        pos = e.at + e.cut;
    }
    out.append(s, pos, npos);
    return true;
}

}  // namespace spans

}  // namespace keepline
