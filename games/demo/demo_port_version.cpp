// The demo port's version.
#include "portkit/port.h"

namespace {

const bool g_version = (portkit::set_port_version("0.1.0"), true);

}  // namespace
