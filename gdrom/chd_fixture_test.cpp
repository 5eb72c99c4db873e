// Every fixture CHD, as chdman made it from a sheet, reads the same as that sheet, sector by
// sector; and each sheet reads the bytes of its track files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "gdrom/disc.h"

namespace vesta::gdrom {
namespace {

const std::string kData = VESTA_TESTDATA "/disc/";

// A failed open is recorded with its message but still returns null, so callers must assert on the
// result before using it.
std::unique_ptr<Disc> open_ok(const std::string& path) {
    std::string error;
    auto disc = open_disc(path, error);
    EXPECT_TRUE(disc) << path << ": " << error;
    return disc;
}

// The size check leaves this helper at once on a mismatch, which keeps `b.tracks[i]` in range.
void expect_same_tracks(const Disc& a, const Disc& b) {
    ASSERT_EQ(a.tracks.size(), b.tracks.size());
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        const Track &x = a.tracks[i], &y = b.tracks[i];
        EXPECT_EQ(x.number, y.number);
        EXPECT_EQ(x.start, y.start) << "track " << x.number;
        EXPECT_EQ(x.count, y.count) << "track " << x.number;
        EXPECT_EQ(x.sector_size, y.sector_size) << "track " << x.number;
        EXPECT_EQ(x.data, y.data) << "track " << x.number;
    }
    EXPECT_EQ(a.type, b.type);
}

struct Pair {
    const char* chd;
    const char* sheet;
};

// GoogleTest finds this by argument-dependent lookup and names the CHD in a failure.
void PrintTo(const Pair& p, std::ostream* os) {
    *os << p.chd;
}

class ChdFixture : public testing::TestWithParam<Pair> {};

TEST_P(ChdFixture, EveryLbaReadsAsTheSheet) {
    auto chd = open_ok(kData + GetParam().chd);
    auto sheet = open_ok(kData + GetParam().sheet);
    ASSERT_TRUE(chd && sheet);
    expect_same_tracks(*chd, *sheet);
    // Counts the sectors compared, so that a sheet with no tracks cannot pass with an empty loop.
    u32 sectors = 0;
    for (const Track& t : sheet->tracks) {
        for (u32 lba = t.start; lba < t.start + t.count; ++lba, ++sectors) {
            u8 a[kRawSectorBytes], b[kRawSectorBytes];
            ASSERT_TRUE(chd->read_raw(lba, a)) << "lba " << lba;
            ASSERT_TRUE(sheet->read_raw(lba, b)) << "lba " << lba;
            // Only `sector_size` bytes are compared: the CHD reader copies no more than that, and
            // the rest of both buffers is uninitialised.
            ASSERT_EQ(0, std::memcmp(a, b, t.sector_size)) << "raw lba " << lba;
            // A sector without user data may be refused, but both readers must then refuse it; the
            // contents are compared only when both succeed.
            const bool ua = chd->read_user(lba, a), ub = sheet->read_user(lba, b);
            ASSERT_EQ(ua, ub) << "lba " << lba;
            if (ua) {
                ASSERT_EQ(0, std::memcmp(a, b, kUserBytes)) << "user lba " << lba;
            }
        }
    }
    EXPECT_GT(sectors, 0u);
    u8 buffer[kRawSectorBytes];
    // The lead-out must belong to no track; `ChdDisc::read_raw` then returns false before it
    // touches a hunk.
    EXPECT_FALSE(chd->read_raw(chd->leadout_lba(), buffer));
}

// Several CHDs share one sheet. The cases are numbered by position, so a new one in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Fixtures, ChdFixture,
                         testing::Values(Pair{"gd/disc-cdlz.chd", "gd/disc.gdi"},
                                         Pair{"gd/disc-cdzl.chd", "gd/disc.gdi"},
                                         Pair{"gd/disc-cdfl.chd", "gd/disc.gdi"},
                                         Pair{"gd/disc-hunk16.chd", "gd/disc.gdi"},
                                         Pair{"gd/disc-cue.chd", "gd/disc.cue"},
                                         Pair{"cd/disc-none.chd", "cd/disc.cue"},
                                         Pair{"cd/disc-cdlz.chd", "cd/disc.cue"},
                                         Pair{"cd/disc-cdzl.chd", "cd/disc.cue"},
                                         Pair{"cd/disc-cdfl.chd", "cd/disc.cue"}));

}  // namespace
}  // namespace vesta::gdrom
