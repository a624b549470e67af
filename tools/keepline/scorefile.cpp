// Reading and writing score files: the zip container of .mxl, encodings,
// and output that never exists half-written.
#include "tools/keepline/scorefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "tools/keepline/hugepages.h"
#include "tools/keepline/output.h"
#include "tools/keepline/xmlchars.h"

namespace keepline {
namespace {

using xmlchars::declaredEncoding;
using xmlchars::lowerAscii;

// Only s is lowercased, so suffix must be given in lower case: "Duo.MXL" matches ".mxl", but no
// name matches ".MXL". A name shorter than the suffix answers false before the subtraction could
// wrap.
bool endsWith(const std::string& s, const char* suffix) {
    const std::string low = lowerAscii(s);
    const size_t n = std::strlen(suffix);
    return low.size() >= n && low.compare(low.size() - n, n, suffix) == 0;
}

// Takes the code as an argument, so errno is read at the call, before building the message can
// change it.
std::string systemError(int code) { return std::strerror(code); }

// Whole mebibytes are shortened and the rest is given exactly, so a message never rounds the
// limit: 104857600 gives "100 MB", 1500000 gives "1500000 bytes".
std::string megabytes(uint64_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(bytes) + " bytes";
}

// Shared by the limit on the input's own bytes and the limit on each archive entry, so what names
// the one that was too big.
std::string tooLarge(const std::string& what, uint64_t limit) {
    return what + " is larger than " + megabytes(limit) + " (--max-size)";
}

// Only regular files, FIFOs and standard input are read: a device such as
// /dev/zero never ends, and opening one may have effects of its own. A
// FIFO is opened without waiting for a writer (then read blocking), so one
// that nobody writes reads as empty instead of holding the run forever.
bool readWholeFile(const std::string& path, uint64_t limit, std::string& bytes, struct stat& st, std::string& error) {
    // Standard input skips the type check, the open and the close below; whatever it is connected
    // to is read until it ends.
    const bool standardInput = path == "-";
    const std::string what = standardInput ? "standard input" : "the file";
    int fd = STDIN_FILENO;
    if (!standardInput) {
        if (::stat(path.c_str(), &st) != 0) {
            error = "cannot read the file (" + systemError(errno) + ")";
            return false;
        }
        // Checked before the open, because opening a device can already have an effect.
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? "cannot read the file (it is a directory)"
                                        : "cannot read the file (not a regular file or FIFO)";
            return false;
        }
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot read the file (" + systemError(errno) + ")";
            return false;
        }
    }
    // Closes the descriptor on every return below. Standard input is not ours to close, hence own.
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) ::close(fd);
        }
    } closer{fd, !standardInput};
    // The path may have come to name something else between stat and open, so the type is checked
    // again on the descriptor itself. This call also fills st for standard input, and makes st
    // describe the file that is really read.
    if (::fstat(fd, &st) != 0 || (!standardInput && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))) {
        error = "cannot read the file (it changed while being opened)";
        return false;
    }
    // O_NONBLOCK was needed only to open a FIFO without a writer. Left on, a read from a FIFO
    // whose writer is slow would fail with EAGAIN instead of waiting.
    if (!standardInput) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = "cannot read the file (" + systemError(errno) + ")";
            return false;
        }
    }
    // An early refusal from the stated size, which also bounds the reserve below. A FIFO states no
    // useful size and a file may still grow, so the read loop counts again.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) {
        error = tooLarge(what, limit);
        return false;
    }
    bytes.clear();
    if (S_ISREG(st.st_mode)) {
        bytes.reserve(static_cast<size_t>(st.st_size));
        adviseHugePages(bytes.data(), bytes.capacity());
    }
    char buffer[65536];
    for (;;) {
        // A read may bring fewer bytes than asked for; only 0 means the end. One interrupted by a
        // signal (EINTR) has brought nothing and is simply repeated.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + what + " (" + systemError(errno) + ")";
            return false;
        }
        if (got == 0) break;
        // Tested before the append, so bytes never holds more than limit; an input of exactly
        // limit bytes is accepted.
        if (bytes.size() + static_cast<uint64_t>(got) > limit) {
            error = tooLarge(what, limit);
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    if (bytes.empty()) {
        error = standardInput ? "standard input is empty" : "the file is empty";
        return false;
    }
    return true;
}

