// Cutting the parts, staves and voices that were not selected out of the
// MusicXML text.
//
// pugixml finds the elements; the byte ranges come from a scanner of the
// original text (pugixml's own save would rewrite quotes, entities and the
// declaration), and every change is an edit of the original bytes.
//
// Time in a measure is one cursor that <note>, <backup> and <forward> move.
// When notes of cut staves or voices go, what stays must still start where
// it started: at each element that stays, the <backup>/<forward> elements
// since the last one that stayed are kept as they are when they still bring
// the cursor to the right time, and otherwise replaced by one of their own
// that does.
#include "tools/keepline/extract.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <pugixml.hpp>

#include "tools/keepline/xmlchars.h"

namespace keepline {

namespace {

using spans::Edit;
using xmlchars::isLineBlank;
using xmlchars::isLineEnd;
using xmlchars::isXmlSpace;
const size_t npos = std::string::npos;

std::string trim(const char* text) {
    const char* b = text;
    while (isXmlSpace(*b)) b++;
    const char* e = b + std::strlen(b);
    while (e > b && isXmlSpace(e[-1])) e--;
    return std::string(b, e);
}

// A time in quarters, exact; ok goes false when 64 bits do not hold it.
struct Time {
    int64_t n = 0, d = 1;
};

bool make(int64_t n, int64_t d, Time& t) {
    if (d == 0) return false;
    if (d < 0) {
        if (n == INT64_MIN || d == INT64_MIN) return false;
        n = -n;
        d = -d;
    }
    const int64_t g = std::gcd(n, d);
    t = Time{n / (g == 0 ? 1 : g), d / (g == 0 ? 1 : g)};
    return true;
}

bool add(Time a, Time b, Time& out) {
    int64_t x, y, n, d;
    if (__builtin_mul_overflow(a.n, b.d, &x) || __builtin_mul_overflow(b.n, a.d, &y) || __builtin_add_overflow(x, y, &n) ||
        __builtin_mul_overflow(a.d, b.d, &d)) {
        return false;
    }
    return make(n, d, out);
}

bool equal(Time a, Time b) { return a.n == b.n && a.d == b.d; }

// A MusicXML decimal, up to six places, as a fraction.
bool decimal(const std::string& text, Time& value) {
    int64_t n = 0, d = 1;
    bool point = false, any = false, negative = false;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9' || n > 100000000000LL) return false;
        any = true;
        if (point) {
            if (d >= 1000000) continue;
            d *= 10;
        }
        n = n * 10 + (c - '0');
    }
    return any && make(negative ? -n : n, d, value);
}

// Quarters as a number of divisions, written as MusicXML writes durations.
bool durationText(Time quarters, Time divisions, std::string& text) {
    int64_t n, d;
    if (__builtin_mul_overflow(quarters.n, divisions.n, &n) || __builtin_mul_overflow(quarters.d, divisions.d, &d)) return false;
    Time v;
    if (!make(n, d, v)) return false;
    int64_t den = v.d;
    int places = 0;
    while (den % 10 == 0 || den % 2 == 0 || den % 5 == 0) {
        if (den % 10 == 0) {
            den /= 10;
        } else {
            den /= den % 2 == 0 ? 2 : 5;
        }
        places++;
        if (places > 12) break;
    }
    if (den != 1) return false;
    // The value to at most six places, exactly.
    int64_t scale = 1;
    int digits = 0;
    while (digits < 6 && (scale * v.n) % v.d != 0) {
        scale *= 10;
        digits++;
    }
    if ((scale * v.n) % v.d != 0) return false;
    const int64_t scaled = scale * v.n / v.d;
    text = std::to_string(scaled / scale);
    if (digits > 0) {
        std::string frac = std::to_string(scaled % scale);
        text += "." + std::string(static_cast<size_t>(digits) - frac.size(), '0') + frac;
    }
    return true;
}

class Extractor {
public:
    Extractor(const std::string& s, const ExtractRequest& request) : s_(s), request_(request) {
        const size_t end = s.find_first_of("\r\n");
        newline_ = end == npos || s[end] == '\n' ? "\n" : (end + 1 < s.size() && s[end + 1] == '\n' ? "\r\n" : "\r");
    }

