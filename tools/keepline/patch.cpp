// Cutting removed notes out of the original MusicXML bytes.
//
// The reader's tree (xmltree.h) finds the elements and where each one's
// start tag begins; where its markup ends is read back from the element
// after it (a small scanner over the bytes where that cannot be done), since
// a serialiser would rewrite quotes, entities and the declaration. All
// changes are collected as edits (cut a byte range, insert text at an
// offset) and applied in one pass, so every byte that no edit touches is
// copied as it was.
#include "tools/keepline/patch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "tools/keepline/spans.h"
#include "tools/keepline/xmlchars.h"

namespace keepline {
namespace {

const size_t npos = std::string::npos;

// The byte range of an element's markup: its '<' up to just past its last '>'.
struct Span {
    size_t begin = 0, end = 0;
};

using xmlchars::isLineBlank;
using xmlchars::isLineEnd;
using xmlchars::isXmlSpace;

// The whitespace from the start of the line to at, when nothing else stands
// before at on its line.
bool lineIndent(const std::string& s, size_t at, std::string_view& indent) {
    size_t i = at;
    while (i > 0 && isLineBlank(s[i - 1])) i--;
    if (i > 0 && !isLineEnd(s[i - 1])) return false;
    indent = std::string_view(s.data() + i, at - i);
    return true;
}

// When only blanks follow at up to the end of its line: the offset just past
// the line break (or the end of the text) and the break itself.
bool lineRest(const std::string& s, size_t at, size_t& next, std::string_view& newline) {
    size_t j = at;
    while (j < s.size() && isLineBlank(s[j])) j++;
    if (j == s.size()) {
        next = j;
        newline = {};
        return true;
    }
    if (s[j] == '\n') {
        next = j + 1;
        newline = "\n";
        return true;
    }
    if (s[j] == '\r') {
        const bool crlf = j + 1 < s.size() && s[j + 1] == '\n';
        next = j + (crlf ? 2 : 1);
        newline = crlf ? "\r\n" : "\r";
        return true;
    }
    return false;
}

// Gives text, written with lines indented by from, lines indented by to.
void appendReindented(std::string& out, std::string_view text, std::string_view from, std::string_view to) {
    if (from == to) {
        out += text;
        return;
    }
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size(); i++) {
        out += text[i];
        const bool lineStarts = text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
        if (lineStarts && text.substr(i + 1, from.size()) == from) {
            out += to;
            i += from.size();
        }
    }
}

// The names the patch acts on, told apart once when a note is loaded.
enum Kind : uint8_t {
    kOther,
    // children of <note>
    kChord,
    kDuration,
    kTie,
    kVoice,
    kStem,
    kStaff,
    kBeam,
    kNotations,
    kLyric,
    // children of <notations>
    kTied,
    kSlur,
    kTuplet,
    kDynamics,
    kFermata,
    kArpeggiate,
    kArticulations,
    kTechnical,
    kOrnaments,
};

// What the patch knows of an element's name: where MusicXML puts it among
// the children of <note> (rank; -1 for names it does not list there) and
// which of the names the patch acts on it is.
struct Named {
    std::string_view name;
    int rank;
    Kind kind;
};
// Every child of every note the patch loads is looked up: the length picks
// a few names, the first letter rules out most of them, and each comparison
// is of a known length, which the compiler makes a few word compares.
const Named& named(std::string_view name) {
    static const Named unknown = {"", -1, kOther};
    const char* p = name.data();
#define KEEPLINE_NAME(lit, rank, kind)                                       \
    if (p[0] == lit[0] && std::memcmp(p, lit, sizeof lit - 1) == 0) {    \
        static const Named entry = {lit, rank, kind};                    \
        return entry;                                                    \
    }
    switch (name.size()) {
        case 3:
            KEEPLINE_NAME("cue", 1, kOther)
            KEEPLINE_NAME("dot", 11, kOther)
            KEEPLINE_NAME("tie", 5, kTie)
            break;
        case 4:
            KEEPLINE_NAME("beam", 18, kBeam)
            KEEPLINE_NAME("play", 21, kOther)
            KEEPLINE_NAME("rest", 3, kOther)
            KEEPLINE_NAME("slur", -1, kSlur)
            KEEPLINE_NAME("stem", 14, kStem)
            KEEPLINE_NAME("tied", -1, kTied)
            KEEPLINE_NAME("type", 10, kOther)
            break;
        case 5:
            KEEPLINE_NAME("chord", 2, kChord)
            KEEPLINE_NAME("grace", 0, kOther)
            KEEPLINE_NAME("level", 8, kOther)
            KEEPLINE_NAME("lyric", 20, kLyric)
            KEEPLINE_NAME("pitch", 3, kOther)
            KEEPLINE_NAME("staff", 17, kStaff)
            KEEPLINE_NAME("voice", 9, kVoice)
            break;
        case 6:
            KEEPLINE_NAME("listen", 22, kOther)
            KEEPLINE_NAME("tuplet", -1, kTuplet)
            break;
        case 7:
            KEEPLINE_NAME("fermata", -1, kFermata)
            break;
        case 8:
            KEEPLINE_NAME("duration", 4, kDuration)
            KEEPLINE_NAME("dynamics", -1, kDynamics)
            KEEPLINE_NAME("footnote", 7, kOther)
            KEEPLINE_NAME("notehead", 15, kOther)
            break;
        case 9:
            KEEPLINE_NAME("notations", 19, kNotations)
            KEEPLINE_NAME("ornaments", -1, kOrnaments)
            KEEPLINE_NAME("technical", -1, kTechnical)
            KEEPLINE_NAME("unpitched", 3, kOther)
            break;
        case 10:
            KEEPLINE_NAME("accidental", 12, kOther)
            KEEPLINE_NAME("arpeggiate", -1, kArpeggiate)
            KEEPLINE_NAME("instrument", 6, kOther)
            break;
        case 13:
            KEEPLINE_NAME("articulations", -1, kArticulations)
            KEEPLINE_NAME("notehead-text", 16, kOther)
            break;
        case 17:
            KEEPLINE_NAME("time-modification", 13, kOther)
            break;
        default:
            break;
    }
#undef KEEPLINE_NAME
    return unknown;
}
const int kRankVoice = named("voice").rank;
const int kRankStem = named("stem").rank;
const int kRankStaff = named("staff").rank;
const int kRankBeam = named("beam").rank;
const int kRankNotations = named("notations").rank;
const int kRankLyric = named("lyric").rank;

// Written for the whole chord on its first note.
bool isFirstNoteNotation(Kind k) { return k == kTuplet || k == kDynamics; }
// Marks of the chord that may stand on any of its notes.
bool isCollected(Kind k) { return k == kFermata || k == kArpeggiate; }
bool isContainer(Kind k) { return k == kArticulations || k == kTechnical || k == kOrnaments; }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}
// Technical marks that belong to one pitch: a removed note's fingering
// or string would be wrong on the survivor.
bool isPerNoteTechnical(std::string_view name) {
    return isOneOf(name, {"fingering", "fret", "string", "hammer-on", "pull-off", "bend", "tap", "harmonic"});
}

