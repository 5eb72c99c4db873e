/*
 * Turns the guest's texture words into Vulkan descriptor sets, decoding and uploading a texture
 * the first time it is asked for and finding it by key afterwards. A miss in get() runs through
 * description, optional hashing and pack replacement, decoding, upload and descriptor writing, and
 * records its copies into the caller's command buffer. Textures whose memory is written over are
 * retired rather than freed, because the GPU may still be reading them. Frame numbers paired with
 * the context's submission counts decide when retired textures, old entries and staging buffers
 * can be reused or freed. create() must come first, then set_memory(), and begin_frame() once per
 * frame; destroy() needs the device still alive.
 */
#include "render/vk/texture_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "render/png/png.h"
#include "render/texture_hash.h"
#include "render/vk/context.h"

namespace vesta::render::vk {
namespace {

using Clock = std::chrono::steady_clock;

u64 elapsed_ns(Clock::time_point since) {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

constexpr u64 kFnvOffset = 0xCBF29CE484222325ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;
// Starting value for folding several bank hashes into one texture key, separate from the per-bank
// hash start.
constexpr u64 kPaletteSeed = 0x9E3779B97F4A7C15ull;
constexpr float kLodBias[4] = {0.0f, -4.0f, -2.0f, -1.0f};

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32. Buffer-to-image copies need
// offsets that are multiples of the 4-byte texel, which this ensures.
u64 align16(u64 v) {
    return (v + 15) & ~u64{15};
}

// VESTA_TEX_SLOW: a threshold in milliseconds above which one decode is reported; -1 = off.
double slow_decode_threshold() {
    // The variable is read once. Text that does not start with a number turns reporting off, while
    // 0 reports any decode that took measurable time.
    static const double threshold = [] {
        const char* v = std::getenv("VESTA_TEX_SLOW");
        if (v == nullptr || *v == '\0') return -1.0;
        char* end = nullptr;
        const double t = std::strtod(v, &end);
        return end == v ? -1.0 : t;
    }();
    return threshold;
}

}  // namespace

// Packs exactly the bits sampler_for() reads: tsp 13-18 into bits 0-5, wrap into bit 6, tsp 8-11
// into bits 7-10. A new tsp bit used there must be added here, or different samplers would share a
// key. For example, tsp 0x2000 with wrap gives 0x41.
u32 sampler_key(u32 tsp, bool wrap) {
    return ((tsp >> 13) & 0x3F) | (u32{wrap} << 6) | (((tsp >> 8) & 0xF) << 7);
}

// tcw fills the high half, tsp bits 8-18 go to bits 7-17, wrap to bit 6 and the low six tsp bits
// stay in place. With tcw 1, tsp 0x2009 and no wrap the key is 0x100001009. Neither the stride nor
// the palette contents are in it.
u64 cache_texture_key(u32 tcw, u32 tsp, bool wrap) {
    return (u64{tcw} << 32) | (u64{(tsp >> 8) & 0x7FF} << 7) | (u64{wrap} << 6) | (tsp & 0x3F);
}

bool TextureCache::create(Context& ctx, VkDescriptorSetLayout set_layout) {
    context = &ctx;
    layout = set_layout;
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kPoolSets};
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // release() frees sets one at a time, which Vulkan allows only for a pool made with this flag.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = kPoolSets;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    if (vkCreateDescriptorPool(ctx.device, &info, nullptr, &pool) != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        error = "vkCreateDescriptorPool failed";
        return false;
    }
    return true;
}

// Keeps the memory pointer without copying, so the memory must outlive its use here. A null
// palette leaves the current colours in place. Everything cached is dropped, since keys describe
// where a texture lies and not which memory it was read from.
void TextureCache::set_memory(const u8* memory, size_t size, const u32* palette_ram,
                              PaletteFormat format) {
    vram = memory;
    vram_size = size;
    if (palette_ram != nullptr) unpack_palette(palette_ram, format, palette);
    rehash_banks();
    invalidate();
}

// Hashes each of the 64 banks of 16 colours on its own, so that a texture's key depends only on
// the banks it uses. Must run after every change to the palette, or key_for() would go on finding
// textures with the old colours.
void TextureCache::rehash_banks() {
    for (u32 b = 0; b < 64; ++b) {
        u64 h = kFnvOffset;
        for (u32 i = 0; i < 16; ++i) h = (h ^ palette[16 * b + i]) * kFnvPrime;
        bank_hashes[b] = h;
    }
}

