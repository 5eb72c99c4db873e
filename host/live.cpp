// The window driver: start-up, rendering, controller input, the bindings and the summary.
#include "host/live.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "portkit/extension.h"
#include "pvr/regs.h"
#include "render/background.h"
#include "render/fog.h"
#include "render/texture.h"

namespace vesta::host {
namespace {

using ull = unsigned long long;
namespace reg = pvr::reg;

// window_width multiplies by the same 720, so the two must change together or the window opens at
// the wrong shape.
constexpr u32 kWindowHeight = 720;
constexpr u32 kMaxRenderedAddresses = 8;
// Bytes covered by one bit of memory.vram_dirty: page 3 spans bytes 12288 to 16383.
constexpr u32 kPageBytes = 4096;

float four_thirds() {
    return 4.0f / 3.0f;
}

double ms_since(PaceTime start) {
    return std::chrono::duration<double, std::milli>(PaceClock::now() - start).count();
}

render::PaletteFormat palette_format(const pvr::Core& core) {
    return static_cast<render::PaletteFormat>(core.reg(reg::PAL_RAM_CTRL) & 3);
}

}  // namespace

// Writes to a ".tmp" file beside the target, then renames it over the target, so a failed write
// leaves the old file as it was. On failure it returns false with the system's reason in why.
bool write_file_replacing(const std::string& path, const void* data, size_t size,
                          std::string& why) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    // Cleared so that the value saved below comes from this write or flush, not from an earlier
    // call.
    errno = 0;
    // With size 0 nothing is written and data is not looked at; the result is an empty file.
    const bool wrote = size == 0 || std::fwrite(data, 1, size, f) == size;
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    // Saved before fclose, which can change errno itself.
    const int write_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !flushed || !closed) {
        // The write's own error comes first, then one left by fclose, and EIO stands in when
        // neither set a reason, so the message never reports success.
        why = std::strerror(write_errno != 0 ? write_errno : errno != 0 ? errno : EIO);
        std::remove(tmp.c_str());
        return false;
    }
    // The temporary name is in the same directory, which lets rename replace an existing file in
    // one step.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

Live::Live(mem::DcMemory& m, pvr::Core& c) : memory(m), core(c) {
    picture.width = 640;
    picture.height = 480;
    picture.format = 1;
    picture.enabled = false;
    // Base 0 also accepts hexadecimal and octal, so "0x10" gives 16; text that is not a number
    // gives 0.
    if (const char* every = std::getenv("VESTA_SHOT_EVERY"))
        shot_every_ = std::strtoull(every, nullptr, 0);
}

Live::~Live() {
    // The GPU may still read what is about to be freed.
    if (window.context.device != VK_NULL_HANDLE) window.context.wait_idle();
}

// An aspect of 0 or less stands for 4:3 and gives 960; an aspect of 1.5 gives 1080.
u32 Live::window_width(float a) {
    return static_cast<u32>(720.0f * (a > 0 ? a : four_thirds()));
}

// Only the width follows the aspect; the height is 480 times the scale. Scale 2 at 16:9 gives 1280
// * 1.3333 + 0.5, cut to 1707, by 960. An aspect of 0 leaves the plain 4:3 size.
void Live::target_size(u32 s, float a, u32& width, u32& height) {
    const float factor = a > 0 ? a / four_thirds() : 1.0f;
    width = static_cast<u32>(static_cast<float>(s) * 640.0f * factor + 0.5f);
    height = s * 480;
}

// Returns 0, which the size functions read as 4:3, for anything not above zero; other values are
// clamped to the render limits. The test is negated because a comparison with NaN is false.
float Live::bounded_aspect(float a) {
    if (!(a > 0)) return 0;  // also not a number
    return std::clamp(a, kRenderAspectMin, kRenderAspectMax);
}

