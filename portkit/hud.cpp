/*
 * Moves the HUD pieces of a finished frame back to 4:3 proportions by rewriting vertex x in place,
 * and reads and writes the override lines that steer it. `correct` works in passes whose order
 * matters: collect flat pieces, total them by depth, classify each by override or by layer, join
 * neighbours, pick an anchor for each group, squeeze, then fill the snapshot. Bounds are taken
 * before a vertex moves, so overrides match coordinates as drawn. `Overrides::load` turns text
 * into entries through `parse_line`, `save` writes them back, and `correct` consults them through
 * `match`.
 */
#include "portkit/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string_view>

#include "portkit/file_io.h"

namespace portkit::hud {

namespace render = vesta::render;

namespace {

// The squeeze factor is this divided by the view's aspect: 4/3 over 16/9 gives 0.75.
constexpr float kBaseAspect = 4.0f / 3.0f;
// The width doubles as the x of the right-hand anchor, which `anchor_code` recognises by exact
// comparison.
constexpr float kScreenW = 640, kScreenH = 480;

// Appended straight after "path:line", hence the leading colon.
constexpr const char* kLineError = ": expected rect=x0,y0,x1,y1 anchor=... [tcw=...] [full=1]";

// Each line starts with '#', so a saved file loads again with the header skipped as comments.
constexpr const char* kHeader =
    "# portkit HUD overrides (docs/HUD.md): rect in the console's 640x480 coordinates\n"
    "# before correction, anchor left|center|right|stretch|auto, tcw = texture words of\n"
    "# the element's pieces (none: any). Later lines win. Edited with F1 in game.\n";

// No '\n' here, since `load` has already split on it; counting '\r' as space lets files with CRLF
// line ends parse.
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Keeps the keys in the order first seen; both saved files and snapshot boxes show that order.
void add_key(std::vector<u32>& keys, u32 key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

// One line of the override file. Returns false when it is invalid; `entry` is set when the
// line is an entry (it has both "rect" and "anchor").
bool parse_line(std::string_view line, Override& out, bool& entry) {
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    // Filled on the side and moved to `out` only for a complete entry, so a rejected line leaves
    // the caller's entry alone.
    Override o;
    bool has_rect = false, has_anchor = false;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        std::size_t e = i;
        while (e < line.size() && !space(line[e])) ++e;
        // Only blanks were left at the end of the line.
        if (e == i) break;
        const std::string_view word = line.substr(i, e - i);
        i = e;
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = word.substr(0, eq);
        // A copy, because sscanf and strtoull need a terminated string and a string_view does not
        // promise one.
        const std::string value(word.substr(eq + 1));
        if (key == "rect") {
            float r[4];
            // Fewer than four numbers reject the line: "1,2,3" converts three. A repeated "rect"
            // or "anchor" word replaces the earlier one.
            if (std::sscanf(value.c_str(), "%f,%f,%f,%f", &r[0], &r[1], &r[2], &r[3]) != 4)
                return false;
            o.x0 = r[0], o.y0 = r[1], o.x1 = r[2], o.y1 = r[3];
            has_rect = true;
        } else if (key == "anchor") {
            if (!parse(value, o.anchor)) return false;
            has_anchor = true;
        } else if (key == "tcw") {
            std::size_t p = 0;
            // `<=` lets the last piece, which has no comma after it, end at the string's end;
            // empty pieces are passed over. ",5,,7," yields 5 and 7.
            while (p <= value.size()) {
                std::size_t comma = value.find(',', p);
                if (comma == std::string::npos) comma = value.size();
                if (comma > p) {
                    const std::string piece = value.substr(p, comma - p);
                    // Base 0 takes the base from the prefix, so 0x10, 020 and 16 are the same key.
                    // Text with no digits gives 0, the untextured key.
                    u32 w = u32(std::strtoull(piece.c_str(), nullptr, 0));
                    // Such a word is not a texture control word: it stands for "untextured".
                    if ((w & 0x38000000u) == 0x38000000u) w = 0;
                    add_key(o.tcw, w);
                }
                p = comma + 1;
            }
        } else if (key == "full") {
            o.full = value == "1" || value == "true";
        } else {
            return false;
        }
    }
    entry = has_rect && has_anchor;
    if (entry) out = std::move(o);
    // A line of only "tcw" or "full" words is skipped; "rect" or "anchor" alone is not.
    return entry || (!has_rect && !has_anchor);
}

// A flat polygon or sprite with its bounds as drawn. `polygon` points into the frame's lists, so
// those must not grow or shrink while pieces and Items are in use.
struct Piece {
    render::Polygon* polygon;
    float min_x, max_x, min_y, max_y;
    float z;
    u32 key;
    // Whether it counts towards its depth layer and may be HUD without an override; an ineligible
    // piece can still be claimed by one.
    bool eligible;
};

// The eligible pieces at one exact z. `area` adds up their bounding rectangles, so overlapping
// pieces count twice.
struct Layer {
    float z;
    u32 count;
    double area;
};

// Whether two Items' bounds put them in one group.
bool joined(const Item& a, const Item& b) {
    // Negative when the two overlap across. For 200..210 and 212..222 it is 212 - 210 = 2.
    const float gap = std::max(a.min_x, b.min_x) - std::min(a.max_x, b.max_x);
    // Touching pieces: at most 3 apart across, and their vertical ranges meet, a shared edge
    // included.
    if (gap <= 3 && a.max_y >= b.min_y && a.min_y <= b.max_y) return true;
    // Pieces on one line, such as digits: tops and bottoms each within 4, and a gap up to 1.5
    // times the taller height. At height 10 a gap of 14 joins and one of 16 does not.
    const float taller = std::max(a.max_y - a.min_y, b.max_y - b.min_y);
    return std::fabs(a.min_y - b.min_y) <= 4 && std::fabs(a.max_y - b.max_y) <= 4 &&
           gap <= 1.5f * taller;
}

// Finds the group's root, the Item that is its own parent. Each step points a node at its
// grandparent, which shortens the chain for later calls without changing the root.
u32 find_root(std::vector<u32>& parent, u32 i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// A fused multiply-add rounds once, so results do not depend on how a host splits the sum. Around
// 640 with s = 0.75, x = 600 becomes 640 - 40 * 0.75 = 610.
float squeeze(float x, float anchor_x, float s) {
    return std::fma(x - anchor_x, s, anchor_x);
}

// Comparing floats exactly works because `correct` assigns anchor_x only the constants 0, 320 and
// kScreenW.
u8 anchor_code(float anchor_x) {
    return anchor_x == 0 ? 1 : anchor_x == kScreenW ? 3 : 2;
}

// Pairs the bounds as drawn with where the squeeze puts them; y is the same in both. The caller
// adds the texture keys.
Box box_of(float x0, float y0, float x1, float y1, float anchor_x, float s, i32 index) {
    Box b;
    b.src_x0 = x0, b.src_y0 = y0, b.src_x1 = x1, b.src_y1 = y1;
    b.x0 = squeeze(x0, anchor_x, s), b.x1 = squeeze(x1, anchor_x, s);
    b.y0 = y0, b.y1 = y1;
    b.anchor = anchor_code(anchor_x);
    b.hud = true;
    b.override_index = index;
    return b;
}

}  // namespace

// The default branch covers kAuto and any value outside the enum, so `save` always has a word that
// `parse` accepts.
const char* name(Anchor anchor) {
    switch (anchor) {
        case Anchor::kLeft:
            return "left";
        case Anchor::kCenter:
            return "center";
        case Anchor::kRight:
            return "right";
        case Anchor::kStretch:
            return "stretch";
        default:
            return "auto";
    }
}

// Compares against `name`, so reading and writing share one spelling of each anchor.
bool parse(const std::string& text, Anchor& out) {
    static constexpr Anchor kAll[] = {Anchor::kAuto, Anchor::kLeft, Anchor::kCenter, Anchor::kRight,
                                      Anchor::kStretch};
    for (Anchor a : kAll)
        if (text == name(a)) {
            out = a;
            return true;
        }
    return false;
}

// Written as plain comparisons, so a coordinate that is not a number is covered by nothing.
bool Override::covers(float x, float y, u32 key) const {
    return x0 <= x && x <= x1 && y0 <= y && y <= y1 &&
           (tcw.empty() || std::find(tcw.begin(), tcw.end(), key) != tcw.end());
}

int Overrides::match(float x, float y, u32 key, bool wide) const {
    // Walks from the last entry down so that later lines win; the test happens before the
    // decrement, which keeps the unsigned index from wrapping past 0.
    for (std::size_t i = entries.size(); i-- > 0;) {
        const Override& o = entries[i];
        if (wide && !o.full) continue;
        if (o.covers(x, y, key)) return int(i);
    }
    return -1;
}

// Entries are appended as lines are read and nothing is cleared first, so loading twice into one
// object adds the file twice.
bool Overrides::load(const std::filesystem::path& file, std::string* error) {
    std::string text, why;
    switch (read_text_file(file, kMaxFileBytes, text, why)) {
        case ReadStatus::kOk:
            break;
        // One that cannot be opened adds nothing, as a missing one; one too large to be an
        // override file is reported.
        case ReadStatus::kMissing:
        case ReadStatus::kError:
            return true;
        case ReadStatus::kTooLarge:
            if (error) *error = why;
            return false;
    }
    // `rest` and each line are views into `text`, which has to outlive the loop.
    std::string_view rest = text;
    std::size_t number = 0;
    // Captures `number` by reference, so the message names the line being read at the moment of
    // failure.
    auto fail = [&](const std::string& what) {
        if (error) *error = file.string() + ":" + std::to_string(number) + what;
        return false;
    };
    while (!rest.empty()) {
        ++number;
        const std::size_t nl = rest.find('\n');
        // Without a newline `nl` is npos and the rest of the text is the line. A final newline
        // leaves `rest` empty and adds no extra line.
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // Measured before comments and blanks are stripped, so they count towards the limit.
        if (line.size() > kMaxLineBytes)
            return fail(": line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        Override o;
        bool entry = false;
        if (!parse_line(line, o, entry)) return fail(kLineError);
        if (!entry) continue;
        // Tested before adding, so exactly kMaxEntries fit and comment lines after them still
        // pass.
        if (entries.size() >= kMaxEntries)
            return fail(": more than " + std::to_string(kMaxEntries) + " overrides");
        entries.push_back(std::move(o));
    }
    return true;
}

// Coordinates are written as whole numbers, so a rectangle may change on its first save but not on
// later ones: 1.4 becomes 1 and stays 1.
bool Overrides::save(const std::filesystem::path& file, std::string* error) const {
    std::string text = kHeader;
    // Large enough for the longest line head: a float printed with %.0f takes at most 40
    // characters. The keys are appended one at a time, so their number is not bound by it.
    char buf[512];
    for (const Override& o : entries) {
        std::snprintf(buf, sizeof buf, "rect=%.0f,%.0f,%.0f,%.0f anchor=%s", o.x0, o.y0, o.x1, o.y1,
                      name(o.anchor));
        text += buf;
        for (std::size_t i = 0; i < o.tcw.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s0x%08x", i == 0 ? " tcw=" : ",", o.tcw[i]);
            text += buf;
        }
        if (o.full) text += " full=1";
        text += '\n';
    }
    std::string why;
    if (replace_file(file, text, why)) return true;
    if (error) *error = why;
    return false;
}

// Only x of the vertices changes. Snapshot boxes and pieces are appended, not cleared first, so a
// reused snapshot would still hold the previous frame's.
void correct(render::Frame& frame, const PortInfo::HudRule& rule, float aspect, bool edges,
             bool widescreen, const Overrides& overrides, Snapshot* snapshot, Stats& stats) {
    const std::vector<render::Vertex>& v = frame.vertices;
    // `max_area` is a fraction of the screen: 0.5 allows 153,600 square pixels.
    const float area_limit = rule.max_area * kScreenW * kScreenH;

    // The flat pieces (every vertex at exactly one z), in list order.
    std::vector<Piece> pieces;
    for (std::vector<render::Polygon>& list : frame.lists) {
        for (render::Polygon& p : list) {
            // Checking `first` before subtracting keeps the range test from wrapping. With 8
            // vertices, first 6 and count 4, only 2 remain and the piece is skipped.
            if (p.count == 0 || p.first > v.size() || p.count > v.size() - p.first) continue;
            const u32 type = render::pcw::type(p.pcw);
            if (type != render::pcw::kPolygon && type != render::pcw::kSprite) continue;
            const render::Vertex* pv = &v[p.first];
            const float z = pv[0].z;
            Piece piece{&p, pv[0].x, pv[0].x, pv[0].y, pv[0].y, z, 0, false};
            // A piece drawn at coordinates that are not finite numbers has no bounds to
            // reason about: it is left out like one that is not flat.
            bool flat = true;
            for (u32 i = 0; i < p.count && flat; ++i) {
                // A z that is not a number does not equal itself and fails here as well, which the
                // sort of the layers by z depends on.
                flat = pv[i].z == z && std::isfinite(pv[i].x) && std::isfinite(pv[i].y);
                piece.min_x = std::min(piece.min_x, pv[i].x);
                piece.max_x = std::max(piece.max_x, pv[i].x);
                piece.min_y = std::min(piece.min_y, pv[i].y);
                piece.max_y = std::max(piece.max_y, pv[i].y);
            }
            if (!flat) continue;
            // The texture word of an untextured piece is ignored; its key is 0.
            piece.key = (p.pcw & render::pcw::kTextured) ? p.tcw : 0;
            piece.eligible = type == render::pcw::kSprite || rule.polygons;
            pieces.push_back(piece);
        }
    }

    // Depth layers of the eligible pieces: how many share each exact z and the area they cover.
    std::vector<Layer> layers;
    for (const Piece& p : pieces)
        if (p.eligible)
            layers.push_back({p.z, 1, double(p.max_x - p.min_x) * double(p.max_y - p.min_y)});
    std::sort(layers.begin(), layers.end(),
              [](const Layer& a, const Layer& b) { return a.z < b.z; });
    // Merges equal depths in place, relying on the sort to make them neighbours: z 5, 5, 7 becomes
    // 5 with count 2 and 7 with count 1.
    std::size_t unique = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (unique > 0 && layers[unique - 1].z == layers[i].z) {
            layers[unique - 1].count += 1;
            layers[unique - 1].area += layers[i].area;
        } else {
            layers[unique++] = layers[i];
        }
    }
    layers.resize(unique);
    // Valid only for the z of an eligible piece, which is sure to have a layer; the result is
    // dereferenced without a check for the end.
    auto layer_of = [&](float z) -> const Layer& {
        return *std::lower_bound(layers.begin(), layers.end(), z,
                                 [](const Layer& l, float key) { return l.z < key; });
    };

    // Classification.
    std::vector<Item> items;
    // Ordered by override index, so the boxes come out in the order of the entries.
    std::map<int, Box> stretch_boxes;
    for (const Piece& p : pieces) {
        const float width = p.max_x - p.min_x, height = p.max_y - p.min_y;
        const float cx = (p.min_x + p.max_x) * 0.5f, cy = (p.min_y + p.max_y) * 0.5f;
        // The centre decides, so an override need not enclose the piece. One wider than max_width
        // is matched against `full` entries only.
        const int m =
            overrides.entries.empty() ? -1 : overrides.match(cx, cy, p.key, width > rule.max_width);
        // A matching override settles the piece: depth, area, width and eligibility are not looked
        // at any more.
        if (m >= 0) {
            const Override& o = overrides.entries[std::size_t(m)];
            // Stretch means leaving the piece as drawn. It never becomes an Item, so it is neither
            // grouped nor counted, and it is only recorded for the snapshot.
            if (o.anchor == Anchor::kStretch) {
                if (snapshot) {
                    auto [it, fresh] = stretch_boxes.try_emplace(m);
                    Box& b = it->second;
                    if (fresh) {
                        b.src_x0 = p.min_x, b.src_y0 = p.min_y, b.src_x1 = p.max_x,
                        b.src_y1 = p.max_y;
                    } else {
                        b.src_x0 = std::min(b.src_x0, p.min_x);
                        b.src_y0 = std::min(b.src_y0, p.min_y);
                        b.src_x1 = std::max(b.src_x1, p.max_x);
                        b.src_y1 = std::max(b.src_y1, p.max_y);
                    }
                    b.x0 = b.src_x0, b.y0 = b.src_y0, b.x1 = b.src_x1, b.y1 = b.src_y1;
                    b.anchor = 4;
                    b.hud = true;
                    b.override_index = m;
                    add_key(b.tcw, p.key);
                }
                continue;
            }
            items.push_back({p.polygon, p.min_x, p.max_x, p.min_y, p.max_y, o.anchor, m});
            continue;
        }
        const Layer* layer = p.eligible ? &layer_of(p.z) : nullptr;
        // HUD without an override: near enough to stand alone or in a shared layer, in a layer
        // that does not cover too much, and not too wide.
        if (layer && (p.z >= rule.always_depth || layer->count >= rule.min_per_depth) &&
            layer->area <= area_limit && width <= rule.max_width) {
            items.push_back({p.polygon, p.min_x, p.max_x, p.min_y, p.max_y, Anchor::kAuto, -1});
            continue;
        }
        // Not HUD, but shown as a candidate that an override could claim. An ineligible piece has
        // no layer to judge it by.
        if (snapshot && width >= 2 && height >= 2 && width <= rule.max_width &&
            width * height < area_limit && (!layer || !(layer->area > area_limit))) {
            Box b;
            b.x0 = b.src_x0 = p.min_x, b.y0 = b.src_y0 = p.min_y;
            b.x1 = b.src_x1 = p.max_x, b.y1 = b.src_y1 = p.max_y;
            b.anchor = 4;
            b.hud = false;
            b.override_index = -1;
            b.tcw.push_back(p.key);
            snapshot->boxes.push_back(std::move(b));
        }
    }

    // Groups: with the "edges" layout, Items of one override (or of none) that sit next to
    // each other on a line move together; with "center" each is its own.
    std::vector<u32> parent(items.size());
    // Each Item starts as its own group, which is also the final result for the "center" layout.
    std::iota(parent.begin(), parent.end(), 0u);
    if (edges && items.size() > 1) {
        // A sweep down the Items sorted by their tops meets every pair that can join: once an
        // Item lies below `a` and its top is more than 4 below a's (the difference taken in
        // single precision, as the rule takes it), neither rule can join it or any later one
        // to `a`. Bounds that are not numbers join nothing, and stay out of the sort.
        std::vector<u32> order;
        order.reserve(items.size());
        for (u32 i = 0; i < items.size(); ++i)
            if (!std::isnan(items[i].min_y) && !std::isnan(items[i].max_y)) order.push_back(i);
        std::sort(order.begin(), order.end(),
                  [&](u32 a, u32 b) { return items[a].min_y < items[b].min_y; });
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Item& a = items[order[i]];
            for (std::size_t j = i + 1; j < order.size(); ++j) {
                const Item& b = items[order[j]];
                if (b.min_y > a.max_y && b.min_y - a.min_y > 4) break;
                if (a.override_index != b.override_index || !joined(a, b)) continue;
                const u32 ra = find_root(parent, order[i]), rb = find_root(parent, order[j]);
                // The lower index becomes the root, so a group's root is its first Item. The
                // bounds pass below depends on that.
                if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
            }
        }
    }

