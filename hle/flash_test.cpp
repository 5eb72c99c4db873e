/*
 * Exercises the flash view on buffers in host memory, checking it both through its own calls and
 * through the raw bytes they leave. The CRC and the blank image are compared with results from
 * Python programs, so these two tests need /usr/bin/python3 and a writable temporary directory.
 * The others mostly start from a freshly formatted flash, change it by block writes or by hand,
 * and look at ids, bitmap bits and headers. Each test builds its own buffer, so the tests can run
 * in any order.
 */
#include "hle/flash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vesta::hle {
namespace {

// Owns the buffer and the view over it. bytes must stay declared before flash, because members are
// built in that order and flash takes the address of the finished buffer. A copied Formatted would
// still have its view on the first one's bytes.
struct Formatted {
    std::vector<u8> bytes = std::vector<u8>(Flash::kSize, 0);
    Flash flash{bytes.data()};
    Formatted() {
        // format replaces characters 2, 3 and 4 of the text by the region, language and broadcast
        // digits, so these arguments give "00110Dreamcast  ".
        flash.format(Language::english, Region::usa, Broadcast::ntsc, "00000Dreamcast  ");
    }
    std::string text(u32 at, u32 n) const {
        return std::string(bytes.begin() + at, bytes.begin() + at + n);
    }
};

// The CRC of random blocks against Python's crcmod, whose CRC-16/GENIBUS is independent of ours.
TEST(Flash, CrcMatchesCrcmod) {
    // The fixed seed gives the same blocks on every run, so a failing index can be reproduced.
    std::mt19937 rng(12);
    std::vector<std::vector<u8>> blocks;
    for (int n = 0; n < 32; ++n) {
        std::vector<u8> b(64);
        for (u8& x : b) x = static_cast<u8>(rng());
        blocks.push_back(b);
    }
    blocks.push_back(std::vector<u8>(64, 0xFF));
    blocks.push_back(std::vector<u8>(64, 0));
    const auto path =
        std::filesystem::temp_directory_path() / ("hle_crc_" + std::to_string(getpid()));
    {
        // The inner scope closes the stream, so the data is on disk before Python opens the file.
        std::ofstream out(path, std::ios::binary);
        for (const auto& b : blocks) out.write(reinterpret_cast<const char*>(b.data()), 64);
    }
    // Python takes the first 62 of every 64 bytes, the same range as crc, so the random bytes 62
    // and 63 must not change the result.
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys, crcmod.predefined as p; f = "
        "p.mkCrcFun('crc-16-genibus'); "
        "d = open(sys.argv[1], 'rb').read(); "
        "print(' '.join(str(f(d[i:i + 62])) for i in range(0, len(d), 64)))\" " +
        path.string();
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<unsigned> want;
    unsigned v;
    while (std::fscanf(pipe, "%u", &v) == 1) want.push_back(v);
    // The output has been read to its end by now. A failed import of crcmod shows up here as a
    // nonzero exit status.
    const int status = pclose(pipe);
    std::filesystem::remove(path);
    ASSERT_EQ(status, 0) << "python3-crcmod is missing: run tools/install-deps.sh";
    ASSERT_EQ(want.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(Flash::crc(blocks[i].data()), want[i]) << i;
}

// The whole synthesised flash against one built by a script from the published layout.
TEST(Flash, FormatEqualsAnIndependentlyBuiltImage) {
    struct Row {
        Region region;
        Broadcast broadcast;
    };
    for (const Row r : {Row{Region::usa, Broadcast::ntsc}, Row{Region::europe, Broadcast::pal},
                        Row{Region::japan, Broadcast::ntsc}}) {
        const auto path = std::filesystem::temp_directory_path() /
                          ("hle_flash_" + std::to_string(getpid()) + ".bin");
        const std::string cmd = "/usr/bin/python3 " VESTA_HLE_DIR "/make_flash.py " +
                                path.string() + " " + std::to_string(static_cast<int>(r.region)) +
                                " 1 " + std::to_string(static_cast<int>(r.broadcast));
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(path, std::ios::binary);
        const std::vector<u8> want{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
        std::filesystem::remove(path);
        // The buffer starts as zeros, so a byte that format leaves out differs wherever the image
        // holds 0xFF.
        std::vector<u8> bytes(Flash::kSize, 0);
        Flash(bytes.data()).format(Language::english, r.region, r.broadcast, "00000Dreamcast  ");
        ASSERT_EQ(want.size(), bytes.size());
        for (u32 i = 0; i < Flash::kSize; ++i) ASSERT_EQ(bytes[i], want[i]) << std::hex << i;
    }
}

TEST(Flash, PartitionsTileTheFlash) {
    struct Row {
        u32 p, offset, size, users;
    };
    // The last column is size / 64 minus one header block and the bitmap blocks: 0x4000 gives 256
    // - 1 - 1 = 254, while 0x10000 needs two bitmap blocks and gives 1024 - 1 - 2 = 1021.
    const Row rows[] = {{0, 0x1A000, 0x2000, 126},
                        {1, 0x18000, 0x2000, 126},
                        {2, 0x1C000, 0x4000, 254},
                        {3, 0x10000, 0x8000, 510},
                        {4, 0x00000, 0x10000, 1021}};
    u32 covered = 0;
    for (const Row& r : rows) {
        u32 offset = 0, size = 0;
        ASSERT_TRUE(Flash::partition(r.p, offset, size));
        EXPECT_EQ(offset, r.offset);
        EXPECT_EQ(size, r.size);
        EXPECT_EQ(Flash::user_blocks(size), r.users);
        covered += size;
    }
    EXPECT_EQ(covered, Flash::kSize);
    // 7 and 9 are markers: a refused partition number must leave both outputs as they were.
    u32 offset = 7, size = 9;
    EXPECT_FALSE(Flash::partition(5, offset, size));
    EXPECT_EQ(offset, 7u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(Flash::user_blocks(0), 0u);
    // A single block has no room beyond the header, and the count must stop at 0 instead of
    // wrapping below it.
    EXPECT_EQ(Flash::user_blocks(64), 0u);
}

TEST(Flash, FormatWritesSystemAreaHeadersAndSettings) {
    Formatted f;
    EXPECT_EQ(f.text(0x1A000, 16), "00110Dreamcast  ");
    EXPECT_EQ(f.text(0x1A0A0, 16), "00110Dreamcast  ");
    EXPECT_EQ(f.text(0x1C000, 16), "KATANA_FLASH____");
    EXPECT_EQ(f.bytes[0x1C010], 2);
    EXPECT_EQ(f.bytes[0x10010], 3);
    EXPECT_EQ(f.bytes[0x00010], 4);
    for (u32 i = 17; i < 64; ++i) EXPECT_EQ(f.bytes[0x1C000 + i], 0) << i;
    // The settings block: id 5, language at byte 5, 1 at byte 7, CRC 0x1860.
    const u8* block = &f.bytes[0x1C040];
    EXPECT_EQ(block[0], 5);
    EXPECT_EQ(block[1], 0);
    for (u32 i = 0; i < 60; ++i) EXPECT_EQ(block[2 + i], (i == 5 || i == 7) ? 1 : 0) << i;
    EXPECT_EQ(block[62], 0x60);
    EXPECT_EQ(block[63], 0x18);
    // The bitmap block starts at 0x1C000 + 0x4000 - 64. A cleared bit means used and bit 7 stands
    // for block 1, so 0x7F says that just the settings block is taken.
    EXPECT_EQ(f.bytes[0x1FFC0], 0x7F);
    // Partitions 0 and 1 have no header: all 0xFF but the system text.
    EXPECT_EQ(f.bytes[0x18000], 0xFF);
    EXPECT_EQ(f.bytes[0x1A010], 0xFF);
    EXPECT_EQ(f.bytes[0x1A0B0], 0xFF);
}

TEST(Flash, FormatDigitsFollowTheSettings) {
    std::vector<u8> bytes(Flash::kSize);
    Flash flash(bytes.data());
    flash.format(Language::english, Region::europe, Broadcast::pal, "00000Dreamcast  ");
    EXPECT_EQ(std::string(bytes.begin() + 0x1A000, bytes.begin() + 0x1A010), "00211Dreamcast  ");
}

TEST(Flash, BlocksReadWriteInPlaceAndAppend) {
    Formatted f;
    u8 out[60];
    ASSERT_TRUE(f.flash.read_block(2, 5, out));
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(out[7], 1);
    EXPECT_FALSE(f.flash.read_block(2, 6, out));

    u8 data[60];
    for (u32 i = 0; i < 60; ++i) data[i] = static_cast<u8>(i + 1);
    ASSERT_TRUE(f.flash.write_block(2, 5, data));  // in place: block 1
    EXPECT_EQ(f.bytes[0x1C040 + 2], 1);
    EXPECT_EQ(f.bytes[0x1C040 + 61], 60);
    // The bitmap has not changed, so the rewrite took no new block. The append below also clears
    // bit 6, which gives 0x3F.
    EXPECT_EQ(f.bytes[0x1FFC0], 0x7F);
    ASSERT_TRUE(f.flash.write_block(2, 9, data));  // new id: block 2
    EXPECT_EQ(f.bytes[0x1C080], 9);
    EXPECT_EQ(f.bytes[0x1FFC0], 0x3F);
    const u16 crc = static_cast<u16>(f.bytes[0x1C080 + 62] | f.bytes[0x1C080 + 63] << 8);
    EXPECT_EQ(crc, Flash::crc(&f.bytes[0x1C080]));
    ASSERT_TRUE(f.flash.read_block(2, 9, out));
    EXPECT_EQ(std::memcmp(out, data, 60), 0);

    EXPECT_FALSE(f.flash.write_block(0, 1, data));  // no header
    EXPECT_FALSE(f.flash.write_block(1, 1, data));
    EXPECT_FALSE(f.flash.write_block(5, 1, data));
    EXPECT_FALSE(f.flash.read_block(5, 5, out));
    EXPECT_FALSE(f.flash.read_block(2, 0x10005, out));  // ids above 0xFFFF never match
}

TEST(Flash, DuplicateIdsTheLastOneWinsAndFreeBlocksEndTheScan) {
    Formatted f;
    u32 offset, size;
    Flash::partition(3, offset, size);
    // Blocks 1 and 2 used, both with id 7; block 4 used but behind the free block 3.
    f.bytes[offset + 0x8000 - 64] = 0x2F;  // blocks 1, 2 and 4 used, 3 free
    f.bytes[offset + 64] = 7;
    f.bytes[offset + 65] = 0;
    f.bytes[offset + 128] = 7;
    f.bytes[offset + 129] = 0;
    f.bytes[offset + 256] = 8;
    f.bytes[offset + 257] = 0;
    EXPECT_EQ(f.flash.lookup(offset, size, 7), 2u);
    EXPECT_EQ(f.flash.lookup(offset, size, 8), 0u);
    EXPECT_EQ(f.flash.alloc(offset, size), 3u);
}

TEST(Flash, FullPartitionRefusesNewBlocks) {
    Formatted f;
    u8 data[60] = {};
    // The settings block already holds one of the 254 user blocks, so 253 new ids, 100 to 352,
    // fill the partition exactly.
    for (u32 id = 100; id < 100 + 254 - 1; ++id)
        ASSERT_TRUE(f.flash.write_block(2, id, data)) << id;
    const std::vector<u8> before = f.bytes;
    EXPECT_FALSE(f.flash.write_block(2, 1000, data));
    EXPECT_EQ(f.bytes, before);
    EXPECT_TRUE(f.flash.write_block(2, 120, data));  // an existing id is still rewritten
}

TEST(Flash, PartitionFourHasTwoBitmapBlocks) {
    Formatted f;
    u8 data[60] = {};
    // One bitmap block has 64 * 8 = 512 bits, so these writes use up blocks 1 to 512 and the whole
    // first bitmap block.
    for (u32 id = 0; id < 512; ++id) ASSERT_TRUE(f.flash.write_block(4, id, data));
    // Block 513 is the first whose bit sits in the second bitmap block (block 1023).
    EXPECT_EQ(f.bytes[1022 * 64 + 63], 0x00);
    EXPECT_EQ(f.bytes[1023 * 64], 0xFF);
    ASSERT_TRUE(f.flash.write_block(4, 600, data));
    EXPECT_EQ(f.bytes[1023 * 64], 0x7F);
    EXPECT_EQ(f.bytes[513 * 64], 600 & 0xFF);
}

TEST(Flash, EraseAndHeaderChecksStayInsideTheFlash) {
    Formatted f;
    f.flash.erase_partition(2);
    for (u32 i = 0x1C000; i < 0x20000; ++i) ASSERT_EQ(f.bytes[i], 0xFF) << i;
    EXPECT_EQ(f.bytes[0x1BFFF], 0xFF);
    const std::vector<u8> before = f.bytes;
    f.flash.erase_partition(5);
    EXPECT_EQ(f.bytes, before);
    // Offsets and sizes that reach past the flash find nothing rather than read beyond it.
    EXPECT_FALSE(f.flash.header_ok(Flash::kSize - 10, 2));
    EXPECT_FALSE(f.flash.header_ok(0xFFFFFFF0, 2));
    EXPECT_EQ(f.flash.lookup(0x1F000, 0x4000, 5), 0u);
    // Here offset + size wraps to 0x1000 in 32 bits, which a range check by plain addition would
    // accept.
    EXPECT_EQ(f.flash.alloc(0xFFFFF000, 0x2000), 0u);
    EXPECT_EQ(f.bytes, before);
    EXPECT_TRUE(f.flash.header_ok(0x10000, 3));
    EXPECT_FALSE(f.flash.header_ok(0x10000, 4));
}

}  // namespace
}  // namespace vesta::hle