// The order matters: the window brings the context that the others are created with, the renderer
// needs the target's render pass, and the presenters need the window's. The first failure copies
// that part's message into error and returns false.
bool Live::start(unsigned s, bool validation, const std::string& title, float a, bool fullscreen) {
    scale = s;
    aspect = requested_aspect = bounded_aspect(a);
    if (!window.create(title.c_str(), static_cast<int>(window_width(aspect)), kWindowHeight,
                       validation, hide_until_frame != 0)) {
        error = window.error;
        return false;
    }
    if (screenshot_presented) window.keep_presented = 1;
    if (fullscreen) window.set_fullscreen(true);
    u32 tw = 0, th = 0;
    // The blend target gets this size too, since one renderer draws into both.
    target_size(scale, aspect, tw, th);
    if (!target.create(window.context, tw, th)) {
        error = target.error;
        return false;
    }
    if (interpolate) {
        if (interpolate_auto) {
            const double hz = window.refresh_rate();
            // The decision overwrites interpolate itself, so render and summary later see the
            // final answer. The limit sits just above 60 so that a display reporting 59.94 or 60
            // Hz stays off, while 120 Hz turns it on.
            interpolate = hz > 61.0;
            std::printf("interpolation: display %.0f Hz, %s\n", hz,
                        interpolate ? "on" : "off (60 Hz or unknown)");
        }
        if (interpolate && !blend_target.create(window.context, tw, th)) {
            error = blend_target.error;
            return false;
        }
    }
    if (!renderer.create(window.context, target.render_pass)) {
        error = renderer.error;
        return false;
    }
    if (!presenter.create(window.context, window.render_pass)) {
        error = presenter.error;
        return false;
    }
    overlay_presenter.overlay = 1;
    if (!overlay_presenter.create(window.context, window.render_pass)) {
        error = overlay_presenter.error;
        return false;
    }
    if (std::getenv("VESTA_NO_PIPELINE_CACHE") == nullptr) {
        // The cache goes beside the default bindings file, not the one in bindings_path: a default
        // of /a/b/keys.txt gives /a/b/pipeline_cache.bin. A path without a separator means no
        // cache is used.
        const std::string bindings = render::vk::default_bindings_path();
        const size_t slash = bindings.find_last_of("/\\");
        if (slash != std::string::npos) {
            const PaceTime t0 = PaceClock::now();
            renderer.use_pipeline_cache(bindings.substr(0, slash + 1) + "pipeline_cache.bin");
            if (renderer.prepared != 0)
                std::printf("pipelines: %u prepared in %.1f ms\n", renderer.prepared, ms_since(t0));
        }
    }
    // This passes the palette as it stands at start-up; render hands it over again for each drawn
    // frame, because the guest can change it.
    renderer.set_memory(memory.vram, kVramBytes, &core.regs[pvr::kPaletteWord],
                        palette_format(core));
    std::printf("window: %s, drawing at %ux%u\n", window.context.device_name.c_str(), tw, th);
    std::printf("window: presenting through %s\n", window.present_path().c_str());
    return true;
}

// Starts from the defaults and replaces them only if a file could be read, so the window gets a
// full set of bindings on every path. A missing file is not reported.
void Live::load_bindings() {
    render::Bindings b = render::Bindings::defaults();
    struct stat st;
    if (!bindings_path.empty() && ::stat(bindings_path.c_str(), &st) == 0) {
        // Checked before opening, since opening a named pipe could block until a writer appears.
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr,
                         "%s: not a bindings file (not a regular file); using the defaults\n",
                         bindings_path.c_str());
        } else if (static_cast<u64>(st.st_size) > kMaxBindingsBytes) {
            std::fprintf(stderr,
                         "%s: %llu bytes is more than a bindings file holds (at most %llu); using "
                         "the defaults\n",
                         bindings_path.c_str(), static_cast<ull>(st.st_size),
                         static_cast<ull>(kMaxBindingsBytes));
        } else if (std::ifstream in(bindings_path, std::ios::binary); in) {
            // One byte more than the limit is asked for, so a file that grew after stat shows up
            // as too long and is cut back.
            std::string text(kMaxBindingsBytes + 1, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            // A file shorter than the buffer ends the read early; gcount still holds the number of
            // bytes that arrived.
            text.resize(static_cast<size_t>(in.gcount()));
            if (text.size() > kMaxBindingsBytes) text.resize(kMaxBindingsBytes);  // it grew
            std::string warnings;
            b = render::Bindings::from_text(text, &warnings);
            // Warnings do not reject the file; the bindings that from_text returned are still
            // used.
            if (!warnings.empty())
                std::fprintf(stderr, "%s:\n%s", bindings_path.c_str(), warnings.c_str());
            std::printf("bindings: %s\n", bindings_path.c_str());
        }
    }
    window.set_bindings(b);
}