// Converts between encodings; false when the input is not valid in from
// (or cannot be written in to); at answers the failing byte.
bool convert(const std::string& in, const std::string& from, const std::string& to, std::string& out, size_t& at) {
    iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    // Leaves out and at as they were, so a caller that reports at must set it beforehand.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    // iconv takes a pointer to non-const input, so it works on a copy.
    std::vector<char> input(in.begin(), in.end());
    char* src = input.data();
    size_t left = input.size();
    char buffer[16384];
    bool ok = true;
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        const size_t r = ::iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        // E2BIG only says that buffer is full: src and left have moved on and the next round
        // continues there. 40000 bytes of ASCII going to UTF-8 come out in rounds of 16384, 16384
        // and 7232. Any other error, including a character cut off at the end of the input, stops
        // the conversion.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // Stateful encodings end in their initial shift state.
        char* dst = buffer;
        size_t room = sizeof buffer;
        if (::iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) ok = false;
        out.append(buffer, static_cast<size_t>(dst - buffer));
    }
    // iconv stops at the start of the sequence it cannot convert, so what is left gives its
    // offset: with 100 bytes in and 40 left, at is 60.
    at = input.size() - left;
    ::iconv_close(cd);
    return ok;
}

// Asked before converting, so that an encoding iconv does not have gets its own message instead of
// being reported as invalid text at byte 0.
bool knownEncoding(const std::string& name) {
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(cd);
    return true;
}

// Whether text in this declared encoding is kept byte for byte, with no conversion. An empty name,
// meaning no declaration, counts as UTF-8, the default of XML, and ASCII is a subset of it.
bool storedAsIs(const std::string& encoding) {
    const std::string e = lowerAscii(encoding);
    return e.empty() || e == "utf-8" || e == "utf8" || e == "us-ascii" || e == "ascii";
}

// An in-memory zip archive, opened through libzip.
struct ZipCloser {
    // Discarding drops pending changes without writing them, so an early return cannot alter the
    // buffer source. A successful zip_close has already freed the archive, which is why
    // closeArchive must release the pointer first.
    void operator()(zip_t* za) const { zip_discard(za); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// Replaces libzip's wording for the commonest case, a file named .mxl that is no archive.
std::string zipErrorText(zip_error_t* ze) {
    if (zip_error_code_zip(ze) == ZIP_ER_NOZIP) return "not a zip archive";
    return zip_error_strerror(ze);
}

// On success the caller holds two things: the archive in zip and one reference to source, to be
// dropped with zip_source_free after the archive is gone. On failure it holds neither.
bool openArchive(const std::string& bytes, Zip& zip, zip_source_t*& source, int flags, std::string& why) {
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 leaves the buffer in the caller's hands: libzip reads from it in place, so bytes must
    // stay alive and unchanged until archive and source are both released.
    source = zip_source_buffer_create(bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0, &ze);
    if (!source) {
        why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return false;
    }
    zip_t* za = zip_open_from_source(source, flags, &ze);
    if (!za) {
        // Not taken over by a failed open: still ours alone.
        why = zipErrorText(&ze);
        zip_error_fini(&ze);
        zip_source_free(source);
        source = nullptr;
        return false;
    }
    zip_error_fini(&ze);
    // The archive frees the source when it is discarded or closed; keep it
    // for the bytes a close writes into it.
    zip_source_keep(source);
    zip.reset(za);
    return true;
}

// An entry's data, refused when it states or inflates to more than limit
// bytes (a small archive may expand to gigabytes).
bool readEntry(zip_t* za, zip_int64_t index, uint64_t limit, std::string& data, std::string& why) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        why = zip_strerror(za);
        return false;
    }
    const std::string name = st.name != nullptr ? st.name : "an entry";
    // The stated size may be absent or untrue, so this only saves the work of inflating; the count
    // in the loop is what enforces the limit.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) {
        why = tooLarge(name, limit);
        return false;
    }
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    if (!f) {
        why = zip_strerror(za);
        return false;
    }
    data.clear();
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(f, buffer, sizeof buffer);
        if (got < 0) {
            why = zip_file_strerror(f);
            zip_fclose(f);
            return false;
        }
        if (got == 0) break;
        // Counts inflated bytes before they are appended, so data stays within limit whatever the
        // entry's header said.
        if (data.size() + static_cast<uint64_t>(got) > limit) {
            why = tooLarge(name, limit);
            zip_fclose(f);
            return false;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    zip_fclose(f);
    return true;
}

