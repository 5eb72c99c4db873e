// The window's input with real SDL under an X server of the test's own: the main thread pumps
// events while a second thread polls, as in a windowed run. Game pads are SDL's virtual pads;
// keys come from xdotool through the X server.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "render/vk/testing/virtual_pad.h"
#include "render/vk/testing/vk_test.h"
#include "render/vk/window.h"

// Last: X11's headers define macros (None, Bool, Status) that the others must not see.
#include <SDL_syswm.h>

namespace vesta::render::vk {
namespace {

using Clock = std::chrono::steady_clock;

using vktest::VirtualPad;

// Real SDL events are driven through the window with two threads at work: the main thread pumps
// them into the queue while a guest thread polls and tests a condition after a poll. Input is
// injected from the main thread through a virtual pad, an X command or a pushed event, and then
// pumped until the condition holds or two seconds pass. The condition runs on the guest thread
// because the window's input state belongs to the polling thread. The guest must be joined before
// its condition is replaced or the window is destroyed.
class WindowEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vktest::ensure_own_display()) << "no X server";
        ASSERT_TRUE(window.create("vesta input test", 320, 240, false, false)) << window.error;
        // Set before a guest thread exists, so the plain byte needs no locking. From here `poll`
        // empties the queue instead of asking SDL, and rumble is passed to the main thread.
        window.threaded = 1;
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body with the guest still polling, so it is joined here
        // before `destroy` takes the window from under it.
        stop_guest();
        window.threaded = 0;
        window.destroy();
    }

    // The guest thread: polls every 2 ms and runs `check` after each poll until it answers
    // true, which it reports through `met`.
    void guest(std::function<bool()> check) {
        // The old guest must end before the flags are reset: it would see `quit` false again and
        // run on, and assigning to a joinable std::thread terminates the program.
        stop_guest();
        met = false;
        quit = false;
        guest_thread = std::thread([this, check] {
            while (!quit) {
                window.poll();
                // Once met, the check is not called again, so what it captured keeps the values of
                // the successful poll and a side effect in it is not repeated. Polling goes on.
                if (!met && check()) met = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stop_guest() {
        quit = true;
        if (guest_thread.joinable()) guest_thread.join();
    }
    // The main thread pumps until the guest's check held or two seconds passed.
    bool pump_until_met() {
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (!met && Clock::now() < end) window.pump_events(5);
        return met;
    }
    // Pumps while `body` runs on a helper thread (a blocking command).
    void pump_during(std::function<void()> body) {
        // The command blocks, so it gets the helper thread and the pumping stays here on the main
        // thread. The join keeps `body` and `done` alive until the helper has finished with them.
        std::atomic<bool> done{false};
        std::thread t([&] {
            body();
            done = true;
        });
        while (!done) window.pump_events(5);
        t.join();
    }
    unsigned long x_window() {
        SDL_SysWMinfo info;
        // SDL reads the version from the struct to learn which layout the caller was built with,
        // so it must be filled in before the query.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window.sdl_window, &info)) return 0;
        return static_cast<unsigned long>(info.info.x11.window);
    }
    int xdotool(const std::string& args) {
        const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
        // Written on the helper thread and read after `pump_during` has joined it. Zero means the
        // command succeeded.
        int rc = -1;
        pump_during([&] { rc = std::system(cmd.c_str()); });
        return rc;
    }

    Window window;
    std::thread guest_thread;
    std::atomic<bool> met{false}, quit{false};
};

TEST_F(WindowEvents, VirtualPadsPlugInRenumberAndRumbleOnTheMainThread) {
    VirtualPad one, two;
    ASSERT_TRUE(one.attach("Vesta Test Pad One")) << SDL_GetError();
    // A is set with no pump in between, so it may reach the guest in the hot-plug event's copy of
    // the pad or as a later button event; the check accepts either.
    one.set(SDL_CONTROLLER_BUTTON_A, true);
    guest([&] {
        return window.open_pads() == 1 && window.device_names.size() == 2 &&
               window.device_names[1] == "Vesta Test Pad One" && window.pad_held(0, PadControl::a);
    });
    ASSERT_TRUE(pump_until_met()) << "the first pad's A did not reach port 0";

    ASSERT_TRUE(two.attach("Vesta Test Pad Two")) << SDL_GetError();
    two.set(SDL_CONTROLLER_BUTTON_Y, true);
    // The lowest axis value gives -32768 / 32767 = -1.00003; negated for the minus half and
    // capped, it is exactly 1.0, which is why the check can compare with ==.
    two.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    guest([&] {
        return window.open_pads() == 2 && window.pad_held(1, PadControl::y) &&
               window.pad_value(1, PadControl::stick_up) == 1.0f &&
               !window.pad_held(0, PadControl::y);
    });
    ASSERT_TRUE(pump_until_met()) << "the second pad's Y and stick did not reach port 1";

    // Y is still down on the second pad and sends no new event; the list handed over with the
    // removal has to carry it to port 0.
    one.detach();
    guest([&] {
        return window.open_pads() == 1 && window.device_names[1] == "Vesta Test Pad Two" &&
               window.pad_held(0, PadControl::y) && !window.pad_held(0, PadControl::a);
    });
    ASSERT_TRUE(pump_until_met()) << "unplugging the first pad did not move the second to port 0";

    // Rumble asked for on the guest thread reaches the pad from the main thread.
    window.rumble_scale = 0.5f;
    // The check answers true at once, so one rumble is asked for. `met` would only show that the
    // request was made, hence the wait on the pad's own counter below.
    guest([&] {
        window.rumble(0, 1.0f, 250);
        return true;
    });
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (two.rumbles == 0 && Clock::now() < end) window.pump_events(5);
    stop_guest();
    ASSERT_GT(two.rumbles.load(), 0);
    // 1.0 * 0.5 * 65535 = 32767.5, cut to 32767 for both motors.
    EXPECT_EQ(two.last_low.load(), 32767u);
    EXPECT_EQ(two.last_high.load(), 32767u);
    EXPECT_TRUE(two.rumbled_on_main) << "SDL's pads are driven from the main thread only";
    EXPECT_EQ(one.rumbles.load(), 0);
    two.detach();
}

TEST_F(WindowEvents, KeysFromTheXServerReachTheGuestThread) {
    const unsigned long id = x_window();
    ASSERT_NE(id, 0ul);
    // The X server sends keys to the focused window, so without this they would go elsewhere.
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(id)), 0);
    ASSERT_EQ(xdotool("keydown z"), 0);
    guest([&] { return window.pad_held(PadControl::a) && window.held(Control::z); });
    EXPECT_TRUE(pump_until_met()) << "Z did not reach port 0's A";
    // The previous guest is still polling here and may take these events. The next check reads
    // held state and not presses, so it does not matter which guest took them.
    ASSERT_EQ(xdotool("keyup z keydown Return"), 0);
    guest([&] {
        return !window.pad_held(PadControl::a) && window.pad_held(PadControl::start) &&
               window.held(Control::enter);
    });
    EXPECT_TRUE(pump_until_met()) << "releasing Z and holding Return";
    // Leaves no key down on the X server.
    xdotool("keyup Return");
}

TEST_F(WindowEvents, CaptureOfAKeyFromTheXServer) {
    const unsigned long id = x_window();
    ASSERT_NE(id, 0ul);
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(id)), 0);
    Binding got;
    // Starts as true so that the expectation below proves `take_capture` wrote it.
    bool cancelled = true;
    // Called before the guest starts, since the capture state is the polling thread's once it
    // runs.
    window.begin_capture();
    guest([&] { return window.take_capture(got, cancelled); });
    ASSERT_EQ(xdotool("key semicolon"), 0);
    ASSERT_TRUE(pump_until_met());
    EXPECT_FALSE(cancelled);
    // The name stored is SDL's scancode name, not the X name given to xdotool.
    EXPECT_EQ(got, Binding({Binding::kKey, ";", 1}));
}

