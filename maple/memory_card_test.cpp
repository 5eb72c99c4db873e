/*
 * Checks the card from two sides: its file handling, inside a temporary folder for each test, and
 * its replies to commands sent through `ask`. Most tests fill the image with a known pattern, act,
 * and then compare the whole image, the whole file and the folder's list of names, so stray bytes
 * and leftover temporaries show up as well. Two tests fork, one to save under a file size limit
 * and one to be killed while saving; the parent then judges the file that is left.
 */
#include "maple/memory_card.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "maple/test_device.h"

namespace vesta::maple {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    // mkdtemp writes the final name over the X characters in place, so it needs a string it may
    // change.
    TempDir() {
        std::string t = fs::temp_directory_path() / "vesta-card-XXXXXX";
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = t;
    }
    ~TempDir() {
        // With an error code a failed cleanup is ignored; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    // Sorted because a directory is listed in no fixed order. Links and leftover temporaries are
    // listed too, which lets a test prove that none remain.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    fs::path dir_;
};

// A file that cannot be opened reads as empty, so a comparison with a full image fails instead of
// passing unnoticed.
std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// i * 7 repeats every 256 bytes, so on its own it would make all blocks alike. Adding i >> 9
// raises each block by one: with seed 3, block 0 starts with 3 and block 1 with 4, and a read from
// the wrong block shows.
std::vector<u8> pattern(u8 seed, std::size_t n = MemoryCard::kImageSize) {
    std::vector<u8> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<u8>(seed + i * 7 + (i >> 9));
    return out;
}

using test::Answer;
using test::ask;

// The location word as the guest's frame carries it: partition, phase, block high, block low.
u32 location(u32 block, u32 phase) {
    // Block 0x12 at phase 2 gives 0x12000200, and block 256 gives 0x00010000. The partition byte
    // stays zero.
    return phase << 8 | (block >> 8 & 0xFF) << 16 | (block & 0xFF) << 24;
}

// A block-write payload of `words` data words, word i = base + i.
std::vector<u32> write_payload(u32 block, u32 phase, u32 words, u32 base) {
    std::vector<u32> p = {kFunctionStorage, location(block, phase)};
    for (u32 i = 0; i < words; ++i) p.push_back(base + i);
    return p;
}

TEST(MemoryCardFile, LoadResults) {
    TempDir dir;
    const std::vector<u8> good = pattern(1);
    write_file(dir / "good.bin", good);
    // One byte short and one byte long, the nearest sizes that must be refused.
    write_file(dir / "short.bin", pattern(2, MemoryCard::kImageSize - 1));
    write_file(dir / "long.bin", pattern(2, MemoryCard::kImageSize + 1));
    fs::create_directory(dir / "folder");
    // A link to itself makes stat fail with ELOOP rather than ENOENT, which separates an
    // unreadable path from a missing card.
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    struct Row {
        std::string path;
        int result;
    };
    // The FIFO would hang the test if `load` opened it before looking at its type. The last two
    // rows use a regular file as a folder and a name of 300 characters, longer than common
    // filesystems allow.
    const Row rows[] = {
        {dir / "missing.bin", MemoryCard::kMissing},
        {dir / "dangling", MemoryCard::kMissing},  // its target does not exist
        {dir / "short.bin", MemoryCard::kWrongSize},
        {dir / "long.bin", MemoryCard::kWrongSize},
        {dir / "folder", MemoryCard::kUnreadable},
        {dir / "fifo", MemoryCard::kUnreadable},
        // Paths whose status cannot be read are not absent cards: the host must not make one.
        {dir / "loop", MemoryCard::kUnreadable},
        {dir / "good.bin/card.bin", MemoryCard::kUnreadable},
        {dir / std::string(300, 'x'), MemoryCard::kUnreadable},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        MemoryCard card;
        // A stale path and a marked byte show the two halves of a failed load: the path is
        // forgotten, the image is not touched.
        card.path = "old";
        card.image[5] = 0xAB;
        EXPECT_EQ(card.load(r.path), r.result);
        EXPECT_EQ(card.path, "");
        EXPECT_EQ(card.image[5], 0xAB);  // a failed load leaves the image
        EXPECT_NE(card.error.find(r.path), std::string::npos) << card.error;
    }
    // A file of the wrong size is refused, not padded or cut.
    EXPECT_EQ(read_file(dir / "short.bin"), pattern(2, MemoryCard::kImageSize - 1));
    MemoryCard card;
    EXPECT_EQ(card.load(dir / "good.bin"), MemoryCard::kLoaded);
    EXPECT_EQ(card.path, dir / "good.bin");
    EXPECT_EQ(card.image, good);
    // Loading checks the size only, so an image without the format mark is accepted.
    EXPECT_FALSE(card.formatted());
}

TEST(MemoryCardFile, FormattedLayout) {
    TempDir dir;
    MemoryCard card;
    // Filled with a value that `format` does not write, so a byte it failed to reset would show.
    card.image.assign(MemoryCard::kImageSize, 0xEE);
    card.format();
    EXPECT_TRUE(card.formatted());
    ASSERT_TRUE(card.save_as(dir / "card.bin"));
    const std::vector<u8> f = read_file(dir / "card.bin");
    ASSERT_EQ(f.size(), 131072u);
    // 0x1FE00 is 255 x 512, the start of the root block.
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(f[0x1FE00 + i], 0x55);
    const std::vector<u8> root_head = {0x01, 0xFF, 0xFF, 0xFF, 0x64};
    EXPECT_EQ(std::vector<u8>(f.begin() + 0x1FE10, f.begin() + 0x1FE15), root_head);
    EXPECT_EQ(std::vector<u8>(f.begin() + 0x1FE30, f.begin() + 0x1FE38),
              (std::vector<u8>{0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04}));
    EXPECT_EQ(
        std::vector<u8>(f.begin() + 0x1FE40, f.begin() + 0x1FE58),
        (std::vector<u8>{0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFE, 0x00, 0x01, 0x00, 0xFD, 0x00,
                         0x0D, 0x00, 0x05, 0x00, 0xC8, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x80, 0x00}));
    // The table starts at 254 x 512 = 0x1FC00, with two bytes for each block, low byte first.
    auto fat = [&](u32 n) { return f[0x1FC00 + 2 * n] | f[0x1FC00 + 2 * n + 1] << 8; };
    // Entry 241 sits at 0x1FC00 + 482 = 0x1FDE2. Reading its bytes singly pins the byte order
    // without relying on the helper.
    EXPECT_EQ(f[0x1FDE2], 0xFA);
    EXPECT_EQ(f[0x1FDE3], 0xFF);
    EXPECT_EQ(fat(242), 241);
    for (u32 n = 0; n <= 240; ++n) ASSERT_EQ(fat(n), 0xFFFC) << n;
    for (u32 n = 242; n <= 253; ++n) ASSERT_EQ(fat(n), static_cast<int>(n - 1)) << n;
    EXPECT_EQ(fat(241), 0xFFFA);
    EXPECT_EQ(fat(254), 0xFFFA);
    EXPECT_EQ(fat(255), 0xFFFA);
    // Everything else is zero: user blocks, directory, the rest of the root block.
    std::size_t nonzero = 0;
    // Runs through blocks 0 to 253, everything below the allocation table.
    for (std::size_t i = 0; i < 0x1FC00; ++i) nonzero += f[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(f[0x1FE56], 0x80);
    EXPECT_EQ(f[0x1FE57], 0x00);
    std::size_t root_bytes = 0;
    for (std::size_t i = 0x1FE00; i < 0x20000; ++i) root_bytes += f[i] != 0;
    // Six of the eight date bytes and ten of the 24 media bytes are not zero, so the block holds
    // 37 such bytes in all; one more would mean a stray write.
    EXPECT_EQ(root_bytes, 16u + 5 + 6 + 10);  // mark, head, date, media information
}

TEST(MemoryCardCommands, MediaInformation) {
    MemoryCard card;
    // A new card is all zeros and so has no format mark, which selects the built-in reply. Its
    // first four bytes are the function word, low byte first.
    Answer a = ask(card, kCmdGetMediaInfo, {kFunctionStorage});
    EXPECT_EQ(a.code, kReplyData);
    EXPECT_EQ(a.data, (std::vector<u8>{0x00, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00,
                                       0xFE, 0x00, 0x01, 0x00, 0xFD, 0x00, 0x0D, 0x00, 0x00, 0x00,
                                       0xC8, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}));
    card.format();
    a = ask(card, kCmdGetMediaInfo, {kFunctionStorage});
    // Skips the function word. Against the reply above, only bytes 14 and 22 differ: 0x05 and 0x80
    // instead of zero.
    EXPECT_EQ(
        std::vector<u8>(a.data.begin() + 4, a.data.end()),
        (std::vector<u8>{0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFE, 0x00, 0x01, 0x00, 0xFD, 0x00,
                         0x0D, 0x00, 0x05, 0x00, 0xC8, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_EQ(card.media_reads, 2u);
    EXPECT_EQ(ask(card, kCmdGetMediaInfo).code, kReplyFileError);
    EXPECT_EQ(ask(card, kCmdGetMediaInfo, {kFunctionController}).code, kReplyFunctionUnsupported);
    // Still two: the refused queries are not counted.
    EXPECT_EQ(card.media_reads, 2u);
}

TEST(MemoryCardCommands, RepliesToMalformedAndOtherFrames) {
    MemoryCard card;
    card.image = pattern(9);
    struct Row {
        u8 command;
        std::vector<u32> payload;
        u8 code;
    };
    // The write rows probe the end of the card: 128 words from phase 1 of block 255 run 128 bytes
    // over, block 256 is the first that does not exist, and 0xFFFF with phase 255 gives the
    // largest offset a location can name. The codes also fix the order of checks: a payload that
    // is too short gets a file error before its function is looked at.
    const Row rows[] = {
        {kCmdBlockRead, {kFunctionStorage}, kReplyFileError},
        {kCmdBlockRead, {kFunctionController, location(0, 0)}, kReplyFunctionUnsupported},
        {kCmdBlockRead, {kFunctionStorage, location(256, 0)}, kReplyFileError},
        {kCmdBlockRead, {kFunctionStorage, location(0xFFFF, 0)}, kReplyFileError},
        {kCmdBlockWrite, {kFunctionStorage}, kReplyFileError},
        {kCmdBlockWrite, {kFunctionController, location(0, 0), 1}, kReplyFunctionUnsupported},
        {kCmdBlockWrite, write_payload(255, 1, 128, 0), kReplyFileError},
        {kCmdBlockWrite, write_payload(256, 0, 1, 0), kReplyFileError},
        {kCmdBlockWrite, write_payload(0xFFFF, 255, 255, 0), kReplyFileError},
        {kCmdGetLastError, {}, kReplyAck},
        {kCmdSetCondition, {}, kReplyAck},
        {kCmdReset, {}, kReplyUnknownCommand},
        {kCmdShutdown, {}, kReplyUnknownCommand},
        {kCmdGetCondition, {kFunctionStorage}, kReplyUnknownCommand},
        {0, {}, kReplyUnknownCommand},
    };
    for (const Row& r : rows) {
        const Answer a = ask(card, r.command, r.payload);
        EXPECT_EQ(a.code, r.code) << int{r.command};
        EXPECT_TRUE(a.data.empty());
    }
    // Neither the image nor the three counters may move for any row, whether it is refused or
    // merely acknowledged.
    EXPECT_EQ(card.image, pattern(9));
    EXPECT_EQ(card.block_reads + card.block_writes + card.screen_writes, 0u);
}

TEST(MemoryCardCommands, BlockReadAndWrite) {
    TempDir dir;
    MemoryCard card;
    card.image = pattern(3);
    // The card needs a file first, since a block write without one answers with a file error.
    ASSERT_TRUE(card.save_as(dir / "card.bin"));
    // Read block 0x12 phase 2 (ignored): the function word, the location as sent, 512 bytes.
    Answer a = ask(card, kCmdBlockRead, {kFunctionStorage, location(0x12, 2) | 0x7F});
    EXPECT_EQ(a.code, kReplyData);
    // Four bytes of function word, four of location and 512 of data.
    ASSERT_EQ(a.data.size(), 520u);
    // The location 0x1200027F comes back low byte first, including the 0x7F in the partition byte,
    // which has no effect on the block chosen.
    EXPECT_EQ(std::vector<u8>(a.data.begin(), a.data.begin() + 8),
              (std::vector<u8>{0x00, 0x00, 0x00, 0x02, 0x7F, 0x02, 0x00, 0x12}));
    EXPECT_EQ(std::vector<u8>(a.data.begin() + 8, a.data.end()),
              std::vector<u8>(card.image.begin() + 0x12 * 512, card.image.begin() + 0x13 * 512));
    EXPECT_EQ(card.block_reads, 1u);

    // Phase 3 of block 0x0A: 32 words at 10 x 512 + 384, each in memory order.
    a = ask(card, kCmdBlockWrite, write_payload(0x0A, 3, 32, 0x11223300));
    EXPECT_EQ(a.code, kReplyAck);
    EXPECT_EQ(card.block_writes, 1u);
    // The expected image is built here byte by byte, and comparing all of it also catches a write
    // that spills outside its 128 bytes.
    std::vector<u8> expect = pattern(3);
    for (u32 i = 0; i < 32; ++i)
        for (u32 b = 0; b < 4; ++b)
            expect[0x0A * 512 + 384 + 4 * i + b] = static_cast<u8>((0x11223300 + i) >> (8 * b));
    EXPECT_EQ(card.image, expect);
    EXPECT_EQ(read_file(dir / "card.bin"), expect);  // saved at once
    // The last 512 bytes of the card, ending exactly at its end.
    a = ask(card, kCmdBlockWrite, write_payload(255, 0, 128, 0xCAFE0000));
    EXPECT_EQ(a.code, kReplyAck);
    // The last word is 0xCAFE007F; stored low byte first, its 0xCA lands in the very last byte of
    // the card.
    EXPECT_EQ(card.image[131071], 0xCA);
    EXPECT_EQ(read_file(dir / "card.bin"), card.image);
    // A screen write counts and acknowledges; neither image nor file change.
    const std::vector<u8> before = card.image;
    // The same command as a block write; only the function word sends it to the screen.
    a = ask(card, kCmdBlockWrite, {kFunctionScreen, 0, 1, 2, 3});
    EXPECT_EQ(a.code, kReplyAck);
    EXPECT_EQ(card.screen_writes, 1u);
    EXPECT_EQ(card.block_writes, 2u);
    EXPECT_EQ(card.image, before);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"card.bin"}));  // no temporary left
}

TEST(MemoryCardCommands, BlockWriteWithoutAFileChangesTheImageAndAnswersFileError) {
    MemoryCard card;
    // The failure goes to stderr, so the output has to be captured before the first write.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask(card, kCmdBlockWrite, write_payload(1, 0, 1, 0xA5A5A5A5)).code, kReplyFileError);
    EXPECT_EQ(ask(card, kCmdBlockWrite, write_payload(1, 1, 1, 0xA5A5A5A5)).code, kReplyFileError);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "memory card (no file): not saved, the file keeps the card as it was: the card "
              "has no file\n");  // once for the run of failures
    // Bytes 512 and 640 are phases 0 and 1 of block 1. Both hold the new data although both saves
    // failed.
    EXPECT_EQ(card.image[512], 0xA5);
    EXPECT_EQ(card.image[640], 0xA5);
    EXPECT_EQ(card.block_writes, 2u);
}

TEST(MemoryCardFile, SaveFailuresKeepTheOldFile) {
    TempDir dir;
    MemoryCard card;
    card.image = pattern(4);
    ASSERT_TRUE(card.save_as(dir / "card.bin"));
    // A file size limit fails the write part-way, as a full disk does. The limit is the
    // process's, so the save runs in a child.
    card.image = pattern(5);
    // The child reports through its exit status, because a failed expectation inside it would not
    // reach the parent's results. It leaves with _exit so that ~TempDir does not run there and
    // delete the folder the parent still needs.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 64 KB is half an image, so the first part is written and the rest is refused. SIGXFSZ is
        // ignored above because its default action would end the process before `write` could
        // return an error.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Payload p;
        const u32 words[3] = {kFunctionStorage, location(0, 0), 0x01020304};
        const bool reply_ok = card.handle(kCmdBlockWrite, words, 3, p) == kReplyFileError;
        // The error must name the temporary file, which shows that the card's own file was not the
        // one being written.
        const bool text_ok = card.error.find("card.bin.tmp") != std::string::npos;
        ::_exit(reply_ok && text_ok && card.image[0] == 0x04 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir / "card.bin"), pattern(4));
    // The destructor of the temporary file ran in the child when the save failed, so no .tmp file
    // is left.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"card.bin"}));

