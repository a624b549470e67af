// One input: the bytes of a plain score file. What keepline does to it is
// run in memory, as the tool runs it on a file: decoded from its encoding,
// read, put into the host stand-in, the command run through the plug-in's
// exports (Keep Topmost Line for inputs of even length, Keep Lowest Line
// for odd), compared, patched and encoded back.
//
// Besides the sanitizers, the target holds the run to what a user relies
// on; each broken rule aborts with a line saying which:
// - a refusal gives a reason (what it quotes from the input may hold any
//   byte: putting it on one line of the terminal is up to the printing);
// - a score in which nothing changed comes back byte for byte;
// - the result goes back into the file's encoding;
// - patching the reader's own tree gives the bytes a patch that parses the
//   text afresh gives;
// - the result reads again, with exactly the removed notes gone, and the
//   same command on it removes nothing more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/keepline/hostdocument.h"
#include "tools/keepline/keepline.h"
#include "tools/keepline/musicxml.h"
#include "tools/keepline/patch.h"
#include "tools/keepline/selection.h"
#include "tools/keepline/scorefile.h"

namespace {

[[noreturn]] void broken(const char* rule, const std::string& detail) {
    std::fprintf(stderr, "keepline_fuzz: %s: %s\n", rule, detail.c_str());
    std::abort();
}

void refused(const std::string& error) {
    if (error.empty()) broken("a refusal without a reason", "");
}

struct Run {
    keepline::ImportedScore score;
    keepline::RunResult result;
    std::string patched;
};

// The command on the whole score, as processFile runs it; false with the
// reason when the score is refused.
bool command(const std::string& xml, bool bottom, Run& run, std::string& error) {
    keepline::XmlTree parsed;
    std::vector<keepline::XmlNode> notes;
    if (!keepline::readMusicXml(xml, run.score, error, parsed, &notes)) return false;
    keepline::HostDocument before, after;
    keepline::DocMap map;
    if (!keepline::buildHostDocument(run.score, before, map, error)) return false;
    keepline::Resolved whole;
    if (!keepline::resolveSelection(keepline::Selection(), run.score, whole, error)) return false;
    if (!keepline::runOnDocument(before, whole.region, bottom, "", after, error)) return false;
    if (!keepline::compareRun(before, after, map, run.result, error)) return false;
    keepline::PatchRequest request;
    request.removed = run.result.removed;
    request.tieNext = run.score.tieNext;
    request.tiePrev = run.score.tiePrev;
    keepline::PatchedPieces pieces;
    if (!keepline::patchScore(xml, notes, request, pieces, error)) return false;
    run.patched = pieces.joined();
    std::string fresh, why;
    if (!keepline::patchScore(xml, request, fresh, why)) broken("a patch of the text afresh is refused", why);
    if (fresh != run.patched) broken("patching the reader's tree and the text afresh differ", "");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool bottom = size % 2 == 1;
    keepline::ScoreFile file;
    std::string error;
    if (!keepline::decodeScoreBytes(bytes, file, error)) {
        refused(error);
        return 0;
    }
    Run first;
    if (!command(file.xml, bottom, first, error)) {
        refused(error);
        return 0;
    }
    if (first.result.removed.empty() && first.patched != file.xml) broken("a score without changes came back changed", "");
    std::string stored;
    if (!keepline::encodeScoreText(file, first.patched, stored, error)) broken("the result cannot be stored as read", error);

    Run second;
    if (!command(first.patched, bottom, second, error)) broken("the result is refused", error);
    const int kept = first.score.noteCount - static_cast<int>(first.result.removed.size());
    if (second.score.noteCount != kept) {
        broken("the result lost or kept other notes", std::to_string(second.score.noteCount) + " notes, not " + std::to_string(kept));
    }
    if (!second.result.removed.empty()) {
        broken("the command on the result removes more", std::to_string(second.result.removed.size()) + " notes");
    }
    return 0;
}