    bool run(std::string& out, std::string& error) {
        buffer_.assign(s_.begin(), s_.end());
        const pugi::xml_parse_result parsed = doc_.load_buffer_inplace(
            buffer_.data(), buffer_.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi, pugi::encoding_utf8);
        if (!parsed) return failWith("the score is not well-formed XML", error);
        const pugi::xml_node root = doc_.document_element();
        for (pugi::xml_node scorePart : root.child("part-list").children("score-part")) {
            if (request_.keep.count(scorePart.attribute("id").value()) == 0 && !cut(scorePart)) return failWith(error_, error);
        }
        for (pugi::xml_node part : root.children("part")) {
            const auto kept = request_.keep.find(part.attribute("id").value());
            if (kept == request_.keep.end()) {
                if (!cut(part)) return failWith(error_, error);
            } else if (!extractPart(part, kept->second)) {
                return failWith(error_, error);
            }
        }
        if (!spans::applyEdits(s_, edits_, out)) return failWith("two changes of the score overlap", error);
        return true;
    }

private:
    bool failWith(const std::string& why, std::string& error) {
        error = "--extract: " + why;
        return false;
    }

    bool spanOf(pugi::xml_node node, size_t& begin, size_t& end) {
        const ptrdiff_t off = node.offset_debug();
        if (off <= 0 || static_cast<size_t>(off) > s_.size() || s_[off - 1] != '<') {
            error_ = std::string("cannot locate a <") + node.name() + "> element in the score's bytes";
            return false;
        }
        begin = static_cast<size_t>(off - 1);
        end = spans::elementEnd(s_, begin);
        if (end == npos) {
            error_ = std::string("cannot find the end of a <") + node.name() + "> element in the score's bytes";
            return false;
        }
        return true;
    }

    void push(Edit edit) {
        edit.seq = static_cast<int>(edits_.size());
        edits_.push_back(std::move(edit));
    }

    bool cut(pugi::xml_node node) {
        size_t begin = 0, end = 0;
        if (!spanOf(node, begin, end)) return false;
        push(spans::cutElement(s_, begin, end));
        return true;
    }

    // Replaces an element's text content (<staff>2</staff> -> 1).
    bool setText(pugi::xml_node node, const std::string& text) {
        size_t begin = 0, end = 0;
        if (!spanOf(node, begin, end)) return false;
        const size_t open = s_.find('>', begin), close = s_.rfind("</", end - 1);
        if (open == npos || close == npos || close <= open || s_[open - 1] == '/') {
            error_ = std::string("a <") + node.name() + "> without text";
            return false;
        }
        Edit edit;
        edit.at = open + 1;
        edit.cut = close - open - 1;
        edit.text = text;
        push(edit);
        return true;
    }

    // Replaces the value of an element's number attribute.
    bool setNumber(pugi::xml_node node, int number, std::string_view attribute = "number") {
        size_t begin = 0, end = 0;
        if (!spanOf(node, begin, end)) return false;
        char quote = 0;
        for (size_t i = begin + 1; i < end && s_[i] != '>'; i++) {
            const char c = s_[i];
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (s_.compare(i, attribute.size(), attribute) == 0 && isXmlSpace(s_[i - 1])) {
                size_t j = i + attribute.size();
                while (j < end && isXmlSpace(s_[j])) j++;
                if (j >= end || s_[j] != '=') continue;
                j++;
                while (j < end && isXmlSpace(s_[j])) j++;
                if (j >= end || (s_[j] != '"' && s_[j] != '\'')) break;
                const size_t close = s_.find(s_[j], j + 1);
                if (close == npos || close >= end) break;
                Edit edit;
                edit.at = j + 1;
                edit.cut = close - j - 1;
                edit.text = std::to_string(number);
                push(edit);
                return true;
            }
        }
        error_ = "cannot find the " + std::string(attribute) + " of a <" + node.name() + ">";
        return false;
    }

    // A staff number of the part: kept (with its new number) or cut.
    bool keptStaff(int staff) const { return newNumber_.count(staff) != 0; }

    // The staff an element names with its <staff> child, 1 without one.
    static int staffOf(pugi::xml_node node) {
        const pugi::xml_node staff = node.child("staff");
        if (!staff) return 1;
        const std::string text = trim(staff.child_value());
        return text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != npos ? 0 : std::stoi(text);
    }

    // Gives a kept element's <staff> its new number.
    bool renumberStaff(pugi::xml_node node) {
        const pugi::xml_node staff = node.child("staff");
        if (!staff) return true;
        const int now = staffOf(node);
        const auto to = newNumber_.find(now);
        return to == newNumber_.end() || to->second == now || setText(staff, std::to_string(to->second));
    }

