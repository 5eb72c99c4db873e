#pragma once
// Texture packs and texture dumps. A pack is a folder of PNG files named by texture hash
// (texture_hash.h), indexed by name at start and decoded on first use within a memory budget; a
// dump folder receives each guest texture once, under the same naming. The texture cache owns
// the replacer and calls it on the guest thread; `main` opens the pack and the dump folder
// before the run. The pack counts as open when `index` is not empty; the texture cache hashes
// only when the pack is open or `dump_dir` is set.
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "render/png/png.h"
#include "render/texture.h"
#include "sh4/types.h"

namespace vesta::render {

class TextureReplacer {
  public:
    struct Loaded {
        bool failed = false;  // the file did not decode; it is never tried again
        png::Image image;
    };

    u32 replaced = 0;           // textures drawn from the pack (counted by the texture cache)
    u32 load_failures = 0;      // pack files that failed to load
    u32 dumped = 0;             // dump files written
    double hash_ms = 0;         // hashing (added by the texture cache)
    double load_ms = 0;         // loading pack files
    double dump_ms = 0;         // writing dumps
    u64 hashed = 0;             // hashes made (added by the texture cache)
    u64 budget = u64{1} << 30;  // pixel bytes that loaded pack images may keep

    std::map<u64, std::filesystem::path> index;  // hash -> its pack file
    std::unordered_map<u64, std::unique_ptr<Loaded>> loaded;
    u64 loaded_bytes = 0;            // pixel bytes kept in `loaded`
    png::Image scratch;              // a pack image that did not fit the budget
    std::filesystem::path dump_dir;  // empty: no dumps
    std::unordered_set<u64> dumped_hashes;

    // Indexes the PNG files under `dir` (recursively, not into linked folders) whose names parse
    // as texture file names. Of several files with one hash the first in sorted path order wins,
    // so the choice is the same on every machine; the others are counted and reported once on
    // standard error. Adds to an earlier index. False with "not a directory: <dir>" or, when the
    // walk fails, "cannot read <dir>: <reason>" (what was indexed stays).
    bool open_pack(const std::filesystem::path& dir, std::string* error);

    // Creates `dir` if needed and dumps into it; the texture files already there are not written
    // again. False with "cannot create <dir>".
    bool set_dump_dir(const std::filesystem::path& dir, std::string* error);

    // The pack's image for `hash`, or null. Valid until the next `find` (an image beyond the
    // budget, held in `scratch`) or the replacer's end (a kept one).
    const png::Image* find(const TextureInfo& info, u64 hash);

    // Writes the top level's decoded pixels once per hash and folder.
    void dump(const TextureInfo& info, u64 hash, std::span<const u32> pixels);
};

}  // namespace vesta::render
