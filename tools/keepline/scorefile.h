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
// Reading takes regular files, FIFOs and standard input ("-"), each up to a
// size limit; an archive's score and container entries have the same limit,
// checked against their stated size and again while inflating. Writing
// goes through output.h: complete or not at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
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
    dev_t dev = 0;            // the file read (standard input: whatever it is)
    ino_t ino = 0;
    bool regular = false;     // read from a regular file
    mode_t mode = 0;          // its permission bits
};

// The size limit of an input, an archive's score and its container.
constexpr uint64_t kDefaultMaxSize = 256ull * 1024 * 1024;

// Reads path ("-": standard input; plain or .mxl by its first bytes).
// False with a one-line message saying what is wrong with it (the caller
// names the input, as for the reader's and the patcher's messages):
// unreadable, not a regular file or FIFO, empty, larger than limit, not a
// zip archive, two entries of one name, no score in the archive, an
// unknown encoding or text that is not valid in its encoding.
bool readScoreFile(const std::string& path, ScoreFile& file, std::string& error, uint64_t limit = kDefaultMaxSize);

// The score's stored bytes from its text: the other half of the decoding
// readScoreFile does (exposed for tests and for reading from memory).
bool decodeScoreBytes(const std::string& bytes, ScoreFile& file, std::string& error);
bool encodeScoreText(const ScoreFile& file, const std::string& xml, std::string& bytes, std::string& error);

// The bytes to write to out for xml (the file's text, patched), in the form
// file was read in: the same encoding; for an archive, a copy of it with
// only the score's entry replaced (every other entry, the stored 'mimetype'
// first among them, copied as it was). Whatever the input, an out ending
// in .mxl gets an archive and one ending in .xml or .musicxml plain text;
// out the file's own path keeps the form it was read in.
bool scoreFileBytes(const ScoreFile& file, const std::string& xml, const std::string& out, std::string& bytes,
                    std::string& error);

// True when the bytes scoreFileBytes gives for out are file.bom followed by
// the text itself (plain UTF-8 or US-ASCII written as plain text), so that
// the text's pieces can be written as they are.
bool storedAsText(const ScoreFile& file, const std::string& out);

// The bytes file was read from, exactly.
bool originalBytes(const ScoreFile& file, std::string& bytes, std::string& error);

// scoreFileBytes written to out (resolved and written as output.h says).
// False with a one-line message naming out when it cannot be written.
bool writeScoreFile(const ScoreFile& file, const std::string& xml, const std::string& out, std::string& error);

}  // namespace keepline