// Drops cached textures that overlap video memory marked as written. Neighbouring dirty pages are
// joined into one range: pages 3, 4 and 5 make a single call for bytes 12288 up to, but not
// including, 24576.
void Live::invalidate_dirty_pages() {
    // Skips the scan when nothing was written. Code that sets a bit in vram_dirty must also set
    // this flag, or the page goes unnoticed until a later write sets it.
    if (!memory.vram_any_dirty) return;
    memory.vram_any_dirty = false;
    // The environment is read once, on the first call that gets this far.
    static const bool keep = std::getenv("VESTA_NO_VRAM_INVALIDATE") != nullptr;
    constexpr u32 pages = mem::DcMemory::kVramPages;
    // Each word holds 64 pages, so page 70 is bit 6 of word 1.
    auto dirty = [&](u32 page) { return (memory.vram_dirty[page / 64] >> (page % 64)) & 1; };
    u32 page = 0;
    while (page < pages) {
        if (!dirty(page)) {
            ++page;
            continue;
        }
        const u32 first = page;
        while (page < pages && dirty(page)) ++page;
        if (!keep)
            textures_dropped +=
                renderer.textures.invalidate_range(first * kPageBytes, page * kPageBytes, false);
    }
    // The marks are cleared even when invalidation is turned off, so they do not pile up.
    std::fill(std::begin(memory.vram_dirty), std::end(memory.vram_dirty), 0);
}

// Encodes the drawn picture into guest video memory as fb describes, then invalidates the textures
// it covers. Without pixels, or if the encode fails, nothing is counted or invalidated.
void Live::write_back(const render::FramebufferInfo& fb) {
    const u32* px = target.pixels();
    if (px == nullptr ||
        !render::encode_framebuffer(fb, px, target.width, target.height, memory.vram, kVramBytes))
        return;
    ++written_back;
    if (std::getenv("VESTA_NO_WRITEBACK_INVALIDATE") != nullptr) return;
    // What the encode stored, in the texture cache's (the 64-bit layout's) addresses.
    const std::pair<u32, u32> span = render::framebuffer_span(fb);
    // The result is not added to textures_dropped, which counts only drops caused by the dirty
    // pages.
    renderer.textures.invalidate_range(span.first, span.second, true);
}

