// What a wrapper answers when the host lacks its function: 0 (or nothing),
// except for these.
#pragma once

#include <map>
#include <string>

namespace fallbacks {

inline const std::map<std::string, int>& nonZero() {
    static const std::map<std::string, int> values = {
        {"OX_GetMaxLayers", 4},      {"OX_ProcessMidiData", -1}, {"OX_GetCurrentPartID", -1},
        {"OX_GetNextPartID", -1},    {"OX_CountParts", -1},      {"OX_GetTextEncoding", -2},
        {"OX_GetPlaybackSystem", -1},
    };
    return values;
}

// OX_GetPartName falls back to the address of a constant text of one space.
inline const char* const kTextFallbackName = "OX_GetPartName";

}  // namespace fallbacks