// Closes the archive into its buffer source and answers the new bytes.
bool closeArchive(Zip& zip, zip_source_t* source, std::string& bytes, std::string& why) {
    // A failed zip_close leaves the archive open, so it still has to be discarded here, after its
    // error text has been read. Either way this function uses up both the archive and the caller's
    // reference to source.
    if (zip_close(zip.get()) != 0) {
        why = zip_strerror(zip.get());
        zip.reset();
        zip_source_free(source);
        return false;
    }
    // The successful close freed the archive; the unique_ptr must forget it or it would be freed
    // twice. The source lives on through the reference kept in openArchive.
    zip.release();
    bool ok = zip_source_open(source) == 0;
    zip_int64_t size = 0;
    if (ok) {
        // The size is found by seeking to the end and asking for the position; then the source is
        // rewound, or the read below would start at the end and bring nothing.
        ok = zip_source_seek(source, 0, SEEK_END) == 0 && (size = zip_source_tell(source)) >= 0 &&
             zip_source_seek(source, 0, SEEK_SET) == 0;
        if (ok) {
            bytes.resize(static_cast<size_t>(size));
            ok = size == 0 || zip_source_read(source, &bytes[0], static_cast<zip_uint64_t>(size)) == size;
        }
        zip_source_close(source);
    }
    if (!ok) why = zip_error_strerror(zip_source_error(source));
    zip_source_free(source);
    return ok;
}

// The fallback's test for a score, by name alone: "META-INF/container.xml" ends in .xml too and
// must not be taken for one.
bool isPlainName(const std::string& name) {
    return name.compare(0, 9, "META-INF/") != 0 && (endsWith(name, ".xml") || endsWith(name, ".musicxml"));
}

// The score's entry: the first rootfile that META-INF/container.xml names,
// else the first MusicXML file outside META-INF.
bool findScoreEntry(zip_t* za, uint64_t limit, zip_int64_t& index, std::string& why) {
    const zip_int64_t container = zip_name_locate(za, "META-INF/container.xml", 0);
    if (container >= 0) {
        std::string data;
        // A container.xml that is there but cannot be read is an error. One that does not parse,
        // or has no full-path, falls through to the search by name.
        if (!readEntry(za, container, limit, data, why)) {
            why = "cannot read META-INF/container.xml (" + why + ")";
            return false;
        }
        pugi::xml_document doc;
        if (doc.load_buffer(data.data(), data.size())) {
            const pugi::xml_node rootfile = doc.child("container").child("rootfiles").child("rootfile");
            const std::string full = rootfile.attribute("full-path").value();
            if (!full.empty()) {
                index = zip_name_locate(za, full.c_str(), 0);
                if (index >= 0) return true;
                // No search by name here: the archive has said which entry is its score, and
                // patching some other .xml entry would change the wrong one.
                why = "no score in the archive: META-INF/container.xml names " + full + ", which it does not hold";
                return false;
            }
        }
    }
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; i++) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (name && isPlainName(name)) {
            index = i;
            return true;
        }
    }
    why = "no score in the archive (no rootfile in META-INF/container.xml and no .xml or .musicxml entry)";
    return false;
}

