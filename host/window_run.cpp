// A windowed run's part of the session: the window driver set up at start, the render hook,
// the present loop with pacing and display sync at every vertical blank, input polling with
// the hot-plugging of ports B to D, the host controls of overlay extensions, and the window's
// end-of-run lines.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "host/session.h"
#include "portkit/extension.h"

namespace vesta::host {
namespace {

using ull = unsigned long long;

// Couples the guest's video timing to a host window, its pads and a pacing clock. start_window
// fills Live from the options and then hooks the guest: parameter lists go to render_frame, and
// the vertical blank goes to present_frame, which shows the picture, waits, and polls the input.
// The guest stands still during those calls, so sleeping there is what holds it to the wanted
// rate. A default PaceTime means "not set" for sync.aim, pace_target and the pacing stamps. A
// closed window leaves by throwing StopRun, and print_window_summary comes last, as it destroys
// Live.
constexpr unsigned kPorts = 4;
constexpr auto kMenuSleep = std::chrono::milliseconds(8);
constexpr auto kPauseSleep = std::chrono::milliseconds(16);

PaceDuration ms_env(const char* value) {
    // Milliseconds become a count of nanoseconds, so "1.5" gives 1,500,000; text that is no number
    // gives 0.
    return PaceDuration(static_cast<i64>(std::atof(value) * 1'000'000.0));
}

bool extension_pauses() {
    for (Extension* e : extensions())
        if (e->guest_paused()) return true;
    return false;
}

double ms_of_ns(u64 ns) {
    return double(ns) * 1e-6;
}

// The host's floating-point mode for the scope's life, then the mode that was set before.
class HostFpScope {
  public:
    HostFpScope() {
        // The guest's mode has to be saved before the reset, or the destructor would put back the
        // host's.
        std::fegetenv(&saved_);
        fenv::reset_host();
    }
    // Runs on exceptions too, so a StopRun thrown while presenting still leaves with the earlier
    // mode restored.
    ~HostFpScope() { std::fesetenv(&saved_); }
    HostFpScope(const HostFpScope&) = delete;
    HostFpScope& operator=(const HostFpScope&) = delete;

