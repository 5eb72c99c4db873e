// sh4recomp: translates a title's SH-4 images, as its game configuration describes them, into
// one C++ file per translation unit (UNIT.cpp), or N files for a unit named in --shards
// (UNIT.cpp with the table, then UNIT.2.cpp to UNIT.N.cpp), which the compiler can take in
// parallel and each in a fraction of the time.
//
//   sh4recomp --config game.toml --out DIR [--replay-scope] [--shards UNIT=N]...
//
// --replay-scope (development builds) opens the replay checker's scope in every plain entry,
// so that `vesta --replay` can compare each translated call with the interpreter; the units
// then need the replay checker's library (vesta_devinterp_replay).
//
// The main image is the boot file at its link address; every [[relocations]] entry is a unit
// of its own (an overlay unit when it says `overlay`). Files are only rewritten when their
// text changes, so a rebuild recompiles what really changed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sh4recomp/analysis.h"
#include "tools/sh4recomp/emitter.h"
#include "translator/game_config.h"

namespace fs = std::filesystem;
using namespace vesta;
using namespace vesta::recomp;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "sh4recomp: %s\n", message.c_str());
    std::exit(1);
}

bool read_file(const fs::path& path, std::vector<u8>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path)) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Symbol files: "ADDRESS NAME" lines, or nm's "ADDRESS TYPE NAME" of which the text symbols.
std::vector<u32> read_symbols(const fs::path& path) {
    std::ifstream in(path);
    if (!in) fail("cannot open the symbol file " + path.string());
    std::vector<u32> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string addr, a, b;
        if (!(ss >> addr >> a)) continue;
        const bool nm_form = static_cast<bool>(ss >> b);
        if (nm_form && a != "T" && a != "t" && a != "W" && a != "w") continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(addr.c_str(), &end, 16);
        if (end && *end == '\0') out.push_back(static_cast<u32>(v));
    }
    return out;
}

void write_if_changed(const fs::path& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream old;
            old << in.rdbuf();
            if (old.str() == text) return;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + path.string());
}

