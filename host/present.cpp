// Picture choice and presenting: one guest vertical blank's picture put in the window, with
// the frame-rate counter, the bindings menu, extension overlays and the hot keys.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/live.h"
#include "portkit/extension.h"
#include "render/font.h"

namespace vesta::host {
namespace {

using ull = unsigned long long;
using render::vk::Control;

constexpr double kFpsSampleSeconds = 0.5;
// An in-between image is shown no sooner than about half a 60 Hz frame after the real one.
constexpr i64 kBlendDelayNs = 8'342'000;
constexpr u32 kFpsColour = 0xFFFFFFFF;
constexpr u32 kFpsBackground = 0xC0000000;

// Builds the word from single bytes, lowest first, so neither the host's byte order nor the
// alignment of the offset matters. The caller must make sure that offset + 3 is still inside RAM.
u32 ram_word(const u8* ram, u32 offset) {
    return u32{ram[offset]} | (u32{ram[offset + 1]} << 8) | (u32{ram[offset + 2]} << 16) |
           (u32{ram[offset + 3]} << 24);
}

}  // namespace

// Returns false only when polling the window says to stop. A blank that shows nothing, because it
// is hidden, has no picture yet or could not begin a frame, still returns true so that the run
// goes on.
bool Live::present(u64 frame, u64 cycles) {
    guest_frame = frame;
    // Zero means no frame limit is set; otherwise the unpaced run-up ends at the first blank at or
    // past that frame.
    if (unthrottled_until_frame != 0 && frame >= unthrottled_until_frame) unthrottled = false;
    reveal();
    // If the window was already polled for this blank, that result is used once and the flag
    // cleared, so the next blank polls for itself unless the flag is set again.
    if (polled) {
        polled = false;
        if (!poll_result) return false;
    } else {
        poll_result = window.poll();
        if (!poll_result) return false;
    }
    // A hidden, unpaced run-up presents nothing. The window is polled all the same (above, and
    // by the present loop), so that it can be closed however long the run-up lasts.
    if (unthrottled && hide_until_frame != 0 && frame < hide_until_frame) return true;
    // Must come before the picture is chosen: a rebuild discards the render in the target, and
    // choose_picture reads both the flags and the size it leaves.
    rebuild_target();
    sample_fps(cycles);
    menu_input();
    if (!choose_picture()) return true;

    // Overlays that are open block the game's input and draw over the picture.
    open_overlays_.clear();
    // The list is made anew for each picture, because present_picture removes an overlay that
    // supplies its own image.
    for (Extension* e : overlays)
        if (e->overlay_open()) open_overlays_.push_back(e);
    // Set before that removal, so an overlay with its own image blocks the game's input too. Once
    // no overlay is open, the next present that gets here lifts the block.
    window.input_blocked = open_overlays_.empty() ? 0 : 1;

    // The in-between image goes out ahead of the real picture. Its result is ignored because the
    // real picture is due either way.
    present_blend();
    // After a failed present the count has not moved, so running the hot keys would match the same
    // screenshot or capture number a second time.
    if (!present_picture()) return true;
    hot_keys();
    return true;
}

// Two independent triggers, a word in guest RAM and a guest frame number, can show the window; the
// first one met wins. Setting shown makes every later call return at once.
void Live::reveal() {
    if (shown) return;
    // Keeps the low 24 bits, so 0x8C010000 and 0x0C010000 both give offset 0x010000. The limit of
    // 0xFFFFFC leaves room for the four bytes ram_word reads.
    const u32 offset = show_when_address & 0xFFFFFF;
    if (show_when_address != 0 && offset <= 0xFFFFFC) {
        const u32 word = ram_word(memory.main_ram, offset);
        if (word == show_when_value) {
            window.show();
            shown = true;
            // Pacing starts with the visible window, even if the run-up's own frame limit has not
            // been reached.
            unthrottled = false;
            std::printf("window: shown when %08x became %08x (guest frame %llu)\n",
                        show_when_address, word, static_cast<ull>(guest_frame));
        }
    }
    if (hide_until_frame != 0 && !shown && guest_frame >= hide_until_frame) {
        window.show();
        shown = true;
        unthrottled = false;
        std::printf("window: shown at guest frame %llu\n", static_cast<ull>(guest_frame));
    }
}

void Live::rebuild_target() {
    const float want_aspect = bounded_aspect(requested_aspect);
    // Differences under 0.005 are ignored, so rounding in the requested ratio does not rebuild the
    // target. A bounded aspect of zero or less keeps the current one.
    const bool aspect_changed = want_aspect > 0 && std::fabs(want_aspect - aspect) >= 0.005f;
    // A scale of 0 keeps the current one, and a request of 12 becomes 8.
    const u32 want_scale = std::clamp<u32>(requested_scale, 0, 8);
    const bool scale_changed = want_scale != 0 && want_scale != scale;
    if (!aspect_changed && !scale_changed) return;
    if (aspect_changed) aspect = want_aspect;
    if (scale_changed) scale = want_scale;
    u32 w = 0, h = 0;
    target_size(scale, aspect, w, h);
    // A new aspect can still round to the same pixel size; the new value is kept but the images
    // need no rebuilding.
    if (w == target.width && h == target.height) return;
    // Commands already submitted may still use the old images, and Vulkan forbids destroying them
    // until those commands finish.
    window.context.wait_idle();
    const bool readback = target.readback;
    target.destroy();
    target.readback = readback;
    // The new images hold no frame yet. Until this is true again, choose_picture can neither show
    // nor hold a render and has to decode video memory or repeat a decoded picture.
    target_holds_render_ = false;
    const bool ok = target.create(window.context, w, h);
    // The render pass was recreated with the target, so the renderer has to be given the new
    // handle.
    if (ok)
        renderer.render_pass = target.render_pass;
    else
        std::fprintf(stderr, "window: cannot rebuild the render target: %s\n",
                     target.error.c_str());
    if (interpolate) {
        blend_target.destroy();
        if (ok && !blend_target.create(window.context, w, h))
            std::fprintf(stderr, "window: cannot rebuild the render target: %s\n",
                         blend_target.error.c_str());
        // The earlier frame and any finished blend belonged to the old size, so interpolation has
        // to start over.
        have_previous = false;
        blended_ready = false;
    }
    target_rebuilt = true;
    if (ok) std::printf("window: render target now %ux%u (aspect %.3f)\n", w, h, double(aspect));
}

void Live::sample_fps(u64 cycles) {
    // The guest runs 200,000,000 cycles a second, so 100,000,000 cycles are half a guest second.
    const double guest_seconds = double(cycles) / 2e8;
    const PaceTime now = PaceClock::now();
    // With no start time yet, this call only sets the reference point and leaves the shown figures
    // alone.
    if (fps_time != PaceTime{}) {
        const double elapsed = std::chrono::duration<double>(now - fps_time).count();
        // Returning before the reference moves lets the interval keep growing until it reaches
        // half a second.
        if (elapsed < kFpsSampleSeconds) return;
        // 30 presents in 0.5 s give 60.0 FPS. In-between images have a counter of their own and do
        // not raise this figure.
        fps = double(presents - fps_presents) / elapsed;
        // Guest time over real time: 0.25 guest seconds in 0.5 real seconds is a speed of 0.50.
        speed = (guest_seconds - fps_guest_seconds) / elapsed;
    }
    fps_time = now;
    fps_presents = presents;
    fps_guest_seconds = guest_seconds;
}

void Live::menu_input() {
    // The Escape press that closed the menu may still be held. Quitting by Escape comes back only
    // after the key is released, or that same press could end the program; with extension overlays
    // it stays off.
    if (escape_wait && !window.held(Control::escape)) {
        escape_wait = false;
        window.escape_quits = overlays.empty() ? 1 : 0;
    }
    if (window.pressed(Control::f1) && overlays.empty()) {
        if (menu.visible) {
            close_menu();
        } else {
            menu.open(window.bindings);
            bindings_dirty = false;
            // Reopening the menu cancels a pending wait. Otherwise releasing Escape would turn
            // quitting back on while the menu is using that key.
            escape_wait = false;
            window.escape_quits = 0;
        }
        // Other keys pressed in the same poll as F1 are not passed to the menu.
        return;
    }
    if (!menu.visible) return;
    bool close = false;
    render::Binding input;
    bool cancelled = false;
    // A finished capture takes the whole turn, so the key being bound is not also read as a menu
    // command: binding Up does not move the cursor.
    if (window.take_capture(input, cancelled)) {
        menu.apply_capture(input, cancelled);
    } else if (window.pressed(Control::escape)) {
        // Going back may leave only an inner level; the menu counts as closed only if it is no
        // longer visible.
        menu.back();
        close = !menu.visible;
    } else {
        const unsigned names = static_cast<unsigned>(window.device_names.size());
        if (window.pressed(Control::up)) menu.move(-1);
        if (window.pressed(Control::down)) menu.move(1);
        if (window.pressed(Control::left)) menu.adjust(-1, names);
        if (window.pressed(Control::right)) menu.adjust(1, names);
        if (window.pressed(Control::enter) || window.pressed(Control::z)) {
            if (menu.activate() == render::InputMenu::kClose)
                close = true;
            else if (menu.capturing)
                window.begin_capture();
        }
    }
    // New bindings reach the window at once but are written to the file only when the menu closes,
    // so a series of edits makes one write.
    if (menu.changed) {
        menu.changed = false;
        bindings_dirty = true;
        window.set_bindings(menu.bindings);
    }
    // Closing comes last, so a change made by the closing key press is already marked for saving.
    if (close) close_menu();
}

void Live::close_menu() {
    menu.visible = false;
    // F1 can close the menu while it waits for an input to bind; without this the window would go
    // on capturing.
    window.cancel_capture();
    escape_wait = true;
    if (!bindings_dirty) return;
    // Cleared before the write is tried, so a failed save is reported once and not repeated until
    // the bindings change again.
    bindings_dirty = false;
    if (bindings_path.empty()) {
        std::printf("bindings changed for this run only: no file to save them in\n");
        return;
    }
    const std::string text = menu.bindings.to_text();
    std::string why;
    if (write_file_replacing(bindings_path, text.data(), text.size(), why))
        std::printf("bindings saved to %s\n", bindings_path.c_str());
    else
        std::fprintf(stderr, "cannot write the bindings to %s: %s\n", bindings_path.c_str(),
                     why.c_str());
}

// Sources in order of preference: the render of the address on display, the last render if holding
// is on, a decode of video memory, and the previous picture. Returns false only while there has
// never been a picture.
bool Live::choose_picture() {
    render::FramebufferInfo fb;
    fb.width = 640;
    fb.height = 480;
    fb.format = 1;
    fb.enabled = false;
    const bool on = render::describe_framebuffer(core.regs, fb) && fb.enabled;
    const bool was_render = showing_render;
    // The other fields come from the display registers, but the size is the target's: a 640 x 480
    // framebuffer may have been rendered at 1280 x 960.
    const auto show_render = [&] {
        showing_render = true;
        picture = fb;
        picture.width = target.width;
        picture.height = target.height;
        have_picture = true;
    };
    // The render counts only if the guest displays an address that was rendered to. Otherwise the
    // guest may have drawn the picture itself, and video memory has to be decoded.
    const bool rendered = on && !target_rebuilt && target_holds_render_ &&
                          std::find(rendered_addresses.begin(), rendered_addresses.end(),
                                    fb.address) != rendered_addresses.end();
    if (rendered) {
        show_render();
    } else if (hold_last_frame && renders > 0 && target_holds_render_) {
        show_render();
        ++held;
    } else if (on && render::decode_framebuffer(fb, memory.vram, kVramBytes, decoded)) {
        showing_render = false;
        picture = fb;
        // The size is kept beside the pixels, so a later blank that repeats this picture does not
        // depend on the registers of that moment.
        decoded_width = fb.width;
        decoded_height = fb.height;
        have_picture = true;
        ++decodes;
    } else {
        // Nothing new to show: the last picture is shown again from its own source, with its
        // own size (a render only while the target still holds it).
        showing_render = was_render && target_holds_render_;
    }
    return have_picture;
}

bool Live::begin_pass(u32& image, VkCommandBuffer& cmd) {
    return window.begin_frame(image, cmd);
}

void Live::end_pass(VkCommandBuffer cmd, u32 image) {
    vkCmdEndRenderPass(cmd);
    // A frame that could not be ended, for example after the window changed size, leads to a new
    // swapchain for the next one.
    if (!window.end_frame(image)) window.recreate_swapchain();
}

namespace {

void begin_window_pass(render::vk::Window& window, VkCommandBuffer cmd, u32 image) {
    VkClearValue clears[2];
    // Clear values are matched to attachments by position, colour first and then depth. The black
    // shows wherever the picture does not cover the window.
    clears[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    clears[1].depthStencil = {0.0f, 0};
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = window.render_pass;
    rp.framebuffer = window.framebuffers[image];
    rp.renderArea = {{0, 0}, window.extent};
    rp.clearValueCount = 2;
    rp.pClearValues = clears;
    vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp{0, 0, float(window.extent.width), float(window.extent.height), 0, 1};
    const VkRect2D sc{{0, 0}, window.extent};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    vkCmdSetScissor(cmd, 0, 1, &sc);
}

}  // namespace

bool Live::present_blend() {
    // The blended image is drawn straight from the GPU, so a counter, menu or overlay would be
    // missing from it and would flicker between the two pictures.
    if (!interpolate || !blended_ready || !showing_render || target.readback || show_fps ||
        !open_overlays_.empty() || menu.visible)
        return false;
    // Cleared before the frame begins, so each blend is offered once even if the window cannot
    // take it.
    blended_ready = false;
    u32 image = 0;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (!begin_pass(image, cmd)) return false;
    begin_window_pass(window, cmd, image);
    presenter.draw_view(cmd, blend_target.color.view, blend_target.width, blend_target.height,
                        window.extent);
    end_pass(cmd, image);
    ++blends_presented;
    // last_present is still the time of the previous real picture. The wait comes after the blend
    // is handed over and holds back the real one: after a present at 100 ms, it starts no sooner
    // than 108.342 ms.
    if (paced) pacing_sleep_until(last_present + PaceDuration(kBlendDelayNs));
    return true;
}

bool Live::present_picture() {
    u32 image = 0;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (!begin_pass(image, cmd)) {
        window.recreate_swapchain();
        return false;
    }
    const VkExtent2D extent = window.extent;

    const u32* overlay_image = nullptr;
    // The first open overlay with an image of its own is laid over the picture in a separate
    // layer; those that return none, and those after it, draw into the picture's pixels.
    for (auto it = open_overlays_.begin(); it != open_overlays_.end(); ++it) {
        bool changed = false;
        const u32* img = (*it)->overlay_image(extent.width, extent.height, changed);
        if (img == nullptr) continue;
        overlay_image = img;
        // The image is uploaded again only if it changed or the window has another size; otherwise
        // the earlier upload is reused.
        if (changed || overlay_width != extent.width || overlay_height != extent.height) {
            overlay_width = extent.width;
            overlay_height = extent.height;
            overlay_dirty = true;
        }
        // Erasing invalidates the iterator, so the loop has to end here.
        open_overlays_.erase(it);  // it shows its own image instead of drawing into the picture
        break;
    }
    const bool overlay_open = !open_overlays_.empty();

    // With nothing to draw on top and no readback, the target is shown straight from the GPU and
    // no pixels pass through the CPU. An overlay with its own image does not prevent this.
    const bool direct =
        showing_render && !target.readback && !show_fps && !overlay_open && !menu.visible;
    const u32* pixels = nullptr;
    u32 width = 0, height = 0;
    if (showing_render) {
        if (!direct) {
            pixels = target.pixels();
            width = target.width;
            height = target.height;
        }
    } else if (!decoded.empty() && decoded.size() == size_t{decoded_width} * decoded_height) {
        pixels = decoded.data();
        width = decoded_width;
        height = decoded_height;
    }
    if (pixels != nullptr && overlay_open) {
        // The overlays draw into a copy because the source may be shown again; drawing into it
        // would leave their marks in the next picture. The menu is drawn last and lies on top.
        overlay_copy.assign(pixels, pixels + size_t{width} * height);
        if (show_fps) draw_fps(overlay_copy.data(), width, height);
        for (Extension* e : open_overlays_)
            e->draw_overlay(overlay_copy.data(), width, height, extent.width, extent.height);
        if (menu.visible) menu.draw(overlay_copy.data(), width, width, height, window.device_names);
        presenter.upload(cmd, overlay_copy.data(), width, height);
    } else if (pixels != nullptr) {
        // Without overlays no extra copy is made: the counter and menu are drawn by a callback
        // passed to the upload, left empty when neither is shown.
        render::vk::Presenter::Overlay on_top;
        if (show_fps || menu.visible)
            on_top = [this](u32* px, u32 w, u32 h) {
                if (show_fps) draw_fps(px, w, h);
                if (menu.visible) menu.draw(px, w, w, h, window.device_names);
            };
        presenter.upload(cmd, pixels, width, height, on_top);
    }
    if (overlay_image != nullptr && overlay_dirty) {
        overlay_presenter.upload(cmd, overlay_image, overlay_width, overlay_height);
        overlay_dirty = false;
    }

    // The uploads are recorded before this, because Vulkan does not allow copy commands inside a
    // render pass.
    begin_window_pass(window, cmd, image);
    if (direct)
        presenter.draw_view(cmd, target.color.view, target.width, target.height, extent);
    else
        presenter.draw(cmd, extent);
    if (overlay_image != nullptr) overlay_presenter.draw(cmd, extent);
    end_pass(cmd, image);
    // Taken after the frame is handed over; the next in-between image measures its delay from
    // here.
    last_present = PaceClock::now();
    ++presents;
    return true;
}

void Live::draw_fps(u32* pixels, u32 width, u32 height) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f FPS  %.2fX", fps, speed);
    // The text grows with the picture in whole steps: 640 wide gives 2, 1280 gives 4, and narrower
    // pictures keep 2 so that it stays readable.
    const int s = std::max(2, 2 * static_cast<int>(width / 640));
    render::draw_text(pixels, width, width, height, 4 * s, 4 * s, text,
                      render::TextStyle{kFpsColour, kFpsBackground, s});
}

// Runs after presents was raised, so the first picture is number 1 and each number is seen once.
void Live::hot_keys() {
    if (window.pressed(Control::f10)) {
        show_fps = !show_fps;
        // Starts a fresh measuring interval at the next blank; until it is half a second long, the
        // earlier figures are shown.
        fps_time = PaceTime{};
    }
    if (window.pressed(Control::f12)) screenshot();
    if (window.pressed(Control::f11)) capture();
    if (screenshot_frames.count(presents) != 0) screenshot();
    // Zero turns this off; 60 takes a screenshot at presents 60, 120 and so on.
    if (shot_every_ != 0 && presents % shot_every_ == 0) screenshot();
    if (capture_frame != 0 && capture_frame == presents) capture();
}

}  // namespace vesta::host