  private:
    std::fenv_t saved_;
};

}  // namespace

// Returns 0 when no window is wanted or all is set up, and 2 when the window driver cannot start.
// The guest's hooks are installed last, once Live is ready for them.
int Session::start_window() {
    if (!opt.window) return 0;
    // The boot preparation left the guest's FPU mode (rounding toward zero) on this thread; the
    // window's sizes are the host's arithmetic. The mode is put back for the start-up that
    // follows.
    const HostFpScope host_fp;
    live = std::make_unique<Live>(sys->memory, *pvr);
    Live& l = *live;
    const bool no_interpolation = env_set("VESTA_NO_INTERPOLATE");
    l.writeback = opt.framebuffer_writeback;
    l.hold_last_frame = opt.hold_last_frame || env_set("VESTA_HOLD_LAST_FRAME");
    l.interpolate = (opt.interpolate || opt.interpolate_auto) && !no_interpolation;
    // Automatic interpolation gives way to an explicit request, and the environment variable turns
    // both off.
    l.interpolate_auto = opt.interpolate_auto && !opt.interpolate && !no_interpolation;
    l.hide_until_frame = opt.hide_until_frame;
    l.unthrottled_until_frame = opt.unthrottled_until_frame;
    if (opt.show_when) {
        l.show_when_address = opt.show_when_addr;
        l.show_when_value = opt.show_when_value;
    }
    // A run that is unthrottled until some frame has to start out unthrottled.
    l.unthrottled = opt.unthrottled || opt.unthrottled_until_frame != 0;
    l.paced = !l.unthrottled;
    l.display_sync.enabled = opt.sync_display;
    if (const char* v = std::getenv("VESTA_SYNC_MARGIN_MS")) l.display_sync.margin = ms_env(v);
    if (const char* v = std::getenv("VESTA_SYNC_PAD_MS")) l.display_sync.pad = ms_env(v);
    l.target.readback = opt.framebuffer_writeback || env_on("VESTA_NO_DIRECT_PRESENT");
    l.show_fps = opt.fps;
    l.screenshot_presented = opt.screenshot_presented;
    l.screenshot_frames = opt.screenshot_at;
    l.capture_frame = opt.capture_at;
    l.window.present_mode = opt.present_mode;
    l.window.requested_path = opt.present_path;
    const std::string title =
        config.title.empty() ? std::string("Vesta Recomp") : config.title + " - Vesta Recomp";
    if (!l.start(opt.scale, opt.validation, title, opt.render_aspect, opt.fullscreen)) {
        std::fprintf(stderr, "window: %s\n", l.error.c_str());
        return 2;
    }
    render::TextureReplacer& pack = l.renderer.textures.replacer;
    std::string error;
    if (!opt.texture_pack.empty()) {
        const PaceTime t0 = PaceClock::now();
        // A pack that does not open is reported and the run goes on without it; the dump folder
        // below is treated the same way.
        if (pack.open_pack(opt.texture_pack, &error))
            std::printf("texture pack: %s, %zu textures (indexed in %.1f ms)\n",
                        opt.texture_pack.c_str(), pack.index.size(),
                        double(ms_between(t0, PaceClock::now())));
        else
            std::fprintf(stderr, "texture pack: %s\n", error.c_str());
    }
    if (!opt.dump_textures.empty()) {
        if (pack.set_dump_dir(opt.dump_textures, &error))
            std::printf("texture dump: writing new textures to %s\n", opt.dump_textures.c_str());
        else
            std::fprintf(stderr, "texture dump: %s\n", error.c_str());
    }
    l.bindings_path = opt.bindings_chosen ? opt.bindings : render::vk::default_bindings_path();
    l.load_bindings();
    l.window.rumble_scale = static_cast<float>(opt.rumble) / 100.0f;
    for (Extension* e : extensions())
        if (e->wants_overlay()) l.overlays.push_back(e);
    if (!l.overlays.empty()) {
        // With an overlay present, Escape and the pad's menu button no longer act on the window
        // directly; events are offered to the overlays through event_hook.
        l.window.escape_quits = 0;
        l.window.pad_menu = 0;
        l.window.event_hook = [this](const SDL_Event& e) { return overlay_event(e); };
        bind_host_controls();
    }
    if (opt.rumble != 100) std::printf("rumble: %d%%\n", opt.rumble);
    host_rumble = [this](unsigned port, float strength, unsigned ms) {
        // This callback can outlast the window, so it checks live, which print_window_summary
        // resets.
        if (live) live->window.rumble(port, strength, ms);
    };
    std::printf("%s\n", l.overlays.empty()
                            ? "F1 (or a pad's select button) opens the controller bindings"
                            : "Escape or a pad's select button opens the menu (an overlay may take "
                              "F1: portkit's HUD editor)");
    // Port A's pad exists from the start and is not hot-plugged, which is why poll_input's port
    // loops begin at 1.
    hot_pads[0] = pad_a;
    // The earlier render hook is kept and runs first, still in the guest's FPU mode, since
    // render_frame switches modes for itself.
    auto previous = std::move(pvr->render_hook);
    pvr->render_hook = [this, previous](const std::vector<u32>& words) {
        if (previous) previous(words);
        render_frame(words);
    };
    sys->spg.vblank_hook = [this] { present_frame(); };
    return 0;
}

// Fills the shared control table with callbacks that mostly hold a reference to *live, so the
// table must be emptied before live is destroyed.
void Session::bind_host_controls() {
    HostControls& c = host_controls();
    Live& l = *live;
    c.quit = [&l] { l.window.running = 0; };
    c.open_bindings = [&l] {
        // Opening again would clear the unsaved-change and escape state of a menu already in use.
        if (l.menu.visible) return;
        l.menu.open(l.window.bindings);
        l.bindings_dirty = false;
        l.escape_wait = false;
        l.window.escape_quits = 0;
    };
    c.set_rumble = [&l](float v) { l.window.rumble_scale = std::clamp(v, 0.0f, 1.0f); };
    c.set_fullscreen = [&l](bool on) { l.window.set_fullscreen(on); };
    c.fullscreen = [&l] { return l.window.fullscreen != 0; };
    c.set_volume = [this](float v) {
        // Adding a half rounds to the nearest percent: 0.756 becomes 75.6, then 76.1, and is
        // stored as 76.
        volume = static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 100.0f + 0.5f);
    };
    c.set_soft_clip = [this](bool on) { opt.soft_clip = on; };
    c.window_aspect = [&l] {
        const VkExtent2D e = l.window.extent;
        // An extent of no height reports 0 instead of dividing by zero.
        return e.height == 0 ? 0.0f : float(e.width) / float(e.height);
    };
    c.set_render_aspect = [&l](float v) { l.requested_aspect = v; };
    // The callback records the wanted scale, held to 1 through 8, and leaves the render target as
    // it is for the moment.
    c.set_scale = [&l](unsigned v) { l.requested_scale = std::clamp(v, 1u, 8u); };
    c.bindings_path = [&l] { return l.bindings_path; };
    c.reload_bindings = [&l] { l.load_bindings(); };
}