// Readers differ in which of two same-named entries they take: refused,
// so that no reader sees a score other than the one patched.
bool uniqueNames(zip_t* za, std::string& why) {
    std::set<std::string> names;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; i++) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        // insert answers false in second when the name is already in the set. Names are compared
        // exactly, so "a.xml" and "A.xml" are two entries.
        if (name != nullptr && !names.insert(name).second) {
            why = std::string("the archive holds two entries named \"") + name + "\"";
            return false;
        }
    }
    return true;
}

// The two signatures are those of a local entry header and of the end record, with which an
// archive without entries begins. compare handles shorter input, which then simply does not match.
bool looksLikeZip(const std::string& bytes) {
    return bytes.compare(0, 4, "PK\x03\x04") == 0 || bytes.compare(0, 4, "PK\x05\x06") == 0;
}

// The whole content of the mimetype entry, with no newline after it.
const char kMimetype[] = "application/vnd.recordare.musicxml";

// The name of the score's entry in a new archive: the output's, with
// .musicxml for .mxl, when it is text that the archive's UTF-8 names and
// container.xml can hold; else a plain one.
std::string entryName(const std::string& out) {
    std::string name = baseName(out);
    // Relies on out ending in .mxl, in any case: scoreFileBytes makes a new archive only for such
    // names. "Duo.mxl" gives "Duo.musicxml".
    name = name.substr(0, name.size() - 4) + ".musicxml";
    for (size_t i = 0, len = 0; i < name.size(); i += len) {
        // decode sets len to the bytes the character takes, and 0 stops the loop on bytes that are
        // no character. Control characters are refused as well: a tab or newline inside an
        // attribute would be read back as a space, and full-path would no longer match the entry.
        const uint32_t c = xmlchars::decode(name, i, len);
        if (len == 0 || !xmlchars::isXmlChar(c) || c < 0x20) return "score.musicxml";
    }
    return name;
}

// text as an XML attribute value in double quotes.
std::string attributeText(const std::string& text) {
    // The zip entry itself gets the unescaped name: "A & B.musicxml" in the archive stands as "A
    // &amp; B.musicxml" in container.xml, and an XML parser turns it back.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A new archive holding the score alone, for plain input written to .mxl.
bool newArchive(const std::string& scoreBytes, const std::string& out, std::string& bytes, std::string& why) {
    const std::string name = entryName(out);
    const std::string container =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container>\n  <rootfiles>\n    <rootfile full-path=\"" + attributeText(name) +
        "\" media-type=\"application/vnd.recordare.musicxml+xml\"/>\n  </rootfiles>\n</container>\n";
    Zip zip;
    zip_source_t* source = nullptr;
    const std::string empty;
    // ZIP_TRUNCATE starts a new archive instead of trying to read one from the empty buffer.
    if (!openArchive(empty, zip, source, ZIP_TRUNCATE, why)) return false;
    struct Add {
        const char* name;
        const std::string* data;
        zip_int32_t method;
    };
    // The sources below only point at mimetype, container and scoreBytes, and libzip reads them
    // when the archive is closed, so all three must outlive closeArchive.
    const std::string mimetype = kMimetype;
    // The order here is the order in the archive. mimetype comes first and uncompressed, so its
    // text can be read near the start of the file without inflating anything.
    const Add adds[] = {{"mimetype", &mimetype, ZIP_CM_STORE},
                        {"META-INF/container.xml", &container, ZIP_CM_DEFLATE},
                        {name.c_str(), &scoreBytes, ZIP_CM_DEFLATE}};
    for (const Add& add : adds) {
        zip_source_t* data = zip_source_buffer(zip.get(), add.data->data(), add.data->size(), 0);
        const zip_int64_t index = data ? zip_file_add(zip.get(), add.name, data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // Once zip_file_add succeeds the archive owns data; only after a failure is it still
            // ours to free.
            if (data) zip_source_free(data);
            why = zip_strerror(zip.get());
            zip.reset();
            zip_source_free(source);
            return false;
        }
        zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), add.method, 0);
    }
    return closeArchive(zip, source, bytes, why);
}

