// The window's input half: the event queue, the once-per-frame poll, the host controls, the pad
// ports, hot-plug, rumble and the capture of one input for the bindings menu.
#include <SDL_vulkan.h>

#include <algorithm>
#include <chrono>

#include "render/vk/window.h"

namespace vesta::render::vk {
namespace {

// SDL's events become the input state the guest reads, in two halves joined by the event queue.
// `pump_events` takes events on the main thread, attaches a fresh pad list to a hot-plug event and
// queues the batch. `poll_at` empties the queue on the polling thread, applies the events to the
// keys and pads, and only then derives the host controls and the ports from the result. Without a
// second thread, one poll does both halves. Rumble travels the other way, as a task for the main
// thread. Bindings are resolved to SDL codes beforehand, so a poll looks up no names.
constexpr int kNone = -1;

// The host controls' keys, in Control order, with a second key for two of them.
struct ControlKeys {
    SDL_Scancode key;
    // SDL_SCANCODE_UNKNOWN stands for no second key and is tested before use, as it is itself a
    // valid index into `keys`.
    SDL_Scancode extra;
};
// Indexed by the value of Control, like kNavButtons: a change to the enum's order must be made in
// both tables.
constexpr ControlKeys kScancodes[kControls] = {
    {SDL_SCANCODE_UP, SDL_SCANCODE_UNKNOWN},     {SDL_SCANCODE_DOWN, SDL_SCANCODE_UNKNOWN},
    {SDL_SCANCODE_LEFT, SDL_SCANCODE_UNKNOWN},   {SDL_SCANCODE_RIGHT, SDL_SCANCODE_UNKNOWN},
    {SDL_SCANCODE_Z, SDL_SCANCODE_UNKNOWN},      {SDL_SCANCODE_X, SDL_SCANCODE_UNKNOWN},
    {SDL_SCANCODE_A, SDL_SCANCODE_UNKNOWN},      {SDL_SCANCODE_S, SDL_SCANCODE_UNKNOWN},
    {SDL_SCANCODE_RETURN, SDL_SCANCODE_UNKNOWN}, {SDL_SCANCODE_Q, SDL_SCANCODE_UNKNOWN},
    {SDL_SCANCODE_W, SDL_SCANCODE_UNKNOWN},      {SDL_SCANCODE_F12, SDL_SCANCODE_J},
    {SDL_SCANCODE_F11, SDL_SCANCODE_K},          {SDL_SCANCODE_F10, SDL_SCANCODE_UNKNOWN},
    {SDL_SCANCODE_F1, SDL_SCANCODE_UNKNOWN},     {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_UNKNOWN},
};

// The pad buttons that also drive a host control; F1's only while the pad menu is on.
constexpr int kNavButtons[kControls] = {
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    kNone,
    kNone,
    SDL_CONTROLLER_BUTTON_START,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_B,
};
constexpr int kF1 = static_cast<int>(Control::f1);

// A capture by axis needs a clear push, not a resting stick's drift.
constexpr int kCaptureAxis = 20000;
// A trigger held on a key or button reaches full travel in this many seconds.
constexpr double kRampSeconds = 0.15;
// Caps the time one poll adds to a ramp. The cap gives a step of 0.25 / 0.15 = 1.67, already past
// full travel, so after a long pause a held trigger goes straight to 1.
constexpr double kLongestStep = 0.25;

// A steady clock, so that setting the system's time cannot disturb the ramps.
u64 steady_ns() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

bool hot_plug(Uint32 type) {
    return type == SDL_CONTROLLERDEVICEADDED || type == SDL_CONTROLLERDEVICEREMOVED;
}

}  // namespace

// Runs on the thread that owns SDL. The wake-up event for queued tasks is used up here, so neither
// the guest nor the event hook sees it.
bool Window::take_event(const SDL_Event& e, std::vector<QueuedEvent>& out) {
    // SDL_RegisterEvents answers u32(-1) when it fails, so that value and 0 both count as no event
    // registered.
    if (main_thread_event_ != 0 && main_thread_event_ != u32(-1) && e.type == main_thread_event_) {
        run_main_thread_tasks();
        return false;
    }
    QueuedEvent q{e, nullptr};
    // The pads are read here because the guest may not ask SDL for them. The list is shared, so
    // moving the event through the queue does not copy it.
    if (hot_plug(e.type)) q.pads = refresh_devices();
    if (e.type == SDL_WINDOWEVENT) note_drawable_size();
    out.push_back(std::move(q));
    return true;
}

// Waits up to the timeout for the first event, then takes whatever else is pending without
// waiting.
void Window::pump_events(int timeout_ms) {
    const std::shared_ptr<EventQueue> queue = event_queue;
    if (!queue) return;
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, timeout_ms)) return;
    std::vector<QueuedEvent> batch;
    take_event(e, batch);
    while (SDL_PollEvent(&e)) take_event(e, batch);
    // Empty when the only events were wake-ups for tasks.
    if (batch.empty()) return;
    // The lock covers the hand-over alone: tasks and the opening of pads, which may be slow, have
    // already run, so the guest's poll does not wait for them.
    std::lock_guard<std::mutex> lock(queue->mutex);
    for (QueuedEvent& q : batch) queue->events.push_back(std::move(q));
}

