/*
 * Turns the records of a run into one indented JSON array, with one object per record in the order
 * given. A failed record carries its file, command and error and no more, while a successful one
 * lists its changes and then a summary of its two counters.
 */
#include "tools/keepline/report.h"

#include <nlohmann/json.hpp>

namespace keepline {

std::string reportJson(const std::vector<FileReport>& files) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const FileReport& f : files) {
        // ordered_json keeps keys in insertion order, so reordering these assignments reorders the
        // report.
        nlohmann::ordered_json file;
        file["file"] = f.file;
        file["command"] = f.command;
        if (!f.ok) {
            file["error"] = f.error;
            all.push_back(std::move(file));
            continue;
        }
        // Made as an array from the start, so that a file without changes shows [] and not null.
        nlohmann::ordered_json changes = nlohmann::ordered_json::array();
        for (const Change& c : f.changes) {
            nlohmann::ordered_json change;
            change["part"] = c.part;
            change["staff"] = c.staff;
            change["voice"] = c.voice;
            change["measure"] = c.measure;
            change["beat"] = c.beat;
            change["before"] = c.before;
            change["kept"] = c.kept;
            changes.push_back(std::move(change));
        }
        file["changes"] = std::move(changes);
        file["summary"] = {{"chords", f.chords}, {"notesRemoved", f.notesRemoved}};
        all.push_back(std::move(file));
    }
    // Names from the file are not always UTF-8: replace what is not.
    return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace keepline