// Returns true only when the unpacked colours differ, so a new format that yields the same colours
// counts as no change. No entry is dropped: changed banks lead to new keys, and the old textures
// are found again if the old colours return.
bool TextureCache::set_palette(const u32* palette_ram, PaletteFormat format) {
    if (palette_ram == nullptr) return false;
    u32 unpacked[kPaletteEntries] = {};
    unpack_palette(palette_ram, format, unpacked);
    if (std::memcmp(unpacked, palette, sizeof(palette)) == 0) return false;
    std::memcpy(palette, unpacked, sizeof(palette));
    rehash_banks();
    return true;
}

bool TextureCache::hashing_wanted() const {
    return !replacer.index.empty() || !replacer.dump_dir.empty();
}

// VESTA_DUMP_MIPS: the levels of the first 64 mip-mapped textures decoded, one PNG each.
void TextureCache::dump_mips(const TextureInfo& info, const std::vector<u32>& level0) {
    static const char* const folder = std::getenv("VESTA_DUMP_MIPS");
    static u32 chains = 0;
    if (folder == nullptr || *folder == '\0' || chains >= 64) return;
    chains += 1;
    char name[64];
    std::snprintf(name, sizeof name, "%06x_l0_%u.png", info.address, info.width);
    png::write_file(std::filesystem::path(folder) / name, level0, info.width, info.height);
    for (size_t i = 0; i < levels_.size(); ++i) {
        // levels_ starts at the first level below full size, so for a 256-wide texture index 0 is
        // level 1, 128 wide.
        const u32 w = info.width >> (i + 1);
        std::snprintf(name, sizeof name, "%06x_l%zu_%u.png", info.address, i + 1, w);
        png::write_file(std::filesystem::path(folder) / name, levels_[i], w, w);
    }
}

// Each pair holds a frame and the submission count when it ended. With pairs (5, 40) and (6, 42)
// and 41 completed, frame 5 is finished and frame 6 is not. Pairs are in frame order, so the loop
// can stop at the first one still pending.
bool TextureCache::frame_finished(u64 frame) {
    if (context == nullptr) return true;
    while (!frame_ends_.empty() && frame_ends_.front().second <= context->completed) {
        finished_frame_ = frame_ends_.front().first;
        frame_ends_.pop_front();
    }
    // With no pair pending, every frame before the current one is done.
    if (frame_ends_.empty() && current_frame > 0) finished_frame_ = current_frame - 1;
    return frame <= finished_frame_;
}

void TextureCache::begin_frame() {
    // Must come before the increment: it ties the frame now ending to all the work submitted so
    // far.
    if (context != nullptr) frame_ends_.emplace_back(current_frame, context->submitted);
    current_frame += 1;
    // The mask wraps the index correctly only while kStagingRing is a power of two.
    staging_index = (staging_index + 1) & (kStagingRing - 1);
    staging_used = 0;
    free_retired(false);

    if (entries.size() > kEvictAbove && context != nullptr && context->device != VK_NULL_HANDLE) {
        // Sorted oldest first, so each break below is final: later entries were used at least as
        // recently. Trimming goes down to kEvictTo and not just below the trigger, which keeps
        // this sort from running every frame.
        std::vector<std::pair<u64, u64>> order;
        order.reserve(entries.size());
        for (const auto& [key, entry] : entries) order.emplace_back(entry.last_used, key);
        std::sort(order.begin(), order.end());
        for (const auto& [last_used, key] : order) {
            if (entries.size() <= kEvictTo) break;
            // Entries of the last frame stay: when current_frame is 10, one last used in frame 9
            // ends the loop and one from frame 8 may go.
            if (last_used + 1 >= current_frame) break;
            // A frame the GPU may still be drawing keeps its textures.
            if (!frame_finished(last_used)) break;
            auto it = entries.find(key);
            free_entry(it->second);
            entries.erase(it);
        }
    }
}

// With all set nothing is checked, so the GPU must be idle, as invalidate() ensures. Otherwise an
// entry must be more than four frames old and its frame off the GPU: one retired in frame 10 can
// go in frame 15 at the earliest.
void TextureCache::free_retired(bool all) {
    if (all) {
        for (auto& [frame, entry] : retired) free_entry(entry);
        retired.clear();
        return;
    }
    size_t kept = 0;
    for (size_t i = 0; i < retired.size(); ++i) {
        auto& [frame, entry] = retired[i];
        if (frame + 4 < current_frame && frame_finished(frame)) {
            free_entry(entry);
        } else {
            // Survivors slide down over freed slots in order; the test avoids moving an entry onto
            // itself.
            if (kept != i) retired[kept] = std::move(retired[i]);
            ++kept;
        }
    }
    retired.resize(kept);
}