// Stores 0 by 0 when there is no window. The values are atomics, so reading them does not need the
// queue's mutex.
void Window::note_drawable_size() {
    int w = 0, h = 0;
    if (sdl_window != nullptr) SDL_Vulkan_GetDrawableSize(sdl_window, &w, &h);
    event_queue->drawable_width.store(w);
    event_queue->drawable_height.store(h);
}

// The pointers are dead after this, which is why code outside the main thread remembers a pad by
// its instance id.
void Window::close_pads() {
    for (SDL_GameController* c : controllers_) SDL_GameControllerClose(c);
    controllers_.clear();
}

std::shared_ptr<const PadList> Window::refresh_devices() {
    close_pads();
    auto list = std::make_shared<PadList>();
    // The list is empty but not null, so the guest still replaces its pads with none.
    if (!sdl_pads_) return list;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        // `i` is SDL's device index, which shifts as pads come and go; the instance id stored
        // below does not.
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController* c = SDL_GameControllerOpen(i);
        if (c == nullptr) continue;
        controllers_.push_back(c);
        PadState pad;
        pad.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
        const char* name = SDL_GameControllerName(c);
        pad.name = name != nullptr && *name != '\0' ? name : "GAMEPAD";
        // A button already down, or a stick already pushed, sends no event after this, so the
        // guest needs the present state as its starting point.
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            pad.buttons[b] = SDL_GameControllerGetButton(c, SDL_GameControllerButton(b));
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
            pad.axes[a] = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(a));
        list->push_back(std::move(pad));
    }
    // Drops the error text a failed open may have left, so a later failure elsewhere is not
    // reported with it.
    SDL_ClearError();
    return list;
}

// Keeps the names in step with the pads: `device_names[p + 1]` belongs to `pads[p]`.
void Window::use_pads(const PadList& list) {
    pads = list;
    device_names.assign(1, "KEYBOARD");
    for (const PadState& p : pads) device_names.push_back(p.name);
}

// Gives kNone for an id not in the list, such as that of a pad already unplugged; the callers then
// drop the event.
int Window::pad_index(SDL_JoystickID id) const {
    for (size_t i = 0; i < pads.size(); ++i)
        if (pads[i].id == id) return static_cast<int>(i);
    return kNone;
}

void Window::set_bindings(const Bindings& b) {
    bindings = b;
    // The loop writes only the entries it can resolve, so old codes would survive in the others
    // without this.
    for (auto& table : resolved) table.fill(Resolved{});
    const std::array<Binding, kPadControls>* lists[4] = {&b.keyboard.primary, &b.keyboard.secondary,
                                                         &b.gamepad.primary, &b.gamepad.secondary};
    for (int t = 0; t < 4; ++t) {
        // Tables 0 and 1 are the keyboard's and 2 and 3 the pad's; `update_ports` relies on the
        // same split. A binding of the wrong kind for its table, or with a name SDL does not know,
        // stays at kind 0 and does nothing.
        const bool keyboard = t < 2;
        for (int c = 0; c < kPadControls; ++c) {
            const Binding& in = (*lists[t])[c];
            Resolved& out = resolved[t][c];
            if (keyboard && in.kind == Binding::kKey) {
                const SDL_Scancode code = SDL_GetScancodeFromName(in.name.c_str());
                if (code != SDL_SCANCODE_UNKNOWN) out = {1, code, 1};
            } else if (!keyboard && in.kind == Binding::kButton) {
                const SDL_GameControllerButton button =
                    SDL_GameControllerGetButtonFromString(in.name.c_str());
                if (button != SDL_CONTROLLER_BUTTON_INVALID) out = {2, button, 1};
            } else if (!keyboard && in.kind == Binding::kAxis) {
                const SDL_GameControllerAxis axis =
                    SDL_GameControllerGetAxisFromString(in.name.c_str());
                // The sign is brought to exactly -1 or 1, whatever number the binding holds.
                if (axis != SDL_CONTROLLER_AXIS_INVALID) out = {3, axis, in.sign < 0 ? -1 : 1};
            }
        }
    }
    SDL_ClearError();
}

