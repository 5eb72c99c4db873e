/*
 * Turns what a finished run left in the machine into TOML text. One path filters the log of
 * untranslated calls down to targets inside the image; the other indexes the image by 16-byte
 * fingerprints, then walks low RAM looking for the same bytes. The two builders only read the
 * System and return text, empty when they have nothing to propose. The last function joins both
 * texts under a header and uses the left-out counts from the first path to word the case where
 * both are empty.
 */
#include "host/suggest_config.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "holly/system.h"

namespace vesta::host {

namespace {

using ull = unsigned long long;

constexpr u32 kAreaMask = 0x1FFFFFFF;
constexpr u32 kRamBase = 0x8C000000;
constexpr u32 kRamSize = 0x1000000;
constexpr u32 kBootstrapAt = 0x8000;
constexpr std::size_t kStretch = 16;  // the bytes a fingerprint covers
constexpr std::size_t kMinCopy = 48;  // shorter agreements are chance
constexpr u32 kLowScan = 0x10000;     // what is scanned when the image loads above 64 KB

// Goes through memcpy, so p needs no alignment.
u64 le64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

u64 fingerprint(const u8* p) {
    // Equal fingerprints only nominate a candidate; suggest_relocations compares the bytes
    // themselves before it trusts a length.
    return le64(p) * 0x9E3779B97F4A7C15ull ^ (le64(p + 8) + 0x632BE59BD9B4E019ull);
}

// Four equal words (fills, zeros) would match everywhere.
bool uniform(const u8* p) {
    // Words 0 and 1 must agree, then the first eight bytes must equal the last eight, which makes
    // all four words equal.
    return std::memcmp(p, p + 4, 4) == 0 && std::memcmp(p, p + 8, 8) == 0;
}

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, or a negative value on error. The clamp turns 600
    // into 511, the characters really stored, and an error into an empty text.
    return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof text} - 1)));
}

}  // namespace

std::string suggest_entries(const System& sys, u32 link_address, std::size_t image_size,
                            const std::vector<u32>& extra, LeftOut* left_out) {
    LeftOut skipped;
    skipped.unrecorded = sys.untranslated.dropped;
    // Link space on both sides, with a 64-bit end: the image may end at the top of the space.
    const u64 lo = link_space(link_address);
    // For example, 0x0FFFFE00 + 0x300 gives 0x10000100, which a target of 0x0FFFFF00 is still
    // below.
    const u64 hi = lo + image_size;
    std::vector<std::pair<u32, u64>> kept;  // target, calls
    for (const mem::FaultRecord& r : sys.untranslated.records()) {
        const u32 t = link_space(r.addr);
        if (t < lo || t >= hi) {
            skipped.outside += 1;
            continue;
        }
        // Both sides lose their segment bits, so an extra entry of 0xAC010100 matches a recorded
        // 0x8C010100. The range test ran first, so a listed target outside the image counts as
        // outside only.
        const bool listed = std::any_of(extra.begin(), extra.end(), [&](u32 e) {
            return (e & 0x13FFFFFF) == (r.addr & 0x13FFFFFF);
        });
        if (listed) {
            skipped.listed += 1;
            continue;
        }
        kept.emplace_back(t, r.count);
    }
    // Stored before the empty return, because the counts matter most when nothing is proposed.
    if (left_out) *left_out = skipped;
    if (kept.empty()) return {};
    // Orders by address, then by count. Records that differ only in segment are not merged, so one
    // address can take several lines.
    std::sort(kept.begin(), kept.end());
    std::string out =
        "# Call targets this run reached that the translator had not found. Paste into the "
        "game's\n# TOML, rebuild, and run again: each one seeds discovery, which usually finds "
        "more than\n# the one function. Addresses are in link space, which is what [functions] "
        "expects.\n[functions]\n";
    for (std::size_t i = 0; i < kept.size(); ++i)
        out += printf_text("%s0x%08X%s  # called %llu time%s\n", i == 0 ? "extra = [" : "         ",
                           kept[i].first, i + 1 == kept.size() ? "]" : ",",
                           static_cast<ull>(kept[i].second), kept[i].second == 1 ? "" : "s");
    return out;
}

