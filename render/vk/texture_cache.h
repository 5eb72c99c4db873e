#pragma once
// The guest's textures as sampled Vulkan images. Each textured polygon asks by its texture
// control word, TSP word and wrap flag; a miss describes the texture, decodes it and its smaller
// mip levels from video memory, uploads the pixels through a per-frame staging ring and pairs
// the image with a shared sampler. Guest writes to video memory retire what they overlap.
#include <vulkan/vulkan.h>

#include <deque>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/texture.h"
#include "render/texture_replacer.h"
#include "render/vk/resources.h"
#include "sh4/types.h"

namespace vesta::render::vk {

struct Context;

class TextureCache {
  public:
    static constexpr u64 kStagingBytes = 8u << 20;  // one ring buffer, 8 MiB
    static constexpr u32 kStagingRing = 4;
    static constexpr u32 kPoolSets = 2048;
    static constexpr size_t kEvictAbove = 1535;
    static constexpr size_t kEvictTo = 1024;
    static constexpr size_t kMaxRendered = 64;

    struct Entry {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkSampler sampler = VK_NULL_HANDLE;               // owned by `samplers`
        VkDescriptorSet descriptor_set = VK_NULL_HANDLE;  // null for a cached failure
        HostBuffer buffer;  // only when the staging ring could not take the upload
        TextureInfo info = fresh_info();
        u64 last_used = 0;

        static TextureInfo fresh_info() {
            TextureInfo i;
            i.address = 0;
            i.width = 8;
            i.height = 8;
            i.format = PixelFormat::Argb1555;
            i.twiddled = true;
            return i;
        }
    };

    // Facts of a key that do not depend on memory contents.
    struct Meta {
        bool ok = false;
        bool paletted = false;
        u32 palette_base = 0;
        u32 palette_entries = 0;
    };

    u32 decoded = 0;
    u32 failed = 0;
    u64 decode_ns = 0;
    u64 upload_ns = 0;
    u32 overwritten = 0;
    std::unordered_map<u64, Meta> metas;
    u64 bank_hashes[64] = {};
    u32 stride = 0;  // TEXT_CONTROL's stride, in pixels
    bool stride_changed = false;
    u64 current_frame = 0;
    HostBuffer staging[kStagingRing];
    std::vector<std::pair<u64, Entry>> retired;
    u32 staging_index = 0;
    u64 staging_used = 0;
    Context* context = nullptr;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    std::unordered_map<u64, Entry> entries;
    std::unordered_map<u32, VkSampler> samplers;
    Entry white;
    const u8* vram = nullptr;
    size_t vram_size = 0;
    u32 palette[kPaletteEntries] = {};
    std::string error;
    TextureReplacer replacer;
    std::vector<std::pair<u32, u32>> rendered;

    TextureCache() = default;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;
    ~TextureCache() { destroy(); }

    bool create(Context& ctx, VkDescriptorSetLayout layout);
    void set_memory(const u8* vram, size_t size, const u32* palette_ram, PaletteFormat format);
    void begin_frame();
    bool set_palette(const u32* palette_ram, PaletteFormat format);
    u32 invalidate_range(u32 start, u32 end, bool rendered);
    VkDescriptorSet get(VkCommandBuffer cmd, u32 tcw, u32 tsp, bool wrap);
    VkDescriptorSet fallback(VkCommandBuffer cmd);
    VkSampler sampler_for(u32 tsp, bool wrap);
    bool upload(VkCommandBuffer cmd, Entry& entry, std::span<const u32> level0, u32 width,
                u32 height, const std::vector<std::vector<u32>>* levels);
    bool rendered_into(const TextureInfo& info) const;
    void free_entry(Entry& entry);
    void free_retired(bool all);
    void rehash_banks();
    void invalidate();
    void destroy();

    // Whether every submission of frame `frame` (and of those before it) has finished on the
    // GPU, so that what it read may be freed or overwritten.
    bool frame_finished(u64 frame);

  private:
    u64 key_for(u32 tcw, u32 tsp, bool wrap);
    // Textures are hashed (and rendered-into ranges kept) only for a pack or a dump folder.
    bool hashing_wanted() const;
    void dump_mips(const TextureInfo& info, const std::vector<u32>& level0);
    void release(Entry& entry);

    // For each frame whose submissions may still run, the context's submission number at its
    // end; the front is dropped once the GPU is past it.
    std::deque<std::pair<u64, u64>> frame_ends_;
    u64 finished_frame_ = 0;  // every submission of this frame and earlier ones has finished
    u64 staging_frame_[kStagingRing] = {};  // the frame that last filled each ring buffer
    std::vector<u32> scratch_;
    std::vector<std::vector<u32>> levels_;
};

// Sampler and texture keys of the cache.
u32 sampler_key(u32 tsp, bool wrap);
u64 cache_texture_key(u32 tcw, u32 tsp, bool wrap);

}  // namespace vesta::render::vk