    // The folder is gone: nothing can be created beside the card.
    MemoryCard lost;
    // Set directly, because `load` would clear the path of a file it cannot find.
    lost.path = dir / "gone/card.bin";
    EXPECT_FALSE(lost.save());
    EXPECT_NE(lost.error.find("gone/card.bin.tmp"), std::string::npos) << lost.error;
    // A folder where the card should be: the rename fails and the folder stays.
    fs::create_directory(dir / "folder");
    // Something inside the folder makes it visible if the failed save had replaced or emptied it.
    fs::create_directory(dir / "folder/inside");
    EXPECT_FALSE(card.save_as(dir / "folder"));
    EXPECT_TRUE(fs::is_directory(dir / "folder/inside"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"card.bin", "folder"}));
}

TEST(MemoryCardFile, SaveKeepsLinksAndPermissions) {
    TempDir dir;
    fs::create_directory(dir / "real");
    MemoryCard card;
    card.image = pattern(6);
    ASSERT_TRUE(card.save_as(dir / "real/card.bin"));
    ::chmod((dir / "real/card.bin").c_str(), 0600);
    fs::create_symlink(dir / "real/card.bin", dir / "link.bin");
    // Loading through the link makes the link's own name the remembered path, so the save below
    // has to find the real file itself.
    ASSERT_EQ(card.load(dir / "link.bin"), MemoryCard::kLoaded);
    card.image = pattern(7);
    ASSERT_TRUE(card.save());
    // A rename straight onto link.bin would have put a regular file in place of the link and left
    // the real card at its old contents.
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(read_file(dir / "real/card.bin"), pattern(7));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real/card.bin").c_str(), &st), 0);
    // The save makes a new file, so 0600 survives only because the old mode is copied to it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MemoryCardFile, ALeftoverTemporaryIsReplacedNotFollowed) {
    TempDir dir;
    write_file(dir / "other.bin", pattern(1, 100));
    // The link has exactly the name that saving card.bin uses for its temporary. Writing through
    // it would destroy other.bin; unlinking it removes the link alone.
    fs::create_symlink(dir / "other.bin", dir / "card.bin.tmp");
    MemoryCard card;
    card.image = pattern(2);
    ASSERT_TRUE(card.save_as(dir / "card.bin")) << card.error;
    EXPECT_EQ(read_file(dir / "other.bin"), pattern(1, 100));
    EXPECT_EQ(read_file(dir / "card.bin"), pattern(2));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"card.bin", "other.bin"}));
}