bool Window::poll() {
    return poll_at(steady_ns());
}

// The whole batch is applied before anything is derived, so a key that goes down and up between
// two polls shows as neither held nor pressed. The state is brought up to date even in the poll
// that returns false.
bool Window::poll_at(u64 now_ns) {
    std::vector<QueuedEvent> events;
    if (threaded) {
        std::lock_guard<std::mutex> lock(event_queue->mutex);
        // Swapping empties the queue at once, so the lock is free again before the handlers and
        // the event hook run.
        events.swap(event_queue->events);
    } else if (sdl_video_) {
        // One thread does everything: it is its own main thread.
        SDL_Event e;
        while (SDL_PollEvent(&e)) take_event(e, events);
    } else {
        // No SDL here (a window that was never made): what was queued by hand.
        events.swap(event_queue->events);
    }
    for (const QueuedEvent& q : events) handle_event(q);
    update_controls();
    update_ports(now_ns);
    return running != 0;
}

// Works in two passes: the first records what is held, the second acts on the event and can be cut
// short by the hook.
void Window::handle_event(const QueuedEvent& q) {
    const SDL_Event& e = q.event;
    // The state mirrors what the events say is held, whoever consumes them.
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const int code = static_cast<int>(e.key.keysym.scancode);
            if (code >= 0 && code < SDL_NUM_SCANCODES) keys[code] = e.type == SDL_KEYDOWN;
            break;
        }
        case SDL_WINDOWEVENT:
            // The key-up of a key held now may go to another window, which would leave the key
            // stuck down here.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) keys.fill(0);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const int p = pad_index(e.cbutton.which);
            // A button number from the event is checked before it is used as an index; the axis
            // case does the same.
            if (p != kNone && e.cbutton.button < SDL_CONTROLLER_BUTTON_MAX)
                pads[p].buttons[e.cbutton.button] = e.type == SDL_CONTROLLERBUTTONDOWN;
            break;
        }
        case SDL_CONTROLLERAXISMOTION: {
            const int p = pad_index(e.caxis.which);
            if (p != kNone && e.caxis.axis < SDL_CONTROLLER_AXIS_MAX)
                pads[p].axes[e.caxis.axis] = e.caxis.value;
            break;
        }
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
            // The ports of the pads behind a plugged or unplugged one renumber: every control
            // starts again from released.
            if (q.pads) use_pads(*q.pads);
            // `update_ports` runs later in the same poll with held at 0, so a button still down on
            // a pad counts as pressed anew on its port.
            for (auto* table : {&port_held, &port_pressed}) *table = {};
            for (auto* table : {&port_value, &port_ramp}) *table = {};
            break;
        default:
            break;
    }
    const bool quit = e.type == SDL_QUIT ||
                      (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
    // A consumed event goes no further: it cannot end a capture, toggle fullscreen or quit. The
    // held state above has already taken it in.
    if (!quit && event_hook && event_hook(e)) return;
    if (quit) {
        running = 0;
        return;
    }
    switch (e.type) {
        case SDL_KEYDOWN: {
            const SDL_Scancode code = e.key.keysym.scancode;
            // Tested before the shortcuts, so Escape cancels a capture instead of ending the run,
            // and Alt+Return is not acted on.
            if (capturing) {
                capturing = 0;
                // Set for a cancelled capture too, so that `take_capture` reports the
                // cancellation.
                capture_ready = 1;
                const char* name = SDL_GetScancodeName(code);
                if (code != SDL_SCANCODE_ESCAPE && name != nullptr && *name != '\0')
                    captured = {Binding::kKey, name, 1};
                else
                    capture_cancelled = 1;
                break;
            }
            // Key repeats are ignored; holding the keys would otherwise toggle back and forth.
            if (code == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT) != 0 &&
                e.key.repeat == 0) {
                set_fullscreen(!fullscreen);
            } else if (code == SDL_SCANCODE_ESCAPE && escape_quits) {
                running = 0;
            }
            break;
        }
        case SDL_CONTROLLERAXISMOTION:
            if (capturing && (e.caxis.value > kCaptureAxis || e.caxis.value < -kCaptureAxis)) {
                const char* name =
                    SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(e.caxis.axis));
                // Unlike a key, an axis or button without a name leaves the capture waiting for
                // the next input.
                if (name != nullptr && *name != '\0') {
                    capturing = 0;
                    capture_ready = 1;
                    captured = {Binding::kAxis, name, e.caxis.value < 0 ? -1 : 1};
                }
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            if (capturing) {
                const char* name = SDL_GameControllerGetStringForButton(
                    SDL_GameControllerButton(e.cbutton.button));
                if (name != nullptr && *name != '\0') {
                    capturing = 0;
                    capture_ready = 1;
                    captured = {Binding::kButton, name, 1};
                }
            }
            break;
        default:
            break;
    }
}

