// The tool's messages: one line each, whatever bytes of the input they
// quote. Control characters (a newline, a terminal escape) are written as
// \n, \r, \t or \xHH, so that an encoding name or a path from a file can
// neither start a line of its own nor drive the terminal.
#pragma once

#include <cstdio>
#include <string>

namespace keepline {

// text with every control character (C0, DEL, and C1 in UTF-8) escaped.
std::string escapeControls(const std::string& text);

// Writes "keepline: TEXT\n" to to, TEXT escaped.
void say(std::FILE* to, const std::string& text);

}  // namespace keepline