    // For an element with a number attribute naming a staff: cut when it
    // names a cut staff, renumbered when its staff moves up. absentIsOne:
    // without the attribute it is staff 1's (clefs, staff details), else
    // every staff's (keys, times).
    bool staffNumbered(pugi::xml_node node, bool absentIsOne) {
        const pugi::xml_attribute attribute = node.attribute("number");
        if (!attribute && !absentIsOne) return true;
        const std::string text = attribute ? trim(attribute.value()) : "1";
        const int number = text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != npos ? 0 : std::stoi(text);
        if (!keptStaff(number)) return cut(node);
        const int to = newNumber_.at(number);
        return !attribute || to == number || setNumber(node, to);
    }

    bool extractPart(pugi::xml_node part, const std::set<int>& kept) {
        int staves = 1;
        for (pugi::xml_node measure : part.children("measure")) {
            for (pugi::xml_node attributes : measure.children("attributes")) {
                const std::string text = trim(attributes.child_value("staves"));
                if (!text.empty() && text.size() < 4 && text.find_first_not_of("0123456789") == npos) {
                    staves = std::max(staves, std::stoi(text));
                }
            }
            for (pugi::xml_node note : measure.children("note")) staves = std::max(staves, staffOf(note));
        }
        staves_ = staves;
        newNumber_.clear();
        for (int s : kept) {
            const int number = static_cast<int>(newNumber_.size()) + 1;
            newNumber_[s] = number;
        }
        bool allStaves = true;
        for (int s = 1; s <= staves; s++) allStaves = allStaves && keptStaff(s);
        // Nothing of this part goes.
        if (allStaves && request_.voice.empty()) return true;
        partId_ = part.attribute("id").value();
        // Notes before the part's first <divisions> are counted in it, as
        // the reader counts them; a part without any counts 1 to a quarter.
        divisions_ = Time{1, 1};
        for (pugi::xml_node d = part.find_node([](pugi::xml_node n) { return std::strcmp(n.name(), "divisions") == 0; }); d;) {
            Time value;
            if (decimal(trim(d.child_value()), value) && value.n > 0) divisions_ = value;
            break;
        }
        for (pugi::xml_node measure : part.children("measure")) {
            if (!extractMeasure(measure)) return false;
        }
        return true;
    }

    bool durationOf(pugi::xml_node node, Time& quarters) {
        const pugi::xml_node duration = node.child("duration");
        Time value;
        if (!duration || !decimal(trim(duration.child_value()), value)) {
            quarters = Time{0, 1};
            return true;  // the reader has refused what matters already
        }
        int64_t n, d;
        if (__builtin_mul_overflow(value.n, divisions_.d, &n) || __builtin_mul_overflow(value.d, divisions_.n, &d) ||
            !make(n, d, quarters)) {
            error_ = "the durations are too finely divided to be recounted";
            return false;
        }
        return true;
    }

    bool attributes(pugi::xml_node node) {
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            const char* name = child.name();
            if (std::strcmp(name, "divisions") == 0) {
                Time value;
                if (decimal(trim(child.child_value()), value) && value.n > 0) divisions_ = value;
            } else if (std::strcmp(name, "staves") == 0) {
                if (!setText(child, std::to_string(newNumber_.size()))) return false;
            } else if (std::strcmp(name, "clef") == 0 || std::strcmp(name, "staff-details") == 0) {
                if (!staffNumbered(child, true)) return false;
            } else if (std::strcmp(name, "part-symbol") == 0) {
                if (!partSymbol(child)) return false;
            } else if (std::strcmp(name, "key") == 0 || std::strcmp(name, "time") == 0 || std::strcmp(name, "transpose") == 0 ||
                       std::strcmp(name, "measure-style") == 0) {
                if (!staffNumbered(child, false)) return false;
            }
        }
        return true;
    }

    // The brace or bracket of staves top-staff to bottom-staff (the whole
    // part without them): it goes when fewer than two of them stay, else it
    // spans the first and the last that stay, by their new numbers.
    bool partSymbol(pugi::xml_node node) {
        auto number = [&](const char* name, int absent) {
            const pugi::xml_attribute a = node.attribute(name);
            const std::string text = a ? trim(a.value()) : "";
            return !a ? absent : text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != npos ? 0 : std::stoi(text);
        };
        const int top = number("top-staff", 1), bottom = number("bottom-staff", staves_);
        std::vector<int> kept;
        for (const auto& [old, now] : newNumber_)
            if (old >= top && old <= bottom) kept.push_back(now);
        if (kept.size() < 2) return cut(node);
        for (const auto& [name, to] : {std::pair<const char*, int>{"top-staff", kept.front()}, {"bottom-staff", kept.back()}}) {
            if (node.attribute(name) && number(name, 0) != to && !setNumber(node, to, name)) return false;
        }
        return true;
    }

