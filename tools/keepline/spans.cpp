/*
 * Finds, checks and edits XML as plain text by byte offsets, without building a tree, so that
 * bytes outside an edit stay as they were. elementEnd finds where an element stops by counting
 * tags, and wholeMarkup checks that a fragment's tags open and close in pairs. cutElement turns an
 * element's range into an Edit that also takes the surrounding blanks, and applyEdits builds the
 * new text from a list of such edits. Offsets in the edits refer to the text before any edit.
 */
#include "tools/keepline/spans.h"

#include <algorithm>
#include <cstring>

#include "tools/keepline/xmlchars.h"

namespace keepline {

namespace spans {

namespace {

const size_t npos = std::string::npos;

using xmlchars::isLineBlank;
using xmlchars::isLineEnd;
using xmlchars::isXmlSpace;

}  // namespace

// Runs over raw bytes: the patch calls it where it cannot read an
// element's end back from the element after it (the last element of a
// score, or one that a comment or an instruction follows).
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
    // open is the number of elements already open at the starting offset: 0 when it stands at the
    // start tag, 1 just after it. In "<a><b/></a>" both offset 0 with open 0 and offset 3 with
    // open 1 return 11. Tag names aren't compared, only counted.
    int depth = open;
    while (p < end) {
        if (*p != '<') {
            // Mostly a short text or indentation: a few bytes looked at here
            // cost less than a call; a long text goes to memchr.
            const char* stop = end - p > 32 ? p + 32 : end;
            while (p < stop && *p != '<') p++;
            // Reached only when the short scan met no '<' in its whole window.
            if (p == stop && p < end) {
                p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
                if (p == nullptr) return npos;
            }
            continue;
        }
        const char next = p + 1 < end ? p[1] : 0;
        size_t e;
        // Tags inside comments, CDATA sections and instructions must not change the depth, so each
        // is skipped in one step. The search starts after the opening mark, so "<!-->" is not
        // taken for a complete comment.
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
            const char* q = p + 2;
            while (q < end && *q != '>') q++;
            if (q >= end) return npos;
            p = q + 1;
            e = static_cast<size_t>(p - s);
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
            // A slash that ends a quoted value doesn't count, because the closing quote then
            // stands before the '>'. An empty element ends the search only at depth 0, where it is
            // the element asked about.
            const bool empty = j[-1] == '/';
            p = j + 1;
            if (!empty)
                depth++;
            else if (depth == 0)
                return static_cast<size_t>(p - s);
        }
    }
    // The text ran out before the open elements were closed.
    return npos;
}

