// keepline: "Keep Topmost Line" or "Keep Lowest Line" on MusicXML scores,
// through the plug-in's exports as the host calls them.
//
//   keepline top|bottom IN... -o OUT [--measures A-B] [--staves S-T]
//            [--from M:BEAT] [--to M:BEAT] [--dll PATH] [--render PREFIX]
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/keepline/keepline.h"

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Keeps only the top (or the lowest) note of every chord of a MusicXML score, by running the "
                 "zqkeepline plug-in's command on it.",
                 "keepline"};
    std::string line;
    std::vector<std::string> inputs;
    std::string output;
    keepline::Options options;
    std::string measures, staves, from, to;
    app.add_option("line", line, "top: \"Keep Topmost Line\"; bottom: \"Keep Lowest Line\"")
        ->required()
        ->check(CLI::IsMember({"top", "bottom"}));
    app.add_option("IN", inputs, "MusicXML scores (.musicxml, .xml, compressed .mxl)")->required();
    app.add_option("-o,--output", output, "the output file, or a directory (ending in /) for several inputs")
        ->required();
    app.add_option("--measures", measures, "measures A-B, counted by position in the part (a pickup is 1)");
    app.add_option("--staves", staves, "staves S-T, counted from the top of the score over all parts");
    app.add_option("--from", from, "start inside a measure: M:BEAT (beat b is position (b-1)x1024; 3:2.5 allowed)");
    app.add_option("--to", to, "end inside a measure: M:BEAT, inclusive");
    app.add_option("--dll", options.dll, "run this zqkeepline.dll under Wine instead of the plug-in linked in");
    app.add_option("--render", options.renderPrefix, "write PREFIX-before.png and PREFIX-after.png");
    bool timings = false;
    app.add_flag("--timings", timings, "print the time spent reading, in the command and writing");
    app.add_flag("--show", options.show,
                 "print the selection before and after, measure by measure, as note names from the "
                 "framework's pitch calculation");
    CLI11_PARSE(app, argc, argv);

    options.bottom = line == "bottom";
    std::string error;
    if (!keepline::parseSelection(measures, staves, from, to, options.selection, error)) {
        std::fprintf(stderr, "keepline: %s\n", error.c_str());
        return 2;
    }
    const bool toDirectory = (!output.empty() && output.back() == '/') || isDirectory(output);
    if (inputs.size() > 1 && !toDirectory) {
        std::fprintf(stderr, "keepline: several inputs need -o DIR/ (a directory)\n");
        return 2;
    }
    if (toDirectory && !isDirectory(output)) {
        std::fprintf(stderr, "keepline: %s: no such directory\n", output.c_str());
        return 2;
    }
    if (inputs.size() > 1 && !options.renderPrefix.empty()) {
        std::fprintf(stderr, "keepline: --render takes one input\n");
        return 2;
    }

    std::vector<std::string> failed;
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string& in = inputs[i];
        std::string out = output;
        if (toDirectory) out = output + (output.back() == '/' ? "" : "/") + baseName(in);
        keepline::Summary summary;
        if (!keepline::processFile(in, out, options, summary, error)) {
            std::fprintf(stderr, "keepline: %s: %s\n", in.c_str(), error.c_str());
            failed.push_back(in);
            continue;
        }
        for (const std::string& warning : summary.warnings) std::fprintf(stderr, "keepline: %s: %s\n", in.c_str(), warning.c_str());
        if (inputs.size() > 1) std::printf("[%zu/%zu] ", i + 1, inputs.size());
        std::printf("%s -> %s: %s\n", in.c_str(), out.c_str(), keepline::describe(summary).c_str());
        std::fputs(summary.shown.c_str(), stdout);
        if (timings) {
            std::printf("  read %.3f s, command %.3f s, write %.3f s\n", summary.readSeconds, summary.commandSeconds,
                        summary.writeSeconds);
        }
        for (const std::string& picture : summary.pictures) std::printf("  picture: %s\n", picture.c_str());
    }
    if (!failed.empty()) {
        if (inputs.size() > 1) {
            std::fprintf(stderr, "keepline: %zu of %zu files failed:\n", failed.size(), inputs.size());
            for (const std::string& f : failed) std::fprintf(stderr, "  %s\n", f.c_str());
        }
        return 1;
    }
    return 0;
}
