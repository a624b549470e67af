// The floor that the keepline tool stands on: parse a MusicXML file with the
// same XML library and save it unchanged. Whatever keepline does beyond
// this is its own cost.
//   xmlfloor IN OUT
#include <pugixml.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xmlfloor IN OUT\n");
        return 2;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(argv[1], pugi::parse_default | pugi::parse_declaration |
                                                                     pugi::parse_doctype | pugi::parse_comments);
    if (!result) {
        std::fprintf(stderr, "xmlfloor: %s: %s\n", argv[1], result.description());
        return 1;
    }
    if (!doc.save_file(argv[2], "  ", pugi::format_raw | pugi::format_no_declaration)) {
        std::fprintf(stderr, "xmlfloor: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