// Offers an event to the overlays in list order until one takes it; those after it do not see it.
// While the bindings menu is open none of them is asked.
bool Session::overlay_event(const SDL_Event& event) {
    if (!live || live->menu.visible) return false;
    for (Extension* e : live->overlays)
        if (e->on_event(&event)) return true;
    return false;
}

// The window's work runs inside the guest's run, whose FPU mode (the guest's rounding and
// flushing) is not the host's: drawing, presenting and pacing switch to the host's and back.
void Session::render_frame(const std::vector<u32>& words) {
    const HostFpScope host_fp;
    const PaceTime t0 = PaceClock::now();
    live->render(words);
    ++render_count;
    // A running total; present_frame subtracts its value at the last frame's end to get one
    // frame's share.
    render_ns += static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(PaceClock::now() - t0).count());
}

void Session::present_frame() {
    // Runs ahead of the scope below, so it still sees the guest's FPU mode.
    vblank_tick();
    const HostFpScope host_fp;
    Live& l = *live;
    Pacing& pacing = l.pacing;
    DisplaySync& sync = l.display_sync;
    const u64 frame = sys->spg.frames;
    const PaceTime t0 = PaceClock::now();
    // From the last pad read to this blank is the time the guest's frame took on the host; before
    // the first poll there is nothing to measure from.
    if (pacing.pads_read != PaceTime{}) add_sample(sync.host_ms, ms_between(pacing.pads_read, t0));
    const u64 cycles = sys->ctx.cycles;
    const double period = note_guest_period(sync, cycles);
    if (sync.aim != PaceTime{}) {
        // The aim was set by the previous call. With an aim at 16 ms and a margin of 2 ms the wake
        // time is 14 ms: arriving at 15 ms counts as late and presents at once, arriving at 13 ms
        // sleeps for 1 ms.
        const PaceTime wake = sync.aim - sync.margin;
        const float after = ms_between(wake, t0);
        add_sample(sync.present_vs_aim_ms, after);
        if (after > 0)
            ++sync.late;
        else
            pacing_sleep_until(wake);
    }
    if (pacing.pads_read != PaceTime{})
        add_sample(pacing.input_age_ms, ms_between(pacing.pads_read, PaceClock::now()));
    if (!l.present(frame, cycles)) throw StopRun{kStopWindowClosed};

    bool held_up = false;
    // The guest waits inside its vertical blank while the menu is up, and the same frame is
    // presented again so that the window stays alive.
    while (l.menu.visible) {
        held_up = true;
        if (!l.present(frame, cycles)) throw StopRun{kStopWindowClosed};
        std::this_thread::sleep_for(kMenuSleep);
    }
    if (extension_pauses()) {
        std::printf("paused by an extension at frame %llu\n", static_cast<ull>(frame));
        for (;;) {
            if (!extension_pauses()) {
                std::printf("resumed\n");
                held_up = true;
                break;
            }
            // Each extension gets the tick, including those that did not ask for the pause.
            for (Extension* e : extensions()) e->on_paused_tick();
            if (!l.last_words.empty()) {
                // The copy keeps the words unchanged for the whole call even if rendering stores
                // into last_words. Calling l.render directly leaves paused redraws out of
                // render_count and render_ns.
                const std::vector<u32> words = l.last_words;
                l.render(words);
            }
            if (!l.present(frame, cycles)) throw StopRun{kStopWindowClosed};
            std::this_thread::sleep_for(kPauseSleep);
        }
    }
    if (held_up) {
        // Pacing starts again from now instead of rushing to catch up.
        pace_target = PaceTime{};
        // A stale aim would make the next blank count as late.
        sync.aim = PaceTime{};
    }
    // Leaves before the frame statistics, so unthrottled frames add no frame times or late-frame
    // records.
    if (l.unthrottled) {
        poll_input();
        return;
    }

    // Set afresh at each blank; it moves off 1.0 just when the display's rate matches the guest's.
    sync.clock_ratio = 1.0;
    bool locked = false;
    if (sync.enabled && !l.interpolate && sync.guest_period > 0) {
        PaceTime last_vblank{};
        PaceClock::duration display_period{};
        const double guest_hz = 1.0 / sync.guest_period;
        bool matched = false;
        // The lower bound on the period keeps the division by ns below from meeting zero.
        if (l.window.vblank_grid(last_vblank, display_period) &&
            display_period >= std::chrono::nanoseconds(1)) {
            const double ns =
                double(std::chrono::duration_cast<PaceDuration>(display_period).count());
            sync.display_hz = 1e9 / ns;
            if (rates_match(sync.display_hz, guest_hz)) {
                matched = true;
                // Aims 0.01% under the display's rate so that frames do not outrun its refreshes.
                // For a 60 Hz display matched to a 59.94 Hz guest the ratio is 59.994 / 59.94,
                // about 1.0009.
                sync.clock_ratio = sync.display_hz * 0.9999 / guest_hz;
            }
        }
        // Read once per process; a value starting with 0 forbids the lock, and an unset variable
        // allows it.
        static const bool phase_lock_allowed = [] {
            const char* v = std::getenv("VESTA_PHASE_LOCK");
            return v == nullptr || v[0] != '0';
        }();
        const bool can_lock =
            matched && l.window.dxgi && l.window.dxgi->queue_depth() == 1 && phase_lock_allowed;
        if (can_lock) {
            const PaceDuration p = std::chrono::duration_cast<PaceDuration>(display_period);
            // How long before the aimed refresh the guest must be let go: the present margin plus
            // the budget for its frame.
            const PaceDuration lead = sync.margin + sync.budget(p);
            const PaceTime now = PaceClock::now();
            const auto round_periods = [&](PaceDuration d) {
                return static_cast<i64>(std::llround(double(d.count()) / double(p.count())));
            };
            PaceTime aim{};
            if (sync.aim != PaceTime{}) {
                // Steps the old aim on by one period and snaps it to the display's grid. With p =
                // 16, last_vblank = 100 and an old aim of 115, 31 / 16 rounds to 2 and the new aim
                // is 132. It is kept unless its start lies more than a period in the past.
                const i64 k = round_periods(sync.aim + p - last_vblank);
                const PaceTime e = last_vblank + k * p;
                if (e != PaceTime{} && e - lead >= now - p) aim = e;
            }
            if (aim == PaceTime{}) {
                if (sync.aim != PaceTime{}) ++sync.reaimed;
                // Adding half a period before rounding picks a refresh that still leaves the full
                // lead. With p = 16, last_vblank = 100 and lead = 10, now = 105 gives 23 / 16, so
                // 1 and an aim of 116; now = 107 gives 25 / 16, so 2 and 132.
                aim = last_vblank + round_periods(now + p / 2 + lead - last_vblank) * p;
            }
            sync.aim = aim;
            if (aim - lead > PaceClock::now()) {
                pacing_sleep_until(aim - lead);
                pacing.slept(aim - lead);
            }
            // Keeps the free-running pacer's reference current, so it can take over smoothly if
            // the lock is lost at a later blank.
            pace_target = PaceClock::now();
            ++sync.locked;
            locked = true;
        } else {
            sync.aim = PaceTime{};
        }
        if (sync.clock_ratio == 1.0)
            ++sync.at_guest_rate;
        else
            ++sync.at_display_rate;
    } else {
        sync.aim = PaceTime{};
    }
    if (!locked) {
        const PaceTime now = PaceClock::now();
        // Without a lock the pace follows the guest's period scaled by the clock ratio; a target
        // already past means no sleep.
        const PaceTime target = next_pace_target(pace_target, now, period, sync.clock_ratio);
        pace_target = target;
        if (target > now) {
            pacing_sleep_until(target);
            pacing.slept(target);
        }
    }
    // Polling after the sleep gives the guest the freshest controls for its next frame.
    poll_input();

    const PaceTime end = PaceClock::now();
    const render::vk::TextureCache& cache = l.renderer.textures;
    if (pacing.last_frame_end != PaceTime{}) {
        const float ms = ms_between(pacing.last_frame_end, end);
        add_sample(pacing.frame_ms, ms);
        // The list is capped, and each record holds what was spent since the last frame's end:
        // render_ns going from 50,000,000 to 62,000,000 is logged as 12 ms.
        if (ms > kLateFrameMs && pacing.late_frames.size() < kMaxLateFrames)
            pacing.late_frames.push_back(
                {frame, ms, cache.decoded - pacing.textures_at,
                 l.renderer.pipelines - pacing.pipelines_at,
                 static_cast<float>(ms_of_ns(render_ns - pacing.render_ns_at)),
                 static_cast<float>(ms_of_ns(cache.decode_ns - pacing.decode_ns_at))});
    }
    pacing.last_frame_end = end;
    // These baselines move on at each paced frame, late or not, or a later record would include
    // the work of earlier frames.
    pacing.textures_at = cache.decoded;
    pacing.pipelines_at = l.renderer.pipelines;
    pacing.render_ns_at = render_ns;
    pacing.decode_ns_at = cache.decode_ns;
}

