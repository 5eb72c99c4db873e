// The window's input half fed by hand: events are queued as the main thread's pump would
// queue them, then polled at chosen times. No SDL window, display or device is involved.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/vk/window.h"

namespace vesta::render::vk {
namespace {

// Times passed to poll_at are in nanoseconds, so 16 ms is 16'000'000.
constexpr u64 kMs = 1'000'000;

// Only the scancode names the key here; keysym.sym is not set, so the bindings under test have to
// match by scancode. A repeat of 1 marks an auto-repeat of a key that is already down.
SDL_Event key(SDL_Scancode code, bool down, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

// `which` carries the pad's instance id, the same number as PadState::id, and not a port. The
// window has to find the port from it, which is why the tests use ids such as 7 or 10.
SDL_Event button(SDL_JoystickID pad, SDL_GameControllerButton b, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = pad;
    e.cbutton.button = static_cast<Uint8>(b);
    return e;
}

// The value is narrowed to Sint16, so callers must stay within -32768 to 32767. Triggers use the
// same event, with 0 as released.
SDL_Event axis(SDL_JoystickID pad, SDL_GameControllerAxis a, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = pad;
    e.caxis.axis = static_cast<Uint8>(a);
    e.caxis.value = static_cast<Sint16>(value);
    return e;
}

SDL_Event of_type(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// SDL puts all window changes under one event type and tells them apart by this second field.
SDL_Event window_event(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

PadState pad(SDL_JoystickID id, const char* name) {
    PadState p;
    p.id = id;
    p.name = name;
    return p;
}

// Each test gets a new Window on which create is not called. A test queues events with send or
// plug, and nothing changes in the window's state until poll runs; the checks then read that
// state.
class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        w.threaded = 1;
        w.set_bindings(Bindings::defaults());
        // A window's first poll has nothing earlier to measure from, so its step is zero. Without
        // this one, TriggerRampOnAKey would read 0 and not 1/3 at its first check.
        poll();  // time steps start from here
    }
    // The second member is the pad list, null here because only hot-plug events carry one.
    void send(const SDL_Event& e) { w.event_queue->events.push_back({e, nullptr}); }
    // A hot-plug event carrying the pads open after it.
    void plug(const PadList& pads, bool added = true) {
        // The list is the full set of pads and not a change to it: a removal passes the pads that
        // stay. Their order decides the ports, the first pad being port 0.
        w.event_queue->events.push_back(
            {of_type(added ? SDL_CONTROLLERDEVICEADDED : SDL_CONTROLLERDEVICEREMOVED),
             std::make_shared<const PadList>(pads)});
    }
    // Moves the clock first and then polls, so ms_step is exactly the time step this poll sees.
    // Returns poll_at's answer, false once the run is to end.
    bool poll(u64 ms_step = 16) {
        now += ms_step * kMs;
        return w.poll_at(now);
    }

    Window w;
    // In nanoseconds. SetUp's poll lands at 1016 ms, and each later poll adds its own step to
    // that.
    u64 now = 1000 * kMs;
};

TEST_F(Input, KeysDrivePortZeroThroughTheBindings) {
    send(key(SDL_SCANCODE_Z, true));
    ASSERT_TRUE(poll());
    EXPECT_TRUE(w.pad_held(PadControl::a));
    EXPECT_TRUE(w.pad_pressed(PadControl::a));
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::a), 1.0f);
    EXPECT_FALSE(w.pad_held(1, PadControl::a)) << "the keyboard feeds port 0 only";
    // No event is queued for this poll: held carries over from the key's stored state, while
    // pressed drops because the key was already down at the poll before.
    poll();
    EXPECT_TRUE(w.pad_held(PadControl::a));
    EXPECT_FALSE(w.pad_pressed(PadControl::a));
    send(key(SDL_SCANCODE_Z, false));
    poll();
    EXPECT_FALSE(w.pad_held(PadControl::a));
    // The arrows drive the d-pad and the stick.
    send(key(SDL_SCANCODE_LEFT, true));
    poll();
    EXPECT_TRUE(w.pad_held(PadControl::dpad_left));
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::stick_left), 1.0f);
    EXPECT_FALSE(w.pad_held(PadControl::stick_right));
}