namespace {

// Name characters as XML's parsers take them: ASCII letters, digits and
// "_:-.", and every byte of a multi-byte UTF-8 character.
// A table: the check runs on every byte of every name the patch writes.
struct NameBytes {
    bool start[256], inner[256];
    NameBytes() {
        for (int c = 0; c < 256; c++) {
            // Setting bit 32 maps 'A'-'Z' onto 'a'-'z', so one range test covers both cases.
            start[c] = ((c | 32) >= 'a' && (c | 32) <= 'z') || c == '_' || c == ':' || c >= 0x80;
            inner[c] = start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
    }
};
const NameBytes kNameBytes;
// The parameter is unsigned because a plain char above 0x7F may be negative and would index before
// the table.
bool isNameStart(unsigned char c) { return kNameBytes.start[c]; }
bool isNameChar(unsigned char c) { return kNameBytes.inner[c]; }

}  // namespace

// Runs over every text the patch writes.
bool wholeMarkup(std::string_view text) {
    // Accepts any run of text and complete elements, including several side by side or none at
    // all; a single root is not required. Attribute syntax and entities are not examined.
    const char* p = text.data();
    const char* const end = p + text.size();
    auto skipPast = [&](const char* from, std::string_view close) -> const char* {
        const size_t found = std::string_view(from, static_cast<size_t>(end - from)).find(close);
        return found == std::string_view::npos ? nullptr : from + found + close.size();
    };
    auto startsWith = [&](const char* at, std::string_view lit) {
        return static_cast<size_t>(end - at) >= lit.size() && std::string_view(at, lit.size()) == lit;
    };
    auto nameEnd = [&](const char* q) {
        while (q < end && isNameChar(static_cast<unsigned char>(*q))) q++;
        return q;
    };
    // The names of the open elements: a few on hand, more on the heap.
    std::string_view few[16];
    std::vector<std::string_view> more;
    size_t depth = 0;
    auto push = [&](std::string_view name) {
        if (depth < 16)
            few[depth] = name;
        else
            more.push_back(name);
        depth++;
    };
    auto top = [&]() { return depth <= 16 ? few[depth - 1] : more.back(); };
    auto pop = [&]() {
        if (depth > 16) more.pop_back();
        depth--;
    };
    while (p < end) {
        if (*p != '<') {
            while (++p < end && *p != '<') {
            }
            continue;
        }
        const char next = p + 1 < end ? p[1] : 0;
        if (next == '/') {
            const char* name = p + 2;
            const char* q = nameEnd(name);
            const size_t n = static_cast<size_t>(q - name);
            // Must come before top(), which needs at least one open element.
            if (depth == 0) return false;
            const std::string_view open = top();
            // "</ a>" fails here: no name follows the slash, so its length is 0. Blanks after the
            // name, as in "</a >", are allowed.
            if (open.size() != n) return false;
            for (size_t i = 0; i < n; i++)
                if (open[i] != name[i]) return false;
            while (q < end && isXmlSpace(*q)) q++;
            if (q >= end || *q != '>') return false;
            pop();
            p = q + 1;
        } else if (isNameStart(static_cast<unsigned char>(next))) {
            const char* name = p + 1;
            const char* q = nameEnd(name);
            const std::string_view n(name, static_cast<size_t>(q - name));
            if (q < end && *q != '>' && *q != '/' && !isXmlSpace(*q)) return false;
            // To the '>' outside quoted values.
            char quote = 0;
            for (; q < end; q++) {
                const char c = *q;
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '>') {
                    break;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '<') {
                    // A '<' outside quotes means the tag before it was never closed, as in "<a
                    // <b>".
                    return false;
                }
            }
            if (q >= end) return false;
            if (q[-1] != '/') push(n);
            p = q + 1;
        } else if (startsWith(p, "<!--")) {
            if (!(p = skipPast(p + 4, "-->"))) return false;
        } else if (startsWith(p, "<![CDATA[")) {
            if (!(p = skipPast(p + 9, "]]>"))) return false;
        } else if (next == '?') {
            if (p + 2 >= end || !isNameStart(static_cast<unsigned char>(p[2]))) return false;
            if (!(p = skipPast(p + 2, "?>"))) return false;
        } else {
            // Refuses a stray '<' before a space, a digit or the end, and declarations such as a
            // DOCTYPE, which have no place inside a fragment.
            return false;
        }
    }
    return depth == 0;
}

Edit cutElement(const std::string& s, size_t begin, size_t end) {
    size_t lineStart = begin;
    while (lineStart > 0 && isLineBlank(s[lineStart - 1])) lineStart--;
    const bool startsLine = lineStart == 0 || isLineEnd(s[lineStart - 1]);
    size_t next = end;
    while (next < s.size() && isLineBlank(s[next])) next++;
    const bool endsLine = next == s.size() || isLineEnd(s[next]);
    Edit edit;
    // Alone on its lines, the element goes with its indentation and one line break, "\r\n"
    // counting as one, so no empty line stays behind. Cutting <a/> from "  <a/>\n  <b/>" gives at
    // 0 and cut 7.
    if (startsLine && endsLine) {
        if (next < s.size()) next += s[next] == '\r' && next + 1 < s.size() && s[next + 1] == '\n' ? 2 : 1;
        edit.at = lineStart;
        // Something else precedes on the line, so the blanks before the element go with it and
        // those after it stay: "<x/> <a/> <b/>" becomes "<x/> <b/>".
        edit.cut = next - lineStart;
    } else if (!startsLine && lineStart < begin) {
        edit.at = lineStart;
        edit.cut = end - lineStart;
    } else {
        // Here the element is first on a line it shares, or touches what precedes it. The blanks
        // after it go instead, so "  <a/> <b/>" keeps its indentation and becomes "  <b/>".
        size_t e = end;
        while (e < s.size() && isLineBlank(s[e])) e++;
        edit.at = begin;
        edit.cut = e - begin;
    }
    return edit;
}

bool applyEdits(const std::string& s, std::vector<Edit> edits, std::string& out) {
    // Edits at one offset are applied in order of seq, and those with equal seq in the order
    // given. edits is a copy, so the caller's list isn't reordered.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; });
    // out must not be the same string as s, since it is emptied before s is read.
    out.clear();
    out.reserve(s.size());
    size_t pos = 0;
    for (const Edit& e : edits) {
        // Overlapping edits and ones past the end are refused, leaving out incomplete. Touching is
        // fine: in "abcdef", replacing 2 bytes at 1 with "X" and inserting "Y" at 3 gives
        // "aXYdef". An insertion at the offset of a cut needs the lower seq, or it falls before
        // pos.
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