void Session::poll_input() {
    Live& l = *live;
    l.polled = true;
    l.poll_result = l.window.poll();
    if (!l.poll_result) throw StopRun{kStopWindowClosed};
    // A scripted press holds port A while it lasts.
    if (presses.empty() || pad_a->state.buttons == maple::ControllerState::kReleased)
        l.read_controls(pad_a->state, 0);
    // Pads beyond the fourth have no port and are ignored. With two open pads, port B gets a
    // controller while C and D stay empty.
    const unsigned pads = std::min(l.window.open_pads(), kPorts);
    for (unsigned port = 1; port < kPorts; ++port) {
        const char letter = static_cast<char>('A' + port);
        if (port < pads && hot_pads[port] == nullptr) {
            auto c = std::make_unique<maple::Controller>();
            c->state = maple::ControllerState{};
            // The raw pointer is taken before the move hands the controller over to maple.
            hot_pads[port] = c.get();
            maple->attach(port, std::move(c));
            maple->attach_expansion(port, 1, make_vibration_pack(port));
            std::printf("maple: controller %s on port %c\n", "connected", letter);
        } else if (port >= pads && hot_pads[port] != nullptr) {
            maple->attach(port, nullptr);
            maple->attach_expansion(port, 1, nullptr);
            // Must be cleared with the detach, because the loop below reads through every pointer
            // that is not null.
            hot_pads[port] = nullptr;
            std::printf("maple: controller %s on port %c\n", "removed", letter);
        }
    }
    // A pass of its own after the plugging, so a controller attached in this poll already gets its
    // state.
    for (unsigned port = 1; port < kPorts; ++port)
        if (hot_pads[port] != nullptr) l.read_controls(hot_pads[port]->state, port);
    // Stamps the read; the next present_frame measures the guest's time and the input's age from
    // here.
    l.pacing.pads_read = PaceClock::now();
}

void Session::print_window_summary() {
    if (!live) return;
    const std::string text = live->summary();
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The host controls lead into the window driver: an extension finds them empty from here.
    if (!live->overlays.empty()) host_controls() = HostControls{};
    // render_frame and present_frame use live unchecked, so the guest must have stopped by now.
    live.reset();
}

}  // namespace vesta::host