std::string suggest_relocations(const System& sys, const std::vector<u8>& image, u32 link_address,
                                u32 load_address, const std::vector<u8>& bootstrap,
                                const std::vector<translator::Relocation>& relocations) {
    // The load address as an offset into RAM: 0x8C010000 becomes 0x10000.
    const u32 load = load_address & 0xFFFFFF;
    if (load < kStretch || image.size() < kStretch) return {};
    // A load offset of 64 KB or more scans the first 64 KB; a smaller one, such as 0x8000, is
    // itself the end, so the image is not matched against its own loaded copy.
    const u32 limit = (load_address & 0xFF0000) != 0 ? kLowScan : load;

    std::unordered_map<u64, std::vector<u32>> index;
    // Offsets are added in ascending order, which is what lets the earliest of equally long
    // matches win below. Only word-aligned starts are indexed.
    for (std::size_t o = 0; o + kStretch <= image.size(); o += 4)
        if (!uniform(&image[o])) index[fingerprint(&image[o])].push_back(static_cast<u32>(o));

    const u8* ram = sys.memory.main_ram;
    const u64 boot_end = kBootstrapAt + u64{bootstrap.size()};
    std::string out;
    u32 s = 0;
    while (s + kStretch <= limit) {
        std::size_t n = 0;
        u32 d = 0;
        // Picks the longest run of equal bytes among the image offsets that share this
        // fingerprint; n stays 0 when there are none.
        if (auto it = index.find(fingerprint(ram + s)); it != index.end()) {
            for (u32 o : it->second) {
                // Bounds the comparison by both the image's end and the scan limit, so a copy that
                // crosses the limit is measured only up to it.
                const std::size_t most = std::min<std::size_t>(image.size() - o, limit - s);
                std::size_t len = 0;
                while (len < most && ram[s + len] == image[o + len]) ++len;
                if (len > n) {
                    n = len;
                    d = o;
                }
            }
        }
        const u32 at = kRamBase + s;
        bool reject = n < kMinCopy;
        // Rejects only a run that lies wholly inside the bootstrap snapshot and is unchanged from
        // it.
        if (!reject && s >= kBootstrapAt && s + n <= boot_end &&
            std::memcmp(ram + s, bootstrap.data() + (s - kBootstrapAt), n) == 0)
            reject = true;  // already there after boot preparation
        // A configured relocation, named in any segment, already covers it.
        for (const translator::Relocation& r : relocations) {
            if (reject) break;
            const u64 dest = r.dest & kAreaMask;
            // Only the start of the run is tested. With 16 bytes of a 64-byte copy covered, the
            // scan steps on by words and reports the remaining 48.
            reject = dest <= (at & kAreaMask) && (at & kAreaMask) < dest + r.size;
        }
        if (reject) {
            s += 4;
            continue;
        }
        const u32 source = link_address + d;
        out += printf_text(
            "  [[relocations]]  # RAM 0x%08x reproduces image 0x%08x for %zu bytes\n  source = "
            "0x%08X\n  size = 0x%zX\n  dest = 0x%08X\n",
            at, source, n, source, (n + 3) & ~std::size_t{3}, at);
        // Skips the reported run, rounded down so that s stays word-aligned: after 50 bytes it
        // moves 48, while the size printed above is rounded up to 52.
        s += static_cast<u32>(n & ~std::size_t{3});
    }
    static_assert(kLowScan <= kRamSize);
    return out;
}

std::string suggested_config_file(const char* program, const char* reason,
                                  const std::string& entries, const std::string& relocations,
                                  const LeftOut& left_out) {
    std::string out =
        printf_text("# Suggested by %s from a run that stopped: %s.\n", program, reason);
    // With no suggestions, zero left-out counts mean nothing was missed; otherwise the reasons are
    // spelled out.
    if (entries.empty() && relocations.empty()) {
        if (left_out.outside + left_out.listed + left_out.unrecorded == 0)
            out += "# Nothing to add: every call target this run reached was already translated.\n";
        else
            out += printf_text(
                "# Nothing to add, but not every call target this run reached was translated: "
                "%llu outside the boot image, %llu already in [functions] extra, %llu calls not "
                "recorded (the log keeps %zu targets).\n",
                static_cast<ull>(left_out.outside), static_cast<ull>(left_out.listed),
                static_cast<ull>(left_out.unrecorded), mem::FaultLog::kMaxEntries);
    }
    out += entries;
    if (!relocations.empty()) {
        out += "\n# Regions the program copied out of the image and ran from somewhere else.\n";
        out += relocations;
    }
    return out;
}

}  // namespace vesta::host