// Whether a and b, both n bytes long, are equal: names are short, and a
// call to memcmp would cost more than the comparing.
bool sameBytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// An attribute's value, or fallback when the element has none of that name
// (the first of that name counts).
std::string_view attr(const XmlNode& node, std::string_view name, std::string_view fallback) {
    const XmlAttribute a = node.attribute(name);
    return a ? a.value() : fallback;
}

// A lyric's verse: its number and name, compared as the text
// number + '\n' + name.
struct Verse {
    std::string_view number;
    std::string_view name;
    explicit Verse(const XmlNode& lyric) : number(attr(lyric, "number", "1")), name(attr(lyric, "name", "")) {}
    bool operator==(const Verse& o) const {
        if (number.size() == o.number.size()) return number == o.number && name == o.name;
        // Unequal numbers can still join their names into one text.
        std::string a = std::string(number) + '\n' + std::string(name);
        std::string b = std::string(o.number) + '\n' + std::string(o.name);
        return a == b;
    }
};

struct Edit {
    size_t at = 0;
    size_t cut = 0;
    std::string text;
};

// An element copied from one note into another: its bytes in the score,
// or the text made for it here; with the indentation of the line it stood
// on (known = it started its line), and where it goes among the note's
// children (rank).
struct Piece {
    std::string_view bytes;  // into the score, unless made
    std::string made;
    bool isMade = false;
    std::string_view indent;  // into the score
    bool known = false;
    int rank = -1;
    std::string_view text() const { return isMade ? std::string_view(made) : bytes; }
};

// Sorts values that come in a few rising runs by merging the runs.
template <typename T>
void sortRuns(std::vector<T>& values) {
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < values.size(); i++)
        if (values[i] < values[i - 1]) runs.push_back(i);
    if (runs.size() > 64) {
        // Not the shape the patch makes; a plain sort is as good.
        std::sort(values.begin(), values.end());
        return;
    }
    runs.push_back(values.size());
    while (runs.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t r = 0; r + 2 < runs.size(); r += 2) {
            std::inplace_merge(values.begin() + runs[r], values.begin() + runs[r + 1], values.begin() + runs[r + 2]);
            merged.push_back(runs[r + 2]);
        }
        if (runs.size() % 2 == 0) merged.push_back(runs.back());
        runs.swap(merged);
    }
}

// The <note> elements of a tree, in document order. An explicit walk, not
// a recursion: a deeply nested file must not run out of stack.
void collectNoteElements(const XmlTree& tree, std::vector<XmlNode>& notes) {
    XmlNode n = tree.document().firstChild();
    while (n) {
        if (n.is("note")) notes.push_back(n);
        if (XmlNode c = n.firstChild()) {
            n = c;
            continue;
        }
        while (n && !n.nextSibling()) n = n.parent();
        if (n) n = n.nextSibling();
    }
}

class Patcher {
public:
    // notes: every <note> element of s's tree (the reader's, say; its
    // offsets are those of s) in document order.
    Patcher(const std::string& s, const std::vector<XmlNode>& notes, const PatchRequest& request)
        : s_(s), request_(request), notes_(notes) {
        // The file's first line break is the one new lines get.
        const size_t end = s.find_first_of("\r\n");
        newline_ = end == npos || s[end] == '\n' ? "\n" : (end + 1 < s.size() && s[end + 1] == '\n' ? "\r\n" : "\r");
    }

    bool run(PatchedPieces& patched, std::string& error) {
        const int count = static_cast<int>(notes_.size());
        for (int r : request_.removed) {
            if (r < 0 || r >= count) {
                error = "note " + std::to_string(r) + " to remove is not in the score (it has " +
                        std::to_string(count) + " notes)";
                return false;
            }
        }
        removed_.assign(notes_.size(), false);
        for (int r : request_.removed) removed_[r] = true;
        // The pass through the chords takes the removed notes in rising
        // order, each once.
        rising_ = &request_.removed;
        const auto& removed = request_.removed;
        if (std::adjacent_find(removed.begin(), removed.end(), [](int a, int b) { return a >= b; }) != removed.end()) {
            for (int k = 0; k < count; k++)
                if (removed_[k]) sorted_.push_back(k);
            rising_ = &sorted_;
        }
        slot_.assign(notes_.size(), -1);
        // A cut for each removed note, and about as many insertions again
        // where chords lose their first note: room for it all at once, as
        // growing the array at its size would hold two copies of it.
        edits_.reserve(3 * request_.removed.size() + 16);
        // The survivor of a chord and the removed first note, with half a
        // dozen children or more each.
        children_.reserve(10 * request_.removed.size());
        notations_.reserve(2 * request_.removed.size());
        // Ties first: they only mark what goes, and a chord's survivor is
        // written out in the chords' pass with all its marks known.
        mendTies();
        if (!cutAndMendChords(error) || !flushTouched(error) || !checkSpans(error)) return false;
        return apply(patched, error);
    }

private:
    struct Child {
        XmlNode node;
        mutable Span span;  // begin is npos and end 0 until they are needed (spanOf)
        int8_t rank = -1;  // ranks run to 22: a byte keeps the many loaded children small
        Kind kind = kOther;
        bool cut = false;
        uint32_t of = 0;  // for a child of <notations>: the index of its <notations> among the note's children
        Child(const XmlNode& n, int r, Kind k, uint32_t o = 0)
            : node(n), span{npos, 0}, rank(static_cast<int8_t>(r)), kind(k), of(o) {}
    };
    struct Note {
        // The note's children and the children of its <notations>
        // elements, in order: ranges of children_ and notations_.
        uint32_t child0 = 0, children = 0;
        uint32_t notation0 = 0, notations = 0;
        // What it gains: ranges of noteInserts_ (stem, beams, lyrics; in
        // rank order once placed) and notationInserts_.
        uint32_t noteInsert0 = 0, noteInserts = 0;
        uint32_t notationInsert0 = 0, notationInserts = 0;
        bool flushed = false;  // its cuts and insertions are made
    };

