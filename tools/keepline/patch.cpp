// Cutting removed notes out of the original MusicXML bytes.
//
// pugixml finds the elements (and checks that the text is well-formed); a
// small scanner over the original bytes finds where each element's markup
// ends, since pugixml terminates names in its own copy of the buffer and its
// save would rewrite quotes, entities and the declaration. All changes are
// collected as edits (cut a byte range, insert text at an offset) and applied
// in one pass, so every byte that no edit touches is copied as it was.
#include "tools/keepline/patch.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <pugixml.hpp>
#include <vector>

#include "tools/keepline/spans.h"
#include "tools/keepline/wellformed.h"

namespace keepline {
namespace {

const size_t npos = std::string::npos;

// The byte range of an element's markup: its '<' up to just past its last '>'.
struct Span {
    size_t begin = 0, end = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Lines end at "\n", "\r\n" or a lone "\r" (old Mac exports): whatever a
// file uses is what a cut removes and an insertion writes.
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The whitespace from the start of the line to at, when nothing else stands
// before at on its line.
bool lineIndent(const std::string& s, size_t at, std::string& indent) {
    size_t i = at;
    while (i > 0 && isBlank(s[i - 1])) i--;
    if (i > 0 && !isLineEnd(s[i - 1])) return false;
    indent.assign(s, i, at - i);
    return true;
}

// When only blanks follow at up to the end of its line: the offset just past
// the line break (or the end of the text) and the break itself.
bool lineRest(const std::string& s, size_t at, size_t& next, std::string& newline) {
    size_t j = at;
    while (j < s.size() && isBlank(s[j])) j++;
    if (j == s.size()) {
        next = j;
        newline.clear();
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
std::string reindent(const std::string& text, const std::string& from, const std::string& to) {
    if (from == to) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        out += text[i];
        const bool lineStarts = text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
        if (lineStarts && text.compare(i + 1, from.size(), from) == 0) {
            out += to;
            i += from.size();
        }
    }
    return out;
}

// Where MusicXML puts each child of <note>; -1 for names it does not list.
int noteChildRank(const char* name) {
    struct Rank {
        const char* name;
        int rank;
    };
    static const Rank ranks[] = {
        {"grace", 0},       {"cue", 1},        {"chord", 2},
        {"pitch", 3},       {"unpitched", 3},  {"rest", 3},
        {"duration", 4},    {"tie", 5},        {"instrument", 6},
        {"footnote", 7},    {"level", 8},      {"voice", 9},
        {"type", 10},       {"dot", 11},       {"accidental", 12},
        {"time-modification", 13},             {"stem", 14},
        {"notehead", 15},   {"notehead-text", 16},                {"staff", 17},
        {"beam", 18},       {"notations", 19}, {"lyric", 20},
        {"play", 21},       {"listen", 22}};
    for (const Rank& r : ranks)
        if (r.name[0] == name[0] && std::strcmp(r.name, name) == 0) return r.rank;
    return -1;
}
const int kRankVoice = noteChildRank("voice");
const int kRankStem = noteChildRank("stem");
const int kRankStaff = noteChildRank("staff");
const int kRankBeam = noteChildRank("beam");
const int kRankNotations = noteChildRank("notations");
const int kRankLyric = noteChildRank("lyric");

struct Edit {
    size_t at = 0;
    size_t cut = 0;
    std::string text;
    int seq = 0;
    // A cut takes the markup of element (span) and the blanks around it.
    pugi::xml_node element;
    Span span;
};

// An element copied from one note into another, with the indentation of
// the line it stood on (known = it started its line).
struct Piece {
    std::string text;
    std::string indent;
    bool known = false;
};

class Patcher {
public:
    // doc: s parsed (by the reader, say); its offsets are those of s.
    Patcher(const std::string& s, const pugi::xml_document& doc, const PatchRequest& request)
        : s_(s), request_(request), doc_(doc) {
        // The file's first line break is the one new lines get.
        const size_t end = s.find_first_of("\r\n");
        newline_ = end == npos || s[end] == '\n' ? "\n" : (end + 1 < s.size() && s[end + 1] == '\n' ? "\r\n" : "\r");
    }

    bool run(PatchedPieces& patched, std::string& error) {
        collectNotes(doc_);
        const int count = static_cast<int>(notes_.size());
        for (int r : request_.removed) {
            if (r < 0 || r >= count) {
                error = "note " + std::to_string(r) + " to remove is not in the score (it has " +
                        std::to_string(count) + " notes)";
                return false;
            }
        }
        heads_.resize(notes_.size());
        for (int k = 0; k < count; k++) {
            const bool chord = notes_[k].child("chord");
            heads_[k] = (chord && k > 0 && notes_[k - 1].parent() == notes_[k].parent()) ? heads_[k - 1] : k;
        }
        if (!cutRemovedNotes(error) || !mendChords(error) || !mendTies(error) || !flush(error)) return false;
        return apply(patched, error);
    }

private:
    struct Child {
        pugi::xml_node node;
        Span span;
        int rank = -1;
        bool cut = false;
    };
    struct Note {
        bool loaded = false;
        std::vector<Child> children;
        std::vector<Child> notations;   // children of its <notations> elements, in order
        std::vector<size_t> notationsOf;  // for each of those, the index of its <notations> in children
        std::vector<Piece> noteInserts;   // (rank order) stem, beams, lyrics
        std::vector<int> noteInsertRanks;
        std::vector<Piece> notationInserts;
    };

    void collectNotes(pugi::xml_node parent) {
        // Iterative walk in document order: scores nest only a few levels but
        // files may hold tens of thousands of notes.
        std::vector<pugi::xml_node> stack;
        for (pugi::xml_node c = parent.last_child(); c; c = c.previous_sibling())
            if (c.type() == pugi::node_element) stack.push_back(c);
        while (!stack.empty()) {
            pugi::xml_node n = stack.back();
            stack.pop_back();
            if (std::strcmp(n.name(), "note") == 0) notes_.push_back(n);
            for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
                if (c.type() == pugi::node_element) stack.push_back(c);
        }
    }

    bool spanOf(pugi::xml_node node, Span& span, std::string& error) {
        const ptrdiff_t off = node.offset_debug();
        if (off <= 0 || static_cast<size_t>(off) > s_.size() || s_[off - 1] != '<') {
            error = std::string("cannot locate a <") + node.name() + "> element in the score's bytes";
            return false;
        }
        span.begin = static_cast<size_t>(off - 1);
        span.end = spans::elementEnd(s_, span.begin);
        if (span.end == npos) {
            error = std::string("cannot find the end of a <") + node.name() + "> element in the score's bytes";
            return false;
        }
        return true;
    }

    bool load(int k, std::string& error) {
        Note& note = info_[k];
        if (note.loaded) return true;
        note.loaded = true;
        for (pugi::xml_node c = notes_[k].first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            Child child;
            child.node = c;
            child.rank = noteChildRank(c.name());
            if (!spanOf(c, child.span, error)) return false;
            note.children.push_back(child);
            if (std::strcmp(c.name(), "notations") == 0) {
                for (pugi::xml_node g = c.first_child(); g; g = g.next_sibling()) {
                    if (g.type() != pugi::node_element) continue;
                    Child grand;
                    grand.node = g;
                    if (!spanOf(g, grand.span, error)) return false;
                    note.notations.push_back(grand);
                    note.notationsOf.push_back(note.children.size() - 1);
                }
            }
        }
        return true;
    }

    // Cuts an element: its whole line(s) when it stands alone on them, else
    // the element and the blanks that separate it from its neighbours.
    void cutSpan(const pugi::xml_node& element, const Span& span) {
        Edit edit = cutOf(span);
        edit.element = element;
        edit.span = span;
        push(edit);
    }

    Edit cutOf(const Span& span) const {
        std::string indent, newline;
        size_t next = 0;
        const bool startsLine = lineIndent(s_, span.begin, indent);
        const bool endsLine = lineRest(s_, span.end, next, newline);
        Edit edit;
        if (startsLine && endsLine) {
            edit.at = span.begin - indent.size();
            edit.cut = next - edit.at;
        } else {
            size_t b = span.begin, e = span.end;
            while (b > 0 && isBlank(s_[b - 1])) b--;
            if (!startsLine && b < span.begin) {
                edit.at = b;
                edit.cut = e - b;
            } else {
                while (e < s_.size() && isBlank(s_[e])) e++;
                edit.at = span.begin;
                edit.cut = e - span.begin;
            }
        }
        return edit;
    }

    void insert(size_t at, const std::string& text) {
        Edit edit;
        edit.at = at;
        edit.text = text;
        push(edit);
    }

    void push(Edit edit) {
        edit.seq = static_cast<int>(edits_.size());
        edits_.push_back(std::move(edit));
    }

    bool cutRemovedNotes(std::string& error) {
        for (int r : request_.removed) {
            Span span;
            if (!spanOf(notes_[r], span, error)) return false;
            cutSpan(notes_[r], span);
        }
        return true;
    }

    Piece pieceOf(const Child& child) const {
        Piece piece;
        piece.text.assign(s_, child.span.begin, child.span.end - child.span.begin);
        piece.known = lineIndent(s_, child.span.begin, piece.indent);
        return piece;
    }

    static std::string attr(const pugi::xml_node& node, const char* name, const char* fallback) {
        const pugi::xml_attribute a = node.attribute(name);
        return a ? a.value() : fallback;
    }

    // Where the first note of a chord goes, the first remaining note becomes
    // the chord's first note: it takes over what belongs to the whole chord
    // and keeps the voice's time. From every removed note of the chord it
    // collects the marks it lacks (lyrics, chord-wide notations, slurs).
    bool mendChords(std::string& error) {
        std::set<int> done;
        for (int r : request_.removed) {
            const int head = heads_[r];
            if (!done.insert(head).second) continue;
            int end = head + 1;
            while (end < static_cast<int>(notes_.size()) && heads_[end] == head) end++;
            int survivor = -1, last = -1;
            for (int k = head; k < end; k++)
                if (!request_.removed.count(k)) {
                    if (survivor < 0) survivor = k;
                    last = k;
                }
            if (survivor < 0) continue;  // the whole chord went
            if (!load(survivor, error)) return false;
            Note& s = info_[survivor];
            if (survivor != head) {
                if (!load(head, error)) return false;
                for (Child& c : s.children)
                    if (std::strcmp(c.node.name(), "chord") == 0) c.cut = true;
                takeOverFromHead(info_[head], s);
                if (!keepTime(head, survivor, last, error)) return false;
            }
            for (int k = head; k < end; k++) {
                if (!request_.removed.count(k)) continue;
                if (!load(k, error)) return false;
            }
            takeLyrics(head, end, s);
            if (!takeNotations(head, end, survivor, error)) return false;
            touched_.insert(survivor);
        }
        return true;
    }

    // Lyrics are told apart by number and name: each verse that the
    // survivor lacks comes from the first removed note that has it.
    void takeLyrics(int head, int end, Note& s) {
        auto key = [](const pugi::xml_node& lyric) { return attr(lyric, "number", "1") + '\n' + attr(lyric, "name", ""); };
        std::set<std::string> verses;
        for (const Child& c : s.children)
            if (std::strcmp(c.node.name(), "lyric") == 0) verses.insert(key(c.node));
        for (int k = head; k < end; k++) {
            if (!request_.removed.count(k)) continue;
            for (const Child& c : info_[k].children) {
                if (std::strcmp(c.node.name(), "lyric") != 0 || !verses.insert(key(c.node)).second) continue;
                s.noteInserts.push_back(pieceOf(c));
                s.noteInsertRanks.push_back(kRankLyric);
            }
        }
    }

    // The notations that move, in the order the file wrote them: tuplets
    // and dynamics from the removed first note, slurs from every removed
    // note, and from every removed note the fermatas, arpeggios and the
    // articulations, technical and ornament marks the survivor (or a note
    // before) did not have. A container keeps only the marks that are new.
    bool takeNotations(int head, int end, int survivor, std::string& error) {
        Note& s = info_[survivor];
        std::set<std::string> kinds;                         // notations the survivor has or gained
        std::map<std::string, std::set<std::string>> marks;  // per container, the marks it has or gained
        for (const Child& g : s.notations) {
            kinds.insert(g.node.name());
            if (isContainer(g.node.name()))
                for (pugi::xml_node c = g.node.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) marks[g.node.name()].insert(c.name());
        }
        const std::set<std::string> survivorKinds = kinds;
        for (int k = head; k < end; k++) {
            if (!request_.removed.count(k)) continue;
            std::set<std::string> newKinds;
            std::map<std::string, std::set<std::string>> newMarks;
            for (const Child& g : info_[k].notations) {
                const char* name = g.node.name();
                if (std::strcmp(name, "slur") == 0) {
                    if (hasSlur(survivor, g.node)) continue;
                    s.notationInserts.push_back(pieceOf(g));
                    movedSlurs_[survivor].push_back(g.node);
                } else if (isFirstNoteNotation(name)) {
                    if (k == head && !survivorKinds.count(name)) s.notationInserts.push_back(pieceOf(g));
                } else if (isCollected(name)) {
                    if (kinds.count(name)) continue;
                    s.notationInserts.push_back(pieceOf(g));
                    newKinds.insert(name);
                } else if (isContainer(name)) {
                    std::vector<Span> drop;
                    bool any = false, lastTaken = false;
                    for (pugi::xml_node c = g.node.first_child(); c; c = c.next_sibling()) {
                        if (c.type() != pugi::node_element) continue;
                        // An accidental mark belongs to the ornament before it.
                        const bool take = std::strcmp(c.name(), "accidental-mark") == 0
                                              ? lastTaken
                                              : !marks[name].count(c.name()) && !isPerNoteTechnical(c.name());
                        lastTaken = take;
                        if (take) {
                            any = true;
                            newMarks[name].insert(c.name());
                            continue;
                        }
                        Span span;
                        if (!spanOf(c, span, error)) return false;
                        drop.push_back(span);
                    }
                    if (any) s.notationInserts.push_back(pieceWithout(g, drop));
                }
            }
            kinds.insert(newKinds.begin(), newKinds.end());
            for (const auto& m : newMarks) marks[m.first].insert(m.second.begin(), m.second.end());
        }
        return true;
    }

    // The element's text with the given children cut as a cut in the file
    // would cut them.
    Piece pieceWithout(const Child& element, const std::vector<Span>& drop) const {
        Piece piece = pieceOf(element);
        if (drop.empty()) return piece;
        piece.text.clear();
        size_t pos = element.span.begin;
        for (const Span& d : drop) {
            const Edit cut = cutOf(d);
            piece.text.append(s_, pos, cut.at - pos);
            pos = cut.at + cut.cut;
        }
        piece.text.append(s_, pos, element.span.end - pos);
        return piece;
    }

    // A chord's first note moves the time on by its own <duration>, the
    // notes after it do not. A survivor of another duration in the first
    // note's place is followed, after the chord's last remaining note, by
    // a <forward> (it is shorter) or a <backup> (longer) of the difference,
    // so that every later note of the voice stays where it was.
    bool keepTime(int head, int survivor, int last, std::string& error) {
        int64_t was = 0, is = 0;
        if (!millionths(notes_[head].child("duration"), was) || !millionths(notes_[survivor].child("duration"), is) || was == is)
            return true;  // grace chords have no duration; the reader refuses a bad one
        const Note& s = info_[survivor];
        const Note& h = info_[head];
        // The voice and staff the survivor ends up with.
        auto written = [&](const char* name) -> std::string {
            for (const Note* n : {&s, &h})
                for (const Child& c : n->children)
                    if (std::strcmp(c.node.name(), name) == 0) return pieceOf(c).text;
            return "";
        };
        std::vector<std::string> inner = {"<duration>" + decimalText(was > is ? was - is : is - was) + "</duration>"};
        std::string name = "backup";
        if (was > is) {
            name = "forward";
            for (const char* child : {"voice", "staff"}) {
                const std::string text = written(child);
                if (!text.empty()) inner.push_back(text);
            }
        }
        if (!load(last, error)) return false;
        Span span;
        if (!spanOf(notes_[last], span, error)) return false;
        std::string indent, childIndentText, newline;
        size_t next = 0;
        std::string text = "<" + name + ">";
        const bool ownLine = lineIndent(s_, span.begin, indent) && lineRest(s_, span.end, next, newline) && !newline.empty();
        const bool childLines = ownLine && childIndent(info_[last], childIndentText);
        for (const std::string& line : inner) text += childLines ? newline + childIndentText + line : line;
        text += (childLines ? newline + indent : std::string()) + "</" + name + ">";
        if (ownLine)
            insert(next, indent + text + newline);
        else
            insert(span.end, text);
        return true;
    }

    // A <duration> in millionths of a division, as the reader counts it (a
    // millionth at most); false when there is none or it is no number.
    static bool millionths(const pugi::xml_node& duration, int64_t& out) {
        if (!duration) return false;
        std::string t(duration.child_value());
        const size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
        if (b == npos) return false;
        t = t.substr(b, e - b + 1);
        if (t[0] == '+') t.erase(0, 1);
        int64_t whole = 0, part = 0;
        int wholeDigits = 0, partDigits = 0;
        bool point = false;
        for (char c : t) {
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
        while (partDigits++ < 6) part *= 10;
        out = whole * 1000000 + part;
        return true;
    }

    static std::string decimalText(int64_t millionths) {
        std::string part = std::to_string(1000000 + millionths % 1000000).substr(1);
        while (!part.empty() && part.back() == '0') part.pop_back();
        return std::to_string(millionths / 1000000) + (part.empty() ? "" : "." + part);
    }

    bool hasSlur(int survivor, const pugi::xml_node& slur) {
        const std::string type = attr(slur, "type", ""), number = attr(slur, "number", "1");
        auto same = [&](const pugi::xml_node& other) {
            return attr(other, "type", "") == type && attr(other, "number", "1") == number;
        };
        for (const Child& g : info_[survivor].notations)
            if (std::strcmp(g.node.name(), "slur") == 0 && same(g.node)) return true;
        for (const pugi::xml_node& m : movedSlurs_[survivor])
            if (same(m)) return true;
        return false;
    }

    void takeOverFromHead(const Note& head, Note& s) {
        auto has = [&](const char* name, const char* numbered) {
            // numbered: the attribute that tells several such elements apart
            // (a survivor with beam 1 still lacks the head's beam 2).
            return [&s, name, numbered](const pugi::xml_node& from) {
                for (const Child& c : s.children) {
                    if (std::strcmp(c.node.name(), name) != 0) continue;
                    if (!numbered || attr(c.node, numbered, "1") == attr(from, numbered, "1")) return true;
                }
                return false;
            };
        };
        struct Kind {
            const char* name;
            const char* numbered;
            int rank;
        };
        // The voice and staff the chord was written in, where the survivor
        // has none of its own: a reader would put it in voice 1 or on staff 1.
        const Kind kinds[] = {{"voice", nullptr, kRankVoice}, {"stem", nullptr, kRankStem}, {"staff", nullptr, kRankStaff},
                              {"beam", "number", kRankBeam}};
        for (const Kind& kind : kinds) {
            auto survivorHas = has(kind.name, kind.numbered);
            for (const Child& c : head.children) {
                if (std::strcmp(c.node.name(), kind.name) != 0 || survivorHas(c.node)) continue;
                s.noteInserts.push_back(pieceOf(c));
                s.noteInsertRanks.push_back(kind.rank);
            }
        }
    }

    static bool isOneOf(const char* name, std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (std::strcmp(n, name) == 0) return true;
        return false;
    }
    // Written for the whole chord on its first note.
    static bool isFirstNoteNotation(const char* name) { return isOneOf(name, {"tuplet", "dynamics"}); }
    // Marks of the chord that may stand on any of its notes.
    static bool isCollected(const char* name) { return isOneOf(name, {"fermata", "arpeggiate"}); }
    static bool isContainer(const char* name) { return isOneOf(name, {"articulations", "technical", "ornaments"}); }
    // Technical marks that belong to one pitch: a removed note's fingering
    // or string would be wrong on the survivor.
    static bool isPerNoteTechnical(const char* name) {
        return isOneOf(name, {"fingering", "fret", "string", "hammer-on", "pull-off", "bend", "tap", "harmonic"});
    }

    // A tie mark on a remaining note goes when the command removed the note
    // at its other end; ties unmatched in the input are not in the maps.
    bool mendTies(std::string& error) {
        auto mend = [&](const std::map<int, int>& pairs, const char* type) -> bool {
            for (const auto& pair : pairs) {
                const int k = pair.first;
                if (k < 0 || k >= static_cast<int>(notes_.size()) || request_.removed.count(k)) continue;
                if (!request_.removed.count(pair.second)) continue;
                if (!load(k, error)) return false;
                Note& note = info_[k];
                for (Child& c : note.children)
                    if (std::strcmp(c.node.name(), "tie") == 0 && attr(c.node, "type", "") == type) c.cut = true;
                for (Child& g : note.notations)
                    if (std::strcmp(g.node.name(), "tied") == 0 && attr(g.node, "type", "") == type) g.cut = true;
                touched_.insert(k);
            }
            return true;
        };
        return mend(request_.tieNext, "start") && mend(request_.tiePrev, "stop");
    }

    // The cuts and insertions of every note the patch changes.
    bool flush(std::string& error) {
        for (int k : touched_) {
            Note& note = info_[k];
            // The <notations> the moved marks go into: the note's last one.
            int target = -1;
            if (!note.notationInserts.empty())
                for (size_t i = 0; i < note.children.size(); i++)
                    if (std::strcmp(note.children[i].node.name(), "notations") == 0) target = static_cast<int>(i);
            // A <notations> left empty by the cuts goes as a whole.
            for (size_t i = 0; i < note.children.size(); i++) {
                Child& c = note.children[i];
                if (std::strcmp(c.node.name(), "notations") != 0 || static_cast<int>(i) == target) continue;
                bool anyCut = false, allCut = true;
                for (size_t g = 0; g < note.notations.size(); g++) {
                    if (note.notationsOf[g] != i) continue;
                    anyCut |= note.notations[g].cut;
                    allCut &= note.notations[g].cut;
                }
                if (anyCut && allCut && onlyElements(note, i)) {
                    c.cut = true;
                    for (size_t g = 0; g < note.notations.size(); g++)
                        if (note.notationsOf[g] == i) note.notations[g].cut = false;
                }
            }
            for (const Child& c : note.children)
                if (c.cut) cutSpan(c.node, c.span);
            for (const Child& g : note.notations)
                if (g.cut) cutSpan(g.node, g.span);

            // Insertions, in the order of the note's children.
            std::vector<std::pair<int, Piece>> pieces;
            for (size_t i = 0; i < note.noteInserts.size(); i++)
                pieces.emplace_back(note.noteInsertRanks[i], note.noteInserts[i]);
            std::stable_sort(pieces.begin(), pieces.end(),
                             [](const std::pair<int, Piece>& a, const std::pair<int, Piece>& b) { return a.first < b.first; });
            bool notationsPlaced = note.notationInserts.empty() || target >= 0;
            for (const auto& piece : pieces) {
                if (!notationsPlaced && piece.first > kRankNotations) {
                    if (!insertIntoNote(note, kRankNotations, buildNotations(note), error)) return false;
                    notationsPlaced = true;
                }
                if (!insertIntoNote(note, piece.first, piece.second, error)) return false;
            }
            if (!notationsPlaced && !insertIntoNote(note, kRankNotations, buildNotations(note), error)) return false;
            if (target >= 0) insertIntoNotations(note, note.children[target]);
        }
        return true;
    }

    // Whether the note's child i (a <notations>) holds nothing but its
    // elements and blanks between them: no text, comment, instruction or
    // CDATA that cutting it whole would take along. Read from the bytes, so
    // that it does not depend on which kinds of nodes the parse kept.
    bool onlyElements(const Note& note, size_t i) const {
        const Span& span = note.children[i].span;
        if (s_[span.end - 2] == '/') return true;  // <notations/>
        auto blank = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; k++)
                if (!isBlank(s_[k]) && !isLineEnd(s_[k])) return false;
            return true;
        };
        size_t pos = startTagEnd(span.begin);
        for (size_t g = 0; g < note.notations.size(); g++) {
            if (note.notationsOf[g] != i) continue;
            if (!blank(pos, note.notations[g].span.begin)) return false;
            pos = note.notations[g].span.end;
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
    bool childIndent(const Note& note, std::string& indent) const {
        for (const Child& c : note.children)
            if (lineIndent(s_, c.span.begin, indent)) return true;
        return false;
    }

    // A new <notations> for a note that has none, holding the moved marks,
    // laid out as the <notations> they come from.
    Piece buildNotations(const Note& note) const {
        Piece out;
        out.known = childIndent(note, out.indent);
        const Piece& first = note.notationInserts.front();
        if (!first.known || !out.known) {
            out.text = "<notations>";
            for (const Piece& p : note.notationInserts) out.text += p.text;
            out.text += "</notations>";
            return out;
        }
        // The moved marks sit one level deeper than the note's children;
        // take the step from the file (the first mark's indentation past the
        // note's children), two spaces when that is not clear.
        std::string step = "  ";
        if (first.indent.size() > out.indent.size() && first.indent.compare(0, out.indent.size(), out.indent) == 0)
            step = first.indent.substr(out.indent.size());
        const std::string inner = out.indent + step;
        out.text = "<notations>";
        for (const Piece& p : note.notationInserts)
            out.text += newline_ + inner + reindent(p.text, p.known ? p.indent : inner, inner);
        out.text += newline_ + out.indent + "</notations>";
        return out;
    }

    // Inserts piece among the note's children where rank puts it: after the
    // last child that MusicXML orders at or before it.
    bool insertIntoNote(const Note& note, int rank, const Piece& piece, std::string& error) {
        const Child* anchor = nullptr;
        for (const Child& c : note.children)
            if (!c.cut && c.rank >= 0 && c.rank <= rank) anchor = &c;
        if (!anchor) {
            error = "a note to change has no pitch, rest or duration to place its new marks after";
            return false;
        }
        std::string indent, newline;
        size_t next = 0;
        if (lineIndent(s_, anchor->span.begin, indent) && lineRest(s_, anchor->span.end, next, newline) &&
            !newline.empty()) {
            const std::string text = piece.known ? reindent(piece.text, piece.indent, indent) : piece.text;
            insert(next, indent + text + newline);
        } else {
            // Children on one line: keep the blanks that part them.
            size_t b = anchor->span.begin;
            while (b > 0 && isBlank(s_[b - 1])) b--;
            const std::string gap = (b > 0 && !isLineEnd(s_[b - 1])) ? s_.substr(b, anchor->span.begin - b) : "";
            insert(anchor->span.end, gap + piece.text);
        }
        return true;
    }

    // Appends the moved marks to an existing <notations>.
    void insertIntoNotations(const Note& note, const Child& notations) {
        const size_t close = s_.rfind('<', notations.span.end - 1);
        const bool selfClosing = s_[notations.span.end - 2] == '/';
        std::string closeIndent;
        if (!selfClosing && close > notations.span.begin && lineIndent(s_, close, closeIndent)) {
            // The marks on lines of their own, indented as the children there.
            std::string inner;
            bool found = false;
            for (size_t g = 0; g < note.notations.size() && !found; g++)
                if (&note.children[note.notationsOf[g]] == &notations)
                    found = lineIndent(s_, note.notations[g].span.begin, inner);
            if (!found) inner = closeIndent + "  ";
            std::string text;
            for (const Piece& p : note.notationInserts)
                text += inner + (p.known ? reindent(p.text, p.indent, inner) : p.text) + newline_;
            insert(close - closeIndent.size(), text);
            return;
        }
        std::string text;
        for (const Piece& p : note.notationInserts) text += p.text;
        if (selfClosing) {
            Edit edit;
            edit.at = notations.span.begin;
            edit.cut = notations.span.end - notations.span.begin;
            edit.text = "<notations>" + text + "</notations>";
            edit.element = notations.node;
            edit.span = notations.span;
            push(edit);
        } else {
            insert(close, text);
        }
    }

    bool apply(PatchedPieces& patched, std::string& error) {
        std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
            if (a.at != b.at) return a.at < b.at;
            // At one offset, text goes in before the bytes there are cut.
            if ((a.cut > 0) != (b.cut > 0)) return a.cut == 0;
            return a.seq < b.seq;
        });
        size_t pos = 0;
        for (const Edit& e : edits_) {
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
        patched.texts.reserve(edits_.size());
        patched.pieces.reserve(2 * edits_.size() + 1);
        auto add = [&](const char* data, size_t size) {
            if (size == 0) return;
            patched.pieces.push_back(OutputPiece{data, size});
            patched.size += size;
        };
        pos = 0;
        for (Edit& e : edits_) {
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

    // The result must stay well-formed; anything else is a fault here and
    // must not reach a file. The bytes no edit touches are those of a
    // well-formed score, so it is enough that every cut takes one whole
    // element and blanks, and that every insertion is whole elements.
    bool checkEdits(std::string& error) const {
        for (const Edit& e : edits_) {
            if (e.cut > 0 && !cutsWholeElement(e)) {
                error = "internal error: the patched score is not well-formed (a cut at byte " + std::to_string(e.at) +
                        " does not take a whole element)";
                return false;
            }
        }
        return checkInsertions(error);
    }

    // The cut's markup begins with the element's start tag and ends with
    // its own end tag (or is its empty-element tag), where the tree says it
    // must: after everything inside the element, before whatever follows
    // it. The rest of the cut is blanks.
    bool cutsWholeElement(const Edit& e) const {
        const Span& span = e.span;
        if (!e.element || span.begin < e.at || span.end > e.at + e.cut || span.end - span.begin < 3) return false;
        auto blank = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; k++)
                if (!isBlank(s_[k]) && !isLineEnd(s_[k])) return false;
            return true;
        };
        if (!blank(e.at, span.begin) || !blank(span.end, e.at + e.cut)) return false;
        const char* name = e.element.name();
        const size_t len = std::strlen(name);
        auto nameAt = [&](size_t at) { return at + len <= span.end && s_.compare(at, len, name) == 0; };
        if (s_[span.begin] != '<' || !nameAt(span.begin + 1)) return false;
        const char after = s_[span.begin + 1 + len];
        if (after != '>' && after != '/' && !isBlank(after) && !isLineEnd(after)) return false;
        const size_t tagEnd = startTagEnd(span.begin);
        if (s_[tagEnd - 2] == '/') return tagEnd == span.end && !e.element.first_child();
        // </name, blanks, '>'.
        const size_t close = s_.rfind('<', span.end - 1);
        if (close < tagEnd || s_[close + 1] != '/' || !nameAt(close + 2)) return false;
        if (!blank(close + 2 + len, span.end - 1) || s_[span.end - 1] != '>') return false;
        // Everything the tree holds inside the element starts before its
        // end tag; whatever follows the element starts after it.
        pugi::xml_node inner = e.element;
        while (inner.last_child()) inner = inner.last_child();
        if (inner != e.element && static_cast<size_t>(inner.offset_debug()) >= close) return false;
        pugi::xml_node next = e.element;
        while (next && !next.next_sibling()) next = next.parent();
        if (next) next = next.next_sibling();
        return !next || static_cast<size_t>(next.offset_debug()) >= span.end;
    }

    // Each insertion is parsed on its own (inside an element of its own, so
    // that one insertion's stray end tag cannot close another's), a batch
    // at a time.
    bool checkInsertions(std::string& error) const {
        const size_t kBatch = 256 * 1024;
        std::string check;
        pugi::xml_document doc;
        auto parse = [&]() {
            check += "</edits>";
            const pugi::xml_parse_result parsed =
                doc.load_buffer_inplace(&check[0], check.size(), pugi::parse_minimal, pugi::encoding_utf8);
            if (!parsed) {
                error = std::string("internal error: the patched score is not well-formed (") + parsed.description() + ")";
                return false;
            }
            check.clear();
            return true;
        };
        for (const Edit& e : edits_) {
            if (e.text.empty()) continue;
            if (check.empty()) check += "<edits>";
            check += "<insert>";
            check += e.text;
            check += "</insert>";
            if (check.size() >= kBatch && !parse()) return false;
        }
        return check.empty() || parse();
    }

    const std::string& s_;
    const PatchRequest& request_;
    const pugi::xml_document& doc_;
    std::string newline_;
    std::vector<pugi::xml_node> notes_;
    std::vector<int> heads_;
    std::map<int, Note> info_;
    std::map<int, std::vector<pugi::xml_node>> movedSlurs_;
    std::set<int> touched_;
    std::vector<Edit> edits_;
};

}  // namespace

std::string PatchedPieces::joined() const {
    std::string text;
    text.reserve(size);
    for (const OutputPiece& piece : pieces) text.append(piece.data, piece.size);
    return text;
}

bool patchScore(const std::string& score, const pugi::xml_document& parsed, const PatchRequest& request,
                PatchedPieces& patched, std::string& error) {
    Patcher patcher(score, parsed, request);
    return patcher.run(patched, error);
}

bool patchScore(const std::string& score, const pugi::xml_document& parsed, const PatchRequest& request,
                std::string& patched, std::string& error) {
    PatchedPieces pieces;
    if (!patchScore(score, parsed, request, pieces, error)) return false;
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
    return patchScore(score, doc, request, patched, error);
}

}  // namespace keepline