// Turns one stream of display list words into a drawn target: parse, add the background, bring the
// texture cache up to date, draw the optional blended frame, draw the real one, then note where
// the guest expects it and write it back if asked.
void Live::render(const std::vector<u32>& words) {
    display_list.reset();
    display_list.feed_stream(words.data(), words.size());
    // A reference, so the background is added to display_list itself.
    render::Frame& frame = display_list;
    // An empty list returns before any state changes, leaving the last picture, the previous frame
    // and the dirty page marks for the next real frame.
    if (frame.strips == 0 && frame.sprites == 0 && frame.modifiers.empty()) return;
    last_words = words;
    if (render::add_background(frame, core.regs, memory.vram, kVramBytes)) ++backgrounds;
    for (Extension* e : extensions()) e->on_frame(frame);

    geometry.alpha_ref = static_cast<float>(core.reg(reg::PT_ALPHA_REF) & 0xFF) / 255.0f;
    geometry.shadow = static_cast<float>(core.reg(reg::FPU_SHAD_SCALE) & 0xFF) / 256.0f;
    render::describe_fog(core.regs, geometry.fog);
    // Sorting is off only when bit 21 of the first register is clear and bit 0 of the second is
    // set.
    geometry.autosort =
        (core.reg(reg::FPU_PARAM_CFG) & (1u << 21)) != 0 || (core.reg(reg::ISP_FEED_CFG) & 1) == 0;

    // Invalidation, stride and palette must all be settled before the draws below, which take
    // their textures from this cache.
    render::vk::TextureCache& cache = renderer.textures;
    cache.begin_frame();
    invalidate_dirty_pages();
    // The field counts in units of 32, so 20 means a stride of 640.
    const u32 stride = (core.reg(reg::TEXT_CONTROL) & 0x1F) << 5;
    if (stride != cache.stride) {
        cache.stride = stride;
        cache.stride_changed = true;
    }
    if (cache.set_palette(&core.regs[pvr::kPaletteWord], palette_format(core))) ++palette_changes;

    // Blends the previous frame with this one into the second target. The first frame has nothing
    // to pair with, and blended_ready stays false then, after a camera cut, or if the blended draw
    // fails.
    if (interpolate) {
        blended_ready = false;
        if (have_previous) {
            render::BlendStats stats{};
            const PaceTime t0 = PaceClock::now();
            const bool ok =
                render::blend_frames(previous, frame, blend_options, pairs, blended, stats);
            blend_ms += ms_since(t0);
            vertices_seen += stats.next_vertices;
            vertices_paired += stats.matched_vertices;
            strips_rejected += stats.rejected;
            if (!ok) {
                ++camera_cuts;
            } else if (blend_target.render(renderer, blended, geometry)) {
                blended_ready = true;
                ++blends_drawn;
            }
        }
        // Kept even after a cut, so the next frame is paired with the new scene and not the old
        // one.
        previous = frame;
        have_previous = true;
    }

    target_rebuilt = false;
    if (!target.render(renderer, frame, geometry)) {
        // Only the first failure is printed, so an error that repeats every frame does not flood
        // the output.
        if (!render_error_reported) std::fprintf(stderr, "render: %s\n", target.error.c_str());
        render_error_reported = true;
        return;
    }
    target_holds_render_ = true;

    render::FramebufferInfo display;
    display.width = 640;
    display.height = 480;
    display.format = 1;
    display.enabled = false;
    const bool described = render::describe_framebuffer(core.regs, display);
    render::FramebufferInfo write;
    // The written picture takes its size from the display registers, or 640 by 480 when they
    // describe no display.
    if (render::describe_write_framebuffer(core.regs, described ? display.width : 640,
                                           described ? display.height : 480, write)) {
        last_target_address = write.address;
        // Each address is listed once. When the list is full, new addresses are left out, but
        // last_target_address and the write-back still follow them.
        if (std::find(rendered_addresses.begin(), rendered_addresses.end(), write.address) ==
                rendered_addresses.end() &&
            rendered_addresses.size() < kMaxRenderedAddresses)
            rendered_addresses.push_back(write.address);
        if (writeback) write_back(write);
    }
    ++renders;
}

