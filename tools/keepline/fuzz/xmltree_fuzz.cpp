// The single pass that builds keepline's tree (XmlTree::parseScore)
// against the other way in (pugixml, the well-formedness checks and
// XmlTree::assign): whatever the single pass takes, the other way must
// take too, with the same tree and the same note places. Any difference
// aborts, with the input kept as libFuzzer's artifact.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/keepline/xmltree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string difference = keepline::compareWithPugixml(text);
    if (!difference.empty()) {
        std::fprintf(stderr, "xmltree_fuzz: the single pass and pugixml differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