// Frees in order of dependence: the set refers to the view, the view to the image, the image to
// its memory. Handles are nulled so that a second call does nothing to them. The sampler is left
// alone because it belongs to the shared samplers map.
void TextureCache::release(Entry& entry) {
    if (context == nullptr || context->device == VK_NULL_HANDLE) return;
    VkDevice d = context->device;
    if (entry.descriptor_set != VK_NULL_HANDLE && pool != VK_NULL_HANDLE)
        vkFreeDescriptorSets(d, pool, 1, &entry.descriptor_set);
    if (entry.view != VK_NULL_HANDLE) vkDestroyImageView(d, entry.view, nullptr);
    if (entry.image != VK_NULL_HANDLE) vkDestroyImage(d, entry.image, nullptr);
    if (entry.memory != VK_NULL_HANDLE) vkFreeMemory(d, entry.memory, nullptr);
    entry.descriptor_set = VK_NULL_HANDLE;
    entry.view = VK_NULL_HANDLE;
    entry.image = VK_NULL_HANDLE;
    entry.memory = VK_NULL_HANDLE;
    entry.buffer.destroy();
}

void TextureCache::free_entry(Entry& entry) {
    release(entry);
}

// Drops the textures that overlap the half-open range [start, end) and returns how many. One at
// 0x1000 of 0x800 bytes is hit by a write starting at 0x17FF but not by one at 0x1800. A
// remembered failure with a known size goes too, so it is tried again after its memory changes.
u32 TextureCache::invalidate_range(u32 start, u32 end, bool rendered_flag) {
    if (context == nullptr || context->device == VK_NULL_HANDLE || start >= end) return 0;
    // Rendered ranges matter only to the hashing step in get(), so they are recorded only while
    // hashing is wanted, without exact duplicates and up to a fixed number.
    if (rendered_flag && hashing_wanted()) {
        const std::pair<u32, u32> range{start, end};
        if (std::find(rendered.begin(), rendered.end(), range) == rendered.end() &&
            rendered.size() < kMaxRendered)
            rendered.push_back(range);
    }
    // Keys are collected first because erasing an entry would break the iteration over the map.
    std::vector<u64> keys;
    for (const auto& [key, entry] : entries) {
        const u32 size = entry.info.size_bytes();
        if (size == 0) continue;
        // 64-bit, so that address + size cannot wrap around.
        const u64 address = entry.info.address;
        if (address < end && start < address + size) keys.push_back(key);
    }
    for (u64 key : keys) {
        auto it = entries.find(key);
        // Command buffers may still use this texture's descriptor set, so the entry moves to the
        // retired list under the current frame's number.
        retired.emplace_back(current_frame, std::move(it->second));
        entries.erase(it);
    }
    overwritten += static_cast<u32>(keys.size());
    return static_cast<u32>(keys.size());
}

bool TextureCache::rendered_into(const TextureInfo& info) const {
    const u64 start = info.address;
    const u64 end = start + info.size_bytes();
    for (const auto& [lo, hi] : rendered)
        if (start < hi && lo < end) return true;
    return false;
}

// Describes each plain key only once and keeps the result in metas. For paletted textures it then
// mixes in the hashes of the banks they read, so the same words with other colours give another
// key.
u64 TextureCache::key_for(u32 tcw, u32 tsp, bool wrap) {
    u64 key = cache_texture_key(tcw, tsp, wrap);
    auto it = metas.find(key);
    if (it == metas.end()) {
        Meta meta;
        TextureInfo info = Entry::fresh_info();
        meta.ok = describe_texture(tcw, tsp, stride, info);
        meta.paletted =
            meta.ok && (info.format == PixelFormat::Pal4 || info.format == PixelFormat::Pal8);
        meta.palette_base = info.palette_base;
        meta.palette_entries = info.format == PixelFormat::Pal4 ? 16 : 256;
        it = metas.emplace(key, meta).first;
    }
    const Meta& meta = it->second;
    if (meta.paletted) {
        const u32 first = meta.palette_base / 16;
        // A Pal4 texture with base 32 covers bank 2 alone; a Pal8 one with base 768 covers banks
        // 48 to 63. The cap at 64 keeps the loop inside bank_hashes.
        const u32 last = std::min<u32>((meta.palette_base + meta.palette_entries) / 16, 64);
        u64 h = kPaletteSeed;
        for (u32 b = first; b < last; ++b) h = (h ^ bank_hashes[b]) * kFnvPrime;
        // The low seven bits, wrap and the low tsp bits, are left exact; the hash only alters the
        // bits above them.
        key ^= h & ~u64{0x7F};
    }
    return key;
}

