// The suggested configuration from a machine whose untranslated-call log and RAM the tests
// set up: which targets become extra entries, which copies become relocations, and the file.
#include "host/suggest_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "holly/system.h"

namespace vesta::host {
namespace {

constexpr u32 kLink = 0x0C010000;
constexpr u32 kLoad = 0x8C010000;

// An image without repeated or uniform stretches: every 16-byte window is its own.
std::vector<u8> image_bytes(std::size_t size) {
    std::vector<u8> out(size);
    u32 x = 0x12345678;
    for (u8& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<u8>((x >> 24) | 1);  // never 0: copies end where RAM is still zero
    }
    return out;
}

void call(System& sys, u32 target, u64 times) {
    for (u64 i = 0; i < times; ++i) sys.untranslated.record(target, 4, false);
}

TEST(SuggestEntries, OneTargetCalledOnce) {
    System sys;
    call(sys, 0x8C010100, 1);
    EXPECT_EQ(suggest_entries(sys, kLink, 0x1000, {}),
              "# Call targets this run reached that the translator had not found. Paste into the "
              "game's\n# TOML, rebuild, and run again: each one seeds discovery, which usually "
              "finds more than\n# the one function. Addresses are in link space, which is what "
              "[functions] expects.\n[functions]\nextra = [0x0C010100]  # called 1 time\n");
}

TEST(SuggestEntries, WhatIsKeptAndHowItIsOrdered) {
    struct Case {
        const char* what;
        u32 link_address;
        std::vector<u32> extra;
        std::string lines;  // after the header
        LeftOut left_out;
    };
    const Case cases[] = {
        {"two aliases of one target, the smaller count first",
         kLink,
         {},
         "extra = [0x0C010100,  # called 1 time\n"
         "         0x0C010100,  # called 3 times\n"
         "         0x0C010200]  # called 2 times\n",
         {1, 0, 0}},
        {"a link address in P1 names the same range",
         0x8C010000,
         {},
         "extra = [0x0C010100,  # called 1 time\n"
         "         0x0C010100,  # called 3 times\n"
         "         0x0C010200]  # called 2 times\n",
         {1, 0, 0}},
        {"already listed, in another segment",
         kLink,
         {0x0C010100},
         "extra = [0x0C010200]  # called 2 times\n",
         {1, 2, 0}},
        {"every target listed", kLink, {0xAC010100, 0x8C010200}, "", {1, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        System sys;
        call(sys, 0x8C010100, 3);
        call(sys, 0xAC010100, 1);
        call(sys, 0x0C010200, 2);
        call(sys, 0x8C011000, 5);  // just past the image
        LeftOut left;
        const std::string text = suggest_entries(sys, c.link_address, 0x1000, c.extra, &left);
        if (c.lines.empty()) {
            EXPECT_EQ(text, "");
        } else {
            ASSERT_NE(text.find("[functions]\n"), std::string::npos) << text;
            EXPECT_EQ(text.substr(text.find("[functions]\n") + 12), c.lines);
        }
        EXPECT_EQ(left.outside, c.left_out.outside);
        EXPECT_EQ(left.listed, c.left_out.listed);
    }
}

// The end of an image that reaches the top of link space is past 0x0FFFFFFF, not 0x100.
TEST(SuggestEntries, AnImageAtTheTopOfLinkSpaceDoesNotWrap) {
    System sys;
    call(sys, 0x8FFFFF00, 1);
    call(sys, 0x8C000010, 1);  // below the image: outside
    const std::string text = suggest_entries(sys, 0x0FFFFE00, 0x300, {});
    EXPECT_NE(text.find("extra = [0x0FFFFF00]  # called 1 time\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("0x0C000010"), std::string::npos) << text;
}

// Calls to more targets than the log keeps are counted as left out.
TEST(SuggestEntries, CallsTheLogCouldNotKeepAreLeftOut) {
    System sys;
    for (u32 i = 0; i < mem::FaultLog::kMaxEntries; ++i) call(sys, 0x8C100000 + 2 * i, 1);
    call(sys, 0x8C010100, 2);  // inside the image, but no room for it
    LeftOut left;
    EXPECT_EQ(suggest_entries(sys, kLink, 0x1000, {}, &left), "");
    EXPECT_EQ(left.outside, mem::FaultLog::kMaxEntries);
    EXPECT_EQ(left.listed, 0u);
    EXPECT_EQ(left.unrecorded, 2u);
}

struct Ram {
    System sys;
    std::vector<u8> image = image_bytes(0x2000);
    std::vector<u8> bootstrap;
    Ram() { take_bootstrap(); }
    void take_bootstrap() {
        bootstrap.assign(sys.memory.main_ram + 0x8000, sys.memory.main_ram + 0x10000);
    }
    void copy(u32 ram_offset, u32 image_offset, u32 bytes) {
        std::memcpy(sys.memory.main_ram + ram_offset, image.data() + image_offset, bytes);
    }
    std::string suggest(u32 load = kLoad, const std::vector<translator::Relocation>& rel = {}) {
        return suggest_relocations(sys, image, kLink, load, bootstrap, rel);
    }
};

std::string block(u32 ram, u32 image, std::size_t n) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "  [[relocations]]  # RAM 0x%08x reproduces image 0x%08x for %zu bytes\n  source "
                  "= 0x%08X\n  size = 0x%zX\n  dest = 0x%08X\n",
                  ram, image, n, image, (n + 3) & ~std::size_t{3}, ram);
    return text;
}

TEST(SuggestRelocations, CopiesOfAtLeast48Bytes) {
    Ram r;
    r.copy(0x1000, 0x100, 47);
    EXPECT_EQ(r.suggest(), "");
    r.copy(0x1000, 0x100, 48);
    EXPECT_EQ(r.suggest(), block(0x8C001000, kLink + 0x100, 48));
    EXPECT_NE(r.suggest().find("  size = 0x30\n"), std::string::npos);
    // A length that is not whole words is rounded up in the size.
    r.copy(0x3000, 0x400, 50);
    EXPECT_EQ(r.suggest(),
              block(0x8C001000, kLink + 0x100, 48) + block(0x8C003000, kLink + 0x400, 50));
}

TEST(SuggestRelocations, WhatWasThereAfterBootPreparationIsNotACopy) {
    Ram r;
    r.copy(0x9000, 0x200, 64);
    r.take_bootstrap();  // the copy predates the boot image
    EXPECT_EQ(r.suggest(), "");
    // Made again after boot preparation, elsewhere in that area: reported.
    r.copy(0xA000, 0x200, 64);
    EXPECT_EQ(r.suggest(), block(0x8C00A000, kLink + 0x200, 64));
}

TEST(SuggestRelocations, TheScanEndsAtTheLoadAddressOrAt64K) {
    struct Case {
        const char* what;
        u32 load;
        u32 at;
        bool found;
    };
    const Case cases[] = {
        {"below 64 KB, image at 1 MB", 0x8C100000, 0x4000, true},
        {"above 64 KB, image at 1 MB", 0x8C100000, 0x20000, false},
        {"below a load address under 64 KB", 0x8C008000, 0x2000, true},
        {"past a load address under 64 KB", 0x8C008000, 0x8000, false},
        {"a load address below 16 bytes scans nothing", 0x8C00000C, 0x0, false},
        {"a copy across a load address under 64 KB is measured up to it", 0x8C008000, 0x7FE0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ram r;
        r.copy(c.at, 0x600, 64);
        r.take_bootstrap();
        r.bootstrap.assign(r.bootstrap.size(), 0);  // no copy predates boot preparation
        EXPECT_EQ(!r.suggest(c.load).empty(), c.found) << r.suggest(c.load);
    }
}

TEST(SuggestRelocations, ACopyEndsAtTheScanLimit) {
    Ram r;
    r.copy(0x7FC0, 0x600, 96);
    r.bootstrap.assign(r.bootstrap.size(), 0);
    EXPECT_EQ(r.suggest(0x8C008000), block(0x8C007FC0, kLink + 0x600, 64));
}

// A stretch that starts twice in the image: the longer agreement wins, the first of equal
// ones stays.
TEST(SuggestRelocations, TheLongestMatchAndTheFirstOfEqualOnes) {
    Ram r;
    std::copy(r.image.begin() + 0x100, r.image.begin() + 0x130, r.image.begin() + 0x900);
    r.copy(0x1000, 0x900, 64);  // agrees with image 0x100 for 48 bytes, with 0x900 for 64
    r.copy(0x3000, 0x100, 48);  // agrees with both for 48 bytes
    EXPECT_EQ(r.suggest(),
              block(0x8C001000, kLink + 0x900, 64) + block(0x8C003000, kLink + 0x100, 48));
}

TEST(SuggestRelocations, AConfiguredRelocationIsNotSuggestedAgain) {
    for (u32 dest : {0x8C004000u, 0x0C004000u, 0xAC004000u}) {
        SCOPED_TRACE(dest);
        Ram r;
        r.copy(0x4000, 0x800, 64);
        translator::Relocation rel;
        rel.dest = dest;
        rel.size = 0x40;
        EXPECT_EQ(r.suggest(kLoad, {rel}), "");
        // A relocation that covers only the first 16 bytes: the scan goes through it word by
        // word and finds the rest of the copy after it.
        rel.size = 0x10;
        EXPECT_EQ(r.suggest(kLoad, {rel}), block(0x8C004010, kLink + 0x810, 48));
    }
}

TEST(SuggestRelocations, FillsAndShortImagesFindNothing) {
    Ram r;
    std::vector<u8> fill(0x400, 0xAA);
    std::memcpy(r.sys.memory.main_ram + 0x1000, fill.data(), fill.size());
    r.image = fill;  // only uniform stretches: nothing is indexed
    EXPECT_EQ(r.suggest(), "");
    r.image.resize(15);
    EXPECT_EQ(r.suggest(), "");
}

TEST(SuggestedConfigFile, Texts) {
    const LeftOut none;
    EXPECT_EQ(suggested_config_file("vesta", "frame limit", "", "", none),
              "# Suggested by vesta from a run that stopped: frame limit.\n# Nothing to add: every "
              "call target this run reached was already translated.\n");
    LeftOut some;
    some.outside = 2;
    some.listed = 1;
    some.unrecorded = 7;
    EXPECT_EQ(suggested_config_file("vesta", "fault", "", "", some),
              "# Suggested by vesta from a run that stopped: fault.\n# Nothing to add, but not "
              "every call target this run reached was translated: 2 outside the boot image, 1 "
              "already in [functions] extra, 7 calls not recorded (the log keeps 4096 "
              "targets).\n");
    EXPECT_EQ(suggested_config_file("vesta", "fault", "[functions]\n", "  [[relocations]]\n", some),
              "# Suggested by vesta from a run that stopped: fault.\n[functions]\n\n# Regions the "
              "program copied out of the image and ran from somewhere else.\n  "
              "[[relocations]]\n");
}

}  // namespace
}  // namespace vesta::host
