#include "render/texture_replacer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/png/png.h"
#include "render/png/testing/temp_dir.h"
#include "render/texture_hash.h"

namespace vesta::render {
namespace {

namespace fs = std::filesystem;

// Each test's pack folders, apart from every other run's.
class TempDir : public png::testing::TempDir {
  public:
    TempDir() : png::testing::TempDir("vesta-packs") {}
};

std::string hash_name(const char* prefix, u64 hash) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%016llx.png", prefix, static_cast<unsigned long long>(hash));
    return buf;
}

// A w x h image of one colour, written as PNG; the folders on the way are made.
void write_png(const fs::path& path, u32 w, u32 h, u32 colour) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(png::write_file(path, std::vector<u32>(std::size_t{w} * h, colour), w, h)) << path;
}

TextureInfo texture(u32 w, u32 h) {
    TextureInfo t;
    t.width = w;
    t.height = h;
    t.format = PixelFormat::Rgb565;
    t.twiddled = true;
    return t;
}

TEST(TexturePack, RefusesWhatIsNotAFolder) {
    TempDir dir;
    std::ofstream(dir.path() / "file").put('x');
    for (const fs::path& p : {dir.path() / "missing", dir.path() / "file"}) {
        TextureReplacer r;
        std::string error;
        EXPECT_FALSE(r.open_pack(p, &error));
        EXPECT_EQ(error, "not a directory: " + p.string());
        EXPECT_FALSE(r.open_pack(p, nullptr));
        EXPECT_TRUE(r.index.empty());
    }
}

// Names that parse are indexed wherever they lie; of two files with one hash the first in path
// order wins whatever order the folder lists them in, and the repeat is reported once.
TEST(TexturePack, IndexesParsedNamesInSortedPathOrder) {
    TempDir dir;
    const fs::path& d = dir.path();
    // Eight files with one hash, made in reverse order and at several depths: a walk in the file
    // system's order (by creation or by name hash) is unlikely to meet "aa" first.
    for (char c = 'h'; c >= 'b'; --c) {
        const std::string folder(2, c);
        write_png((c % 2 ? d / folder / "deep" : d / folder) / hash_name(folder.c_str(), 1), 2, 2,
                  0xFF0000FFu);
    }
    write_png(d / "aa" / hash_name("early", 1), 2, 2, 0xFFFF0000);
    write_png(d / "aa" / hash_name("other", 2), 2, 2, 0);
    write_png(d / "UPPER_00000000000000AB.PNG", 1, 1, 0);
    std::ofstream(d / "notes.txt").put('x');
    std::ofstream(d / "x_0000000000000003.jpg").put('x');
    fs::create_directories(d / "folder_0000000000000004.png");  // a folder with a texture's name
    // A link to a file counts; a link to a folder is not entered.
    write_png(d / ".." / (d.filename().string() + "-outside") / hash_name("linked", 5), 1, 1, 0);
    fs::create_symlink(d / ".." / (d.filename().string() + "-outside") / hash_name("linked", 5),
                       d / hash_name("link", 6));
    fs::create_directory_symlink(d / ".." / (d.filename().string() + "-outside"), d / "linked_dir");

    TextureReplacer r;
    std::string error;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(r.open_pack(d, &error)) << error;
    const std::string err = ::testing::internal::GetCapturedStderr();
    fs::remove_all(d / ".." / (d.filename().string() + "-outside"));

    EXPECT_EQ(err, "texture pack: 7 files repeat a hash already in the pack; ignored\n");
    ASSERT_EQ(r.index.size(), 4u);
    EXPECT_EQ(r.index.at(1), d / "aa" / hash_name("early", 1));
    EXPECT_EQ(r.index.at(2), d / "aa" / hash_name("other", 2));
    EXPECT_EQ(r.index.at(0xAB), d / "UPPER_00000000000000AB.PNG");
    EXPECT_EQ(r.index.at(6), d / hash_name("link", 6));
    EXPECT_EQ(r.index.count(5), 0u);

    // A second pack adds to the index; its repeats of the first lose.
    TempDir more;
    write_png(more.path() / hash_name("again", 1), 1, 1, 0);
    write_png(more.path() / hash_name("new", 7), 1, 1, 0);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(r.open_pack(more.path(), &error)) << error;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "texture pack: 1 files repeat a hash already in the pack; ignored\n");
    EXPECT_EQ(r.index.size(), 5u);
    EXPECT_EQ(r.index.at(1), d / "aa" / hash_name("early", 1));
}