TEST_F(Input, HostControlsFromKeysAndPads) {
    send(key(SDL_SCANCODE_J, true));
    send(key(SDL_SCANCODE_F10, true));
    poll();
    EXPECT_TRUE(w.held(Control::f12)) << "J is F12's second key";
    EXPECT_TRUE(w.pressed(Control::f12));
    EXPECT_TRUE(w.pressed(Control::f10));
    EXPECT_FALSE(w.held(Control::f11));
    poll();
    EXPECT_TRUE(w.held(Control::f12));
    EXPECT_FALSE(w.pressed(Control::f12)) << "pressed only in the poll it went down";

    // The hot-plug and the button events go through one poll. The plug has to be queued first, as
    // the window must know id 7 before its buttons count.
    plug({pad(7, "Pad")});
    send(button(7, SDL_CONTROLLER_BUTTON_DPAD_UP, true));
    send(button(7, SDL_CONTROLLER_BUTTON_BACK, true));
    send(button(7, SDL_CONTROLLER_BUTTON_B, true));
    poll();
    EXPECT_TRUE(w.pressed(Control::up));
    EXPECT_TRUE(w.held(Control::f1));
    EXPECT_TRUE(w.held(Control::x)) << "east drives both x and escape";
    EXPECT_TRUE(w.held(Control::escape));
    // The back button is still down and no new event follows, so the setting takes effect by
    // itself at the next poll.
    w.pad_menu = 0;
    poll();
    EXPECT_FALSE(w.held(Control::f1)) << "the back button opens the menu only with pad_menu";
}

TEST_F(Input, QuitAndCloseAreNeverOfferedToTheHook) {
    int offered = 0;
    // Returning true tells the window that the hook has consumed the event. The count then shows
    // which events were offered at all.
    w.event_hook = [&](const SDL_Event&) {
        ++offered;
        return true;
    };
    send(key(SDL_SCANCODE_Z, true));
    EXPECT_TRUE(poll());
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(w.held(Control::z)) << "a consumed key is still held";
    send(window_event(SDL_WINDOWEVENT_CLOSE));
    EXPECT_FALSE(poll());
    EXPECT_EQ(offered, 1);
    // The close event has cleared running. It is set again by hand, or the quit check below would
    // pass without SDL_QUIT doing anything.
    w.running = 1;
    send(of_type(SDL_QUIT));
    EXPECT_FALSE(poll());
    EXPECT_EQ(offered, 1);
    EXPECT_FALSE(poll()) << "running never comes back";
}

TEST_F(Input, EscapeEndsTheRunOnlyWhenAllowed) {
    w.escape_quits = 0;
    send(key(SDL_SCANCODE_ESCAPE, true));
    EXPECT_TRUE(poll());
    EXPECT_TRUE(w.pressed(Control::escape));
    w.escape_quits = 1;
    // The key was not released in between, so this is an auto-repeat of the same press. With
    // escape_quits now set, that is enough to end the run.
    send(key(SDL_SCANCODE_ESCAPE, true, 0, 1));
    EXPECT_FALSE(poll());
}

TEST_F(Input, KeyCaptureAndItsCancel) {
    Binding b;
    // Starts at the opposite of what the first capture should report.
    bool cancelled = true;
    EXPECT_FALSE(w.take_capture(b, cancelled)) << "nothing ready";
    w.begin_capture();
    send(key(SDL_SCANCODE_SPACE, true));
    poll();
    EXPECT_FALSE(w.pad_held(PadControl::a));
    ASSERT_TRUE(w.take_capture(b, cancelled));
    EXPECT_FALSE(cancelled);
    // A captured key is stored by its SDL scancode name, with sign 1.
    EXPECT_EQ(b, Binding({Binding::kKey, "Space", 1}));
    EXPECT_FALSE(w.take_capture(b, cancelled)) << "handed out once";

    // Escape cancels a capture and, even with escape_quits, does not end the run.
    w.begin_capture();
    send(key(SDL_SCANCODE_ESCAPE, true));
    EXPECT_TRUE(poll());
    // A capture ended by Escape is still handed out, with cancelled set, so the caller learns that
    // it is over. cancel_capture below differs: take_capture then has nothing to give.
    ASSERT_TRUE(w.take_capture(b, cancelled));
    EXPECT_TRUE(cancelled);

    // cancel_capture leaves nothing ready; the key then acts normally.
    w.begin_capture();
    w.cancel_capture();
    send(key(SDL_SCANCODE_X, true));
    poll();
    EXPECT_FALSE(w.take_capture(b, cancelled));
    EXPECT_TRUE(w.pad_held(PadControl::b));
}