    // Inserts before a kept element a <backup> or <forward> that moves the
    // cursor by delta quarters, laid out like the element.
    bool insertMove(pugi::xml_node before, Time delta) {
        if (delta.n == 0) return true;
        const bool back = delta.n < 0;
        std::string amount;
        if (!durationText(Time{back ? -delta.n : delta.n, delta.d}, divisions_, amount)) {
            error_ = "a <backup> or <forward> cannot say the time needed in the divisions of part " + partId_;
            return false;
        }
        size_t begin = 0, end = 0;
        if (!spanOf(before, begin, end)) return false;
        const char* name = back ? "backup" : "forward";
        size_t lineStart = begin;
        while (lineStart > 0 && isLineBlank(s_[lineStart - 1])) lineStart--;
        Edit edit;
        if (lineStart == 0 || isLineEnd(s_[lineStart - 1])) {
            const std::string indent = s_.substr(lineStart, begin - lineStart);
            const std::string inner = indent + (indent.find('\t') != npos ? "\t" : "  ");
            edit.at = lineStart;
            edit.text = indent + "<" + name + ">" + newline_ + inner + "<duration>" + amount + "</duration>" + newline_ + indent +
                        "</" + name + ">" + newline_;
        } else {
            edit.at = begin;
            edit.text = std::string("<") + name + "><duration>" + amount + "</duration></" + name + ">";
        }
        push(edit);
        return true;
    }

    struct Move {
        pugi::xml_node node;
        Time by;          // signed
        bool mustGo;      // it names a staff or voice that is cut
    };

    // The pending moves that stay: all of them, or (forwardsOnly) the
    // forwards of what stays, the backups having served what was cut.
    static bool stays(const Move& m, bool forwardsOnly) { return !forwardsOnly || (!m.mustGo && m.by.n > 0); }

    // Where the output's cursor stands after the moves that stay; false when
    // all are to stay but one must go, or the sum does not fit.
    static bool after(const std::vector<Move>& pending, Time out, bool forwardsOnly, Time& at) {
        for (const Move& m : pending) {
            if (!forwardsOnly && m.mustGo) return false;
            if (stays(m, forwardsOnly) && !add(out, m.by, out)) return false;
        }
        at = out;
        return true;
    }

    bool keepOnly(std::vector<Move>& pending, bool forwardsOnly) {
        for (const Move& m : pending) {
            if (!(stays(m, forwardsOnly) ? renumberStaff(m.node) : cut(m.node))) return false;
        }
        pending.clear();
        return true;
    }

    // Before a kept element at time `at`: the moves since the last kept one
    // stay when they bring the output's cursor there, else its forwards
    // alone when they do (a hidden rest keeps its voice), else one move
    // does.
    bool settle(std::vector<Move>& pending, Time& out, Time at, pugi::xml_node element) {
        for (bool forwardsOnly : {false, true}) {
            Time reached;
            if (after(pending, out, forwardsOnly, reached) && equal(reached, at)) {
                out = at;
                return keepOnly(pending, forwardsOnly);
            }
        }
        for (const Move& m : pending) {
            if (!cut(m.node)) return false;
        }
        Time delta;
        if (!add(at, Time{-out.n, out.d}, delta) || !insertMove(element, delta)) {
            if (error_.empty()) error_ = "the durations are too long to be recounted";
            return false;
        }
        pending.clear();
        out = at;
        return true;
    }