    // Adds piece to a note's range of pool, which stays in one piece.
    static void addTo(std::vector<Piece>& pool, uint32_t& first, uint32_t& count, Piece&& piece) {
        if (count == 0) {
            first = static_cast<uint32_t>(pool.size());
        } else if (first + count != pool.size()) {
            // Another note's pieces came in between: the range moves to the end.
            for (uint32_t i = 0; i < count; i++) pool.push_back(pool[first + i]);
            first = static_cast<uint32_t>(pool.size() - count);
        }
        pool.push_back(std::move(piece));
        count++;
    }
    void addNoteInsert(Note& note, Piece&& piece, int rank) {
        piece.rank = rank;
        addTo(noteInserts_, note.noteInsert0, note.noteInserts, std::move(piece));
    }
    void addNotationInsert(Note& note, Piece&& piece) {
        addTo(notationInserts_, note.notationInsert0, note.notationInserts, std::move(piece));
    }
    const Piece& notationInsert(const Note& note, size_t i) const { return notationInserts_[note.notationInsert0 + i]; }

    Child& child(const Note& note, size_t i) { return children_[note.child0 + i]; }
    const Child& child(const Note& note, size_t i) const { return children_[note.child0 + i]; }
    Child& notation(const Note& note, size_t g) { return notations_[note.notation0 + g]; }
    const Child& notation(const Note& note, size_t g) const { return notations_[note.notation0 + g]; }

    // Whether note k continues the chord of the note before it.
    bool continuesChord(int k) const {
        return k > 0 && notes_[k].child("chord") && notes_[k - 1].parent() == notes_[k].parent();
    }

    bool mayGive(int k) const { return notes_[k].child("lyric") || notes_[k].child("notations"); }
    bool loaded(int k) const { return slot_[k] >= 0; }

    // Where the element's start tag begins: its '<'.
    bool beginOf(const XmlNode& node, size_t& begin, std::string& error) const {
        const size_t off = node.offset();
        if (off == 0 || off > s_.size() || s_[off - 1] != '<') {
            error = "cannot locate a <" + std::string(node.name()) + "> element in the score's bytes";
            return false;
        }
        begin = off - 1;
        return true;
    }

    bool endNotFound(const XmlNode& node, std::string& error) const {
        error = "cannot find the end of a <" + std::string(node.name()) + "> element in the score's bytes";
        return false;
    }

    bool spanOf(const XmlNode& node, Span& span, std::string& error) const {
        if (!beginOf(node, span.begin, error)) return false;
        span.end = endOf(node, span.begin);
        return span.end != npos || endNotFound(node, error);
    }

    // Where the element that begins at begin ends, read back from the next
    // element after it: only blanks, comments and instructions can stand
    // between two elements with nothing of the tree between them (a text or
    // CDATA would be a node of its own), so the last '>' before the next
    // element ends this one, unless it ends a comment or an instruction.
    // An element that is its parent's last node ends just before its
    // parent's end tag, read back the same way. Else the bytes are scanned
    // forward.
    size_t endOf(const XmlNode& node, size_t begin) const {
        const size_t end = endBeforeNext(node, begin);
        return end != npos ? end : spans::elementEnd(s_, begin);
    }
    size_t endBeforeNext(const XmlNode& node, size_t begin) const {
        // The last '>' before at, past blanks, when it ends a tag.
        auto tagEndBefore = [&](size_t at) -> size_t {
            while (at > begin && isXmlSpace(s_[at - 1])) at--;
            // '-' may also end a name (</a->): then the scan decides.
            if (at < begin + 3 || s_[at - 1] != '>' || s_[at - 2] == '-' || s_[at - 2] == '?') return npos;
            return at;
        };
        XmlNode n = node;
        int levels = 0;  // the elements climbed, each its parent's last node
        while (!n.nextSibling() && levels < 4) {
            n = n.parent();
            if (n.type() != XmlType::element) return npos;
            levels++;
        }
        const XmlNode next = n.nextSibling();
        if (!next || next.type() != XmlType::element) return npos;
        const size_t off = next.offset();
        if (off <= begin + 1 || off > s_.size() || s_[off - 1] != '<') return npos;
        size_t end = tagEndBefore(off - 1);
        for (int i = 0; i < levels && end != npos; i++) {
            // end is just past the end tag of an element climbed to.
            const size_t close = s_.rfind('<', end - 1);
            if (close == npos || close <= begin || s_[close + 1] != '/') return npos;
            end = tagEndBefore(close);
        }
        return end;
    }

    // A note's span. Its end is found from its last element descendant on
    // (the last element child of the last element child, and so on), with
    // the elements around it open: the bytes before it cannot close the note.
    bool noteSpan(int k, Span& span, std::string& error) const {
        const XmlNode note = notes_[k];
        if (!beginOf(note, span.begin, error)) return false;
        if ((span.end = endBeforeNext(note, span.begin)) != npos) return true;
        size_t from = span.begin;
        int depth = 0;
        std::string unplaced;
        for (XmlNode at = note;;) {
            XmlNode last = at.lastChild();
            while (last && last.type() != XmlType::element) last = last.previousSibling();
            size_t begin = 0;
            if (!last || !beginOf(last, begin, unplaced)) break;
            from = begin;
            depth++;
            at = last;
        }
        span.end = spans::elementEnd(s_, from, depth);
        return span.end != npos || endNotFound(note, error);
    }

    // Where a loaded child begins and ends, found the first time it is
    // asked for: most children of a note are never cut, copied or written
    // after. A failure is kept for the end of the patch (checkSpans), with
    // a span that reads no byte outside the score in its place.
    size_t beginAt(const Child& child) {
        if (child.span.begin == npos) {
            if (!beginOf(child.node, child.span.begin, spanError_)) failed(child.span);
        }
        return child.span.begin;
    }
    const Span& spanOf(const Child& child) {
        if (child.span.end == 0) {
            const size_t end = endOf(child.node, beginAt(child));
            if (end != npos) {
                child.span.end = end;
            } else {
                if (spanError_.empty()) endNotFound(child.node, spanError_);
                failed(child.span);
            }
        }
        return child.span;
    }
    void failed(Span& span) const {
        span.begin = s_.size() > 2 ? 1 : 0;
        span.end = span.begin + 1;
    }

    bool checkSpans(std::string& error) const {
        if (spanError_.empty()) return true;
        error = spanError_;
        return false;
    }

    void load(int k) {
        if (slot_[k] >= 0) return;
        slot_[k] = static_cast<int>(info_.size());
        info_.emplace_back();
        Note& note = info_.back();
        note.child0 = static_cast<uint32_t>(children_.size());
        note.notation0 = static_cast<uint32_t>(notations_.size());
        for (XmlNode c : notes_[k].children()) {
            if (c.type() != XmlType::element) continue;
            const Named& name = named(c.name());
            children_.emplace_back(c, name.rank, name.kind);
            const Child& child = children_.back();
            if (child.kind == kNotations) {
                const uint32_t of = static_cast<uint32_t>(children_.size() - 1 - note.child0);
                for (XmlNode g : c.children()) {
                    if (g.type() != XmlType::element) continue;
                    notations_.emplace_back(g, -1, named(g.name()).kind, of);
                }
            }
        }
        note.children = static_cast<uint32_t>(children_.size() - note.child0);
        note.notations = static_cast<uint32_t>(notations_.size() - note.notation0);
    }
    Note& info(int k) { return info_[slot_[k]]; }

