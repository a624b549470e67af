// The note entries of one layer of one staff over a range of measures, as
// one sequence that runs across the barlines.
#pragma once

#include <cstdint>

#include "binding/frames.h"
#include "framework/entries/entrycell.h"

// Holds one frame per measure of the range (null for a measure whose frame
// was not loaded) and one OCNoteEntry per entry of those frames, in measure
// order and within a measure in frame order; each entry's _previous is the
// entry before it in that sequence, across measure boundaries.
//
// Ownership: the layer owns its frames (it frees each exactly once, when it
// is loaded again or destroyed) and its note entries. The entries point
// into the frames and are valid while the layer holds them.
//
// A layer can be cloned to another place (CreateCloneEntries): the clone
// holds a copy of the music that the host has stored for this layer's place,
// in frames loaded at the target place; nothing reaches the host until the
// clone is saved. Tuplets are carried over separately (CloneTuplets), once
// the clone's entries have numbers.
//
// Rationale: the host numbers entries when it stores them and reports the
// numbers only in a frame loaded afterwards. Save therefore reloads every
// frame that held unnumbered entries, so that the entries carry the numbers
// that detail records (tuplets, articulations) are keyed by.
class OCNoteEntryLayer : public __OCNoteEntryCollection {
public:
    // Sets the place; an endMeasure of -1 stands for the last measure of
    // the document (the number of measure records). Nothing is loaded.
    OCNoteEntryLayer(short layer, short staff, short startMeasure, short endMeasure);
    // Releases the entries and frees every frame held.
    ~OCNoteEntryLayer() override;

    const char* ClassName() override;
    // The collection's dump with every entry's, then the layer's place,
    // _framecount and, for each frame held, its index and header fields.
    void DebugDump() override;

    // Loads one frame per measure of the range (load mode 1) and builds the
    // entries. A layer that the host does not show gets no frames but loads
    // all the same (with _visibleonly). False, with the layer empty and
    // _framecount 0, for an empty or reversed range and when a frame cannot
    // be loaded.
    bool Load();
    // Stores every frame held and then reloads each frame that held an
    // entry without a number; true when every store succeeded. A failed
    // store does not stop the others; its frame is kept as it is, edits
    // included, and is not reloaded. The layer stays filled.
    bool Save();
    // A new layer, owned by the caller, holding a copy of the music stored
    // for this layer's staff, layer and range, placed at staff and layer
    // from startMeasure on. Answered also when its loading failed: it is
    // then empty (_framecount 0). Save the clone to store the copy.
    OCNoteEntryLayer* CreateCloneEntries(short layer, short staff, short startMeasure);
    // Stores, for each entry of this layer whose entry at the same index in
    // source starts tuplets, a copy of source's tuplet definitions keyed by
    // this entry's number, and sets ENTRYFLAG_TUPLET on it when the host
    // stored at least one of them (clears it otherwise). source's frames
    // must still be loaded. False, nothing changed, when the two layers have
    // different entry counts; false too, after every definition was offered,
    // when the host refused a store.
    bool CloneTuplets(OCNoteEntryLayer* source);
    // The host's duration of the frame of measure; 0, without asking the
    // host, for a measure outside the range or without a frame.
    int CalcFrameDuration(int measure);

    // Builds the note entries of the frames held, linked across measures.
    void _SetupEntries();
    // Loads the music stored for this layer's place (load mode 0) into
    // frames loaded for the target place (load mode 1) and makes this
    // object stand for the target place; nothing is stored. Visibility is
    // that of this layer's own layer. False, with everything released and
    // the place unchanged, for an empty or reversed range and when a target
    // or a source frame cannot be loaded.
    bool _LoadRedir(short layer, short staff, short startMeasure);
    // Swaps a frame that this layer holds for a fresh copy from the host
    // (load mode 0) and moves the entries that point into it over to the
    // copy, notes included; the entry objects, their links and cached
    // articulations stay. Answers the frame that the layer now holds in its
    // place. The old frame is kept, and answered, when the copy cannot be
    // loaded or lacks an entry that a note entry stands at; a frame that the
    // layer does not hold (or null) is answered back untouched.
    EXTGF2005a* _SilentTGFUpdate(EXTGF2005a* frame);

    // The layer index as the host counts layers.
    int16_t _layer;
    // The staff number (not slot).
    int16_t _staff;
    // First and last measure of the range, both included.
    int16_t _startmeasure;
    int16_t _endmeasure;
    // When true, a layer that the host does not show gets no frames. True
    // from construction; nothing in the class changes it.
    bool _visibleonly = true;
    // The number of elements of _frames: the range's length after a
    // successful load, else 0.
    int32_t _framecount = 0;
    // _framecount frame pointers, element i for measure _startmeasure + i
    // (null where none was loaded); null when no array is held.
    EXTGF2005a** _frames = nullptr;

private:
    // Deletes the entries, frees every frame held and drops the array.
    void _Release();
    // Releases, then makes a fresh array of null frames for the range;
    // false, with _framecount 0, when the range is empty or reversed.
    bool _StartFrames();
    // Releases after a failed load: the layer is empty, _framecount 0.
    bool _FailLoad();
    // The index in _frames of that frame, or -1.
    int _FrameIndex(const EXTGF2005a* frame) const;
};
