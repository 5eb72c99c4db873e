#pragma once
// The game's configuration file (TOML): what the runtime needs to boot the title, plus the
// seeds the recompiler was given, kept so the developer harness can compare against them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::translator {

// Code the guest places at `dest` at run time: `size` bytes from `source` in the boot image,
// or the contents of `file` when one is named.
struct Relocation {
    std::filesystem::path file;
    u32 source = 0;
    u32 size = 0;
    u32 dest = 0;
    std::vector<u32> entries;
    std::vector<u32> resume;
    bool no_fold = false;
    bool overlay = false;
};

struct GameConfig {
    std::filesystem::path base_dir;
    std::string id;
    std::string title;
    std::string region;
    std::string product;
    std::string sha1_1st_read;
    std::string chd_sha1;
    std::optional<std::filesystem::path> disc_image;
    // Empty when the configuration names no extracted boot file.
    std::filesystem::path binary_path;
    u32 load_address = 0;
    u32 link_address = 0;
    u32 entry = 0;
    std::vector<Relocation> relocations;
    std::vector<u32> extra;
    std::vector<u32> resume;
    std::vector<u32> exclude;
    std::optional<std::filesystem::path> symbols;
    bool pointers = true;
    bool sweep = true;
    std::map<u32, std::string> hle;
    std::map<u32, std::string> hooks;
};

// Reads and validates the file at `path`. On failure `error` holds the complete message,
// beginning with "cannot open " or with the path and ": ".
bool load_game_config(const std::filesystem::path& path, GameConfig& out, std::string& error);

// Parses TOML `text`; relative paths in it resolve against `base_dir`.
bool parse_game_config(const std::string& text, const std::filesystem::path& base_dir,
                       GameConfig& out, std::string& error);

// Reads the extracted boot file that `config` names into `out`. False when the configuration
// names none, or the name is not a regular file that reads completely: a folder opens on
// some systems and must not pass for an empty boot image.
bool read_boot_file(const GameConfig& config, std::vector<u8>& out);

}  // namespace vesta::translator