    // Cuts an element: its whole line(s) when it stands alone on them, else
    // the element and the blanks that separate it from its neighbours.
    void cutSpan(const XmlNode& element, const Span& span) { replaceSpan(element, span, cutRange(span), std::string()); }

    // Replaces range, which holds element's markup (span) and blanks, with
    // text.
    void replaceSpan(const XmlNode& element, const Span& span, const Span& range, std::string text) {
        checkCut(element, span, range);
        checkInsertion(text, range.begin);
        Edit& edit = newEdit();
        edit.at = range.begin;
        edit.cut = range.end - range.begin;
        edit.text = std::move(text);
    }

    // The bytes a cut of the element at span takes.
    Span cutRange(const Span& span) const {
        const spans::Edit cut = spans::cutElement(s_, span.begin, span.end);
        return Span{cut.at, cut.at + cut.cut};
    }

    void insert(size_t at, std::string text) {
        checkInsertion(text, at);
        Edit& edit = newEdit();
        edit.at = at;
        edit.text = std::move(text);
    }

    // A new edit, made after every edit so far.
    Edit& newEdit() {
        edits_.emplace_back();
        return edits_.back();
    }

    // A piece's text at indent: moved there from its own line's indentation
    // when it started its line, else as it is.
    static void appendPiece(std::string& out, const Piece& piece, std::string_view indent) {
        appendReindented(out, piece.text(), piece.known ? piece.indent : indent, indent);
    }

    Piece pieceOf(const Child& child) {
        const Span& span = spanOf(child);
        Piece piece;
        piece.bytes = std::string_view(s_.data() + span.begin, span.end - span.begin);
        piece.known = lineIndent(s_, span.begin, piece.indent);
        return piece;
    }

    // One pass through the chords that lose notes, in document order: each
    // chord's removed notes are cut, the chord is mended and its survivor's
    // cuts and insertions are made while the chord's nodes and bytes are at
    // hand. In a pass for each step, a large score's notes would come back
    // from memory, and through the address translation, every time anew.
    //
    // Where the first note of a chord goes, the first remaining note becomes
    // the chord's first note: it takes over what belongs to the whole chord
    // and keeps the voice's time. From every removed note of the chord it
    // collects the marks it lacks (lyrics, chord-wide notations, slurs).
    bool cutAndMendChords(std::string& error) {
        const int count = static_cast<int>(notes_.size());
        int done = -1;  // the chords up to here are mended
        for (int r : *rising_) {
            if (r < done) continue;
            int head = r;
            while (continuesChord(head)) head--;
            int end = r + 1;
            while (end < count && continuesChord(end)) end++;
            done = end;
            // All the chord's edits lie between those of the chords around
            // it: sorted among themselves, they keep the whole one run.
            noteEdits_.push_back(static_cast<uint32_t>(edits_.size()));
            // r is the chord's first removed note: the ones before it stay.
            for (int k = r; k < end; k++) {
                if (!removed_[k]) continue;
                Span span;
                if (!noteSpan(k, span, error)) return false;
                cutSpan(notes_[k], span);
            }
            int survivor = -1, last = -1;
            for (int k = head; k < end; k++)
                if (!removed_[k]) {
                    if (survivor < 0) survivor = k;
                    last = k;
                }
            if (survivor < 0) continue;  // the whole chord went
            load(survivor);
            // A removed note gives the survivor its lyrics and notations;
            // the first note also what it wrote for the whole chord.
            for (int k = head; k < end; k++)
                if (removed_[k] && (k == head || mayGive(k))) load(k);
            if (survivor != head) {
                Note& s = info(survivor);
                for (size_t i = 0; i < s.children; i++)
                    if (child(s, i).kind == kChord) child(s, i).cut = true;
                takeOverFromHead(info(head), s);
                if (!keepTime(head, survivor, last, error)) return false;
                if (!keepOnset(head, survivor, last, error)) return false;
            }
            takeLyrics(head, end, info(survivor));
            takeNotations(head, end, survivor);
            if (!flushNote(info(survivor), error)) return false;
        }
        return true;
    }

    // Lyrics are told apart by number and name: each verse that the
    // survivor lacks comes from the first removed note that has it.
    void takeLyrics(int head, int end, Note& s) {
        verses_.clear();
        for (size_t i = 0; i < s.children; i++)
            if (child(s, i).kind == kLyric) verses_.emplace_back(child(s, i).node);
        for (int k = head; k < end; k++) {
            if (!removed_[k] || !loaded(k)) continue;
            const Note& from = info(k);
            for (size_t i = 0; i < from.children; i++) {
                const Child& c = child(from, i);
                if (c.kind != kLyric) continue;
                const Verse verse(c.node);
                if (std::find(verses_.begin(), verses_.end(), verse) != verses_.end()) continue;
                verses_.push_back(verse);
                addNoteInsert(s, pieceOf(c), kRankLyric);
            }
        }
    }