    bool extractMeasure(pugi::xml_node measure) {
        Time now{0, 1}, out{0, 1};  // the input's cursor and the output's
        Time reach{0, 1};           // the furthest the input's cursor gets
        auto further = [&] {
            Time ahead;
            if (add(now, Time{-reach.n, reach.d}, ahead) && ahead.n > 0) reach = now;
        };
        std::vector<Move> pending;
        bool cutSince = false;        // something was cut since the last kept element
        bool lastCut = false;         // the last note was cut (its chord notes go with it)
        int lastStaff = 1;
        std::string lastVoice = "1";
        const std::string number = measure.attribute("number").value();
        for (pugi::xml_node child : measure.children()) {
            if (child.type() != pugi::node_element) continue;
            const char* name = child.name();
            if (std::strcmp(name, "backup") == 0 || std::strcmp(name, "forward") == 0) {
                Time by;
                if (!durationOf(child, by)) return false;
                if (name[0] == 'b') by.n = -by.n;
                const pugi::xml_node voice = child.child("voice");
                const bool mustGo = (child.child("staff") && !keptStaff(staffOf(child))) ||
                                    (voice && !request_.voice.empty() && trim(voice.child_value()) != request_.voice);
                pending.push_back(Move{child, by, mustGo});
                if (!add(now, by, now)) return false;
                if (now.n < 0) now = Time{0, 1};
                further();
                continue;
            }
            if (std::strcmp(name, "note") == 0) {
                const bool chord = child.child("chord"), grace = child.child("grace");
                const int staff = staffOf(child);
                std::string voice = trim(child.child_value("voice"));
                if (chord) {
                    voice = lastVoice;
                    if (keptStaff(staff) != keptStaff(lastStaff)) {
                        error_ = "a chord in measure " + number + " of part " + partId_ + " has notes on staves " +
                                 std::to_string(lastStaff) + " and " + std::to_string(staff) + ", of which only one is kept";
                        return false;
                    }
                } else {
                    if (voice.empty()) voice = "1";
                    lastStaff = staff;
                    lastVoice = voice;
                }
                const bool cutHere = chord ? lastCut : !keptStaff(staff) || (!request_.voice.empty() && voice != request_.voice);
                lastCut = cutHere;
                Time length{0, 1};
                if (!chord && !grace && !durationOf(child, length)) return false;
                if (cutHere) {
                    if (!cut(child)) return false;
                    cutSince = true;
                } else {
                    if (!chord && !settle(pending, out, now, child)) return false;
                    if (!renumberStaff(child)) return false;
                    if (!chord && !add(out, length, out)) return false;
                    cutSince = false;
                }
                if (!add(now, length, now)) return false;
                further();
                continue;
            }
            // Directions, harmonies and figured bass of a cut staff go, and
            // directions written for a cut voice.
            const bool staffBound = std::strcmp(name, "direction") == 0 || std::strcmp(name, "harmony") == 0 ||
                                    std::strcmp(name, "figured-bass") == 0;
            const pugi::xml_node voice = std::strcmp(name, "direction") == 0 ? child.child("voice") : pugi::xml_node();
            const bool cutVoice = voice && !request_.voice.empty() && trim(voice.child_value()) != request_.voice;
            if (staffBound && ((child.child("staff") && !keptStaff(staffOf(child))) || cutVoice)) {
                if (!cut(child)) return false;
                cutSince = true;
                continue;
            }
            if (!settle(pending, out, now, child)) return false;
            cutSince = false;
            if (staffBound && !renumberStaff(child)) return false;
            if (std::strcmp(name, "attributes") == 0 && !attributes(child)) return false;
            if (std::strcmp(name, "print") == 0) {
                for (pugi::xml_node layout : child.children("staff-layout")) {
                    if (!staffNumbered(layout, true)) return false;
                }
            }
        }
        // Moves after the last kept element: without a cut they stay as
        // they were. After one, the backups served what was cut, and the
        // forwards of what stays stay when they end within the measure (a
        // voice's closing rest keeps the bar its length); else all go.
        bool mustGo = cutSince;
        for (const Move& m : pending) mustGo = mustGo || m.mustGo;
        Time ends, beyond;
        const bool forwardsFit = mustGo && after(pending, out, true, ends) && add(reach, Time{-ends.n, ends.d}, beyond) &&
                                 beyond.n >= 0;
        if (!mustGo || forwardsFit) return keepOnly(pending, mustGo);
        for (const Move& m : pending) {
            if (!cut(m.node)) return false;
        }
        return true;
    }

    const std::string& s_;
    const ExtractRequest& request_;
    std::string newline_;
    std::vector<char> buffer_;
    pugi::xml_document doc_;
    std::vector<Edit> edits_;
    std::string error_;
    // The part being cut.
    std::string partId_;
    std::map<int, int> newNumber_;  // kept staff -> its number in the output
    int staves_ = 1;                // the part's staves
    Time divisions_{1, 1};
};

}  // namespace

bool extractScore(const std::string& xml, const ExtractRequest& request, std::string& out, std::string& error) {
    Extractor extractor(xml, request);
    return extractor.run(out, error);
}

}  // namespace keepline