// A copy of the archive with only the score's entry replaced.
bool replaceEntry(const ScoreFile& file, const std::string& scoreBytes, std::string& bytes, std::string& why) {
    Zip zip;
    zip_source_t* source = nullptr;
    if (!openArchive(file.archive, zip, source, 0, why)) return false;
    // Looked up again by name, because this is a fresh opening of file.archive. readScoreFile
    // refused duplicate names, so the name can mean only one entry.
    const zip_int64_t index = zip_name_locate(zip.get(), file.entry.c_str(), 0);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        why = "the archive no longer holds " + file.entry;
        zip.reset();
        zip_source_free(source);
        return false;
    }
    // Points into scoreBytes without copying; the data is read only when closeArchive writes the
    // archive.
    zip_source_t* data = zip_source_buffer(zip.get(), scoreBytes.data(), scoreBytes.size(), 0);
    if (!data || zip_file_replace(zip.get(), static_cast<zip_uint64_t>(index), data, 0) != 0) {
        if (data) zip_source_free(data);
        why = zip_strerror(zip.get());
        zip.reset();
        zip_source_free(source);
        return false;
    }
    // Compressed as before, where libzip can write that method.
    zip_int32_t method = ZIP_CM_DEFLATE;
    // st was taken before the replacement, so it still tells the old entry's method. If libzip can
    // read that method but not write it, deflate is used.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && zip_compression_method_supported(st.comp_method, 1))
        method = static_cast<zip_int32_t>(st.comp_method);
    zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), method, 0);
    // The entry keeps the time it had: the same input gives the same bytes,
    // whenever it is run.
    if (st.valid & ZIP_STAT_MTIME) zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(index), st.mtime, 0);
    return closeArchive(zip, source, bytes, why);
}

