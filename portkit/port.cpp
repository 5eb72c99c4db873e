#include "portkit/port.h"

#include <mutex>

#include "portkit/settings.h"

namespace portkit {

namespace {

// Constant-initialised: a title registers from its own static initialiser, which may run before
// this unit's dynamic initialisers; nothing here may reset what it stored.
constinit const PortInfo* g_port = nullptr;
constinit const unsigned char* g_icon_data = nullptr;
constinit std::size_t g_icon_size = 0;

// Built on first use for the same reason.
std::string& version_store() {
    static std::string version;
    return version;
}

std::mutex& version_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

RegisterPort::RegisterPort(const PortInfo& info) {
    g_port = &info;
}

const PortInfo* port() {
    return g_port;
}

void set_port_version(const char* version) {
    std::lock_guard lock(version_mutex());
    version_store() = version ? version : "";
}

std::string port_version() {
    std::lock_guard lock(version_mutex());
    return version_store();
}

void set_port_icon(const unsigned char* data, std::size_t size) {
    g_icon_data = data;
    g_icon_size = size;
}

bool port_icon(const unsigned char** data, std::size_t* size) {
    if (!g_icon_data || g_icon_size == 0) return false;
    *data = g_icon_data;
    *size = g_icon_size;
    return true;
}

Settings& settings() {
    static Settings store;
    return store;
}

}  // namespace portkit