    // Each group's bounds and anchor; its id is the index of its first Item.
    struct Group {
        float min_x, max_x, min_y, max_y;
        Anchor anchor = Anchor::kAuto;
        i32 override_index = -1;
        bool has_override = false;
        float anchor_x = 320;
        // SIZE_MAX means that no snapshot box has been made yet.
        std::size_t box = SIZE_MAX;
    };
    std::vector<Group> groups(items.size());
    for (u32 i = 0; i < items.size(); ++i) {
        const u32 r = find_root(parent, i);
        const Item& it = items[i];
        Group& g = groups[r];
        // The root comes first in index order, so the bounds, uninitialised until now, are set
        // before another member widens them.
        if (r == i) {
            g.min_x = it.min_x, g.max_x = it.max_x, g.min_y = it.min_y, g.max_y = it.max_y;
        } else {
            g.min_x = std::min(g.min_x, it.min_x), g.max_x = std::max(g.max_x, it.max_x);
            g.min_y = std::min(g.min_y, it.min_y), g.max_y = std::max(g.max_y, it.max_y);
        }
        // Members of a group share one override index, so the first one speaks for all.
        if (!g.has_override && it.override_index >= 0) {
            g.has_override = true;
            g.anchor = it.anchor;
            g.override_index = it.override_index;
        }
    }
    for (u32 i = 0; i < items.size(); ++i) {
        if (find_root(parent, i) != i) continue;
        Group& g = groups[i];
        // The "center" layout ignores the anchor an override asks for.
        if (!edges) {
            g.anchor_x = 320;
        } else if (g.anchor == Anchor::kLeft) {
            g.anchor_x = 0;
        } else if (g.anchor == Anchor::kCenter) {
            g.anchor_x = 320;
        } else if (g.anchor == Anchor::kRight) {
            g.anchor_x = kScreenW;
        } else {
            // Auto anchoring goes by the third of the screen that holds the group's centre: 211 is
            // pinned left, 217 to the middle. An override with anchor=auto also ends up here.
            const float cx = (g.min_x + g.max_x) * 0.5f;
            g.anchor_x = cx < 213.33333f ? 0 : cx > 426.66666f ? kScreenW : 320;
        }
    }

