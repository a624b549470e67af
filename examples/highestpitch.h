// An example command for plug-in developers, built only on the public
// framework classes: for every measure of a region, the pitch of the
// highest note of each chord as letter and alteration in the measure's key,
// e.g. "Measure 2: G F# C". It reads the
// score and changes nothing.
//
// How it is put together: a handler derived from OCIteratorHandler is
// shown every note entry of the region by an OCBrowserNoteEntries; it asks
// each chord for its highest note (OCNoteEntry::FindHighestNote) and that
// note for its letter and alteration in the measure's key
// (OCNote::CalcPitchChar, CalcPitchRaiseLower). Because the handler turns
// _saveafteriterate off, the browser never writes a cell back.
//
// It is not one of zqkeepline.dll's commands; a plug-in would list it in
// its command table and call it from its invoke export, as the keep-line
// commands are.
#pragma once

#include <map>
#include <string>

#include "framework/orvaneframework.h"

// Measure number -> the highest notes of its chords, in browse order
// (staff by staff, within a staff layer by layer), separated by blanks.
std::map<int, std::string> ReportHighestPitches(OCMusicRegion* region);

// The same as lines of text, one per measure that has chords.
std::string FormatHighestPitches(const std::map<int, std::string>& report);
