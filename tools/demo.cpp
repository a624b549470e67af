// The demo host: loads a plug-in as Orvane does (zqkeepline.dll, or the
// DLL given with --plugin, through LoadLibraryA on Windows; the product
// linked in natively), does the version handshake and the init call,
// prints the menu that the host receives and the host functions that the
// plug-in finds, then runs each of the plug-in's commands on a copy of a
// sample score (and the first once more with the second layer hidden),
// titled with the command's menu text, and prints each score before and
// after.
//
//   ORVANE.EXE [--plugin PATH.dll]
//
// A plug-in that cannot be loaded or lacks one of the six exports gets one
// line on standard error naming the file, and exit status 2.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/orvanepdk.h"
#include "binding/frames.h"
#include "host/builder.h"
#include "host/fixture_measures.h"
#include "host/host.h"
#include "platform/win32.h"
#include "host/pluginapi.h"
#include "plugin/zqkeepline.h"
#ifndef _WIN32
#include "host/exports.h"
#endif

namespace {

// A 64-byte field as received: up to its first zero byte, or all 64 bytes.
std::string field(const char (&text)[64], bool& terminated) {
    const void* zero = std::memchr(text, 0, sizeof text);
    terminated = zero != nullptr;
    size_t length = terminated ? static_cast<const char*>(zero) - text : sizeof text;
    return std::string(text, length);
}

// The host functions as the plug-in finds them: in the module "ORVANE.EXE",
// or "ORVDEMO.EXE" without it, by their export names. A check for plug-in
// developers who run the demo against their own host.
void printHostFunctions() {
    HMODULE module = GetModuleHandleA("ORVANE.EXE");
    if (module == nullptr) module = GetModuleHandleA("ORVDEMO.EXE");
    std::printf("Host functions:\n");
    int found = 0;
    for (int i = 0; i < orvhost::FN_COUNT; i++) {
        const char* name = orvhost::fnName(static_cast<orvhost::Fn>(i));
        bool present = module != nullptr && GetProcAddress(module, name) != nullptr;
        found += present ? 1 : 0;
        std::printf("  %-8s %s\n", present ? "found" : "MISSING", name);
    }
    std::printf("  %d of %d host functions found\n", found, orvhost::FN_COUNT);
}

// The key word of a measure record ('SOMS', key at offset 2): fifths in
// the low byte (negative for flats), 0x100 for minor. 0 without a record.
uint16_t keyOf(orvhost::Host& host, int16_t measure) {
    const std::vector<uint8_t>* record =
        host.records().get(0x534F4D53u, orvhost::RecordKey::other(static_cast<uint16_t>(measure)));
    if (record == nullptr || record->size() < 4) return 0;
    return static_cast<uint16_t>((*record)[2] | ((*record)[3] << 8));
}

// Note names for people, in the measure's key as the framework counts it:
// the displacement counts staff steps from the key's root (C4 is 0 in C
// major), raise/lower alters against the key, and the key's sharps (F C G D
// A E B) or flats (B E A D G C F) alter their letters.
std::string noteName(const EXNOTESLOT& note, uint16_t key) {
    static const char letters[] = "CDEFGAB";
    const int fifths = static_cast<int8_t>(key & 0xFF);
    const bool minor = (key & 0x100) != 0;
    const int root = (((fifths * 4) % 7 + 7) % 7 + (minor ? 5 : 0)) % 7;  // C = 0 ... B = 6
    const int step = note.displacement + 28 + root;
    const int octave = step >= 0 ? step / 7 : -((-step + 6) / 7);
    const int letter = ((step % 7) + 7) % 7;
    int alteration = note.raiseLower;
    for (int i = 0; i < fifths; i++) alteration += (3 + 4 * i) % 7 == letter ? 1 : 0;
    for (int i = 0; i < -fifths; i++) alteration -= (6 + 3 * i) % 7 == letter ? 1 : 0;
    std::string name(1, letters[letter]);
    for (int i = 0; i < alteration; i++) name += '#';
    for (int i = 0; i > alteration; i--) name += 'b';
    return name + std::to_string(octave);
}

std::string entryText(const EXENTRY& entry, uint16_t key) {
    if ((entry.flags & ENTRYFLAG_NOTE) == 0) return "rest";
    std::string text;
    for (int i = 0; i < entry.noteCount; i++) text += (i ? " " : "") + noteName(entry.notes[i], key);
    return text;
}

const int16_t kStaves[] = {11, 12};  // in slots 1 and 2
const int16_t kMeasures = 3;

// The sample score: two staves, three measures of 4/4 (the third in F
// major), two layers; chords of two to five notes (some with two notes on
// one staff step), single notes and rests.
void buildSample(orvhost::Host& host, bool hideSecondLayer) {
    orvhost::HostBuilder builder(host);
    builder.document(1).staves({kStaves[0], kStaves[1]}).measures(kMeasures).layers(2);
    if (hideSecondLayer) builder.hiddenLayer(1);
    // Measure records: C major, C major, then F major (one flat).
    orvhost::putMeasure(host, 1, 0);
    orvhost::putMeasure(host, 2, 0);
    orvhost::putMeasure(host, 3, 0x00FF);
    orvhost::FrameFixture music(host);
    music.at(11, 1).chord({{0}, {2}, {4}}).chord({{0}, {2}, {4}}).rest().chord({{7}});
    music.at(11, 2).chord({{-3}, {0}, {2}, {4}, {7}}).chord({{1}, {1, 1}}, 2048).chord({{4}, {6, -1}});
    music.at(11, 3).chord({{2}, {5}}).chord({{0}, {4}, {7}}).chord({{3}, {3, -1}, {5}}).rest();
    music.at(11, 2, 1).chord({{-7}, {-3}}, 2048).chord({{-5}, {-1}}, 2048);
    music.at(12, 1).chord({{-10}, {-3}}, 2048).rest(1024).chord({{-8}, {-6}, {-1}});
    music.at(12, 2).chord({{-7}}, 4096);
    music.at(12, 3).chord({{-12}, {-5}, {-3}, {0}}).chord({{-9}, {-5}}).chord({{-10}, {-8}}, 2048);
    music.at(12, 3, 1).chord({{-14}, {-7}}, 4096);
}

EREGION sampleSelection() {
    EREGION r = {};
    r.startSlot = 1;
    r.endSlot = 2;
    r.startMeas = 1;
    r.startMeasPos = 1024;  // from the second beat of measure 1
    r.endMeas = 3;
    r.endMeasPos = 2048;  // to the third beat of measure 3
    return r;
}

using Snapshot = std::map<std::tuple<int16_t, int16_t, int16_t>, std::vector<EXENTRY>>;

Snapshot snapshot(orvhost::Host& host) {
    Snapshot s;
    for (int16_t staff : kStaves) {
        for (int16_t m = 1; m <= kMeasures; m++) {
            for (int16_t layer = 0; layer < 2; layer++) {
                const orvhost::StoredFrame* f = host.frames().find(staff, m, layer);
                if (f != nullptr && !f->entries.empty()) s[{staff, m, layer}] = f->entries;
            }
        }
    }
    return s;
}

// An entry of a frame, or "-" where the plug-in left fewer entries.
std::string entryAt(const std::vector<EXENTRY>* entries, size_t i, uint16_t key) {
    return entries != nullptr && i < entries->size() ? entryText((*entries)[i], key) : "-";
}

void runOnCopy(const orvhost::PluginApi& api, int32_t index, const std::string& title, bool hideSecondLayer) {
    orvhost::Host host;
    orvhost::HostScope scope(host);
    buildSample(host, hideSecondLayer);
    const Snapshot before = snapshot(host);
    EREGION selection = sampleSelection();
    int32_t answer = api.invoke(0, index, &selection, 0);
    const Snapshot after = snapshot(host);

    std::printf("\n%s (command %d)%s: selection measure 1 at 1024 to measure 3 at 2048, slots 1-2; answered %d\n",
                title.c_str(), index, hideSecondLayer ? ", layer 2 hidden" : "", answer);
    int removed = 0;
    for (const auto& frame : before) {
        const auto& [staff, measure, layer] = frame.first;
        std::printf("  staff %d, measure %d, layer %d:\n", staff, measure, layer + 1);
        const auto found = after.find(frame.first);
        const std::vector<EXENTRY>* now = found == after.end() ? nullptr : &found->second;
        const uint16_t key = keyOf(host, measure);
        const size_t count = std::max(frame.second.size(), now == nullptr ? 0 : now->size());
        for (size_t i = 0; i < count; i++) {
            const std::string from = entryAt(&frame.second, i, key), to = entryAt(now, i, key);
            if (i < frame.second.size() && now != nullptr && i < now->size()) {
                const EXENTRY& was = frame.second[i];
                const EXENTRY& is = (*now)[i];
                removed += was.noteCount - is.noteCount > 0 && (was.flags & ENTRYFLAG_NOTE) ? was.noteCount - is.noteCount : 0;
            }
            const int32_t position = i < frame.second.size() ? frame.second[i].durationPosition : (*now)[i].durationPosition;
            std::printf("    @%-5d %-22s%s\n", position, from.c_str(), from == to ? "" : ("-> " + to).c_str());
        }
    }
    std::printf("  notes removed: %d; frames left loaded: %d\n", removed, host.frames().live());
}

#ifdef _WIN32
// Loads the plug-in at path and finds its six exports by name; false with
// one line naming the file (and the exports it lacks) otherwise.
bool loadFrom(const std::string& path, orvhost::PluginApi& api, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = path + ": not a plug-in DLL that can be loaded (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string missing;
    auto find = [&](const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (slot == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    find("OrvaneExtensionVersion", api.version);
    find("OrvaneExtensionInit", api.init);
    find("OrvaneExtensionEnumerate", api.enumerate);
    find("OrvaneExtensionGetMenuStatus", api.menuStatus);
    find("OrvaneExtensionTerminate", api.terminate);
    find("OrvaneExtensionInvoke", api.invoke);
    if (!missing.empty()) {
        error = path + ": does not export " + missing;
        return false;
    }
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string plugin;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
            plugin = argv[++i];
        } else {
            std::fprintf(stderr, "usage: demo [--plugin PATH.dll]\n");
            return 2;
        }
    }
#ifndef _WIN32
    orvhost::installExports("ORVANE.EXE");
    if (!plugin.empty()) {
        std::fprintf(stderr, "demo: natively the product is linked in; --plugin %s needs the win32 demo\n", plugin.c_str());
        return 2;
    }
#endif
    orvhost::Host host;
    orvhost::HostScope scope(host);

    orvhost::PluginApi api;
    std::string error;
#ifdef _WIN32
    const std::string loaded = plugin.empty() ? "zqkeepline.dll" : plugin;
    if (!loadFrom(loaded, api, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        return 2;
    }
    std::printf("Host ORVANE.EXE loaded %s.\n", loaded.c_str());
#else
    if (!orvhost::loadPlugin(api, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        return 2;
    }
    std::printf("Host stand-in (native) with the plug-in linked in.\n");
#endif

    const uint32_t hostVersion = PDK_VERSION_PARAMETER;
    std::printf("Version handshake: host sent 0x%08X, plug-in answered 0x%08X\n", hostVersion,
                api.version(hostVersion));
    uint32_t flags = 0;
    int32_t initAnswer = api.init(0, &flags);
    std::printf("Init: answered %d, flag word 0x%08X\n", initAnswer, flags);

    std::printf("Menu commands:\n");
    std::vector<std::string> titles;
    // A plug-in whose table never ends is cut off here.
    for (int32_t index = 0; index < 100; index++) {
        MenuCommandRecord record;
        std::memset(&record, 0, sizeof record);
        if (api.enumerate(0, index, &record) == 0) {
            std::printf("  enumerate(%d) answered 0: end of the command table\n", index);
            break;
        }
        bool nameEnds, descriptionEnds, textEnds;
        std::string name = field(record.internalName, nameEnds);
        std::string description = field(record.description, descriptionEnds);
        std::string text = field(record.menuText, textEnds);
        titles.push_back(text);
        std::printf("  [%d] internal name: \"%s\"\n", index, name.c_str());
        std::printf("      description:   \"%s\"%s\n", description.c_str(),
                    descriptionEnds ? "" : " (64 bytes, no terminator)");
        std::printf("      menu text:     \"%s\"\n", text.c_str());
        std::printf("      command words: %u, %u; menu status %d\n", record.commandWord1, record.commandWord2,
                    api.menuStatus(0));
    }
    printHostFunctions();

    for (size_t index = 0; index < titles.size(); index++) runOnCopy(api, static_cast<int32_t>(index), titles[index], false);
    if (!titles.empty()) runOnCopy(api, 0, titles[0], true);

    api.terminate(0);
    std::printf("Terminate: done.\n");
    return 0;
}
