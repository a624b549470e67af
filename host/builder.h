// A few lines per fixture: HostBuilder(host).document(1).staves({7, 3, 12})
// gives document 1 with three staves in slots 1, 2, 3 whose staff numbers
// (7, 3, 12) differ from their slots, so that a slot/staff mix-up shows;
// .measures(4) gives the score four measures. FrameFixture then puts music
// into the frames:
//
//   FrameFixture music(host);
//   music.at(7, 1).chord({{0}, {2}, {4, 1}}).rest(512).chord({{-3}});
//   music.at(7, 2, 1).position(256).chord({{1}, {5}}, 2048).tuplet();
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "host/host.h"

namespace orvhost {

class HostBuilder {
public:
    explicit HostBuilder(Host& host) : _host(host) {}

    // Adds a document and makes it the one that later calls fill; the first
    // document added is the host's current document.
    HostBuilder& document(int16_t number) {
        _host.addDocument(number);
        _document = number;
        return *this;
    }
    // Appends staves to the document and to its score list (list 0), in
    // slot order.
    HostBuilder& staves(std::initializer_list<int16_t> numbers) {
        Document& d = target();
        for (int16_t n : numbers) {
            d.staves.push_back(Staff{n});
            d.instrumentLists[0].push_back(n);
        }
        return *this;
    }
    // Sets another instrument list of the document: staff numbers in slot order.
    HostBuilder& instrumentList(uint16_t list, std::vector<int16_t> numbers) {
        target().instrumentLists[list] = std::move(numbers);
        return *this;
    }
    HostBuilder& current(int16_t number) {
        _host.setCurrentDocument(number);
        return *this;
    }
    // The number of measures of the score: frames load for measures 1 to
    // count, and the whole-document region ends at count.
    HostBuilder& measures(int16_t count) {
        _host.frames().setMeasureCount(count);
        return *this;
    }
    HostBuilder& layers(int16_t count) {
        _host.setMaxLayers(count);
        return *this;
    }
    HostBuilder& hiddenLayer(int layer) {
        _host.setLayerShown(layer, false);
        return *this;
    }
    HostBuilder& font(int16_t number, const std::string& name) {
        _host.setFont(number, name);
        return *this;
    }

    Host& host() { return _host; }

private:
    Document& target() {
        if (_host.document(_document) == nullptr) document(1);
        return *_host.document(_document);
    }

    Host& _host;
    int16_t _document = 1;
};

// One note of a chord: staff step from the root of the key and chromatic
// raise (+) or lower (-) against the key.
struct Pitch {
    int16_t displacement;
    int16_t raiseLower = 0;
};

// Writes entries into the host's stored frames of the current document, as
// the host would hold them after storing them: every entry numbered (a new
// number each), notes with IDs 1..n in slot order and their ID copy in the
// note flags, unused slots zero. Entries go in at a cursor that starts
// where the frame's last stored entry ends and moves on by each entry's
// duration.
class FrameFixture {
public:
    explicit FrameFixture(Host& host) : _host(host) {}

    // The frame that later calls fill: staff number (not slot), measure,
    // layer.
    FrameFixture& at(int16_t staff, int16_t measure, int16_t layer = 0) {
        _staff = staff;
        _measure = measure;
        _layer = layer;
        const std::vector<EXENTRY>& entries = frame().entries;
        _position = entries.empty() ? 0 : after(entries.back().durationPosition, entries.back().duration);
        return *this;
    }
    // Moves the cursor: the next entry starts at this position.
    FrameFixture& position(int32_t durationPosition) {
        _position = durationPosition;
        return *this;
    }
    // A note entry (ENTRYFLAG_NOTE) with these notes in slot order.
    FrameFixture& chord(std::initializer_list<Pitch> notes, int16_t duration = 1024) {
        EXENTRY entry = start(duration);
        entry.flags = ENTRYFLAG_NOTE;
        for (const Pitch& pitch : notes) {
            int i = entry.noteCount;
            if (i == EXENTRY_MAX_NOTES) break;
            entry.notes[i].displacement = pitch.displacement;
            entry.notes[i].raiseLower = pitch.raiseLower;
            entry.notes[i].noteID = static_cast<int16_t>(i + 1);
            entry.notes[i].noteFlags = (static_cast<uint32_t>(i + 1) << 16) & NOTEFLAGS_IDCOPY;
            entry.noteCount = static_cast<int16_t>(i + 1);
        }
        return finish(entry);
    }
    // A rest as the host keeps it once it has been stored: the one note
    // record that the frame clean-up gives an entry without notes
    // (ENTRYFLAG_RESTNOTERECORD, ID 1, NOTEFLAG_BIT31), so that a clean and
    // save of the frame leaves it exactly as it is.
    FrameFixture& rest(int16_t duration = 1024) {
        EXENTRY entry = start(duration);
        entry.flags = ENTRYFLAG_RESTNOTERECORD;
        entry.noteCount = 1;
        entry.notes[0].noteID = 1;
        entry.notes[0].noteFlags = NOTEFLAG_BIT31 | ((1u << 16) & NOTEFLAGS_IDCOPY);
        return finish(entry);
    }
    // A rest without any note record (noteCount 0), as the library makes one.
    FrameFixture& bareRest(int16_t duration = 1024) { return finish(start(duration)); }
    // A tuplet record for the last entry written: the next tuplet number of
    // that entry, the payload as given; sets ENTRYFLAG_TUPLET on the entry.
    FrameFixture& tuplet(const EDTTuplet2005& payload = EDTTuplet2005{}) {
        StoredFrame& f = frame();
        if (f.entries.empty()) return *this;
        int16_t index = static_cast<int16_t>(f.entries.size() - 1);
        EXFRAMETUPLET record{};
        record.entryIndex = index;
        for (const EXFRAMETUPLET& t : f.tuplets) {
            if (t.entryIndex == index) record.tupletNumber++;
        }
        record.payload = payload;
        f.tuplets.push_back(record);
        f.entries.back().flags |= ENTRYFLAG_TUPLET;
        return *this;
    }
    // The last entry written, to adjust what the shorthand does not cover
    // (flags, entryNumber 0, clefIndex, ...). Valid until the next call.
    EXENTRY& last() { return frame().entries.back(); }
    StoredFrame& frame() { return _host.frames().stored(_staff, _measure, _layer); }

private:
    EXENTRY start(int16_t duration) const {
        EXENTRY entry{};
        entry.duration = duration;
        entry.durationPosition = _position;
        return entry;
    }
    FrameFixture& finish(EXENTRY entry) {
        entry.entryNumber = _host.frames().newEntryNumber();
        frame().entries.push_back(entry);
        _position = after(_position, entry.duration);
        return *this;
    }
    // The position after an entry; past the largest position it wraps
    // (fixtures put entries at the extremes of the range).
    static int32_t after(int32_t position, int16_t duration) {
        return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(duration));
    }

    Host& _host;
    int16_t _staff = 0;
    int16_t _measure = 1;
    int16_t _layer = 0;
    int32_t _position = 0;
};

}  // namespace orvhost
