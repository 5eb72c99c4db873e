// The test discs of testdata/disc, in every form: the filesystem that genisoimage wrote lists
// and reads back as files.txt (sha1sum's digests) records it, and mods apply to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "gdrom/iso9660.h"
#include "gdrom/mods.h"
#include "gdrom/test_disc.h"
#include "translator/sha1.h"

namespace vesta::gdrom {
namespace {

// Ends in a slash so that image names and files.txt can be appended directly.
const std::string kGd = std::string(VESTA_TESTDATA) + "/disc/gd/";

// The defaulted equality lets whole maps of files be compared in one expectation, digest and size
// together.
struct Recorded {
    std::string sha1;
    u32 size;
    bool operator==(const Recorded&) const = default;
};

// Keyed by path in the form the listing gives, such as "DATA/LEVEL1.DAT". Fields are split at
// whitespace, so a recorded path cannot contain a space.
std::map<std::string, Recorded> files_txt() {
    std::map<std::string, Recorded> out;
    std::ifstream in(kGd + "files.txt");
    std::string sha1, path;
    u32 size;
    while (in >> sha1 >> size >> path) out[path] = {sha1, size};
    // An unreadable files.txt yields an empty map, which would otherwise equal the result of an
    // empty listing.
    EXPECT_FALSE(out.empty());
    return out;
}

std::string digest(const std::vector<u8>& bytes) {
    return sha1_hex(bytes.data(), bytes.size());
}

// The parameter is an image's file name within kGd; each image must give the same files.
class GdFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(GdFixture, ListsAndReadsWhatGenisoimageWrote) {
    std::string error;
    std::unique_ptr<Disc> disc = open_disc(kGd + GetParam(), error);
    ASSERT_NE(disc, nullptr) << error;
    std::vector<IsoEntry> entries;
    ASSERT_TRUE(list_iso9660(*disc, entries));
    std::map<std::string, Recorded> listed;
    for (const IsoEntry& e : entries) {
        if (e.is_dir) continue;
        std::vector<u8> bytes;
        // Looks the file up again by its listed path, so the listing and the lookup must agree on
        // names in subdirectories too.
        ASSERT_TRUE(read_root_file(*disc, e.path, bytes)) << e.path;
        EXPECT_EQ(bytes.size(), e.size);
        listed[e.path] = {digest(bytes), e.size};
    }
    // Comparing the maps catches missing and extra files as well as altered contents.
    EXPECT_EQ(listed, files_txt());

    std::vector<u8> boot;
    std::string found;
    // The empty name takes the boot file's name from the data track's first sector, with its
    // padding trimmed.
    ASSERT_TRUE(read_root_file(*disc, "", boot, &found));
    EXPECT_EQ(found, "1ST_READ.BIN");
    EXPECT_EQ(digest(boot), files_txt()["1ST_READ.BIN"].sha1);
}

INSTANTIATE_TEST_SUITE_P(Images, GdFixture,
                         ::testing::Values("disc.gdi", "disc.cue", "disc-cdlz.chd", "disc-cdzl.chd",
                                           "disc-cdfl.chd", "disc-hunk16.chd", "disc-cue.chd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores:
                             // "disc-cdlz.chd" becomes "disc_cdlz_chd".
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

// Mods on the raw 2352-byte data track of a real image: one file shrinks in place, one grows
// and moves after the lead-out; the rest of the disc reads as before.
TEST(GdFixtureMods, ReplaceInPlaceAndRelocate) {
    std::string error;
    // Stays unmodified as the reference for the lead-out and the raw sectors; the mods wrap a
    // second opening of the image.
    std::unique_ptr<Disc> plain = open_disc(kGd + "disc.gdi", error);
    ASSERT_NE(plain, nullptr) << error;
    const u32 leadout = plain->leadout_lba();
    testing::TempDir dir;
    const std::string level = testing::pattern(100, 9), readme = testing::pattern(5000, 10);
    // The lower-case path must still replace DATA/LEVEL1.DAT, which is looked up below in the
    // disc's own case.
    dir.write("mod/data/level1.dat", level);
    dir.write("mod/README.TXT", readme);
    std::string log;
    std::unique_ptr<Disc> disc =
        ModDisc::wrap(open_disc(kGd + "disc.gdi", error), {dir.path / "mod"}, log);
    // File contents alone would not show which way each replacement was placed, so the log is
    // checked for both.
    EXPECT_THAT(log, ::testing::HasSubstr("(100 bytes, in place)\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("(5000 bytes, relocated)\n"));

    std::vector<IsoEntry> entries;
    ASSERT_TRUE(list_iso9660(*disc, entries));
    std::map<std::string, std::string> listed;
    for (const IsoEntry& e : entries) {
        if (e.is_dir) continue;
        std::vector<u8> bytes;
        ASSERT_TRUE(read_root_file(*disc, e.path, bytes)) << e.path;
        listed[e.path] = std::string(bytes.begin(), bytes.end());
        if (e.path == "README.TXT") {
            // The relocated file begins at the first LBA past the original disc. If README.TXT
            // were not listed, this check would be skipped, but the content comparison after the
            // loop would fail.
            EXPECT_EQ(e.lba, leadout);
        }
    }
    EXPECT_EQ(listed["DATA/LEVEL1.DAT"], level);
    EXPECT_EQ(listed["README.TXT"], readme);
    std::vector<u8> boot;
    ASSERT_TRUE(read_root_file(*disc, "", boot));
    EXPECT_EQ(digest(boot), files_txt()["1ST_READ.BIN"].sha1);
    // Tracks 1 and 2 are served by the image itself.
    u8 a[kRawSectorBytes], b[kRawSectorBytes];
    for (u32 lba : {0u, 16u, 30u}) {
        ASSERT_TRUE(disc->read_raw(lba, a));
        ASSERT_TRUE(plain->read_raw(lba, b));
        // Compares all 2352 bytes, so a change outside the user data would show as well.
        EXPECT_EQ(std::memcmp(a, b, kRawSectorBytes), 0) << lba;
    }
}

}  // namespace
}  // namespace vesta::gdrom