// An axis is captured only when its magnitude is above 20000, about 0.61 of full travel: 20000 is
// refused in both directions and 20001 taken. The sign of the push becomes the binding's sign.
TEST_F(Input, PadCaptureNeedsAClearPush) {
    plug({pad(3, "Pad")});
    poll();
    Binding b;
    bool cancelled = false;
    struct Case {
        int value;
        bool captures;
        int sign;
    };
    for (const Case& k : {Case{20000, false, 0}, Case{-20000, false, 0}, Case{20001, true, 1},
                          Case{-20001, true, -1}, Case{32767, true, 1}, Case{-32768, true, -1}}) {
        w.begin_capture();
        send(axis(3, SDL_CONTROLLER_AXIS_RIGHTY, k.value));
        poll();
        ASSERT_EQ(w.take_capture(b, cancelled), k.captures) << k.value;
        if (k.captures) {
            EXPECT_EQ(b, Binding({Binding::kAxis, "righty", k.sign})) << k.value;
        }
        // This 0 is still in the queue when the next round starts, and is handled in the same
        // poll, just ahead of the next value. It centres the stick for each case and is itself too
        // small to be captured.
        send(axis(3, SDL_CONTROLLER_AXIS_RIGHTY, 0));
        // Ends the capture that the two refused pushes leave open.
        w.cancel_capture();
    }
    w.begin_capture();
    send(button(3, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true));
    poll();
    ASSERT_TRUE(w.take_capture(b, cancelled));
    EXPECT_EQ(b, Binding({Binding::kButton, "leftshoulder", 1}));
    // While capturing every port reads released; a push too small to capture changes that
    // not.
    send(key(SDL_SCANCODE_Z, true));
    // Releases the shoulder button in the queue, so that Z is the only input left down when the
    // next capture begins.
    send(button(3, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false));
    poll();
    ASSERT_TRUE(w.pad_held(PadControl::a));
    w.begin_capture();
    // 9000 of 32767 is 0.275, past the default dead zone of 0.2, so outside a capture it would
    // hold stick_right. It is also below the capture threshold, so the capture stays open.
    send(axis(3, SDL_CONTROLLER_AXIS_LEFTX, 9000));
    poll();
    EXPECT_FALSE(w.pad_held(PadControl::a));
    EXPECT_FALSE(w.pad_held(PadControl::stick_right));
    EXPECT_FALSE(w.take_capture(b, cancelled));
    // A button finishes the capture; a key in the same poll then acts as a key.
    send(button(3, SDL_CONTROLLER_BUTTON_GUIDE, true));
    send(key(SDL_SCANCODE_X, true));
    poll();
    ASSERT_TRUE(w.take_capture(b, cancelled));
    EXPECT_EQ(b.name, "guide");
    EXPECT_TRUE(w.pad_held(PadControl::b));
}