// decodeScoreBytes on bytes that are ours to take: text stored as it is
// becomes file.xml without a copy (bytes is then left empty).
bool decodeOwnBytes(std::string& bytes, ScoreFile& file, std::string& error) {
    // Both are set again only as far as this input calls for; an empty encoding in the result
    // means that file.xml holds the stored bytes after the mark.
    file.bom.clear();
    file.encoding.clear();
    struct Mark {
        const char* bytes;
        size_t size;
        const char* encoding;
    };
    // UTF-32 marks first: FF FE 00 00 also starts like UTF-16LE's.
    static const Mark marks[] = {{"\xFF\xFE\0\0", 4, "UTF-32LE"}, {"\0\0\xFE\xFF", 4, "UTF-32BE"},
                                 {"\xEF\xBB\xBF", 3, ""},         {"\xFF\xFE", 2, "UTF-16LE"},
                                 {"\xFE\xFF", 2, "UTF-16BE"}};
    // Without a mark, "<?" tells UTF-16 and UTF-32 apart from ASCII.
    static const Mark starts[] = {{"<\0\0\0", 4, "UTF-32LE"}, {"\0\0\0<", 4, "UTF-32BE"},
                                  {"<\0?\0", 4, "UTF-16LE"},  {"\0<\0?", 4, "UTF-16BE"}};
    std::string wide;
    bool found = false;
    for (const Mark& m : marks) {
        // The size is passed because the marks contain zero bytes, at which a plain C string would
        // end.
        if (bytes.size() >= m.size && bytes.compare(0, m.size, m.bytes, m.size) == 0) {
            // The mark is kept apart from the text and put back by encodeScoreText. The wide
            // encodings are named with their byte order, so the converter neither expects a mark
            // nor writes one of its own.
            file.bom = bytes.substr(0, m.size);
            wide = m.encoding;
            found = true;
            break;
        }
    }
    if (!found)
        for (const Mark& m : starts)
            if (bytes.size() >= m.size && bytes.compare(0, m.size, m.bytes, m.size) == 0) wide = m.encoding;
    std::string encoding = wide;
    // Reached with a UTF-8 mark or with none: the bytes are then close enough to ASCII for the
    // declaration to be read directly. When wide is set, the bytes decide and the declaration is
    // not consulted.
    if (wide.empty()) {
        const std::string declared = declaredEncoding(std::string_view(bytes).substr(file.bom.size()));
        if (storedAsIs(declared)) {
            bytes.erase(0, file.bom.size());
            file.xml.swap(bytes);
            // The swap put the old content of file.xml into bytes; clearing keeps the promise that
            // it is left empty.
            bytes.clear();
            return true;
        }
        if (!file.bom.empty()) {
            error = "declares the encoding \"" + declared + "\" but starts with a UTF-8 byte order mark";
            return false;
        }
        const std::string low = lowerAscii(declared);
        // A 16-bit or 32-bit encoding would have shown in the mark or in the first four bytes.
        // Prefixes are compared, so "utf-16" covers "UTF-16LE" and "UTF-16BE" too.
        for (const char* wideName : {"utf-16", "utf-32", "ucs-2", "ucs-4", "iso-10646-ucs", "utf16", "utf32"}) {
            if (low.compare(0, std::strlen(wideName), wideName) == 0) {
                error = "declares the encoding \"" + declared + "\" but its bytes are not in it";
                return false;
            }
        }
        if (!knownEncoding(declared)) {
            error = "declares the unknown encoding \"" + declared + "\"";
            return false;
        }
        encoding = declared;
    }
    const std::string body = bytes.substr(file.bom.size());
    size_t at = 0;
    if (!convert(body, encoding, "UTF-8", file.xml, at)) {
        // The mark was cut off before converting, so its size is added to give the position in the
        // input: byte 10 of the text after a 2-byte mark is reported as byte 12.
        error = "is not valid " + encoding + " text (at byte " + std::to_string(at + file.bom.size()) + ")";
        return false;
    }
    // Only an exact round trip guarantees that the bytes the patch leaves
    // alone come out as they were.
    std::string back;
    if (!convert(file.xml, "UTF-8", encoding, back, at) || back != body) {
        error = "cannot be written back exactly in its encoding " + encoding;
        return false;
    }
    file.encoding = encoding;
    return true;
}

}  // namespace

// Works on a copy, since decodeOwnBytes may empty the bytes it is given.
bool decodeScoreBytes(const std::string& bytes, ScoreFile& file, std::string& error) {
    std::string own = bytes;
    return decodeOwnBytes(own, file, error);
}

// The reverse of decodeScoreBytes: the text goes back to the encoding it came in, after the same
// mark. It fails when xml holds a character that encoding lacks.
bool encodeScoreText(const ScoreFile& file, const std::string& xml, std::string& bytes, std::string& error) {
    if (file.encoding.empty()) {
        bytes = file.bom + xml;
        return true;
    }
    std::string body;
    size_t at = 0;
    if (!convert(xml, "UTF-8", file.encoding, body, at)) {
        error = "the patched score cannot be written in " + file.encoding;
        return false;
    }
    bytes = file.bom + body;
    return true;
}

