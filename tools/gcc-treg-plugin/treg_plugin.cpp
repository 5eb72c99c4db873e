// GCC plugin for Debian's sh4-linux-gnu-gcc 12: switches off the SH back end's
// sh_treg_combine passes.
//
// At -O1 and above those passes sometimes take an ordinary instruction (an AND, a reload from
// a stack slot) for an inverted T-bit store and delete the TST/CMP that feeds a conditional
// branch, so the branch tests a stale T bit. They are pure optimisations and no command-line
// flag turns them off, so we veto their gate.
#include <gcc-plugin.h>
#include <plugin-version.h>
#include <tree-pass.h>

#include <cstring>

int plugin_is_GPL_compatible;

namespace {

void veto_treg_combine(void* gcc_data, void*) {
    auto* gate_open = static_cast<bool*>(gcc_data);
    const opt_pass* pass = current_pass;
    if (pass && pass->name && std::strncmp(pass->name, "sh_treg_combine", 15) == 0)
        *gate_open = false;
}

}  // namespace

int plugin_init(plugin_name_args* info, plugin_gcc_version* version) {
    if (!plugin_default_version_check(version, &gcc_version)) return 1;
    register_callback(info->base_name, PLUGIN_OVERRIDE_GATE, veto_treg_combine, nullptr);
    return 0;
}
