#pragma once
// Test helpers for the sound CPU: a bus of plain sound RAM with a recording register window, and
// ARM assembly turned into words by binutils at test time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "aica/arm7.h"

namespace vesta::aica::test {

class TestBus : public ArmBus {
  public:
    struct Access {
        u32 offset, value, size;
        bool operator==(const Access&) const = default;
    };

    TestBus() : ram(kSize + 16, 0) {}
    u8* aram() override { return ram.data(); }
    u32 arm_reg_read(u32 offset, u32 size) override {
        reads.push_back({offset, 0, size});
        return read_value;
    }
    void arm_reg_write(u32 offset, u32 value, u32 size) override {
        writes.push_back({offset, value, size});
    }

    u32 word(u32 addr) const {
        u32 w;
        std::memcpy(&w, ram.data() + addr, 4);
        return w;
    }
    void set_word(u32 addr, u32 w) { std::memcpy(ram.data() + addr, &w, 4); }
    void load(u32 addr, const std::vector<u32>& words) {
        std::memcpy(ram.data() + addr, words.data(), 4 * words.size());
    }

    static constexpr u32 kSize = 2u << 20;
    std::vector<u8> ram;
    std::vector<Access> reads, writes;
    u32 read_value = 0;
};

// Runs a shell command; throws with its text when it fails.
inline void run_tool(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// A scratch folder for one test's tool runs, removed at the end.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/vesta-arm7-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

inline std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The words GNU as makes of `source` (ARM state, architecture v5TE so that the encodings this
// core must refuse can be written too), starting at address 0.
inline std::vector<u32> assemble(const std::string& source) {
    TempDir dir;
    const std::string s = dir.path + "/a.s", o = dir.path + "/a.o", b = dir.path + "/a.bin";
    {
        std::ofstream out(s);
        out << "\t.arm\n\t.text\n" << source << "\n";
    }
    run_tool(std::string(VESTA_ARM7_AS) + " -march=armv5te --no-warn -o " + o + " " + s);
    run_tool(std::string(VESTA_ARM7_OBJCOPY) + " -O binary -j .text " + o + " " + b);
    const std::vector<u8> bytes = read_file(b);
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), 4 * words.size());
    return words;
}

}  // namespace vesta::aica::test
