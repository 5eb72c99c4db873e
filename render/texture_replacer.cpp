/*
 * Finds replacement images for textures by hash and writes textures out as PNG files. open_pack
 * reads only names, into index; find looks there first, then in loaded, and decodes the file on
 * the first request, remembering failures too. set_dump_dir fills dumped_hashes from the files
 * already in the folder and dump adds to it; until a folder is set, dump does nothing.
 */
#include "render/texture_replacer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "render/texture_hash.h"

namespace vesta::render {
namespace {

namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

bool TextureReplacer::open_pack(const fs::path& dir, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        set_error(error, "not a directory: " + dir.string());
        return false;
    }
    // Collect first, then index in sorted path order: the walk's own order is the file system's
    // and differs between machines, and with it which of two files with one hash would win.
    std::vector<std::pair<fs::path, u64>> files;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The entry has its own error code, so one that cannot be examined, such as a dangling
        // link, is skipped without ending the walk.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;  // follows a link to a file
        u64 hash;
        if (parse_texture_file_name(it->path().filename().string(), hash))
            files.emplace_back(it->path(), hash);
    }
    std::sort(files.begin(), files.end());
    std::size_t repeats = 0;
    for (auto& [path, hash] : files)
        if (!index.emplace(hash, std::move(path)).second) ++repeats;
    if (ec) {
        set_error(error, "cannot read " + dir.string() + ": " + ec.message());
        return false;
    }
    if (repeats > 0)
        std::fprintf(stderr, "texture pack: %zu files repeat a hash already in the pack; ignored\n",
                     repeats);
    return true;
}

bool TextureReplacer::set_dump_dir(const fs::path& dir, std::string* error) {
    std::error_code ec;
    fs::create_directories(dir, ec);  // a failure shows in the test below
    if (!fs::is_directory(dir, ec)) {
        set_error(error, "cannot create " + dir.string());
        return false;
    }
    // Set only once the folder is known to exist, so a failed call leaves dumping as it was.
    dump_dir = dir;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        u64 hash;
        if (parse_texture_file_name(it->path().filename().string(), hash))
            dumped_hashes.insert(hash);
    }
    return true;
}

const png::Image* TextureReplacer::find(const TextureInfo& info, u64 hash) {
    const auto entry = index.find(hash);
    if (entry == index.end()) return nullptr;
    if (const auto kept = loaded.find(hash); kept != loaded.end())
        return kept->second->failed ? nullptr : &kept->second->image;

    const fs::path& path = entry->second;
    const auto start = std::chrono::steady_clock::now();
    png::Image image;
    std::string error;
    const bool ok = png::read_file(path, image, &error);
    load_ms += ms_since(start);
    if (!ok) {
        std::fprintf(stderr, "texture pack: %s: %s\n", path.c_str(), error.c_str());
        ++load_failures;
        auto failed = std::make_unique<Loaded>();
        failed->failed = true;
        loaded.emplace(hash, std::move(failed));
        return nullptr;
    }
    // Compares the aspect ratios by cross-multiplying, in 64 bits so that the products cannot
    // overflow: 512 x 256 for a 256 x 256 texture gives 131072 against 65536 and warns, 4 x 4 for
    // 8 x 8 gives 32 twice.
    if (u64{image.width} * info.height != u64{image.height} * info.width) {
        std::fprintf(stderr,
                     "texture pack: %s is %ux%u, the original is %ux%u; it will be stretched\n",
                     path.filename().c_str(), image.width, image.height, info.width, info.height);
    }
    const u64 bytes = u64{image.pixels.size()} * sizeof(u32);
    // Kept images are not dropped to make room. With 16 bytes kept, a 4 x 4 image of 64 bytes
    // still fits a budget of 80; with 79 it goes to scratch and is decoded again on each find.
    if (loaded_bytes + bytes > budget) {
        scratch = std::move(image);
        return &scratch;
    }
    loaded_bytes += bytes;
    auto kept = std::make_unique<Loaded>();
    kept->image = std::move(image);
    // Points into the heap object, which stays put when the unique_ptr moves into the map and when
    // the map rehashes.
    const png::Image* result = &kept->image;
    loaded.emplace(hash, std::move(kept));
    return result;
}

void TextureReplacer::dump(const TextureInfo& info, u64 hash, std::span<const u32> pixels) {
    if (dump_dir.empty()) return;
    // The hash is marked before the size check and the write, so a texture that fails either is
    // not tried again.
    if (!dumped_hashes.insert(hash).second) return;
    if (pixels.size() < u64{info.width} * info.height) return;
    const fs::path path = dump_dir / texture_file_name(info, hash);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = png::write_file(path, pixels, info.width, info.height);
    dump_ms += ms_since(start);
    if (ok) {
        ++dumped;
    } else {
        std::fprintf(stderr, "texture dump: cannot write %s\n", path.c_str());
    }
}

}  // namespace vesta::render
