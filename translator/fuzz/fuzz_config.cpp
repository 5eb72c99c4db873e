// libFuzzer entry: any bytes as a configuration file must give a result and a message, never
// a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "translator/game_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vesta::translator::GameConfig cfg;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!vesta::translator::parse_game_config(text, "/base", cfg, error) && error.empty())
        __builtin_trap();
    return 0;
}