TEST_F(WindowEvents, WindowSizeComesFromTheMainThread) {
    int w = 0, h = 0;
    guest([&] {
        window.pixel_size(w, h);
        return w == 400 && h == 300;
    });
    SDL_SetWindowSize(window.sdl_window, 400, 300);
    EXPECT_TRUE(pump_until_met()) << "the guest saw " << w << "x" << h;
}

TEST_F(WindowEvents, AltReturnTogglesFullscreenOnTheMainThread) {
    const unsigned long id = x_window();
    ASSERT_NE(id, 0ul);
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(id)), 0);
    guest([&] { return window.fullscreen == 1; });
    ASSERT_EQ(xdotool("key alt+Return"), 0);
    ASSERT_TRUE(pump_until_met()) << "the guest did not ask for fullscreen";
    // The request ran on the main thread: SDL's window has the flag.
    const auto end = Clock::now() + std::chrono::seconds(2);
    // SDL_WINDOW_FULLSCREEN_DESKTOP has more than one bit set, so the whole mask is compared; a
    // test for non-zero would also accept plain fullscreen.
    while ((SDL_GetWindowFlags(window.sdl_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) !=
               SDL_WINDOW_FULLSCREEN_DESKTOP &&
           Clock::now() < end)
        window.pump_events(5);
    EXPECT_EQ(SDL_GetWindowFlags(window.sdl_window) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              u32(SDL_WINDOW_FULLSCREEN_DESKTOP));
    guest([&] { return window.fullscreen == 0; });
    ASSERT_EQ(xdotool("key alt+Return"), 0);
    EXPECT_TRUE(pump_until_met()) << "the second Alt+Return did not leave fullscreen";
}

TEST_F(WindowEvents, CloseRequestEndsTheRun) {
    // The guest loop ignores what `poll` returns, so it keeps polling after the run has ended and
    // the check can still see the flag.
    guest([&] { return window.running == 0; });
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(window.sdl_window);
    SDL_PushEvent(&e);
    EXPECT_TRUE(pump_until_met());
}

}  // namespace
}  // namespace vesta::render::vk
