#include "tools/keepline/xmltree.h"

namespace keepline {

// Declines every text for now: the caller parses with pugixml and assigns.
bool XmlTree::parseScore(const std::string& text, NotePlaces* places) {
    (void)text;
    (void)places;
    clear();
    return false;
}

}  // namespace keepline
