#include "portkit/extension.h"

namespace vesta::host {

Extension::~Extension() = default;

bool Extension::on_event(const void*) {
    return false;
}

bool Extension::overlay_open() {
    return false;
}

bool Extension::guest_paused() {
    return false;
}

void Extension::on_paused_tick() {}

const u32* Extension::overlay_image(unsigned, unsigned, bool& changed) {
    changed = false;
    return nullptr;
}

void Extension::draw_overlay(u32*, unsigned, unsigned, unsigned, unsigned) {}

// Function-local statics: extensions register from static initialisers of other units, whose
// order relative to this one is not defined.
std::vector<Extension*>& extensions() {
    static std::vector<Extension*> list;
    return list;
}

HostControls& host_controls() {
    static HostControls controls;
    return controls;
}

}  // namespace vesta::host
