// A game pad of SDL's own, for window tests: attached and driven from the test, it reaches the
// window like a real one and records every rumble the window asks of it.
#ifndef VESTA_RENDER_VK_TESTING_VIRTUAL_PAD_H
#define VESTA_RENDER_VK_TESTING_VIRTUAL_PAD_H

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace vesta::render::vk::vktest {

struct VirtualPad {
    SDL_Joystick* handle = nullptr;
    SDL_JoystickID id = -1;
    std::atomic<int> rumbles{0};
    std::atomic<std::uint32_t> last_low{0}, last_high{0};
    // The larger motor of the last rumble (none yet: all ones), and of the strongest.
    std::atomic<std::uint32_t> last{0xFFFFFFFF}, strongest{0};
    std::atomic<bool> rumbled_on_main{false};
    std::thread::id main_thread = std::this_thread::get_id();

    static int on_rumble(void* self, Uint16 low, Uint16 high) {
        auto* p = static_cast<VirtualPad*>(self);
        const std::uint32_t v = std::max(low, high);
        p->last_low = low;
        p->last_high = high;
        p->last = v;
        if (v > p->strongest) p->strongest = v;
        p->rumbled_on_main = std::this_thread::get_id() == p->main_thread;
        ++p->rumbles;
        return 0;
    }

    bool attach(const char* name) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = name;
        d.userdata = this;
        d.Rumble = &VirtualPad::on_rumble;
        const int device = SDL_JoystickAttachVirtualEx(&d);
        if (device < 0) return false;
        handle = SDL_JoystickOpen(device);
        if (handle != nullptr) id = SDL_JoystickInstanceID(handle);
        return handle != nullptr;
    }
    void set(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(handle, b, down ? 1 : 0);
    }
    void hold(SDL_GameControllerButton b) { set(b, true); }
    void set_axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(handle, a, v); }
    void detach() {
        if (handle != nullptr) SDL_JoystickClose(handle);
        handle = nullptr;
        // The device index of a virtual pad is its place in the list now.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickIsVirtual(i) && SDL_JoystickGetDeviceInstanceID(i) == id)
                SDL_JoystickDetachVirtual(i);
    }
};

}  // namespace vesta::render::vk::vktest

#endif