    // The notations that move, in the order the file wrote them: tuplets
    // and dynamics from the removed first note (a tuplet, lacking one
    // there, from another removed note), slurs from every removed
    // note, and from every removed note the fermatas, arpeggios and the
    // articulations, technical and ornament marks the survivor (or a note
    // before) did not have. A container keeps only the marks that are new.
    void takeNotations(int head, int end, int survivor) {
        Note& s = info(survivor);
        // What the survivor has or gained: kinds of notations by name, and
        // per container the names of its marks. A removed note's gains
        // count from the next removed note on.
        struct Mark {
            Kind container;
            std::string_view name;
        };
        std::vector<std::string_view>& kinds = kinds_;
        std::vector<Mark> marks;
        kinds.clear();
        movedSlurs_.clear();
        auto hasKind = [&](std::string_view name, size_t upTo) {
            for (size_t i = 0; i < upTo; i++)
                if (kinds[i] == name) return true;
            return false;
        };
        auto hasMark = [&](Kind container, std::string_view name, size_t upTo) {
            for (size_t i = 0; i < upTo; i++)
                if (marks[i].container == container && marks[i].name == name) return true;
            return false;
        };
        for (size_t g = 0; g < s.notations; g++) {
            const Child& n = notation(s, g);
            const std::string_view name = n.node.name();
            if (!hasKind(name, kinds.size())) kinds.push_back(name);
            if (isContainer(n.kind))
                for (XmlNode c : n.node.children())
                    if (c.type() == XmlType::element) marks.push_back(Mark{n.kind, c.name()});
        }
        const size_t survivorKinds = kinds.size();
        for (int k = head; k < end; k++) {
            if (!removed_[k] || !loaded(k)) continue;
            const size_t knownKinds = kinds.size(), knownMarks = marks.size();
            const Note& from = info(k);
            for (size_t g = 0; g < from.notations; g++) {
                const Child& n = notation(from, g);
                const std::string_view name = n.node.name();
                if (n.kind == kSlur) {
                    if (hasSlur(s, n.node)) continue;
                    addNotationInsert(s, pieceOf(n));
                    movedSlurs_.push_back(n.node);
                } else if (isFirstNoteNotation(n.kind)) {
                    // Files write these on the first note. A tuplet on
                    // another note stands for the chord too: a start that
                    // went with its note would leave the stop unmatched.
                    // The first note's come whole (nested tuplets), another
                    // note's only when nothing before gave one.
                    if (k != head && n.kind != kTuplet) continue;
                    if (hasKind(name, k == head ? survivorKinds : knownKinds)) continue;
                    addNotationInsert(s, pieceOf(n));
                    kinds.push_back(name);
                } else if (isCollected(n.kind)) {
                    if (hasKind(name, knownKinds)) continue;
                    addNotationInsert(s, pieceOf(n));
                    kinds.push_back(name);
                } else if (isContainer(n.kind)) {
                    std::vector<Span> drop;
                    bool any = false, lastTaken = false;
                    for (XmlNode c : n.node.children()) {
                        if (c.type() != XmlType::element) continue;
                        // An accidental mark belongs to the ornament before it.
                        const std::string_view mark = c.name();
                        const bool take = mark == "accidental-mark"
                                              ? lastTaken
                                              : !hasMark(n.kind, mark, knownMarks) && !isPerNoteTechnical(mark);
                        lastTaken = take;
                        if (take) {
                            any = true;
                            marks.push_back(Mark{n.kind, mark});
                            continue;
                        }
                        Span span;
                        std::string unplaced;
                        if (!spanOf(c, span, unplaced)) {
                            if (spanError_.empty()) spanError_ = unplaced;
                            failed(span);
                        }
                        drop.push_back(span);
                    }
                    if (any) addNotationInsert(s, pieceWithout(n, drop));
                }
            }
        }
    }

    // The element's text with the given children cut as a cut in the file
    // would cut them.
    Piece pieceWithout(const Child& element, const std::vector<Span>& drop) {
        Piece piece = pieceOf(element);
        if (drop.empty()) return piece;
        piece.isMade = true;
        size_t pos = element.span.begin;
        for (const Span& d : drop) {
            const Span cut = cutRange(d);
            piece.made.append(s_, pos, cut.begin - pos);
            pos = cut.end;
        }
        piece.made.append(s_, pos, element.span.end - pos);
        return piece;
    }

    const Child* firstOf(const Note& note, Kind kind) const {
        for (size_t i = 0; i < note.children; i++)
            if (child(note, i).kind == kind) return &child(note, i);
        return nullptr;
    }

    // A chord's first note moves the time on by its own <duration>, the
    // notes after it do not. A survivor of another duration in the first
    // note's place is followed, after the chord's last remaining note, by
    // a <forward> (it is shorter) or a <backup> (longer) of the difference,
    // so that every later note of the voice stays where it was.
    bool keepTime(int head, int survivor, int last, std::string& error) {
        int64_t was = 0, is = 0;
        const Child* headDuration = firstOf(info(head), kDuration);
        const Child* survivorDuration = firstOf(info(survivor), kDuration);
        if (!headDuration || !survivorDuration || !millionths(headDuration->node, was) ||
            !millionths(survivorDuration->node, is) || was == is)
            return true;  // grace chords have no duration; the reader refuses a bad one
        std::vector<std::string> inner = {"<duration>" + decimalText(was > is ? was - is : is - was) + "</duration>"};
        std::string name = "backup";
        if (was > is) {
            name = "forward";
            // The voice and staff the survivor ends up with.
            for (Kind kind : {kVoice, kStaff}) {
                const Child* c = firstOf(info(survivor), kind);
                if (!c) c = firstOf(info(head), kind);
                if (c) inner.emplace_back(pieceOf(*c).text());
            }
        }
        load(last);
        Span span;
        if (!noteSpan(last, span, error)) return false;
        std::string_view indent, childIndentText, newline;
        size_t next = 0;
        std::string text = "<" + name + ">";
        const bool ownLine = lineIndent(s_, span.begin, indent) && lineRest(s_, span.end, next, newline) && !newline.empty();
        const bool childLines = ownLine && childIndent(info(last), childIndentText);
        for (const std::string& line : inner) {
            if (childLines) {
                text += newline;
                text += childIndentText;
            }
            text += line;
        }
        if (childLines) {
            text += newline;
            text += indent;
        }
        text += "</" + name + ">";
        if (ownLine)
            insert(next, std::string(indent) + text + std::string(newline));
        else
            insert(span.end, std::move(text));
        return true;
    }

    // A chord note stands at its chord's onset even where a <backup> or a
    // <forward> comes between it and the first note. When the survivor
    // becomes the first note, such a move would put it elsewhere: it goes
    // after the chord's last kept note (and after the forward or backup
    // that keepTime wrote there), so that the kept notes stay at the onset
    // and the voice's time after the chord is what it was.
    bool keepOnset(int head, int survivor, int last, std::string& error) {
        std::vector<XmlNode> moves;
        for (XmlNode n = notes_[head].nextSibling(); n && n != notes_[survivor]; n = n.nextSibling())
            if (n.is("backup") || n.is("forward")) moves.push_back(n);
        if (moves.empty()) return true;
        load(last);
        Span at;
        if (!noteSpan(last, at, error)) return false;
        std::string_view indent, newline;
        size_t next = 0;
        const bool ownLine = lineIndent(s_, at.begin, indent) && lineRest(s_, at.end, next, newline) && !newline.empty();
        std::string text;
        for (const XmlNode& move : moves) {
            Span span;
            if (!spanOf(move, span, error)) return false;
            const std::string_view bytes(s_.data() + span.begin, span.end - span.begin);
            std::string_view own;
            if (ownLine) {
                text += indent;
                appendReindented(text, bytes, lineIndent(s_, span.begin, own) ? own : indent, indent);
                text += newline;
            } else {
                text += bytes;
            }
            cutSpan(move, span);
        }
        insert(ownLine ? next : at.end, std::move(text));
        return true;
    }