std::vector<Unit> units_of(const translator::GameConfig& cfg) {
    std::vector<u8> boot;
    if (!translator::read_boot_file(cfg, boot))
        fail("cannot read the boot file " + cfg.binary_path.string());
    std::set<u32> external;
    for (const auto& [a, name] : cfg.hle) external.insert(masked(a));
    for (const auto& [a, name] : cfg.hooks) external.insert(masked(a));
    // Left out on request: reached through the runtime's lookup, whatever else lies there.
    for (u32 a : cfg.exclude) external.insert(masked(a));

    std::vector<Unit> units;
    Unit main;
    main.spec.name = cfg.id;
    main.spec.dest = cfg.link_address;
    main.spec.image.base = masked(cfg.link_address);
    main.spec.image.bytes = boot;
    main.spec.external = external;
    main.spec.pointers = cfg.pointers;
    main.spec.sweep = cfg.sweep;
    main.spec.seeds.push_back(masked(cfg.entry));
    for (u32 r : cfg.resume) main.spec.resume.insert(masked(r));
    units.push_back(std::move(main));

    std::map<u32, int> per_dest;
    for (const translator::Relocation& rel : cfg.relocations) {
        Unit u;
        const int ordinal = ++per_dest[rel.dest];
        u.spec.name = cfg.id + "_reloc_" + digits8(rel.dest) +
                      (ordinal > 1 ? "_" + std::to_string(ordinal) : "");
        if (rel.overlay) u.spec.suffix = "_" + u.spec.name.substr(cfg.id.size() + 7);
        u.spec.dest = rel.dest;
        u.spec.overlay = rel.overlay;
        u.spec.no_fold = rel.no_fold;
        u.spec.image.base = masked(rel.dest);
        if (!rel.file.empty()) {
            if (!read_file(rel.file, u.spec.image.bytes))
                fail("cannot read the relocation file " + rel.file.string());
        } else {
            // source is an address in the boot image's link space.
            const u32 off = masked(rel.source) - masked(cfg.link_address);
            if (masked(rel.source) < masked(cfg.link_address) || off > boot.size() ||
                boot.size() - off < rel.size)
                fail("relocation to 0x" + digits8(rel.dest) + ": source 0x" + digits8(rel.source) +
                     " and size 0x" + digits8(rel.size) + " lie outside the boot image");
            u.spec.image.bytes.assign(boot.begin() + off, boot.begin() + off + rel.size);
        }
        for (u32 e : rel.entries) u.spec.seeds.push_back(masked(e));
        if (rel.entries.empty()) u.spec.seeds.push_back(masked(rel.dest));
        for (u32 r : rel.resume) u.spec.resume.insert(masked(r));
        u.spec.external = external;
        u.spec.pointers = cfg.pointers;
        u.spec.sweep = cfg.sweep;
        units.push_back(std::move(u));
    }

    // Extra starts and symbols belong to whichever units cover them.
    std::vector<u32> extra = cfg.extra;
    if (cfg.symbols) {
        const std::vector<u32> syms = read_symbols(*cfg.symbols);
        extra.insert(extra.end(), syms.begin(), syms.end());
    }
    for (u32 e : extra) {
        bool placed = false;
        for (size_t i = 1; i < units.size(); ++i)
            if (units[i].spec.image.contains(masked(e), 2)) {
                units[i].spec.seeds.push_back(masked(e));
                placed = true;
            }
        if (!placed) units[0].spec.seeds.push_back(masked(e));
    }
    return units;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path config_path, out_dir;
    bool replay_scope = false;
    std::map<std::string, size_t> shards;
    const char* usage =
        "usage: sh4recomp --config game.toml --out DIR [--replay-scope] [--shards UNIT=N]...\n";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc)
            config_path = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            out_dir = argv[++i];
        else if (arg == "--replay-scope")
            replay_scope = true;
        else if (arg == "--shards" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            char* end = nullptr;
            const unsigned long n =
                eq == std::string::npos ? 0 : std::strtoul(spec.c_str() + eq + 1, &end, 10);
            if (n < 1 || n > 64 || *end != '\0') {
                std::fprintf(stderr,
                             "sh4recomp: --shards %s: expected UNIT=N with N from 1 to 64\n",
                             spec.c_str());
                return 2;
            }
            shards[spec.substr(0, eq)] = n;
        } else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (config_path.empty() || out_dir.empty()) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    translator::GameConfig cfg;
    std::string error;
    if (!translator::load_game_config(config_path, cfg, error)) fail(error);

    std::vector<Unit> units = units_of(cfg);
    for (Unit& u : units) u.spec.replay_scope = replay_scope;
    for (Unit& u : units) discover(u);
    classify_literals(units);
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) fail("cannot create " + out_dir.string() + ": " + ec.message());
    for (Unit& u : units) {
        build_functions(u);
        size_t variants = 0;
        for (const auto& [s, f] : u.functions) variants += f.fp_variant;
        const auto files = shards.find(u.spec.name);
        const std::vector<std::string> texts = emit_unit(u, cfg.binary_path.filename().string(),
                                                         files == shards.end() ? 1 : files->second);
        for (size_t k = 0; k < texts.size(); ++k)
            write_if_changed(
                out_dir / (u.spec.name + (k ? "." + std::to_string(k + 1) : "") + ".cpp"),
                texts[k]);
        if (u.functions.empty())
            std::fprintf(stderr, "sh4recomp: %s: no function found from its seeds\n",
                         u.spec.name.c_str());
        std::printf(
            "sh4recomp: %s: %zu instructions, %zu functions, %zu floating-point variants, %zu "
            "run-time literals\n",
            u.spec.name.c_str(), u.code.size(), u.functions.size(), variants,
            u.runtime_literals.size());
    }
    return 0;
}