// Returns null when the texture cannot be made; fallback() offers a set to bind instead. On a miss
// it records copies into cmd, which Vulkan permits only outside a render pass.
VkDescriptorSet TextureCache::get(VkCommandBuffer cmd, u32 tcw, u32 tsp, bool wrap) {
    if (vram == nullptr || context == nullptr || context->device == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    if (stride_changed) {
        // The key does not contain the stride, so without this flush textures decoded with the old
        // one would still be found.
        stride_changed = false;
        invalidate();
    }
    const u64 key = key_for(tcw, tsp, wrap);
    if (auto it = entries.find(key); it != entries.end()) {
        it->second.last_used = current_frame;
        return it->second.descriptor_set;
    }

    Entry entry;
    entry.last_used = current_frame;
    // Stores the entry with a null set, so later calls return null at once instead of decoding
    // again. It also keeps alive an image that cmd may already refer to, until the entry is freed
    // in the usual way.
    auto remember_failure = [&]() -> VkDescriptorSet {
        failed += 1;
        entries.insert_or_assign(key, std::move(entry));
        return VK_NULL_HANDLE;
    };
    if (!describe_texture(tcw, tsp, stride, entry.info)) return remember_failure();
    const TextureInfo& info = entry.info;

    // A pack's replacement or a dump needs the content hash, which rendered-into textures never
    // get: their bytes are the host's own drawing.
    u64 hash = 0;
    bool dumpable = false;
    const png::Image* replacement = nullptr;
    if (hashing_wanted() && !rendered_into(info)) {
        const Clock::time_point hash_start = Clock::now();
        const bool hashed = texture_hash(info, vram, vram_size, palette, hash);
        replacer.hash_ms += double(elapsed_ns(hash_start)) * 1e-6;
        if (hashed) {
            replacer.hashed += 1;
            dumpable = true;
            if (!replacer.index.empty()) replacement = replacer.find(info, hash);
            // A limit of 0 means no check. An oversized replacement is set aside, and the texture
            // is decoded from guest memory as if the pack had none.
            const u32 limit = context->max_image_2d;
            if (replacement != nullptr && limit != 0 &&
                (replacement->width > limit || replacement->height > limit)) {
                std::fprintf(stderr, "texture pack: %ux%u is larger than this GPU allows (%u)\n",
                             replacement->width, replacement->height, limit);
                replacement = nullptr;
            }
        }
    }

    // The buffer is shared between calls, so levels left from the last texture would otherwise be
    // uploaded with this one.
    levels_.clear();
    // A replaced texture is still decoded when dumping, since the dump holds the original pixels.
    if (replacement == nullptr || !replacer.dump_dir.empty()) {
        const Clock::time_point decode_start = Clock::now();
        const bool decoded_ok = decode_texture(info, vram, vram_size, palette, scratch_);
        const u64 spent = elapsed_ns(decode_start);
        decode_ns += spent;
        const double threshold = slow_decode_threshold();
        if (threshold >= 0.0 && threshold < double(spent) * 1e-6)
            std::fprintf(stderr, "texture decode %.2f ms: %s\n", double(spent) * 1e-6,
                         info.describe().c_str());
        if (!decoded_ok) return remember_failure();
        if (dumpable) replacer.dump(info, hash, scratch_);
        if (replacement == nullptr && info.mipmapped &&
            std::getenv("VESTA_NO_MIPMAPS") == nullptr) {
            // Each pass decodes the level half as wide, down to 8: a 64-wide texture gets 32, 16
            // and 8. A level that fails to decode ends the chain, and the image simply has fewer
            // levels.
            for (u32 w = info.width; w >= 16; w /= 2) {
                TextureInfo level = info;
                level.width = level.height = w / 2;
                std::vector<u32> pixels;
                if (!decode_texture(level, vram, vram_size, palette, pixels)) break;
                levels_.push_back(std::move(pixels));
            }
            dump_mips(info, scratch_);
        }
    }

    const Clock::time_point upload_start = Clock::now();
    bool uploaded;
    if (replacement != nullptr) {
        uploaded = upload(cmd, entry, replacement->pixels, replacement->width, replacement->height,
                          nullptr);
        if (uploaded) replacer.replaced += 1;
    } else {
        uploaded = upload(cmd, entry, scratch_, info.width, info.height,
                          levels_.empty() ? nullptr : &levels_);
    }
    upload_ns += elapsed_ns(upload_start);
    if (!uploaded) return remember_failure();

    entry.sampler = sampler_for(tsp, wrap);
    if (entry.sampler == VK_NULL_HANDLE) return remember_failure();
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    if (vkAllocateDescriptorSets(context->device, &alloc, &entry.descriptor_set) != VK_SUCCESS) {
        entry.descriptor_set = VK_NULL_HANDLE;
        error = "the descriptor pool is exhausted";
        return remember_failure();
    }
    VkDescriptorImageInfo image_info{entry.sampler, entry.view,
                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = entry.descriptor_set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image_info;
    vkUpdateDescriptorSets(context->device, 1, &write, 0, nullptr);
    decoded += 1;
    // Copied out first, because the entry is moved into the map on the next line.
    const VkDescriptorSet set = entry.descriptor_set;
    entries.insert_or_assign(key, std::move(entry));
    return set;
}

// Lays the levels out in a staging buffer, creates the image and records the copy, leaving every
// level ready for sampling. On failure, whatever was made stays in the entry for release() to
// free.
bool TextureCache::upload(VkCommandBuffer cmd, Entry& entry, std::span<const u32> level0, u32 width,
                          u32 height, const std::vector<std::vector<u32>>* extra) {
    if (context == nullptr || context->device == VK_NULL_HANDLE || width == 0 || height == 0)
        return false;
    VkDevice d = context->device;
    const u32 level_count = 1 + (extra != nullptr ? static_cast<u32>(extra->size()) : 0);
    std::vector<u64> offsets(level_count);
    u64 total = 0;
    for (u32 i = 0; i < level_count; ++i) {
        // For a 64x64 texture with levels of 32, 16 and 8 the offsets are 0, 16384, 20480 and
        // 21504, and the total is 21760 bytes.
        offsets[i] = total;
        const u64 w = std::max<u32>(1, width >> i);
        const u64 h = std::max<u32>(1, height >> i);
        total += align16(w * h * 4);
    }

    HostBuffer* target = nullptr;
    u64 start = align16(staging_used);
    const u32 ring = staging_index;
    // A ring buffer is refilled only once the frame that last filled it is off the GPU.
    const bool ring_free =
        staging_frame_[ring] == current_frame || frame_finished(staging_frame_[ring]);
    if (start + total <= kStagingBytes && ring_free &&
        staging[ring].ensure(*context, kStagingBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        target = &staging[ring];
        staging_used = start + total;
        staging_frame_[ring] = current_frame;
    } else {
        // When the shared buffer is full, busy or cannot be made, the entry gets a buffer of its
        // own, which lives as long as the entry and so outlasts the copy.
        if (!entry.buffer.ensure(*context, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return false;
        target = &entry.buffer;
        start = 0;
    }
    for (u32 i = 0; i < level_count; ++i) {
        const std::span<const u32> px = i == 0 ? level0 : std::span<const u32>((*extra)[i - 1]);
        const u64 w = std::max<u32>(1, width >> i);
        const u64 h = std::max<u32>(1, height >> i);
        // Takes the smaller of the two sizes, so a short pixel array is not read past its end and
        // a long one does not spill into the next level.
        const size_t bytes = std::min<u64>(px.size() * 4, w * h * 4);
        if (!target->write(px.data(), bytes, start + offsets[i])) return false;
    }

    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = level_count;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(d, &info, nullptr, &entry.image) != VK_SUCCESS) {
        entry.image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d, entry.image, &req);
    const u32 type = find_memory_type(context->physical_device, req.memoryTypeBits,
                                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type == kNoMemoryType) return false;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    if (vkAllocateMemory(d, &alloc, nullptr, &entry.memory) != VK_SUCCESS) {
        entry.memory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindImageMemory(d, entry.image, entry.memory, 0) != VK_SUCCESS) return false;

    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = 0;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // A new image has no contents to keep, so the transition starts from UNDEFINED and waits for
    // nothing.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = entry.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, level_count, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &barrier);
    std::vector<VkBufferImageCopy> copies(level_count);
    for (u32 i = 0; i < level_count; ++i) {
        VkBufferImageCopy& c = copies[i];
        c = {};
        c.bufferOffset = start + offsets[i];
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
        c.imageExtent = {std::max<u32>(1, width >> i), std::max<u32>(1, height >> i), 1};
    }
    vkCmdCopyBufferToImage(cmd, target->buffer, entry.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           level_count, copies.data());
    // Makes the copied texels visible to fragment shaders before any later draw samples them.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &barrier);

    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = entry.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, level_count, 0, 1};
    if (vkCreateImageView(d, &view, nullptr, &entry.view) != VK_SUCCESS) {
        entry.view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Samplers are shared by all textures with the same key and live until destroy(). A failed
// creation is not stored, so the next call tries again.
VkSampler TextureCache::sampler_for(u32 tsp, bool wrap) {
    const u32 key = sampler_key(tsp, wrap);
    if (auto it = samplers.find(key); it != samplers.end()) return it->second;
    if (context == nullptr || context->device == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    const u32 filter = (tsp >> 13) & 3;
    auto address = [&](u32 clamp_bit, u32 flip_bit) {
        // Without wrap both axes clamp, and a clamp bit wins over a flip bit. With wrap, U looks
        // at bits 16 and 18, V at 15 and 17.
        if (!wrap || (tsp & (1u << clamp_bit))) return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        return (tsp & (1u << flip_bit)) ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                                        : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    };
    const u32 d_adjust = (tsp >> 8) & 0xF;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = filter != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = info.magFilter;
    info.mipmapMode = filter >= 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = address(16, 18);
    info.addressModeV = address(15, 17);
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // The test also keeps the index within the four-entry table.
    info.mipLodBias = d_adjust < 4 ? kLodBias[d_adjust] : 0.0f;
    info.anisotropyEnable = VK_FALSE;
    info.compareEnable = VK_FALSE;
    info.minLod = 0.0f;
    // High enough not to limit anything; the image view's level count sets the real end of the
    // chain.
    info.maxLod = 1000.0f;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(context->device, &info, nullptr, &sampler) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    samplers.emplace(key, sampler);
    return sampler;
}

// Builds a single white texel once and returns its set from then on. It lives outside entries, so
// neither eviction nor invalidate() touches it. The set is written last, which makes a non-null
// set the sign that everything else succeeded.
VkDescriptorSet TextureCache::fallback(VkCommandBuffer cmd) {
    if (white.descriptor_set != VK_NULL_HANDLE) return white.descriptor_set;
    if (context == nullptr || context->device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    release(white);  // what an earlier, failed try left behind
    white.info = Entry::fresh_info();
    white.info.width = 1;
    white.info.height = 1;
    const u32 pixel[1] = {0xFFFFFFFF};
    if (!upload(cmd, white, pixel, 1, 1, nullptr)) return VK_NULL_HANDLE;
    white.sampler = sampler_for(0, false);
    if (white.sampler == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    if (vkAllocateDescriptorSets(context->device, &alloc, &white.descriptor_set) != VK_SUCCESS) {
        white.descriptor_set = VK_NULL_HANDLE;
        return VK_NULL_HANDLE;
    }
    VkDescriptorImageInfo image_info{white.sampler, white.view,
                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = white.descriptor_set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image_info;
    vkUpdateDescriptorSets(context->device, 1, &write, 0, nullptr);
    return white.descriptor_set;
}

// The wait must come first, since entries are freed here without asking whether their frames are
// finished. Samplers, staging buffers and the white texture survive.
void TextureCache::invalidate() {
    if (context == nullptr || context->device == VK_NULL_HANDLE) return;
    context->wait_idle();
    for (auto& [key, entry] : entries) free_entry(entry);
    entries.clear();
    free_retired(true);
}

// Textures go before the pool, because release() gives their sets back to it, and before the
// samplers those sets refer to. Clearing context last turns a second call into a no-op.
void TextureCache::destroy() {
    if (context == nullptr || context->device == VK_NULL_HANDLE) return;
    invalidate();
    release(white);
    white = Entry{};
    for (auto& s : staging) s.destroy();
    for (auto& [key, sampler] : samplers) vkDestroySampler(context->device, sampler, nullptr);
    samplers.clear();
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(context->device, pool, nullptr);
    pool = VK_NULL_HANDLE;
    frame_ends_.clear();
    context = nullptr;
}

}  // namespace vesta::render::vk