// Reads every open pad, not just port 0's, and heeds neither `capturing` nor `input_blocked`, so
// menus can still be steered while the ports read as released.
void Window::update_controls() {
    for (int i = 0; i < kControls; ++i) {
        bool down = keys[kScancodes[i].key] != 0;
        if (kScancodes[i].extra != SDL_SCANCODE_UNKNOWN) down = down || keys[kScancodes[i].extra];
        const int button = kNavButtons[i];
        if (button != kNone && (i != kF1 || pad_menu))
            for (const PadState& p : pads) down = down || p.buttons[button] != 0;
        // Must come before the next line, which overwrites the state of the previous poll that
        // this compares with.
        pressed_controls[i] = down && !held_controls[i];
        held_controls[i] = down;
    }
}

void Window::update_ports(u64 now_ns) {
    // The first poll, or a time earlier than the last one, counts as no time passed; the unsigned
    // subtraction would wrap to a huge step.
    const double dt =
        last_poll_ns == 0 || now_ns < last_poll_ns ? 0.0 : double(now_ns - last_poll_ns) * 1e-9;
    last_poll_ns = now_ns;
    // The share of full travel gained in this poll: 16 ms gives 0.016 / 0.15 = 0.107, so full
    // travel takes ten such polls.
    const float step = static_cast<float>(std::clamp(dt, 0.0, kLongestStep) / kRampSeconds);
    const float d = static_cast<float>(bindings.deadzone) / 100.0f;
    for (u32 port = 0; port < kPadPorts; ++port) {
        const PadState* pad = port < pads.size() ? &pads[port] : nullptr;
        for (int c = 0; c < kPadControls; ++c) {
            bool digital = false;
            float analog = 0.0f;
            // During a capture the values stay at zero on all ports, so the input being chosen
            // does not act on the game as well.
            if (!capturing) {
                // The keyboard and `touch_control` feed port 0 alone, with or without a pad there.
                if (port == 0) {
                    for (int t = 0; t < 2; ++t) {
                        const Resolved& r = resolved[t][c];
                        if (r.kind == 1 && keys[r.code]) digital = true;
                    }
                    if (touch_control(static_cast<PadControl>(c))) digital = true;
                }
                if (pad != nullptr) {
                    for (int t = 2; t < 4; ++t) {
                        const Resolved& r = resolved[t][c];
                        if (r.kind == 2 && pad->buttons[r.code]) digital = true;
                        if (r.kind != 3) continue;
                        float v = static_cast<float>(pad->axes[r.code]) / 32767.0f;
                        if (r.sign < 0) v = -v;
                        // Rescaled so that travel starts at 0 on the edge of the dead zone and
                        // still reaches 1. With a dead zone of 20, an axis at 16384 gives v = 0.5
                        // and (0.5 - 0.2) / 0.8 = 0.375; the opposite half gives a negative v and
                        // so 0.
                        const float contribution = v > d ? std::min((v - d) / (1.0f - d), 1.0f) : 0;
                        // The primary's contribution, replaced by the secondary's when larger.
                        if (t == 2 || contribution > analog) analog = contribution;
                    }
                }
            }
            float& ramp = port_ramp[port][c];
            float value;
            const bool trigger = c == static_cast<int>(PadControl::ltrigger) ||
                                 c == static_cast<int>(PadControl::rtrigger);
            if (trigger && bindings.trigger_ramp) {
                // The ramp climbs while held and drops to 0 at once on release. A real trigger
                // pushed further than the ramp wins through the maximum below.
                ramp = digital ? std::min(ramp + step, 1.0f) : 0.0f;
                value = std::max(analog, ramp);
            } else {
                // Keeps an old ramp from being resumed part-way if `trigger_ramp` is switched on
                // later.
                ramp = 0.0f;
                value = digital ? 1.0f : analog;
            }
            // There is no further threshold: the smallest push past the dead zone counts as held.
            const u8 held_now = value > 0.0f;
            port_pressed[port][c] = held_now && !port_held[port][c];
            port_held[port][c] = held_now;
            port_value[port][c] = value;
        }
    }
}

