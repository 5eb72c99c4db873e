// The disassembly text of every instruction word against binutils' SH-4 disassembler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sh4/format.h"

namespace vesta::sh4 {
namespace {

constexpr u32 kBase = 0x8C010000;

// Words whose text is meant to differ from objdump's, with our text and why. None at present:
// binutils 2.40 and this disassembler agree on all 65,536 words. Add an entry only where we
// print an instruction differently on purpose.
const std::map<u16, std::string> kAcceptedDivergences = {};

// Tabs and runs of blanks become one blank; objdump's "! comment" (the loaded literal) goes.
std::string normalise(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, text.find('!'))) {
        const bool blank = c == ' ' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// objdump's text for each word, indexed by the word, from one raw image of all of them.
std::vector<std::string> objdump_all_words() {
    const std::string bin =
        testing::TempDir() + "sh4_all_words_" + std::to_string(getpid()) + ".bin";
    {
        std::ofstream f(bin, std::ios::binary);
        for (u32 w = 0; w < 0x10000; ++w) {
            const char bytes[2] = {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
            f.write(bytes, 2);
        }
    }
    char vma[16];
    std::snprintf(vma, sizeof vma, "0x%x", kBase);
    const std::string cmd = std::string(VESTA_SH4_OBJDUMP) +
                            " -D -z -b binary -m sh4 -EL --adjust-vma=" + vma + " " + bin;
    std::vector<std::string> result(0x10000);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) {
        std::remove(bin.c_str());
        return {};
    }
    // "8c010004:\t02 00       \tstc\tsr,r0": address, the two bytes, the text.
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe.get())) {
        const std::string s(buf, std::strcspn(buf, "\n"));
        const auto colon = s.find(":\t");
        const auto text = s.find('\t', colon + 2);
        if (colon != 8 || text == std::string::npos) continue;
        const u32 addr = static_cast<u32>(std::stoul(s.substr(0, 8), nullptr, 16));
        const u32 w = (addr - kBase) / 2;
        if (w < 0x10000 && (addr - kBase) % 2 == 0) result[w] = normalise(s.substr(text + 1));
    }
    std::remove(bin.c_str());
    return result;
}

TEST(FormatObjdump, EveryWordMatchesBinutils) {
    const std::vector<std::string> ref = objdump_all_words();
    ASSERT_EQ(ref.size(), 0x10000u) << "could not run " << VESTA_SH4_OBJDUMP;
    int mismatches = 0;
    for (u32 w = 0; w < 0x10000; ++w) {
        ASSERT_FALSE(ref[w].empty()) << std::hex << "objdump printed no line for word 0x" << w;
        const u32 pc = kBase + 2 * w;
        const std::string ours = format(decode(static_cast<u16>(w)), pc);
        const auto accepted = kAcceptedDivergences.find(static_cast<u16>(w));
        if (accepted != kAcceptedDivergences.end()) {
            EXPECT_EQ(ours, accepted->second) << std::hex << "word 0x" << w;
            EXPECT_NE(ours, ref[w]) << std::hex << "word 0x" << w << " no longer diverges";
            continue;
        }
        if (ours != ref[w] && ++mismatches <= 40) {
            ADD_FAILURE() << std::hex << "word 0x" << w << " at 0x" << pc << ": objdump \""
                          << ref[w] << "\", ours \"" << ours << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FormatObjdump, NormaliseKeepsOnlyTheInstruction) {
    EXPECT_EQ(normalise("mov.l\t0x8c010008,r0\t! 0x1234"), "mov.l 0x8c010008,r0");
    EXPECT_EQ(normalise("rts  \t"), "rts");
    EXPECT_EQ(normalise("fmac\tfr0,fr5,fr2"), "fmac fr0,fr5,fr2");
}

}  // namespace
}  // namespace vesta::sh4