// Only regular files (or links to them) are pack files: a dangling link or a FIFO with a
// texture's name is not.
TEST(TexturePack, OnlyRegularFilesAreIndexed) {
    TempDir dir;
    fs::create_symlink(dir.path() / "nowhere.png", dir.path() / hash_name("dangling", 1));
    ASSERT_EQ(::mkfifo((dir.path() / hash_name("fifo", 2)).c_str(), 0600), 0);
    write_png(dir.path() / hash_name("real", 3), 1, 1, 0);
    TextureReplacer r;
    std::string error;
    ASSERT_TRUE(r.open_pack(dir.path(), &error)) << error;
    ASSERT_EQ(r.index.size(), 1u);
    EXPECT_EQ(r.index.count(3), 1u);
}

TEST(TexturePack, FindLoadsOnFirstUseAndKeepsTheImage) {
    TempDir dir;
    write_png(dir.path() / hash_name("t", 10), 4, 4, 0xFF112233);
    write_png(dir.path() / hash_name("wide", 11), 512, 256, 0xFF000000);
    std::ofstream(dir.path() / hash_name("broken", 12)) << "not a picture";
    TextureReplacer r;
    ASSERT_TRUE(r.open_pack(dir.path(), nullptr));

    EXPECT_EQ(r.find(texture(8, 8), 99), nullptr);
    // 4 x 4 for 8 x 8: the same aspect, so no warning.
    ::testing::internal::CaptureStderr();
    const png::Image* img = r.find(texture(8, 8), 10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 4u);
    EXPECT_EQ(img->pixels, std::vector<u32>(16, 0xFF112233));
    EXPECT_EQ(r.loaded_bytes, 64u);
    // Kept: the file is not read again.
    fs::remove(dir.path() / hash_name("t", 10));
    EXPECT_EQ(r.find(texture(8, 8), 10), img);

    // Another aspect ratio is used with a warning naming the file without its folders.
    ::testing::internal::CaptureStderr();
    const png::Image* wide = r.find(texture(256, 256), 11);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "texture pack: " + hash_name("wide", 11) +
                  " is 512x256, the original is 256x256; it will be stretched\n");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->width, 512u);
    // The same aspect at another size is not worth a warning.
    ::testing::internal::CaptureStderr();
    EXPECT_NE(r.find(texture(256, 128), 11), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // A file that does not decode is reported once and never tried again.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(r.find(texture(8, 8), 12), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "texture pack: " + (dir.path() / hash_name("broken", 12)).string() +
                  ": png: not a PNG file\n");
    write_png(dir.path() / hash_name("broken", 12), 1, 1, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(r.find(texture(8, 8), 12), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.load_failures, 1u);
}

TEST(TexturePack, ImagesBeyondTheBudgetAreLoadedEachTime) {
    TempDir dir;
    const fs::path small = dir.path() / hash_name("small", 1);
    const fs::path big = dir.path() / hash_name("big", 2);
    write_png(small, 2, 2, 0x01010101);
    write_png(big, 4, 4, 0x02020202);
    TextureReplacer r;
    r.budget = 16 + 63;  // the small image fits, the big one then does not
    ASSERT_TRUE(r.open_pack(dir.path(), nullptr));
    ASSERT_NE(r.find(texture(8, 8), 1), nullptr);
    EXPECT_EQ(r.loaded_bytes, 16u);

    const png::Image* first = r.find(texture(8, 8), 2);
    ASSERT_EQ(first, &r.scratch);
    EXPECT_EQ(first->pixels, std::vector<u32>(16, 0x02020202));
    EXPECT_EQ(r.loaded_bytes, 16u);
    // Not kept: a changed file shows on the next find.
    write_png(big, 4, 4, 0x03030303);
    const png::Image* second = r.find(texture(8, 8), 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pixels, std::vector<u32>(16, 0x03030303));

    r.budget += 1;  // now it fits exactly, and is kept
    const png::Image* kept = r.find(texture(8, 8), 2);
    ASSERT_NE(kept, &r.scratch);
    EXPECT_EQ(r.loaded_bytes, 80u);
}

