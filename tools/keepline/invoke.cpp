#include "tools/keepline/invoke.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "binding/orvanepdk.h"
#include "host/host.h"
#include "plugin/zqkeepline.h"

namespace keepline {

const char* const kTopCommand = "Keep Topmost Line";
const char* const kBottomCommand = "Keep Lowest Line";

bool runCommand(const orvhost::PluginApi& api, const std::string& menuText, const EREGION& region, std::string& error) {
    api.version(PDK_VERSION_PARAMETER);
    uint32_t flags = 0;
    api.init(PDK_VERSION_PARAMETER, &flags);
    int found = -1;
    // A plug-in lists its commands from index 0 until it answers 0; the
    // bound keeps a faulty one from holding us forever.
    for (int index = 0; index < 1000; index++) {
        MenuCommandRecord record;
        std::memset(&record, 0, sizeof record);
        if (api.enumerate(PDK_VERSION_PARAMETER, index, &record) == 0) break;
        // The 64-byte texts need not end in a zero.
        const std::string text(record.menuText, strnlen(record.menuText, sizeof record.menuText));
        if (text == menuText && found < 0) found = index;
    }
    if (found < 0) {
        error = "the plug-in has no command \"" + menuText + "\"";
        return false;
    }
    EREGION copy;
    std::memcpy(&copy, &region, sizeof copy);
    if (api.invoke(PDK_VERSION_PARAMETER, found, &copy, 0) == 0) {
        error = "the plug-in's command failed (it answered 0)";
        return false;
    }
    return true;
}

namespace {

// Whether the command saved entries into a frame that the document does
// not hold (an empty measure of a staff, a layer without notes): the file
// has no <note> elements there to patch. Only places the command loaded
// can have been saved.
bool savedElsewhere(orvhost::Host& host, const HostDocument& before) {
    using Place = std::tuple<int16_t, int16_t, int16_t>;
    std::vector<Place> held;
    held.reserve(before.frames.size());
    for (const DocFrame& f : before.frames) held.emplace_back(f.staff, f.measure, f.layer);
    std::sort(held.begin(), held.end());
    for (const Place& p : host.frames().loadRequests()) {
        const orvhost::StoredFrame* frame = host.frames().find(std::get<0>(p), std::get<1>(p), std::get<2>(p));
        if (frame != nullptr && !frame->entries.empty() && !std::binary_search(held.begin(), held.end(), p)) return true;
    }
    return false;
}

}  // namespace

bool runOnHostDocument(const orvhost::PluginApi& api, const std::string& menuText, const EREGION& region,
                       const HostDocument& before, HostDocument& after, std::string& error) {
    orvhost::Host host;
    orvhost::HostScope scope(host);
    host.setRecording(false);
    // A frame the plug-in frees goes back to the heap: kept poisoned, as the
    // tests keep them to catch a use after free, every frame of a large
    // score would stay in memory to the end of the run.
    host.frames().setKeepFreedFrames(false);
    putIntoHost(before, host);
    if (!runCommand(api, menuText, region, error)) return false;
    if (host.frames().live() != 0) {
        error = "the plug-in left frames loaded";
        return false;
    }
    if (savedElsewhere(host, before)) {
        error = "the plug-in saved entries where the document has none";
        return false;
    }
    takeFramesFromHost(host, before, after);
    return true;
}

}  // namespace keepline