void Live::read_controls(maple::ControllerState& state, unsigned port) const {
    using render::PadControl;
    struct Bit {
        PadControl control;
        u16 mask;
    };
    static constexpr Bit kBits[] = {
        {PadControl::dpad_up, maple::ControllerState::kUp},
        {PadControl::dpad_down, maple::ControllerState::kDown},
        {PadControl::dpad_left, maple::ControllerState::kLeft},
        {PadControl::dpad_right, maple::ControllerState::kRight},
        {PadControl::a, maple::ControllerState::kA},
        {PadControl::b, maple::ControllerState::kB},
        {PadControl::start, maple::ControllerState::kStart},
        {PadControl::x, maple::ControllerState::kX},
        {PadControl::y, maple::ControllerState::kY},
    };
    u16 pressed = 0;
    for (const Bit& b : kBits)
        if (window.pad_held(port, b.control)) pressed |= b.mask;
    // Buttons are active low: a held button reads 0. With nothing held this is 0xFFFF, and bits
    // with no entry in the table read as released.
    state.buttons = static_cast<u16>(~pressed);
    const auto value = [&](PadControl c) { return window.pad_value(port, c); };
    state.rtrigger = maple::trigger_byte(value(PadControl::rtrigger));
    state.ltrigger = maple::trigger_byte(value(PadControl::ltrigger));
    // Each axis joins two opposite controls, with left or up passed first.
    state.stick_x = maple::axis_byte(value(PadControl::stick_left), value(PadControl::stick_right));
    state.stick_y = maple::axis_byte(value(PadControl::stick_up), value(PadControl::stick_down));
}

// Builds the closing report from the counters the other methods keep. The line buffer is reused,
// and snprintf cuts off text that would not fit.
std::string Live::summary() const {
    std::string out;
    char line[512];
    const render::vk::TextureCache& cache = renderer.textures;
    std::snprintf(line, sizeof line,
                  "window: %llu frames drawn (%llu with a background plane), %llu presented (%llu "
                  "decoded from video memory), %llu written back, %llu held; textures %u decoded, "
                  "%u failed, %u overwritten by a render, %llu palette changes\n",
                  static_cast<ull>(renders), static_cast<ull>(backgrounds),
                  static_cast<ull>(presents), static_cast<ull>(decodes),
                  static_cast<ull>(written_back), static_cast<ull>(held), cache.decoded,
                  cache.failed, cache.overwritten, static_cast<ull>(palette_changes));
    out += line;
    const render::TextureReplacer& pack = cache.replacer;
    if (!pack.index.empty() || !pack.dump_dir.empty()) {
        std::snprintf(line, sizeof line,
                      "texture pack: %zu indexed, %u replaced, %u failed to load, %u dumped; "
                      "hashing %.1f ms, loading %.1f ms, dumping %.1f ms\n",
                      pack.index.size(), pack.replaced, pack.load_failures, pack.dumped,
                      pack.hash_ms, pack.load_ms, pack.dump_ms);
        out += line;
    }
    if (interpolate) {
        std::snprintf(
            line, sizeof line,
            "interpolation: %llu blended frames drawn, %llu presented, %llu camera cuts; "
            "%.1f%% of vertices paired, %llu strips not blended (implausible jump); %.2f "
            "ms per blend\n",
            static_cast<ull>(blends_drawn), static_cast<ull>(blends_presented),
            static_cast<ull>(camera_cuts),
            vertices_seen != 0 ? 100.0 * double(vertices_paired) / double(vertices_seen) : 0.0,
            static_cast<ull>(strips_rejected),
            blends_drawn != 0 && renders != 0 ? blend_ms / double(renders) : 0.0);
        out += line;
    }
    out += pacing.report();
    out += display_sync.report();
    // The cache keeps these times in nanoseconds; 2500000 prints as 2.5 ms.
    std::snprintf(line, sizeof line,
                  "textures: %u decoded in %.1f ms, uploads recorded in %.1f ms, %llu dropped "
                  "because the guest rewrote them\n",
                  cache.decoded, double(cache.decode_ns) * 1e-6, double(cache.upload_ns) * 1e-6,
                  static_cast<ull>(textures_dropped));
    out += line;
    if (have_picture) out += "window: last shown " + picture.describe() + "\n";
    return out;
}

}  // namespace vesta::host
