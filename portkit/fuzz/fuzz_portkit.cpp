// libFuzzer entry. The first byte chooses what the rest is:
//   0: a settings file: whatever loads must save and load back to the same keys and values;
//   1: a HUD override file: whatever loads must save, and the saved file load and save again to
//      the same text (rectangles are rounded once);
//   2: a frame: vertices and polygons with any ranges and words, through the HUD correction
//      (every layout, with a snapshot) and sharp 2D, which must stay inside the frame.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "portkit/hud.h"
#include "portkit/settings.h"
#include "portkit/sharp_2d.h"

namespace {

namespace fs = std::filesystem;
using vesta::u32;

// A folder of its own for the files, in memory where there is a tmpfs: saves flush to disk.
// Removed at exit.
struct WorkDir {
    fs::path path;
    WorkDir() {
        std::string t =
            std::string(fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") + "/portkit-fuzz-XXXXXX";
        if (!::mkdtemp(t.data())) std::abort();
        path = t;
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& work_dir() {
    static const WorkDir dir;
    return dir.path;
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write(const fs::path& p, const uint8_t* data, size_t size) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void settings_round_trip(const uint8_t* data, size_t size) {
    const fs::path file = work_dir() / "settings.ini";
    write(file, data, size);
    portkit::Settings s;
    if (!s.load(file)) return;
    if (!s.save()) std::abort();
    portkit::Settings back;
    if (!back.load(file) || back.values != s.values) std::abort();
}

void overrides_round_trip(const uint8_t* data, size_t size) {
    const fs::path file = work_dir() / "hud_overrides.ini";
    write(file, data, size);
    portkit::hud::Overrides o;
    std::string error;
    o.load(file, &error);  // what came before an invalid line is kept
    if (!o.save(file, &error)) std::abort();
    const std::string once = slurp(file);
    portkit::hud::Overrides back;
    if (!back.load(file, &error) || back.entries.size() != o.entries.size()) std::abort();
    if (!back.save(file, &error) || slurp(file) != once) std::abort();
}

template <class T>
T take(const uint8_t*& p, const uint8_t* end) {
    T v{};
    if (end - p >= static_cast<std::ptrdiff_t>(sizeof v)) {
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
    } else {
        p = end;
    }
    return v;
}

void frame_corrections(const uint8_t* data, size_t size, bool polygons) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    vesta::render::Frame f;
    const u32 vertices = take<uint8_t>(p, end);
    for (u32 i = 0; i < vertices && p < end; ++i) {
        vesta::render::Vertex v;
        v.x = take<float>(p, end);
        v.y = take<float>(p, end);
        v.z = take<float>(p, end);
        v.u = take<float>(p, end);
        v.v = take<float>(p, end);
        f.vertices.push_back(v);
    }
    while (p < end) {
        vesta::render::Polygon poly;
        const uint8_t list = take<uint8_t>(p, end);
        poly.first = take<uint8_t>(p, end);
        poly.count = take<uint8_t>(p, end);
        poly.pcw = take<u32>(p, end);
        poly.tsp = take<u32>(p, end);
        poly.tcw = take<u32>(p, end);
        if (take<uint8_t>(p, end) & 1) poly.tsp1 = take<u32>(p, end);
        f.lists[list % vesta::render::kListCount].push_back(poly);
    }
    portkit::hud::Overrides o;
    o.entries.push_back({0, 0, 320, 240, {}, portkit::hud::Anchor::kStretch, true});
    o.entries.push_back({100, 100, 640, 480, {0}, portkit::hud::Anchor::kRight, false});
    portkit::PortInfo::HudRule rule;
    rule.enabled = true;
    rule.polygons = polygons;
    for (bool edges : {true, false}) {
        vesta::render::Frame g = f;
        portkit::hud::Snapshot snap;
        portkit::hud::Stats stats;
        portkit::hud::correct(g, rule, 16.0f / 9.0f, edges, true, o, &snap, stats);
        if (stats.corrected > g.polygon_count()) std::abort();
    }
    portkit::sharpen_2d(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0:
            settings_round_trip(data + 1, size - 1);
            break;
        case 1:
            overrides_round_trip(data + 1, size - 1);
            break;
        default:
            frame_corrections(data + 1, size - 1, data[0] & 4);
            break;
    }
    return 0;
}