    // Squeeze. An aspect that is not a positive number squeezes nothing.
    const float s = kBaseAspect / aspect;
    // Aspects of zero, infinity, NaN or below zero fail here: they make s infinite, zero, NaN or
    // negative.
    const bool squeezing = widescreen && std::isfinite(s) && s > 0;
    // Every member uses its group's anchor, so the gaps inside a group shrink by the same factor
    // as the pieces.
    for (u32 i = 0; squeezing && i < items.size(); ++i) {
        const Group& g = groups[find_root(parent, i)];
        const render::Polygon& p = *items[i].polygon;
        for (u32 k = 0; k < p.count; ++k) {
            render::Vertex& vx = frame.vertices[p.first + k];
            vx.x = squeeze(vx.x, g.anchor_x, s);
        }
        ++stats.corrected;
    }

    if (!snapshot) return;
    // A factor of 1 lets the boxes show the pieces as drawn when nothing was moved.
    const float shown = squeezing ? s : 1.0f;
    for (u32 i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        Group& g = groups[find_root(parent, i)];
        // The group's box is made at its first Item, so group boxes follow the candidates in Item
        // order.
        if (g.box == SIZE_MAX) {
            g.box = snapshot->boxes.size();
            snapshot->boxes.push_back(
                box_of(g.min_x, g.min_y, g.max_x, g.max_y, g.anchor_x, shown, g.override_index));
        }
        const u32 key = (it.polygon->pcw & render::pcw::kTextured) ? it.polygon->tcw : 0;
        add_key(snapshot->boxes[g.box].tcw, key);
        Box piece =
            box_of(it.min_x, it.min_y, it.max_x, it.max_y, g.anchor_x, shown, it.override_index);
        piece.tcw.push_back(key);
        snapshot->pieces.push_back(std::move(piece));
    }
    // Moved out last; the map is not used again.
    for (auto& [index, b] : stretch_boxes) snapshot->boxes.push_back(std::move(b));
    snapshot->aspect = aspect;
    snapshot->edges = edges;
}

}  // namespace portkit::hud