bool readScoreFile(const std::string& path, ScoreFile& file, std::string& error, uint64_t limit) {
    file = ScoreFile();
    file.path = path;
    std::string bytes;
    struct stat st;
    if (!readWholeFile(path, limit, bytes, st, error)) return false;
    // Taken from the opened descriptor, so they identify the file whose bytes were read even if
    // the path has been replaced since.
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    file.regular = S_ISREG(st.st_mode);
    file.mode = st.st_mode & 07777;
    std::string scoreBytes;
    // Content or name is enough: an archive called score.xml is opened as one, and a .mxl that is
    // not an archive fails in openArchive instead of being read as text.
    if (looksLikeZip(bytes) || endsWith(path, ".mxl")) {
        Zip zip;
        zip_source_t* source = nullptr;
        std::string why;
        if (!openArchive(bytes, zip, source, ZIP_RDONLY, why)) {
            error = why;
            return false;
        }
        zip_int64_t index = -1;
        bool ok = uniqueNames(zip.get(), why) && findScoreEntry(zip.get(), limit, index, why);
        if (ok) {
            file.entry = zip_get_name(zip.get(), static_cast<zip_uint64_t>(index), 0);
            ok = readEntry(zip.get(), index, limit, scoreBytes, why);
            if (!ok) why = "cannot read " + file.entry + " (" + why + ")";
        }
        // Both must go before the swap below, because the archive reads straight out of bytes. why
        // is already a string of its own and survives them.
        zip.reset();
        zip_source_free(source);
        if (!ok) {
            error = why;
            return false;
        }
        file.compressed = true;
        // The whole archive is kept, since replaceEntry starts from it to carry over the other
        // entries.
        file.archive.swap(bytes);
    } else {
        scoreBytes.swap(bytes);
    }
    std::string why;
    if (!decodeOwnBytes(scoreBytes, file, why)) {
        // The messages of decodeOwnBytes begin with a verb, so for an archive the entry is put in
        // front as their subject.
        error = file.compressed ? "the archive's " + file.entry + " " + why : why;
        return false;
    }
    return true;
}

namespace {

// A file written back under its own name keeps its form, whatever its name
// says.
bool archiveOut(const ScoreFile& file, const std::string& out) {
    // A name with neither kind of suffix follows the input: from an .mxl, "out.xml" is plain text
    // and "out" an archive; from a plain file, "out" is plain and "out.mxl" an archive.
    const bool plainOut = endsWith(out, ".xml") || endsWith(out, ".musicxml");
    return out == file.path ? file.compressed : endsWith(out, ".mxl") || (file.compressed && !plainOut);
}

}  // namespace

// True when the output is just the mark followed by the UTF-8 text, with neither conversion nor
// archive in between.
bool storedAsText(const ScoreFile& file, const std::string& out) {
    return file.encoding.empty() && !archiveOut(file, out);
}

// Builds the output in memory in two steps, first the score's encoding and then, where archiveOut
// says so, the archive around it: the input's own with one entry exchanged, or a new one for plain
// input. Nothing is written to disk here.
bool scoreFileBytes(const ScoreFile& file, const std::string& xml, const std::string& out, std::string& bytes,
                    std::string& error) {
    std::string scoreBytes, why;
    if (!encodeScoreText(file, xml, scoreBytes, why)) {
        error = out + ": " + why;
        return false;
    }
    if (!archiveOut(file, out)) {
        bytes.swap(scoreBytes);
    } else if (file.compressed) {
        if (!replaceEntry(file, scoreBytes, bytes, why)) {
            error = out + ": cannot build the archive (" + why + ")";
            return false;
        }
    } else if (!newArchive(scoreBytes, out, bytes, why)) {
        error = out + ": cannot build the archive (" + why + ")";
        return false;
    }
    return true;
}

// An archive is answered from the kept copy, because rebuilding it could give other bytes for the
// same content.
bool originalBytes(const ScoreFile& file, std::string& bytes, std::string& error) {
    if (file.compressed) {
        bytes = file.archive;
        return true;
    }
    // Reading checked that the text goes back to exactly these bytes.
    return encodeScoreText(file, file.xml, bytes, error);
}

// Each step runs only if the one before succeeded: the target is resolved before the work of
// building, and writeOutput is reached only with the complete bytes in hand.
bool writeScoreFile(const ScoreFile& file, const std::string& xml, const std::string& out, std::string& error) {
    OutputTarget target;
    std::string bytes;
    return resolveOutput(out, target, error) && scoreFileBytes(file, xml, out, bytes, error) &&
           writeOutput(target, bytes, error);
}

}  // namespace keepline