// Travel past the dead zone is stretched back to 0 to 1. With the default dead zone of 0.2, 16384
// of 32767 is 0.5, which gives (0.5 - 0.2) / 0.8 = 0.375. Each direction of the stick is a control
// of its own, so the opposite one reads 0.
TEST_F(Input, DeadZoneRescalesTheStick) {
    plug({pad(1, "Pad")});
    send(axis(1, SDL_CONTROLLER_AXIS_LEFTX, 16384));
    poll();
    EXPECT_NEAR(w.pad_value(PadControl::stick_right), 0.375f, 1e-4);
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::stick_left), 0.0f);
    // Any value past the dead zone holds the control, however small.
    send(axis(1, SDL_CONTROLLER_AXIS_LEFTX, 7000));
    poll();
    EXPECT_GT(w.pad_value(PadControl::stick_right), 0.0f);
    EXPECT_LT(w.pad_value(PadControl::stick_right), 0.1f);
    EXPECT_TRUE(w.pad_held(PadControl::stick_right));
    send(axis(1, SDL_CONTROLLER_AXIS_LEFTX, 32767));
    poll();
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::stick_right), 1.0f);
    send(axis(1, SDL_CONTROLLER_AXIS_LEFTX, -32768));
    poll();
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::stick_left), 1.0f) << "-32768 is past full travel";
    // 6000 of 32767 is 0.183, below 0.2.
    send(axis(1, SDL_CONTROLLER_AXIS_LEFTX, 6000));
    poll();
    EXPECT_FALSE(w.pad_held(PadControl::stick_right)) << "inside the dead zone";
    // A secondary binding replaces the primary's contribution only when larger.
    Bindings b = Bindings::defaults();
    b.gamepad.secondary[static_cast<int>(PadControl::stick_right)] = {Binding::kAxis, "rightx", 1};
    // Without a dead zone a value is simply the axis over 32767: the primary gives 0.5 and the
    // secondary 0.25, so the primary wins until rightx goes to 30000.
    b.deadzone = 0;
    w.set_bindings(b);
    send(axis(1, SDL_CONTROLLER_AXIS_LEFTX, 16384));
    send(axis(1, SDL_CONTROLLER_AXIS_RIGHTX, 8192));
    poll();
    EXPECT_NEAR(w.pad_value(PadControl::stick_right), 0.5f, 1e-4);
    send(axis(1, SDL_CONTROLLER_AXIS_RIGHTX, 30000));
    poll();
    EXPECT_NEAR(w.pad_value(PadControl::stick_right), 30000.0f / 32767.0f, 1e-4);
}

// A key bound to a trigger rises linearly over 0.15 s, by the time step over 0.15 at each poll: 50
// ms adds 1/3. Release has no ramp.
TEST_F(Input, TriggerRampOnAKey) {
    send(key(SDL_SCANCODE_Q, true));
    poll(50);  // the first poll after the key: 50 ms of ramp
    EXPECT_NEAR(w.pad_value(PadControl::ltrigger), 1.0f / 3.0f, 1e-4);
    poll(50);
    EXPECT_NEAR(w.pad_value(PadControl::ltrigger), 2.0f / 3.0f, 1e-4);
    poll(50);
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::ltrigger), 1.0f) << "full after 0.15 s";
    send(key(SDL_SCANCODE_Q, false));
    poll(16);
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::ltrigger), 0.0f) << "released at once";
    // After a long pause one poll advances at most 0.25 / 0.15: full at once.
    send(key(SDL_SCANCODE_Q, true));
    poll(1000);
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::ltrigger), 1.0f);
    // Without the ramp a key is full at once, and other controls never ramp.
    send(key(SDL_SCANCODE_Q, false));
    // The release has to be polled before the next press; otherwise Q would still be at full from
    // above and the last check would prove nothing.
    poll();
    Bindings b = Bindings::defaults();
    b.trigger_ramp = false;
    w.set_bindings(b);
    send(key(SDL_SCANCODE_Q, true));
    // With the ramp on, a step of 1 ms would give only 1/150.
    poll(1);
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::ltrigger), 1.0f);
}

TEST_F(Input, FirstPollHasNoTimeStep) {
    // The fixture's window has already been polled in SetUp, so this case needs one that has not.
    Window fresh;
    fresh.threaded = 1;
    fresh.set_bindings(Bindings::defaults());
    fresh.event_queue->events.push_back({key(SDL_SCANCODE_W, true), nullptr});
    // The key is down, but a step of zero leaves the ramp at 0, and a trigger at 0 does not count
    // as held. The clock's large start value must not be taken for a step.
    fresh.poll_at(5'000 * kMs);
    EXPECT_FLOAT_EQ(fresh.pad_value(PadControl::rtrigger), 0.0f);
    EXPECT_FALSE(fresh.pad_held(PadControl::rtrigger));
    // 75 ms after the first poll: 75 / 150 = 0.5.
    fresh.poll_at(5'075 * kMs);
    EXPECT_NEAR(fresh.pad_value(PadControl::rtrigger), 0.5f, 1e-4);
}

TEST_F(Input, AnalogTriggerAndRampTakeTheLarger) {
    plug({pad(2, "Pad")});
    Bindings b = Bindings::defaults();
    // A pad button bound to a trigger ramps like a key, so this control has an analog source and a
    // ramped one at the same time.
    b.gamepad.secondary[static_cast<int>(PadControl::rtrigger)] = {Binding::kButton, "a", 1};
    w.set_bindings(b);
    send(axis(2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 26214));  // 0.8: 0.75 past the dead zone
    send(button(2, SDL_CONTROLLER_BUTTON_A, true));
    // The ramp is at 15 / 150 = 0.1, so the axis with 0.75 wins. After another 135 ms the ramp
    // reaches 1 and takes over.
    poll(15);
    EXPECT_NEAR(w.pad_value(PadControl::rtrigger), 0.75f, 1e-3);
    poll(135);
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::rtrigger), 1.0f);
}

