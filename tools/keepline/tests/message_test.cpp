// Messages quote input bytes escaped: nothing a terminal acts on, nothing
// that starts a new line, every other byte (UTF-8 text included) as it was.
#include <gtest/gtest.h>

#include <string>

#include "tools/keepline/message.h"

TEST(Message, ControlCharactersAreEscapedAndTextKept) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text, Caf\xC3\xA9 \xE2\x99\xAF", "plain text, Caf\xC3\xA9 \xE2\x99\xAF"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"csi \xC2\x9B" "2J", "csi \\xc2\\x9b2J"},  // U+009B, the one-byte CSI
        {"\xC2\xA0 no-break space", "\xC2\xA0 no-break space"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(keepline::escapeControls(c.in), c.out) << c.out;
}