// The remainder keeps an out-of-range value inside the array; the other readers below do likewise.
bool Window::held(Control c) const {
    return held_controls[static_cast<size_t>(c) % kControls] != 0;
}

bool Window::pressed(Control c) const {
    return pressed_controls[static_cast<size_t>(c) % kControls] != 0;
}

// Blocking is applied on reading, not in `update_ports`, so the ports keep tracking underneath. A
// button held when the overlay closes reads as held but not as newly pressed.
bool Window::pad_pressed(PadControl c) const {
    if (input_blocked) return false;
    return port_pressed[0][static_cast<size_t>(c) % kPadControls] != 0;
}

bool Window::pad_held(u32 port, PadControl c) const {
    if (input_blocked || port >= kPadPorts) return false;
    return port_held[port][static_cast<size_t>(c) % kPadControls] != 0;
}

float Window::pad_value(u32 port, PadControl c) const {
    if (input_blocked || port >= kPadPorts) return 0.0f;
    return port_value[port][static_cast<size_t>(c) % kPadControls];
}

// A port without a pad is ignored. The product of strength and scale is clamped before the
// conversion, so it always fits the motor's 16 bits.
void Window::rumble(u32 port, float strength, u32 ms) {
    if (port >= pads.size()) return;
    const float s = std::clamp(strength * rumble_scale, 0.0f, 1.0f);
    const Uint16 motor = static_cast<Uint16>(s * 65535.0f);
    const Uint32 duration = s > 0.0f ? ms : 0;
    const SDL_JoystickID id = pads[port].id;
    // The pad is the main thread's: it is looked up by its id there, so that a pad unplugged
    // meanwhile is simply not found.
    auto task = [id, motor, duration] {
        if (SDL_GameController* c = SDL_GameControllerFromInstanceID(id))
            SDL_GameControllerRumble(c, motor, motor, duration);
    };
    // Off the main thread the request is queued; otherwise it runs directly, and only if SDL's pad
    // support was started.
    if (threaded && !on_main_thread())
        run_on_main_thread(task);
    else if (sdl_pads_)
        task();
}

// Clears any result not yet taken, so an old one cannot pass for the answer to this capture.
void Window::begin_capture() {
    capturing = 1;
    capture_ready = 0;
    capture_cancelled = 0;
    captured = Binding{};
}

// Produces no result, so a caller must not wait for one. A result that was already ready can still
// be taken.
void Window::cancel_capture() {
    capturing = 0;
}

// Hands a result over once and leaves both outputs untouched while there is none. After a
// cancelled capture `out` is the blank binding that `begin_capture` set.
bool Window::take_capture(Binding& out, bool& cancelled) {
    if (!capture_ready) return false;
    capture_ready = 0;
    out = captured;
    cancelled = capture_cancelled != 0;
    return true;
}

}  // namespace vesta::render::vk
