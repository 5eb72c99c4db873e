#pragma once
// A device's answer to one command, as the tests ask for it.
#include <vector>

#include "maple/device.h"

namespace vesta::maple::test {

struct Answer {
    u8 code;
    std::vector<u8> data;
};

inline Answer ask(Device& d, u8 command, std::vector<u32> payload = {}) {
    Payload p;
    const u8 code = d.handle(command, payload.data(), payload.size(), p);
    return {code, p.bytes};
}

}  // namespace vesta::maple::test
