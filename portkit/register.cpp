// The port layer's static initialiser: builds the settings store and the core and registers
// the core with the host. It is its own object library, so that a program gets the port layer
// by linking it, and a static library's unused member cannot drop it.
#include "portkit/core.h"
#include "portkit/settings.h"

namespace {

const bool g_registered = [] {
    portkit::settings();
    vesta::host::extensions().push_back(&portkit::core());
    return true;
}();

}  // namespace
