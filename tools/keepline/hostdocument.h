// The document that the host stand-in holds for one keepline run: staves
// 1..n (staff number = slot), measure records with their keys, clef
// definitions, and the stored frames. Built from an imported score, put
// into a host, taken back out after the command, and sent to the win32
// runner (--dll) and back.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binding/frames.h"
#include "binding/hostrecords.h"
#include "tools/keepline/score.h"

namespace orvhost {
class Host;
}

namespace keepline {

struct DocFrame {
    int16_t staff = 0, measure = 0, layer = 0;
    std::vector<EXENTRY> entries;
};

struct HostDocument {
    int16_t staves = 0;
    int16_t measures = 0;
    int16_t layers = 1;
    std::vector<uint16_t> keySigs;     // measure m's key word at keySigs[m - 1]
    std::vector<int16_t> clefOffsets;  // clef definition i's clefOffset
    std::vector<int16_t> hiddenLayers; // layers the host shows hidden (the command skips them)
    std::vector<DocFrame> frames;      // every frame that holds entries
};

// Which <note> element each note of the document stands for: by entry
// number and note ID (IDs are 1..n in slot order when built), and each
// entry's notes in slot order.
struct EntryPlace {
    int staff = 0, measure = 0, layer = 0;  // from 0, the imported score's frames
    size_t index = 0;
};
// Entry numbers run from first upward without gaps, so the map is kept in
// arrays by number.
class DocMap {
public:
    static constexpr int32_t kFirstEntryNumber = 1001;

    // Where the entry number stands (rests too); null for a number the
    // document never gave.
    const EntryPlace* placeOf(int32_t number) const {
        const size_t i = indexOf(number);
        return i < _places.size() ? &_places[i] : nullptr;
    }
    // The ordinals of an entry's notes, in slot order (note ID i + 1 at
    // i); none for a rest or a number the document never gave.
    std::pair<const int*, const int*> notesOf(int32_t number) const {
        const size_t i = indexOf(number);
        if (i >= _places.size()) return {nullptr, nullptr};
        return {_ordinals.data() + _firstNote[i], _ordinals.data() + _firstNote[i + 1]};
    }
    // The ordinal of the note an ID names in an entry; -1 when the
    // document gave that entry no such note.
    int ordinalOf(int32_t number, int16_t noteID) const {
        const auto notes = notesOf(number);
        return noteID >= 1 && noteID <= notes.second - notes.first ? notes.first[noteID - 1] : -1;
    }

    // Building: entries in number order, each with its notes.
    int32_t addEntry(const EntryPlace& place) {
        if (_firstNote.empty()) _firstNote.push_back(0);
        _places.push_back(place);
        _firstNote.push_back(static_cast<uint32_t>(_ordinals.size()));
        return kFirstEntryNumber + static_cast<int32_t>(_places.size() - 1);
    }
    void addNote(int ordinal) {
        _ordinals.push_back(ordinal);
        _firstNote.back() = static_cast<uint32_t>(_ordinals.size());
    }

private:
    static size_t indexOf(int32_t number) {
        return number < kFirstEntryNumber ? SIZE_MAX : static_cast<size_t>(number - kFirstEntryNumber);
    }
    std::vector<EntryPlace> _places;
    std::vector<uint32_t> _firstNote;  // entry i's notes are _ordinals[_firstNote[i] .. _firstNote[i + 1])
    std::vector<int> _ordinals;
};

// Builds the document: entry numbers from 1001 upward, note IDs from 1,
// NOTEFLAG_TIE for tie starts, ENTRYFLAG_NOTE for chords, the rest record
// the host keeps for a rest; positions, durations and clef indices as
// imported. False with a reason when the score does not fit the records.
//
// With onlyVoice, the command is to see that MusicXML voice alone, as the
// host limits it when the other layers are hidden. A voice's layer differs
// from staff to staff while the host hides layers for the whole document,
// so on every staff that voice goes to layer 0 and the others follow it in
// their order (a staff without it leaves layer 0 empty), and every layer
// but 0 is hidden.
bool buildHostDocument(const ImportedScore& score, HostDocument& document, DocMap& map, std::string& error,
                       const std::string& onlyVoice = std::string());

// Makes host hold document as its document 1 (current), with document.layers layers.
void putIntoHost(const HostDocument& document, orvhost::Host& host);
// document becomes before with, at each of its frame places, the frame
// that host holds there now. The frames are moved out of host (which holds
// them empty afterwards), and before's entries are not copied.
void takeFramesFromHost(orvhost::Host& host, const HostDocument& before, HostDocument& document);

// What the command did, from the frames before and after.
struct ReducedEntry {
    int32_t entryNumber = 0;
    std::vector<int> kept;  // ordinals of its notes that stayed, in slot order (at most 12)
};
struct RunResult {
    std::vector<int> removed;  // ordinals of the removed notes, rising
    std::vector<ReducedEntry> reduced;  // in document order
    int chordsReduced = 0;
    int notesRemoved = 0;
};
// False with a reason when an entry cannot be matched (a note whose ID is
// not one the document gave it, an entry that appeared or vanished) or the
// command did more than remove notes, which the patch cannot write: a note
// kept twice, a pitch or tie changed, an entry moved, resized or given
// another clef, a rest made a note, or every note of an entry gone.
bool compareRun(const HostDocument& before, const HostDocument& after, const DocMap& map, RunResult& result, std::string& error);

// The exchange with the win32 runner (keepline --dll) over its standard
// input and output: the tool sends a request per document, the runner
// answers each with a reply. A message is a 4-byte tag, a 32-bit length and
// that many bytes, everything little-endian and entries as the host keeps
// them (EXENTRY bytes), so the runner's host holds exactly what the tool
// built.
constexpr size_t kMessageHeaderSize = 8;
// No message is larger: a document of the largest input the tool reads
// fits many times over, and a length read from a broken stream cannot make
// either side allocate without bound.
constexpr uint32_t kMaxMessageSize = 1u << 30;

struct RunRequest {
    std::string menuText;  // the command, as the plug-in's menu names it
    EREGION region{};
    HostDocument document;
};

// The whole message, header included.
std::string encodeRequest(const std::string& menuText, const EREGION& region, const HostDocument& document);
// The reply to a run on before that left after: the frames that differ,
// whole, with the number of frames (the other frames are before's).
std::string encodeReply(const HostDocument& before, const HostDocument& after);
// The reply to a run that could not be made, with the reason.
std::string encodeFailure(const std::string& reason);

enum class MessageKind { Request, Reply };
// The payload length that a message header announces. False when the
// header is not one of that kind or announces more than kMaxMessageSize.
bool messageLength(const char (&header)[kMessageHeaderSize], MessageKind kind, uint32_t& length);

// The payload (what follows the header) back into a request. False with a
// reason when it is cut short, has bytes over or a count that cannot be.
bool decodeRequest(const std::string& payload, RunRequest& request, std::string& error);
// A reply's payload on top of before: after is before with the frames the
// reply carries (a reply for another number of frames gives after that
// many, the missing ones empty, for compareRun to refuse). False with the
// runner's reason for a failure, or when the payload is not a reply or
// names a frame that does not exist.
bool decodeReply(const std::string& payload, const HostDocument& before, HostDocument& after, std::string& error);

}  // namespace keepline