TEST(TextureDump, WritesEachHashOnceAndSkipsEarlierDumps) {
    TempDir dir;
    const fs::path out = dir.path() / "a" / "b";
    write_png(out / "64x64_565_00000000000000ff.png", 1, 1, 0);
    TextureReplacer r;
    std::string error;
    ASSERT_TRUE(r.set_dump_dir(out, &error)) << error;
    EXPECT_EQ(r.dump_dir, out);

    std::vector<u32> pixels(8 * 4);
    for (u32 i = 0; i < pixels.size(); ++i) pixels[i] = i * 0x01020304u;
    const TextureInfo t = texture(8, 4);
    // Already in the folder from an earlier run, whatever its size and format there.
    r.dump(t, 255, pixels);
    EXPECT_FALSE(fs::exists(out / texture_file_name(t, 255)));
    EXPECT_EQ(r.dumped, 0u);

    r.dump(t, 256, pixels);
    const fs::path written = out / texture_file_name(t, 256);
    png::Image back;
    ASSERT_TRUE(png::read_file(written, back, &error)) << error;
    EXPECT_EQ(back.width, 8u);
    EXPECT_EQ(back.height, 4u);
    EXPECT_EQ(back.pixels, pixels);
    EXPECT_EQ(r.dumped, 1u);
    fs::remove(written);
    r.dump(t, 256, pixels);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(r.dumped, 1u);

    // Too few pixels: nothing written, and the hash counts as done.
    r.dump(t, 300, std::vector<u32>(31, 0));
    r.dump(t, 300, pixels);
    EXPECT_FALSE(fs::exists(out / texture_file_name(t, 300)));

    // A later replacer on the same folder finds the dump and writes it no more.
    r.dump(t, 400, pixels);
    TextureReplacer again;
    ASSERT_TRUE(again.set_dump_dir(out, nullptr));
    EXPECT_EQ(again.dumped_hashes.count(400), 1u);
    EXPECT_EQ(again.dumped_hashes.count(255), 1u);

    // No folder, no dumps.
    TextureReplacer none;
    none.dump(t, 500, pixels);
    EXPECT_EQ(none.dumped, 0u);
}

TEST(TextureDump, FailuresAreReported) {
    TempDir dir;
    std::ofstream(dir.path() / "file").put('x');
    TextureReplacer r;
    std::string error;
    EXPECT_FALSE(r.set_dump_dir(dir.path() / "file" / "sub", &error));
    EXPECT_EQ(error, "cannot create " + (dir.path() / "file" / "sub").string());
    EXPECT_TRUE(r.dump_dir.empty());

    const fs::path out = dir.path() / "out";
    ASSERT_TRUE(r.set_dump_dir(out, &error)) << error;
    fs::remove_all(out);
    ::testing::internal::CaptureStderr();
    r.dump(texture(2, 2), 9, std::vector<u32>(4, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "texture dump: cannot write " + (out / texture_file_name(texture(2, 2), 9)).string() +
                  "\n");
    EXPECT_EQ(r.dumped, 0u);
    // Not retried.
    fs::create_directories(out);
    r.dump(texture(2, 2), 9, std::vector<u32>(4, 0));
    EXPECT_FALSE(fs::exists(out / texture_file_name(texture(2, 2), 9)));
}

}  // namespace
}  // namespace vesta::render