TEST_F(Input, HotPlugRenumbersThePorts) {
    PadState first = pad(10, "First Pad");
    PadState second = pad(11, "");
    second.name = "GAMEPAD";
    plug({first, second});
    send(button(10, SDL_CONTROLLER_BUTTON_X, true));
    send(button(11, SDL_CONTROLLER_BUTTON_Y, true));
    send(axis(11, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767));
    poll();
    EXPECT_EQ(w.open_pads(), 2u);
    // The keyboard comes first, so the pad on port n is entry n + 1.
    EXPECT_EQ(w.device_names, (std::vector<std::string>{"KEYBOARD", "First Pad", "GAMEPAD"}));
    EXPECT_TRUE(w.pad_held(0, PadControl::x));
    EXPECT_TRUE(w.pad_held(1, PadControl::y));
    EXPECT_FALSE(w.pad_held(0, PadControl::y));
    EXPECT_FLOAT_EQ(w.pad_value(1, PadControl::ltrigger), 1.0f);
    poll();
    EXPECT_FALSE(w.pad_pressed(PadControl::x));

    // The first pad goes: the second, still holding Y, becomes port 0 and its Y counts as
    // newly pressed. Its state comes from the hand-over.
    second.buttons[SDL_CONTROLLER_BUTTON_Y] = 1;
    plug({second}, false);
    poll();
    EXPECT_EQ(w.open_pads(), 1u);
    EXPECT_TRUE(w.pad_held(0, PadControl::y));
    EXPECT_TRUE(w.pad_pressed(PadControl::y));
    EXPECT_FALSE(w.pad_held(0, PadControl::x));
    EXPECT_FALSE(w.pad_held(1, PadControl::y));
    // Events of a pad that is gone change nothing.
    send(button(10, SDL_CONTROLLER_BUTTON_START, true));
    poll();
    EXPECT_FALSE(w.pad_held(0, PadControl::start));
}

// Any change of pads sets the ramps back to 0, even for a key that stays down. The poll that
// handles the plug already counts its own step: 30 / 150 = 0.2.
TEST_F(Input, HotPlugRestartsTheRamps) {
    send(key(SDL_SCANCODE_Q, true));
    poll(100);
    poll(100);
    ASSERT_FLOAT_EQ(w.pad_value(PadControl::ltrigger), 1.0f);
    plug({pad(4, "Pad")});
    poll(30);
    EXPECT_NEAR(w.pad_value(PadControl::ltrigger), 0.2f, 1e-4);
}

TEST_F(Input, PortsAboveThreeAndBlockedInput) {
    send(key(SDL_SCANCODE_S, true));
    poll();
    EXPECT_FALSE(w.pad_held(4, PadControl::y));
    EXPECT_FLOAT_EQ(w.pad_value(4, PadControl::y), 0.0f);
    // The largest unsigned value: a port has to be compared with the port count before it is used
    // as an index or in a sum.
    EXPECT_FLOAT_EQ(w.pad_value(~0u, PadControl::y), 0.0f);
    EXPECT_TRUE(w.pad_held(0, PadControl::y));
    // Takes effect when the controls are read, with no poll in between, and covers held, pressed
    // and value alike.
    w.input_blocked = 1;
    EXPECT_FALSE(w.pad_held(0, PadControl::y));
    EXPECT_FALSE(w.pad_pressed(PadControl::y));
    EXPECT_FLOAT_EQ(w.pad_value(PadControl::y), 0.0f);
    EXPECT_TRUE(w.held(Control::s)) << "the host controls are not blocked";
}

TEST_F(Input, TouchControlsHoldPortZero) {
    // Takes no window, so the state it sets is shared by the whole process. The release further
    // down therefore also matters to tests that run later.
    set_touch_control(PadControl::start, true);
    poll();
    EXPECT_TRUE(w.pad_held(0, PadControl::start));
    set_touch_control(PadControl::start, false);
    poll();
    EXPECT_FALSE(w.pad_held(0, PadControl::start));
}