    // A <duration> in millionths of a division, as the reader counts it (a
    // millionth at most); false when it is no number.
    static bool millionths(const XmlNode& duration, int64_t& out) {
        const std::string_view text = duration.childValue();
        const char* b = text.data();
        const char* e = b + text.size();
        while (b < e && isXmlSpace(*b)) b++;
        if (b == e) return false;
        while (isXmlSpace(e[-1])) e--;
        if (*b == '+') b++;
        int64_t whole = 0, part = 0;
        int wholeDigits = 0, partDigits = 0;
        bool point = false;
        for (const char* p = b; p < e; p++) {
            const char c = *p;
            if (c == '.' && !point) {
                point = true;
            } else if (c < '0' || c > '9') {
                return false;
            } else if (!point) {
                if (whole != 0 && ++wholeDigits > 9) return false;
                whole = whole * 10 + (c - '0');
            } else if (partDigits < 6) {
                part = part * 10 + (c - '0');
                partDigits++;
            }
        }
        static const int32_t kScale[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
        part *= kScale[partDigits];
        out = whole * 1000000 + part;
        return true;
    }

    static std::string decimalText(int64_t millionths) {
        std::string part = std::to_string(1000000 + millionths % 1000000).substr(1);
        while (!part.empty() && part.back() == '0') part.pop_back();
        return std::to_string(millionths / 1000000) + (part.empty() ? "" : "." + part);
    }

    bool hasSlur(const Note& s, const XmlNode& slur) const {
        const std::string_view type = attr(slur, "type", "");
        const std::string_view number = attr(slur, "number", "1");
        auto matches = [&](const XmlNode& other) {
            return attr(other, "type", "") == type && attr(other, "number", "1") == number;
        };
        for (size_t g = 0; g < s.notations; g++)
            if (notation(s, g).kind == kSlur && matches(notation(s, g).node)) return true;
        for (const XmlNode& m : movedSlurs_)
            if (matches(m)) return true;
        return false;
    }

    void takeOverFromHead(const Note& head, Note& s) {
        // numbered: the attribute that tells several such elements apart
        // (a survivor with beam 1 still lacks the head's beam 2).
        auto survivorHas = [&](Kind kind, const char* numbered, const XmlNode& from) {
            for (size_t i = 0; i < s.children; i++) {
                const Child& c = child(s, i);
                if (c.kind != kind) continue;
                if (!numbered || attr(c.node, numbered, "1") == attr(from, numbered, "1")) return true;
            }
            return false;
        };
        // The voice and staff the chord was written in, where the survivor
        // has none of its own: a reader would put it in voice 1 or on staff 1.
        // One pass in the head's order: flushNote puts the pieces in rank order.
        for (size_t i = 0; i < head.children; i++) {
            const Child& c = child(head, i);
            int rank = -1;
            const char* numbered = nullptr;
            switch (c.kind) {
                case kVoice: rank = kRankVoice; break;
                case kStem: rank = kRankStem; break;
                case kStaff: rank = kRankStaff; break;
                case kBeam:
                    rank = kRankBeam;
                    numbered = "number";
                    break;
                default: continue;
            }
            if (!survivorHas(c.kind, numbered, c.node)) addNoteInsert(s, pieceOf(c), rank);
        }
    }

    // A tie mark on a remaining note goes when the command removed the note
    // at its other end; ties unmatched in the input are not in the maps.
    void mendTies() {
        auto mend = [&](const std::map<int, int>& pairs, const char* type) {
            for (const auto& pair : pairs) {
                const int k = pair.first;
                if (k < 0 || k >= static_cast<int>(notes_.size()) || removed_[k]) continue;
                if (pair.second < 0 || pair.second >= static_cast<int>(notes_.size()) || !removed_[pair.second]) continue;
                load(k);
                Note& note = info(k);
                for (size_t i = 0; i < note.children; i++) {
                    Child& c = child(note, i);
                    if (c.kind == kTie && attr(c.node, "type", "") == type) c.cut = true;
                }
                for (size_t g = 0; g < note.notations; g++) {
                    Child& c = notation(note, g);
                    if (c.kind == kTied && attr(c.node, "type", "") == type) c.cut = true;
                }
                touched_.push_back(k);
            }
        };
        mend(request_.tieNext, "start");
        mend(request_.tiePrev, "stop");
    }

    // The cuts of the notes whose ties changed and that no chord's
    // survivor is.
    bool flushTouched(std::string& error) {
        sortRuns(touched_);  // the notes of each kind of tie
        touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
        for (int k : touched_) {
            Note& note = info(k);
            if (note.flushed) continue;
            noteEdits_.push_back(static_cast<uint32_t>(edits_.size()));
            if (!flushNote(note, error)) return false;
        }
        return true;
    }

    // The cuts and insertions of a note the patch changes.
    bool flushNote(Note& note, std::string& error) {
        note.flushed = true;
        // The <notations> the moved marks go into: the note's last one.
        int target = -1;
        if (note.notationInserts > 0)
            for (size_t i = 0; i < note.children; i++)
                if (child(note, i).kind == kNotations) target = static_cast<int>(i);
        // A <notations> left empty by the cuts goes as a whole.
        for (size_t i = 0; i < note.children; i++) {
            Child& c = child(note, i);
            if (c.kind != kNotations || static_cast<int>(i) == target) continue;
            bool anyCut = false, allCut = true;
            for (size_t g = 0; g < note.notations; g++) {
                if (notation(note, g).of != i) continue;
                anyCut |= notation(note, g).cut;
                allCut &= notation(note, g).cut;
            }
            if (anyCut && allCut && onlyElements(note, i)) {
                c.cut = true;
                for (size_t g = 0; g < note.notations; g++)
                    if (notation(note, g).of == i) notation(note, g).cut = false;
            }
        }
        for (size_t i = 0; i < note.children; i++)
            if (child(note, i).cut) cutSpan(child(note, i).node, spanOf(child(note, i)));
        for (size_t g = 0; g < note.notations; g++)
            if (notation(note, g).cut) cutSpan(notation(note, g).node, spanOf(notation(note, g)));

        // Insertions, in the order of the note's children.
        const auto first = noteInserts_.begin() + note.noteInsert0, last = first + note.noteInserts;
        auto byRank = [](const Piece& a, const Piece& b) { return a.rank < b.rank; };
        if (!std::is_sorted(first, last, byRank)) std::stable_sort(first, last, byRank);
        bool notationsPlaced = note.notationInserts == 0 || target >= 0;
        for (size_t i = 0; i < note.noteInserts; i++) {
            const Piece& piece = noteInserts_[note.noteInsert0 + i];
            if (!notationsPlaced && piece.rank > kRankNotations) {
                if (!insertIntoNote(note, kRankNotations, buildNotations(note), error)) return false;
                notationsPlaced = true;
            }
            if (!insertIntoNote(note, piece.rank, piece, error)) return false;
        }
        if (!notationsPlaced && !insertIntoNote(note, kRankNotations, buildNotations(note), error)) return false;
        if (target >= 0) insertIntoNotations(note, static_cast<size_t>(target));
        return true;
    }

    // Whether the note's child i (a <notations>) holds nothing but its
    // elements and blanks between them: no text, comment, instruction or
    // CDATA that cutting it whole would take along. Read from the bytes, so
    // that it does not depend on which kinds of nodes the parse kept.
    bool onlyElements(const Note& note, size_t i) {
        const Span span = spanOf(child(note, i));
        if (s_[span.end - 2] == '/') return true;  // <notations/>
        auto blank = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; k++)
                if (!isXmlSpace(s_[k])) return false;
            return true;
        };
        size_t pos = startTagEnd(span.begin);
        for (size_t g = 0; g < note.notations; g++) {
            if (notation(note, g).of != i) continue;
            const Span& mark = spanOf(notation(note, g));
            if (!blank(pos, mark.begin)) return false;
            pos = mark.end;
        }
        return blank(pos, s_.rfind('<', span.end - 1));
    }

    // Offset just past the start tag that begins at s_[at] == '<'.
    size_t startTagEnd(size_t at) const {
        char quote = 0;
        for (size_t j = at + 1; j < s_.size(); j++) {
            const char c = s_[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return j + 1;
            }
        }
        return s_.size();
    }

    // The indentation of a note's child lines, from its first child that
    // starts a line.
    bool childIndent(const Note& note, std::string_view& indent) {
        for (size_t i = 0; i < note.children; i++)
            if (lineIndent(s_, beginAt(child(note, i)), indent)) return true;
        return false;
    }

    // A new <notations> for a note that has none, holding the moved marks,
    // laid out as the <notations> they come from.
    Piece buildNotations(const Note& note) {
        Piece out;
        out.isMade = true;
        out.known = childIndent(note, out.indent);
        const Piece& first = notationInsert(note, 0);
        if (!first.known || !out.known) {
            out.made = "<notations>";
            for (size_t i = 0; i < note.notationInserts; i++) out.made += notationInsert(note, i).text();
            out.made += "</notations>";
            return out;
        }
        // The moved marks sit one level deeper than the note's children;
        // take the step from the file (the first mark's indentation past the
        // note's children), two spaces when that is not clear.
        std::string_view step = "  ";
        if (first.indent.size() > out.indent.size() && first.indent.substr(0, out.indent.size()) == out.indent)
            step = first.indent.substr(out.indent.size());
        const std::string inner = std::string(out.indent) + std::string(step);
        out.made = "<notations>";
        for (size_t i = 0; i < note.notationInserts; i++) {
            const Piece& p = notationInsert(note, i);
            out.made += newline_;
            out.made += inner;
            appendPiece(out.made, p, inner);
        }
        out.made += newline_;
        out.made += out.indent;
        out.made += "</notations>";
        return out;
    }

    // Inserts piece among the note's children where rank puts it: after the
    // last child that MusicXML orders at or before it.
    bool insertIntoNote(const Note& note, int rank, const Piece& piece, std::string& error) {
        const Child* anchor = nullptr;
        for (size_t i = 0; i < note.children; i++) {
            const Child& c = child(note, i);
            if (!c.cut && c.rank >= 0 && c.rank <= rank) anchor = &c;
        }
        if (!anchor) {
            error = "a note to change has no pitch, rest or duration to place its new marks after";
            return false;
        }
        const Span& span = spanOf(*anchor);
        std::string_view indent, newline;
        size_t next = 0;
        if (lineIndent(s_, span.begin, indent) && lineRest(s_, span.end, next, newline) && !newline.empty()) {
            std::string text;
            text.reserve(indent.size() + piece.text().size() + newline.size());
            text += indent;
            appendPiece(text, piece, indent);
            text += newline;
            insert(next, std::move(text));
        } else {
            // Children on one line: keep the blanks that part them.
            size_t b = span.begin;
            while (b > 0 && isLineBlank(s_[b - 1])) b--;
            const std::string gap = (b > 0 && !isLineEnd(s_[b - 1])) ? s_.substr(b, span.begin - b) : "";
            insert(span.end, gap + std::string(piece.text()));
        }
        return true;
    }

    // Appends the moved marks to the note's child i, a <notations>.
    void insertIntoNotations(const Note& note, size_t i) {
        const Child& notations = child(note, i);
        const Span span = spanOf(notations);
        const size_t close = s_.rfind('<', span.end - 1);
        const bool selfClosing = s_[span.end - 2] == '/';
        std::string_view closeIndent;
        if (!selfClosing && close > span.begin && lineIndent(s_, close, closeIndent)) {
            // The marks on lines of their own, indented as the children there.
            std::string_view inner;
            std::string deeper;
            bool found = false;
            for (size_t g = 0; g < note.notations && !found; g++)
                if (notation(note, g).of == i) found = lineIndent(s_, beginAt(notation(note, g)), inner);
            if (!found) {
                deeper = std::string(closeIndent) + "  ";
                inner = deeper;
            }
            std::string text;
            for (size_t k = 0; k < note.notationInserts; k++) {
                const Piece& p = notationInsert(note, k);
                text += inner;
                appendPiece(text, p, inner);
                text += newline_;
            }
            insert(close - closeIndent.size(), std::move(text));
            return;
        }
        std::string text;
        for (size_t k = 0; k < note.notationInserts; k++) text += notationInsert(note, k).text();
        if (selfClosing) {
            replaceSpan(notations.node, span, span, "<notations>" + text + "</notations>");
        } else {
            insert(close, std::move(text));
        }
    }

    bool apply(PatchedPieces& patched, std::string& error) {
        // At one offset, text goes in before the bytes there are cut; else
        // in the order the edits were made. Sorting small keys and applying
        // in their order is cheaper than moving the edits.
        std::vector<uint64_t> order;
        order.reserve(edits_.size());
        for (size_t i = 0; i < edits_.size(); i++) {
            const Edit& e = edits_[i];
            order.push_back(static_cast<uint64_t>(e.at) << 32 | (e.cut > 0 ? 1u << 31 : 0u) | static_cast<uint32_t>(i));
        }
        sortKeys(order);
        auto edit = [&](uint64_t key) -> Edit& { return edits_[static_cast<uint32_t>(key) & 0x7fffffffu]; };
        size_t pos = 0;
        for (uint64_t key : order) {
            const Edit& e = edit(key);
            if (e.at < pos) {
                error = "internal error: overlapping changes at byte " + std::to_string(e.at);
                return false;
            }
            pos = e.at + e.cut;
        }
        if (pos > s_.size()) {
            error = "internal error: a change past the end of the score (byte " + std::to_string(pos) + ")";
            return false;
        }
        if (!checkEdits(error)) return false;
        patched = PatchedPieces();
        // Reserved: the texts' bytes do not move while pieces point at them.
        size_t texts = 0;
        for (const Edit& e : edits_) texts += e.text.empty() ? 0 : 1;
        patched.texts.reserve(texts);
        patched.pieces.reserve(2 * edits_.size() + 1);
        auto add = [&](const char* data, size_t size) {
            if (size == 0) return;
            patched.pieces.push_back(OutputPiece{data, size});
            patched.size += size;
        };
        pos = 0;
        for (uint64_t key : order) {
            Edit& e = edit(key);
            add(s_.data() + pos, e.at - pos);
            if (!e.text.empty()) {
                patched.texts.push_back(std::move(e.text));
                add(patched.texts.back().data(), patched.texts.back().size());
            }
            pos = e.at + e.cut;
        }
        add(s_.data() + pos, s_.size() - pos);
        return true;
    }

    // The keys come in a rising run or two (the chords in document order,
    // then the notes whose ties alone changed) once each chord's few edits,
    // and each such note's, are put in order: a merge of the runs costs a
    // pass or two where a sort of the whole would cost many.
    void sortKeys(std::vector<uint64_t>& keys) {
        noteEdits_.push_back(static_cast<uint32_t>(keys.size()));
        for (size_t i = 0; i + 1 < noteEdits_.size(); i++) {
            auto from = keys.begin() + noteEdits_[i], to = keys.begin() + noteEdits_[i + 1];
            if (to - from > 1 && !std::is_sorted(from, to)) std::sort(from, to);
        }
        sortRuns(keys);
    }

    // The result must stay well-formed; anything else is a fault here and
    // must not reach a file. The bytes no edit touches are those of a
    // well-formed score, so it is enough that every cut takes one whole
    // element and blanks, and that every insertion is whole elements. Each
    // edit is checked as it is made, while the bytes and nodes it reads are
    // at hand; the first that fails of each kind is reported here.
    bool checkEdits(std::string& error) const {
        error = !cutError_.empty() ? cutError_ : insertError_;
        return error.empty();
    }

    void checkCut(const XmlNode& element, const Span& span, const Span& range) {
        if (!cutError_.empty() || cutsWholeElement(element, span, range)) return;
        cutError_ = "internal error: the patched score is not well-formed (a cut at byte " +
                    std::to_string(range.begin) + " does not take a whole element)";
    }

    // Each insertion on its own must hold whole markup: none may close an
    // element that another opened. What it copies comes from a parsed score
    // and what it makes has no attributes, so balanced markup is what can
    // go wrong: a copy cut short or run on past an end tag, a tag misnamed.
    void checkInsertion(const std::string& text, size_t at) {
        if (!insertError_.empty() || text.empty() || spans::wholeMarkup(text)) return;
        insertError_ = "internal error: the patched score is not well-formed (the text written at byte " +
                       std::to_string(at) + " does not hold whole elements)";
    }

    // The cut's markup begins with the element's start tag and ends with
    // its own end tag (or is its empty-element tag), where the tree says it
    // must: after everything inside the element, before whatever follows
    // it. The rest of the cut is blanks.
    bool cutsWholeElement(const XmlNode& element, const Span& span, const Span& range) const {
        if (!element || span.begin < range.begin || span.end > range.end || span.end - span.begin < 3) return false;
        auto blank = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; k++)
                if (!isXmlSpace(s_[k])) return false;
            return true;
        };
        if (!blank(range.begin, span.begin) || !blank(span.end, range.end)) return false;
        const std::string_view name = element.name();
        const size_t len = name.size();
        auto nameAt = [&](size_t at) { return at + len <= span.end && sameBytes(s_.data() + at, name.data(), len); };
        if (s_[span.begin] != '<' || !nameAt(span.begin + 1)) return false;
        const char after = s_[span.begin + 1 + len];
        if (after != '>' && after != '/' && !isXmlSpace(after)) return false;
        const size_t tagEnd = startTagEnd(span.begin);
        if (s_[tagEnd - 2] == '/') return tagEnd == span.end && !element.firstChild();
        // </name, blanks, '>'.
        const size_t close = s_.rfind('<', span.end - 1);
        if (close < tagEnd || s_[close + 1] != '/' || !nameAt(close + 2)) return false;
        if (!blank(close + 2 + len, span.end - 1) || s_[span.end - 1] != '>') return false;
        // Everything the tree holds inside the element starts before its
        // end tag; whatever follows the element starts after it.
        XmlNode inner = element;
        while (inner.lastChild()) inner = inner.lastChild();
        if (inner != element && inner.offset() >= close) return false;
        XmlNode next = element;
        while (next && !next.nextSibling()) next = next.parent();
        if (next) next = next.nextSibling();
        return !next || next.offset() >= span.end;
    }

    const std::string& s_;
    const PatchRequest& request_;
    std::string newline_;
    const std::vector<XmlNode>& notes_;
    std::vector<bool> removed_;      // by ordinal
    std::vector<int> slot_;          // by ordinal: the note's place in info_, -1 until loaded
    std::deque<Note> info_;  // grows without moving: references to loaded notes stay valid
    std::vector<Child> children_;    // of the loaded notes
    std::vector<Child> notations_;   // of the loaded notes' <notations>
    std::vector<int> touched_;
    const std::vector<int>* rising_ = nullptr;  // the removed notes in rising order: the request's, or sorted_
    std::vector<int> sorted_;
    std::vector<Edit> edits_;
    std::vector<Piece> noteInserts_;      // of the changed notes, in ranges (Note)
    std::vector<Piece> notationInserts_;
    // Where the edits of each chord, and of each note whose ties alone
    // changed, begin in edits_; then the end (sortKeys).
    std::vector<uint32_t> noteEdits_;
    std::string spanError_;          // the first end of an element not found
    std::string cutError_;           // the first cut that does not take a whole element
    std::string insertError_;        // the first insertion that does not hold whole elements
    // Scratch space of one chord's mending.
    std::vector<Verse> verses_;
    std::vector<std::string_view> kinds_;
    std::vector<XmlNode> movedSlurs_;
};

}  // namespace

std::string PatchedPieces::joined() const {
    std::string text;
    text.reserve(size);
    for (const OutputPiece& piece : pieces) text.append(piece.data, piece.size);
    return text;
}

bool patchScore(const std::string& score, const std::vector<XmlNode>& notes, const PatchRequest& request,
                PatchedPieces& patched, std::string& error) {
    Patcher patcher(score, notes, request);
    return patcher.run(patched, error);
}

bool patchScore(const std::string& score, const XmlTree& parsed, const PatchRequest& request, std::string& patched,
                std::string& error) {
    std::vector<XmlNode> notes;
    collectNoteElements(parsed, notes);
    PatchedPieces pieces;
    if (!patchScore(score, notes, request, pieces, error)) return false;
    patched = pieces.joined();
    return true;
}

bool patchScore(const std::string& score, const PatchRequest& request, std::string& patched, std::string& error) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(score.data(), score.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        error = std::string("the score is not well-formed XML (") + parsed.description() + " at byte " +
                std::to_string(parsed.offset) + ")";
        return false;
    }
    XmlTree tree;
    tree.assign(doc, score);
    return patchScore(score, tree, request, patched, error);
}

}  // namespace keepline
