// Score files: encodings read and written back byte for byte, .mxl archives
// with only the score's entry replaced, and output that is either complete
// or absent.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/keepline/patch.h"
#include "tools/keepline/scorefile.h"
#include "tools/keepline/tests/tempfolder.h"

using keepline::ScoreFile;

namespace {

// A two-note chord; the part name carries a non-ASCII letter (UTF-8 here).
std::string chordScore(const std::string& declaration, const std::string& partName = "Caf\xC3\xA9") {
    // The layout is part of the fixture: patchedChordScore() finds its cut by these exact indents
    // and line breaks, so changing the spacing here changes what it removes. The declaration has
    // to bring its own line break; an empty one makes the text start at the root element.
    return declaration +
           "<score-partwise version=\"4.0\">\n"
           "  <part-list><score-part id=\"P1\"><part-name>" + partName + "</part-name></score-part></part-list>\n"
           "  <part id=\"P1\">\n"
           "    <measure number=\"1\">\n"
           "      <note>\n"
           "        <pitch><step>C</step><octave>4</octave></pitch>\n"
           "        <duration>1</duration>\n"
           "      </note>\n"
           "      <note>\n"
           "        <chord/>\n"
           "        <pitch><step>E</step><octave>4</octave></pitch>\n"
           "        <duration>1</duration>\n"
           "      </note>\n"
           "    </measure>\n"
           "  </part>\n"
           "</score-partwise>\n";
}

// The same score after the patch removed the chord's second note.
std::string patchedChordScore(const std::string& declaration, const std::string& partName = "Caf\xC3\xA9") {
    // The expected text is cut out of the unpatched one without calling the patcher, so a fault in
    // the patcher cannot leak into the expectation.
    std::string s = chordScore(declaration, partName);
    // Only the second note has <chord/> right after its <note> line, so the search passes over the
    // first. Both ends of the cut sit at the start of an indent, which removes whole lines and
    // leaves the rest of the bytes as they were.
    const size_t from = s.find("      <note>\n        <chord/>");
    const size_t to = s.find("    </measure>");
    return s.erase(from, to - from);
}

// Notes are counted from 0 here, so 1 is the E that shares the chord with the C.
std::string removeSecondNote(const std::string& xml) {
    keepline::PatchRequest request;
    request.removed = {1};
    std::string out, error;
    // A non-fatal check, because gtest's ASSERT macros can only be used in functions returning
    // void. After a failure the callers go on with whatever out holds.
    EXPECT_TRUE(keepline::patchScore(xml, request, out, error)) << error;
    return out;
}

// UTF-8 text of code points below 0x10000 as UTF-16 (no surrogates needed).
std::string utf16(const std::string& utf8, bool little) {
    std::string out;
    // Each branch moves i past a whole sequence. The input has to be well-formed UTF-8, since the
    // continuation bytes are taken by position and not checked.
    for (size_t i = 0; i < utf8.size();) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        unsigned cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if (c < 0xE0) {
            // For the bytes C3 A9: C3 & 1F is 3, shifted by 6 gives C0, and A9 & 3F is 29, so cp
            // becomes E9, the letter é.
            cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            i += 2;
        } else {
            cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
            i += 3;
        }
        // The code unit E9 is written as E9 00 in little-endian order and as 00 E9 in big-endian
        // order.
        const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

// UTF-8 text as ISO-8859-1, one byte per character. The text may only hold code points up to
// U+00FF; the cast to char would cut off the high bits of larger ones.
std::string latin1(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0) {
            // The ++i consumes the continuation byte, so the loop does not see it again as a
            // character. C3 A9 becomes the single byte E9.
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Runs each file through decode, patch and encode, and compares the bytes with an expectation that
// the helpers above encoded on their own. Nothing outside the removed note may differ, including
// the byte order mark and the quotes of the declaration.
TEST(ScoreFileEncoding, PatchedTextGoesBackInTheFilesOwnEncodingByteForByte) {
    const std::string utf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string utf16Decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    const std::string latinDecl = "<?xml version='1.0' encoding='ISO-8859-1'?>\n";
    const std::string asciiDecl = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
    struct Case {
        const char* what;
        std::string bytes;     // the file
        std::string expected;  // the file after the patch
        const char* encoding;  // what reading remembers ("" = as is)
    };
    // The declaration says just UTF-16 in all three UTF-16 cases, so the remembered name has to
    // get its byte order from the bytes: from the mark where there is one, otherwise from the text
    // itself.
    const Case cases[] = {
        {"UTF-8", chordScore(utf8Decl), patchedChordScore(utf8Decl), ""},
        {"UTF-8 without declaration", chordScore(""), patchedChordScore(""), ""},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + chordScore(utf8Decl), "\xEF\xBB\xBF" + patchedChordScore(utf8Decl), ""},
        {"US-ASCII", chordScore(asciiDecl, "Cafe"), patchedChordScore(asciiDecl, "Cafe"), ""},
        {"ISO-8859-1", latin1(chordScore(latinDecl)), latin1(patchedChordScore(latinDecl)), "ISO-8859-1"},
        {"UTF-16LE with BOM", "\xFF\xFE" + utf16(chordScore(utf16Decl), true),
         "\xFF\xFE" + utf16(patchedChordScore(utf16Decl), true), "UTF-16LE"},
        {"UTF-16BE with BOM", "\xFE\xFF" + utf16(chordScore(utf16Decl), false),
         "\xFE\xFF" + utf16(patchedChordScore(utf16Decl), false), "UTF-16BE"},
        {"UTF-16LE without BOM", utf16(chordScore(utf16Decl), true), utf16(patchedChordScore(utf16Decl), true),
         "UTF-16LE"},
    };
    for (const Case& c : cases) {
        ScoreFile file;
        std::string error, bytes;
        ASSERT_TRUE(keepline::decodeScoreBytes(c.bytes, file, error)) << c.what << ": " << error;
        EXPECT_EQ(file.encoding, c.encoding) << c.what;
        // The reader and the patcher see UTF-8 without a byte order mark.
        EXPECT_EQ(file.xml.compare(0, 1, "<"), 0) << c.what;
        // Only the US-ASCII file contains the bytes "Cafe". The others must show é as C3 A9 after
        // decoding, also where the file had E9 (ISO-8859-1) or a 16-bit unit.
        EXPECT_NE(file.xml.find(c.bytes.find("Cafe") != std::string::npos ? "Cafe" : "Caf\xC3\xA9"), std::string::npos)
            << c.what;
        // The file from decoding is handed back in because it carries how to encode. UTF-8 with
        // and without a mark both have the encoding "", so the mark has to come from something
        // else that file remembers.
        ASSERT_TRUE(keepline::encodeScoreText(file, removeSecondNote(file.xml), bytes, error)) << c.what;
        EXPECT_EQ(bytes, c.expected) << c.what;
    }
}

// The refusal has to come from decoding, before there is a patched text, so that a score which
// could not be saved faithfully is turned down at the start.
TEST(ScoreFileEncoding, RefusesWhatCannotBeWrittenBackExactly) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // The lone surrogate is the unit D800, stored as 00 D8, with "<" after it instead of a low
    // surrogate. Its string is given a length of 2 because it starts with a zero byte, which would
    // otherwise end it at once.
    const Case cases[] = {
        {"unknown encoding", chordScore("<?xml version=\"1.0\" encoding=\"x-klingon\"?>\n"),
         "unknown encoding \"x-klingon\""},
        {"UTF-8 mark on another encoding", "\xEF\xBB\xBF" + chordScore("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"),
         "UTF-8 byte order mark"},
        {"UTF-16 declared on single-byte text", chordScore("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"),
         "but its bytes are not in it"},
        // CP932 stores this kanji two ways; converting back picks the other.
        {"an encoding that does not round-trip",
         chordScore("<?xml version=\"1.0\" encoding=\"CP932\"?>\n", "\xED\x40"), "written back exactly"},
        {"a lone surrogate in UTF-16", "\xFF\xFE" + utf16("<a>", true) + std::string("\x00\xD8", 2) + utf16("</a>", true),
         "not valid UTF-16LE"},
    };
    for (const Case& c : cases) {
        ScoreFile file;
        std::string error;
        EXPECT_FALSE(keepline::decodeScoreBytes(c.bytes, file, error)) << c.what;
        // Only the telling part of the message is compared, so the wording around it can change
        // without breaking the test.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// --- files ------------------------------------------------------------------------

using ScoreFileOnDisk = keepline_test::TempFolderTest;

TEST_F(ScoreFileOnDisk, PlainFileRoundTripLeavesNoTemporaryFiles) {
    const std::string in = chordScore("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    put("in.musicxml", in);
    ScoreFile file;
    std::string error;
    ASSERT_TRUE(keepline::readScoreFile(path("in.musicxml"), file, error)) << error;
    EXPECT_FALSE(file.compressed);
    EXPECT_EQ(file.xml, in);
    // The same ScoreFile serves both writes in this test: the text to write is passed separately,
    // so file.xml still holds the original after the first one.
    ASSERT_TRUE(keepline::writeScoreFile(file, removeSecondNote(file.xml), path("out.musicxml"), error)) << error;
    EXPECT_EQ(get("out.musicxml"), patchedChordScore("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    EXPECT_EQ(get("in.musicxml"), in);
    // The whole listing is compared, so a leftover temporary file shows up without the test having
    // to know its name.
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.musicxml", "out.musicxml"}));
    // Named explicitly, the input itself is replaced, through the same rename.
    ASSERT_TRUE(keepline::writeScoreFile(file, "<a/>", path("in.musicxml"), error)) << error;
    EXPECT_EQ(get("in.musicxml"), "<a/>");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.musicxml", "out.musicxml"}));
}

TEST_F(ScoreFileOnDisk, FailuresNameTheFileAndLeaveNoOutput) {
    ScoreFile file;
    std::string error;
    EXPECT_FALSE(keepline::readScoreFile(path("missing.musicxml"), file, error));
    // Read errors carry no path, while the write errors below start with the output's path. Code
    // that prints them has to add the input's name itself.
    EXPECT_EQ(error, "cannot read the file (No such file or directory)");
    // The test folder itself stands in for a score. On Linux a directory can be opened for reading
    // and fails only at the read, so a successful open is not enough to go by.
    EXPECT_FALSE(keepline::readScoreFile(dir_, file, error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;

    put("in.musicxml", chordScore(""));
    ASSERT_TRUE(keepline::readScoreFile(path("in.musicxml"), file, error)) << error;
    // No such directory: nothing is created.
    const std::string nowhere = path("no/such/dir/out.musicxml");
    EXPECT_FALSE(keepline::writeScoreFile(file, file.xml, nowhere, error));
    // A position of 0 means that the message starts with the path; the reason that follows is left
    // open.
    EXPECT_EQ(error.find(nowhere + ": cannot write"), 0u) << error;
    // The output is a directory: refused, the directory and what is in it
    // stay.
    ASSERT_EQ(mkdir(path("taken.musicxml").c_str(), 0755), 0);
    // With a file inside, the directory also shows whether its contents survive the refused write.
    put("taken.musicxml/keep", "x");
    EXPECT_FALSE(keepline::writeScoreFile(file, file.xml, path("taken.musicxml"), error));
    EXPECT_EQ(error, path("taken.musicxml") + ": is a directory, not a file that can be written");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.musicxml", "taken.musicxml"}));
    EXPECT_EQ(get("taken.musicxml/keep"), "x");
}

// --- .mxl ----------------------------------------------------------------------------

struct Entry {
    // Entries are written in the order of the vector, which matters to the tests that look at
    // which entry comes first.
    std::string name;
    std::string data;
    zip_int32_t method;
};

// Returns an empty string on success and the reason otherwise, so that ASSERT_EQ(buildZip(...),
// "") prints the reason when it fails.
std::string buildZip(const std::string& file, const std::vector<Entry>& entries) {
    int err = 0;
    // ZIP_TRUNCATE drops what an existing file holds, so entries from an earlier archive at this
    // path do not mix with the new ones.
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return "cannot create " + file;
    for (const Entry& e : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close(), so the entries have to stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        const zip_int64_t i = zip_file_add(za, e.name.c_str(), src, 0);
        if (i < 0) return zip_strerror(za);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.method, 0);
        // An old time, so that a rewritten entry that took today's shows.
        zip_file_set_mtime(za, static_cast<zip_uint64_t>(i), 946728000, 0);
    }
    // The archive is written here and not by the calls above, so a failure to compress or to write
    // the file shows up only now.
    if (zip_close(za) != 0) return zip_strerror(za);
    return "";
}

// An entry as the archive holds it: its inflated data next to the stored facts. The checksum and
// compressed size are what tell a copied entry from one that was merely compressed again to the
// same content.
struct Listed {
    std::string name;
    std::string data;
    zip_uint16_t method;
    zip_uint32_t crc;
    zip_uint64_t compressedSize;
    time_t mtime;
};

std::vector<Listed> listZip(const std::string& file) {
    std::vector<Listed> out;
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so an
    // archive that merely opens is not enough. On failure the test is marked as failed and the
    // list comes back empty, which is why callers check its size before indexing.
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    EXPECT_NE(za, nullptr) << file << " is not a sound zip archive (" << err << ")";
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The string gets its full size first, because zip_fread() fills it in place.
        Listed l{st.name, std::string(st.size, '\0'), st.comp_method, st.crc, st.comp_size, st.mtime};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (st.size) zip_fread(f, &l.data[0], st.size);
        zip_fclose(f);
        out.push_back(l);
    }
    // Closes the archive without writing anything back, which is enough after reading.
    zip_discard(za);
    return out;
}

// Two rootfiles, of which the first is the score. The second names a file that is present in the
// archive test below and comes earlier there, so a reader going by archive order or taking the
// last rootfile would pick the wrong one.
const char kContainer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container><rootfiles>"
    "<rootfile full-path=\"score/piece.musicxml\" media-type=\"application/vnd.recordare.musicxml+xml\"/>"
    "<rootfile full-path=\"score/other.xml\"/>"
    "</rootfiles></container>\n";

TEST_F(ScoreFileOnDisk, MxlReplacesOnlyTheScoresEntry) {
    std::string picture;
    // Repeatable binary data: the values run 0, 138, 25 and so on, stay below 251 and include zero
    // bytes. They repeat every 251 bytes, so deflate has something to shrink.
    for (int i = 0; i < 3000; i++) picture += static_cast<char>((i * 7919) % 251);
    const std::string score = chordScore("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // Stored and deflated entries stand on both sides of the score, so copying is checked before
    // and after the replaced entry, for both methods.
    const std::vector<Entry> in = {
        {"mimetype", "application/vnd.recordare.musicxml", ZIP_CM_STORE},
        {"META-INF/container.xml", kContainer, ZIP_CM_DEFLATE},
        {"score/other.xml", chordScore(""), ZIP_CM_DEFLATE},
        {"score/piece.musicxml", score, ZIP_CM_DEFLATE},
        {"images/picture.bin", picture, ZIP_CM_DEFLATE},
        {"readme.txt", "stored as is", ZIP_CM_STORE},
    };
    ASSERT_EQ(buildZip(path("in.mxl"), in), "");
    // Listed from the written archive and not taken from the vector, because the checksums and
    // compressed sizes exist only there.
    const std::vector<Listed> before = listZip(path("in.mxl"));

    ScoreFile file;
    std::string error;
    ASSERT_TRUE(keepline::readScoreFile(path("in.mxl"), file, error)) << error;
    EXPECT_TRUE(file.compressed);
    EXPECT_EQ(file.entry, "score/piece.musicxml");  // the container's first rootfile
    EXPECT_EQ(file.xml, score);
    ASSERT_TRUE(keepline::writeScoreFile(file, removeSecondNote(file.xml), path("out.mxl"), error)) << error;

    const std::vector<Listed> after = listZip(path("out.mxl"));
    // Fatal, since the loop below indexes both lists with the same i.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].name, "mimetype");
    EXPECT_EQ(after[0].method, ZIP_CM_STORE);
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i].name, before[i].name);
        // Every entry keeps its time, the replaced one too: the same input
        // gives the same bytes whenever it is run.
        EXPECT_EQ(after[i].mtime, before[i].mtime) << after[i].name;
        // The replaced entry has new content, so its checksum and compressed size are bound to
        // differ and are left out; its place, name, time and method must stay.
        if (after[i].name == "score/piece.musicxml") {
            EXPECT_EQ(after[i].data, patchedChordScore("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
            EXPECT_EQ(after[i].method, ZIP_CM_DEFLATE);
            continue;
        }
        // Copied, not recompressed.
        EXPECT_EQ(after[i].data, before[i].data) << after[i].name;
        EXPECT_EQ(after[i].method, before[i].method) << after[i].name;
        EXPECT_EQ(after[i].crc, before[i].crc) << after[i].name;
        EXPECT_EQ(after[i].compressedSize, before[i].compressedSize) << after[i].name;
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.mxl", "out.mxl"}));

    // Written as plain MusicXML when the output's name says so.
    ASSERT_TRUE(keepline::writeScoreFile(file, removeSecondNote(file.xml), path("out.musicxml"), error)) << error;
    EXPECT_EQ(get("out.musicxml"), patchedChordScore("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
}

TEST_F(ScoreFileOnDisk, PlainScoreWrittenAsMxlReadsBack) {
    const std::string score = chordScore("");
    put("in.xml", score);
    ScoreFile file, back;
    std::string error;
    ASSERT_TRUE(keepline::readScoreFile(path("in.xml"), file, error)) << error;
    ASSERT_TRUE(keepline::writeScoreFile(file, file.xml, path("out.mxl"), error)) << error;
    const std::vector<Listed> listed = listZip(path("out.mxl"));
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].name, "mimetype");
    EXPECT_EQ(listed[0].method, ZIP_CM_STORE);
    EXPECT_EQ(listed[0].data, "application/vnd.recordare.musicxml");
    ASSERT_TRUE(keepline::readScoreFile(path("out.mxl"), back, error)) << error;
    // The plain input brings no entry name, so the entry is named after the output: out.mxl holds
    // out.musicxml.
    EXPECT_EQ(back.entry, "out.musicxml");
    EXPECT_EQ(back.xml, score);

    // The container names the entry in well-formed XML whatever the output
    // is called; a name that is not UTF-8 text gives a plain entry name.
    const struct {
        // The first name has the characters that need escaping in an XML attribute: &, < and
        // quotes. The byte FF cannot occur in UTF-8, so that name falls back to score.musicxml. A
        // tab is valid UTF-8 but gets the same fallback.
        std::string out, entry;
    } names[] = {{"R&B <\"live\">.mxl", "R&B <\"live\">.musicxml"}, {"caf\xc3\xa9.mxl", "caf\xc3\xa9.musicxml"},
                 {"bad\xff.mxl", "score.musicxml"}, {"tab\t.mxl", "score.musicxml"}};
    for (const auto& n : names) {
        ASSERT_TRUE(keepline::writeScoreFile(file, file.xml, path(n.out), error)) << error;
        std::string container;
        for (const Listed& l : listZip(path(n.out))) {
            if (l.name == "META-INF/container.xml") container = l.data;
        }
        // The container is parsed by pugixml directly, apart from the reader under test. An
        // unescaped & or quote would fail to load or give another path, even if the reader
        // happened to accept it.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(container.c_str())) << container;
        EXPECT_EQ(std::string(doc.child("container").child("rootfiles").child("rootfile").attribute("full-path").value()), n.entry);
        ASSERT_TRUE(keepline::readScoreFile(path(n.out), back, error)) << error;
        EXPECT_EQ(back.entry, n.entry);
        EXPECT_EQ(back.xml, score);
    }
}

TEST_F(ScoreFileOnDisk, FindsTheScoreOrSaysWhyNot) {
    const std::string score = chordScore("");
    struct Case {
        const char* what;
        std::vector<Entry> entries;  // empty: not a zip at all
        // One of entry and message is set and the other is null; the loop takes a non-null entry
        // to mean that reading must succeed.
        const char* entry;           // the score found, or
        const char* message;         // what is wrong
    };
    // In the first case META-INF/other.xml comes before song.xml, so going by the extension alone
    // would find the wrong file. In the second, song.xml could be read, but a container that names
    // a missing file is an error and not a reason to search further.
    const Case cases[] = {
        {"no container: the first MusicXML file outside META-INF",
         {{"mimetype", "application/vnd.recordare.musicxml", ZIP_CM_STORE},
          {"META-INF/other.xml", "<x/>", ZIP_CM_DEFLATE},
          {"notes.txt", "x", ZIP_CM_DEFLATE},
          {"song.xml", score, ZIP_CM_DEFLATE}},
         "song.xml", nullptr},
        {"container names a missing file",
         {{"mimetype", "application/vnd.recordare.musicxml", ZIP_CM_STORE},
          {"META-INF/container.xml", kContainer, ZIP_CM_DEFLATE},
          {"song.xml", score, ZIP_CM_DEFLATE}},
         nullptr, "no score in the archive: META-INF/container.xml names score/piece.musicxml"},
        {"nothing that could be a score",
         {{"mimetype", "application/vnd.recordare.musicxml", ZIP_CM_STORE}, {"notes.txt", "x", ZIP_CM_DEFLATE}},
         nullptr, "no score in the archive"},
        {"not a zip", {}, nullptr, "not a zip archive"},
    };
    for (const Case& c : cases) {
        // The case without entries puts plain MusicXML under the .mxl name, which has to be
        // reported as a bad archive and not read as a plain score.
        if (c.entries.empty())
            put("in.mxl", score);
        else
            ASSERT_EQ(buildZip(path("in.mxl"), c.entries), "") << c.what;
        ScoreFile file;
        std::string error;
        const bool ok = keepline::readScoreFile(path("in.mxl"), file, error);
        EXPECT_EQ(ok, c.entry != nullptr) << c.what << ": " << error;
        if (c.entry) {
            EXPECT_EQ(file.entry, c.entry) << c.what;
            EXPECT_EQ(file.xml, score) << c.what;
        } else {
            // The message has to fit on one line, whatever the archive or its container brings
            // into it.
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        }
        unlink(path("in.mxl").c_str());
    }
}

// Sets the uncompressed size an archive states for its first entry, in both
// the local header and the central directory.
void stateSize(std::string& zip, uint32_t size) {
    // The length is spelled out for the signature of a central directory record. The first one
    // found belongs to the first entry, whose local header starts the file.
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    ASSERT_NE(central, std::string::npos);
    // The uncompressed size is at offset 22 of a local header and 24 of a central record, four
    // bytes with the lowest first: 100 becomes 64 00 00 00. Both are changed so that the two
    // headers still agree.
    for (size_t at : {size_t{22}, central + 24})
        for (int i = 0; i < 4; i++) zip[at + i] = static_cast<char>(size >> (8 * i));
}

// What an archive may hold: its score and container within the size limit
// (stated, and as inflated), and no two entries of one name.
TEST_F(ScoreFileOnDisk, ArchivesThatExpandTooFarOrRepeatANameAreRefused) {
    const std::string score = chordScore("");
    // The comment of 200000 spaces goes in where a declaration would be. It deflates to a small
    // fraction of that, so the archive file is no hint of the size; only the stated size or the
    // inflating itself can show it.
    const std::string padded = chordScore("<!--" + std::string(200000, ' ') + "-->\n");
    const uint64_t limit = 10000;
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        // Changes the bytes of the finished archive, for what libzip would not write itself; null
        // leaves the archive as built.
        std::function<void(std::string&)> tamper;
        const char* message;  // nullptr: read
    };
    // libzip refuses to add a second entry of the same name, so the archive is built with
    // scorf.musicxml and renamed in its bytes. The names are equally long, so no offset moves.
    const Case cases[] = {
        {"a score within the limit", {{"score.musicxml", score, ZIP_CM_DEFLATE}}, nullptr, nullptr},
        {"a score beyond it", {{"score.musicxml", padded, ZIP_CM_DEFLATE}}, nullptr, "score.musicxml is larger than"},
        {"a score that states a small size and inflates beyond it",
         {{"score.musicxml", padded, ZIP_CM_DEFLATE}},
         [](std::string& zip) { stateSize(zip, 100); },
         "score.musicxml is larger than"},
        {"a container beyond it",
         {{"META-INF/container.xml", "<container>" + std::string(200000, ' ') + "</container>", ZIP_CM_DEFLATE},
          {"score.musicxml", score, ZIP_CM_DEFLATE}},
         nullptr,
         "META-INF/container.xml is larger than"},
        {"two entries of one name",
         {{"score.musicxml", score, ZIP_CM_DEFLATE}, {"scorf.musicxml", chordScore("<!-- other -->"), ZIP_CM_DEFLATE}},
         [](std::string& zip) {
             // Turns the f into an e at each place the name occurs, in the local header and in the
             // central directory. A changed name no longer matches, which ends the loop.
             for (size_t at; (at = zip.find("scorf.musicxml")) != std::string::npos;) zip[at + 4] = 'e';
         },
         "two entries named \"score.musicxml\""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(buildZip(path("in.mxl"), c.entries), "") << c.what;
        if (c.tamper) {
            std::string bytes = get("in.mxl");
            c.tamper(bytes);
            put("in.mxl", bytes);
        }
        ScoreFile file;
        std::string error;
        // The limit is the optional last argument; the tests that leave it out run with the
        // default.
        const bool ok = keepline::readScoreFile(path("in.mxl"), file, error, limit);
        EXPECT_EQ(ok, c.message == nullptr) << c.what << ": " << error;
        if (c.message != nullptr) {
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        }
    }
}

// A file large enough for its buffer to be put in huge pages (where the
// kernel has them) reads whole, byte for byte.
TEST_F(ScoreFileOnDisk, LargeFilesReadWhole) {
    std::string in = chordScore("");
    in.reserve(5u << 20);
    // The numbers make each line different, so a block that was lost, repeated or swapped would
    // show in the comparison. Comments after the root element are still well-formed XML.
    for (unsigned i = 0; in.size() < (5u << 20); i++) in += "<!-- " + std::to_string(i) + " -->\n";
    put("in.musicxml", in);
    ScoreFile file;
    std::string error;
    ASSERT_TRUE(keepline::readScoreFile(path("in.musicxml"), file, error)) << error;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 5 MiB on a failure.
    EXPECT_TRUE(file.xml == in);
}

// A plain file beyond the limit is refused by its size, before reading.
TEST_F(ScoreFileOnDisk, PlainFilesBeyondTheLimitAreRefused) {
    put("in.musicxml", chordScore(""));
    ScoreFile file;
    std::string error;
    // The limit is inclusive: a file of exactly this many bytes is read, and a limit one byte
    // lower refuses it.
    const uint64_t size = chordScore("").size();
    EXPECT_TRUE(keepline::readScoreFile(path("in.musicxml"), file, error, size)) << error;
    EXPECT_FALSE(keepline::readScoreFile(path("in.musicxml"), file, error, size - 1));
    EXPECT_EQ(error, "the file is larger than " + std::to_string(size - 1) + " bytes (--max-size)");
}

}  // namespace
