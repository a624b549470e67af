// Score files on disk: plain MusicXML (.xml, .musicxml) or compressed
// (.mxl, a zip archive), in whatever encoding they declare.
//
// Reading answers the score's text in UTF-8 for the reader and the patcher,
// and remembers how it was stored, so that a patched text goes back in the
// same form: UTF-8 and US-ASCII byte for byte; UTF-16, UTF-32 and other
// encodings the C library's iconv knows are converted to UTF-8 and back,
// accepted only when that round trip gives the file's bytes exactly (so
// every byte the patch does not touch stays as it was). An encoding iconv
// does not know is refused.
//
// Writing goes to a temporary file in the output's directory that is renamed
// over the output only when complete: a failure leaves no output and an
// existing output untouched.
#pragma once

#include <string>

namespace keepline {

struct ScoreFile {
    std::string path;
    std::string xml;          // the score's text in UTF-8, without a byte order mark
    bool compressed = false;  // read from a zip archive (.mxl)
    std::string entry;        // the score's entry in that archive
    std::string archive;      // the archive's bytes as read (compressed only)
    std::string bom;          // the byte order mark the score's bytes began with, as stored
    std::string encoding;     // empty: UTF-8/US-ASCII, stored as is; else the encoding to convert back to
};

// Reads path. False with a one-line message saying what is wrong with it
// (the caller names the input, as for the reader's and the patcher's
// messages): unreadable, not a zip archive, no score in the archive, an
// unknown encoding or text that is not valid in its encoding.
bool readScoreFile(const std::string& path, ScoreFile& file, std::string& error);

// The score's stored bytes from its text: the other half of the decoding
// readScoreFile does (exposed for tests and for reading from memory).
bool decodeScoreBytes(const std::string& bytes, ScoreFile& file, std::string& error);
bool encodeScoreText(const ScoreFile& file, const std::string& xml, std::string& bytes, std::string& error);

// Writes xml (the file's text, patched) to out in the form file was read in:
// the same encoding; for an archive, a copy of it with only the score's
// entry replaced (every other entry, the stored 'mimetype' first among
// them, copied as it was). Whatever the input, an out ending in .mxl gets an
// archive and one ending in .xml or .musicxml plain text. False with a
// one-line message naming out when it cannot be written.
bool writeScoreFile(const ScoreFile& file, const std::string& xml, const std::string& out, std::string& error);

// Writes bytes to path through a temporary file beside it, renamed over
// path only when everything was written.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace keepline