TEST(MemoryCardFile, CreateNeverReplacesAnything) {
    TempDir dir;
    MemoryCard card;
    card.format();
    ASSERT_TRUE(card.create(dir / "new.bin"));
    EXPECT_EQ(card.path, dir / "new.bin");
    EXPECT_EQ(read_file(dir / "new.bin"), card.image);
    // `create` gives the finished file a second name or renames it; either way the temporary name
    // must be gone.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"new.bin"}));

    write_file(dir / "old.bin", pattern(8));
    // The link's target does not exist, yet the name is taken, so `create` has to refuse it.
    fs::create_symlink(dir / "target.bin", dir / "dangling");
    for (const std::string name : {"old.bin", "dangling", "new.bin"}) {
        SCOPED_TRACE(name);
        // A new card's image is all zeros, unlike both existing files, so an overwrite would show
        // in the comparisons below.
        MemoryCard other;
        EXPECT_FALSE(other.create(dir / name));
        EXPECT_EQ(other.path, "");
        EXPECT_NE(other.error.find(dir / name), std::string::npos) << other.error;
    }
    EXPECT_EQ(read_file(dir / "old.bin"), pattern(8));
    EXPECT_EQ(read_file(dir / "new.bin"), card.image);
    // Had `create` followed the dangling link, the target would now exist.
    EXPECT_FALSE(fs::exists(dir / "target.bin"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling", "new.bin", "old.bin"}));
}

// The image a saver writes in its generation g: every word says g and its own position, so
// any mix of two generations, or a short file, shows.
std::vector<u8> generation_image(u32 g) {
    std::vector<u8> out(MemoryCard::kImageSize);
    for (u32 i = 0; i < out.size() / 4; ++i) {
        // For generations below 65536 the product repeats the number in both halves of the word: 3
        // gives 0x00030003. The second term depends on the position and is zero for word 0, which
        // therefore carries the generation alone.
        const u32 w = g * 0x10001u ^ i * 0x9E3779B1u;
        std::memcpy(out.data() + 4 * i, &w, 4);
    }
    return out;
}

// The generation of a whole image, or -1.
long generation_of(const std::vector<u8>& bytes) {
    if (bytes.size() != MemoryCard::kImageSize) return -1;
    u32 w0;
    std::memcpy(&w0, bytes.data(), 4);
    // Word 0 is an exact multiple of 0x10001 in a real image, so the division recovers the
    // generation and a remainder means damage.
    const u32 g = w0 / 0x10001u;
    if (g * 0x10001u != w0) return -1;
    // The first word only suggests a generation; the whole image is built again and compared, so
    // an image mixed from two saves gives -1.
    return generation_image(g) == bytes ? static_cast<long>(g) : -1;
}

TEST(MemoryCardFile, AKilledSaverLeavesTheOldCardOrTheNewOne) {
    TempDir dir;
    const std::string file = dir / "card.bin";
    {
        MemoryCard card;
        // The first child loads this file, so a whole generation has to be there before the rounds
        // begin.
        card.image = generation_image(0);
        ASSERT_TRUE(card.save_as(file));
    }
    const unsigned seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Attached to each failure so that the same sequence of delays can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Up to 4 ms, so that kills can fall at different points: before the load, in the middle of a
    // save or between two saves.
    std::uniform_int_distribution<int> delay_us(0, 4000);
    long last = 0;
    int advanced = 0;
    constexpr int kRounds = 150;
    // SIGKILL runs no destructors, so a round can leave a .tmp file behind. The next child's first
    // save removes it before making its own.
    for (int round = 0; round < kRounds; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Continue from whatever the card holds, saving new generations until killed.
            MemoryCard card;
            // Codes 3, 4 and 5 tell a failed load, a damaged image and a failed save apart; the
            // parent prints the code if the child ends by itself.
            if (card.load(file) != MemoryCard::kLoaded) ::_exit(3);
            long g = generation_of(card.image);
            if (g < 0) ::_exit(4);
            for (;;) {
                card.image = generation_image(static_cast<u32>(++g));
                if (!card.save()) ::_exit(5);
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waiting until the child is gone means no saver is at work while the parent reads the
        // file.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the saver stopped by itself with " << WEXITSTATUS(status) << " in round " << round;
        const long g = generation_of(read_file(file));
        // A damaged file gives -1 and `last` starts at 0, so this one comparison catches both a
        // torn card and a return to an older one.
        ASSERT_GE(g, last) << "round " << round << ": the card file is torn or went back";
        if (g > last) ++advanced;
        last = g;
    }
    // If each kill came before a save was finished, the rounds would pass without testing
    // anything.
    EXPECT_GT(advanced, 0) << "no save completed in " << kRounds << " rounds";
    std::cout << "memory card kill test: " << kRounds << " kills, " << advanced
              << " during later generations, last generation " << last << "\n";
}

}  // namespace
}  // namespace vesta::maple