TEST_F(Input, FocusLossReleasesTheKeys) {
    send(key(SDL_SCANCODE_RETURN, true));
    poll();
    ASSERT_TRUE(w.pad_held(PadControl::start));
    // No key-up is queued. A key let go while another window has the focus sends none here, so
    // without this release it would stay held.
    send(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    poll();
    EXPECT_FALSE(w.pad_held(PadControl::start));
}

TEST_F(Input, ResolutionKeepsEachKindToItsDevice) {
    Bindings b;
    auto at = [](PadControl c) { return static_cast<int>(c); };
    b.keyboard.primary[at(PadControl::a)] = {Binding::kKey, "Space", 1};
    // A button in the keyboard table: the name is valid, but the kind does not belong to this
    // device, so it must resolve to nothing. The Space key in the gamepad table is the reverse
    // case.
    b.keyboard.primary[at(PadControl::b)] = {Binding::kButton, "a", 1};
    b.keyboard.primary[at(PadControl::x)] = {Binding::kKey, "No Such Key", 1};
    // SDL's own name is "Left Shift"; the lookup ignores case.
    b.keyboard.secondary[at(PadControl::a)] = {Binding::kKey, "left shift", 1};
    b.gamepad.primary[at(PadControl::a)] = {Binding::kKey, "Space", 1};
    b.gamepad.primary[at(PadControl::b)] = {Binding::kButton, "rightstick", 1};
    b.gamepad.primary[at(PadControl::x)] = {Binding::kAxis, "righty", -1};
    b.gamepad.primary[at(PadControl::y)] = {Binding::kButton, "nope", 1};
    b.gamepad.secondary[at(PadControl::y)] = {Binding::kAxis, "nope", 1};
    w.set_bindings(b);
    using R = Window::Resolved;
    auto same = [](const R& r, int kind, int code, int sign) {
        return r.kind == kind && r.code == code && r.sign == sign;
    };
    // Tables 0 and 1 are the keyboard's primary and secondary, 2 and 3 the gamepad's. Kind 0 is
    // unbound, 1 a key, 2 a button and 3 an axis. An unbound entry is exactly {0, 0, 1}.
    EXPECT_TRUE(same(w.resolved[0][at(PadControl::a)], 1, SDL_SCANCODE_SPACE, 1));
    EXPECT_TRUE(same(w.resolved[0][at(PadControl::b)], 0, 0, 1));
    EXPECT_TRUE(same(w.resolved[0][at(PadControl::x)], 0, 0, 1));
    EXPECT_TRUE(same(w.resolved[1][at(PadControl::a)], 1, SDL_SCANCODE_LSHIFT, 1));
    EXPECT_TRUE(same(w.resolved[2][at(PadControl::a)], 0, 0, 1));
    EXPECT_TRUE(same(w.resolved[2][at(PadControl::b)], 2, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 1));
    EXPECT_TRUE(same(w.resolved[2][at(PadControl::x)], 3, SDL_CONTROLLER_AXIS_RIGHTY, -1));
    EXPECT_TRUE(same(w.resolved[2][at(PadControl::y)], 0, 0, 1));
    EXPECT_TRUE(same(w.resolved[3][at(PadControl::y)], 0, 0, 1));
    // Looking up an unknown key name sets SDL's error text, which must not be left behind for a
    // later reader to take as its own.
    EXPECT_STREQ(SDL_GetError(), "");
    // The bindings are kept as given, including those that resolved to nothing.
    EXPECT_EQ(w.bindings, b);
    // Resetting: a second set replaces every entry.
    w.set_bindings(Bindings{});
    for (const auto& table : w.resolved)
        for (const R& r : table) EXPECT_TRUE(same(r, 0, 0, 1));
}

// There is nothing to check afterwards: the test is that the calls return. They cover port 0 with
// no pads at all, a port beyond the four, and an empty port beside a used one.
TEST_F(Input, RumbleWithoutAPadDoesNothing) {
    w.rumble(0, 1.0f, 100);
    w.rumble(5, 1.0f, 100);
    plug({pad(9, "Pad")});
    poll();
    w.rumble(1, 1.0f, 100);  // port 1 has no pad
}

}  // namespace
}  // namespace vesta::render::vk
