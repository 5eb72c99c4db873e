// The CHD reader on files made by the test writer (zstd hunks, damaged files, chosen metadata)
// and on chdman's fixtures.
#include "gdrom/chd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gdrom/cd_sector.h"
#include "gdrom/disc.h"
#include "gdrom/testing/chd_writer.h"
#include "gdrom/testing/temp_dir.h"

namespace vesta::gdrom {
namespace {

using testing::ChdSpec;
using testing::TempDir;
using testing::write_chd;

// Frame n of a spec's `frames` starts at byte n * 2448, whatever the track's sector size is.
constexpr u32 kFrame = chd::kFrameBytes;

// A frame whose bytes say where they are, with a subcode of its own.
void fill_frame(u8* f, u32 index) {
    // `i * 7` alone repeats every 256 bytes, so `i >> 8` tells the blocks apart: in frame 1, byte
    // 0 is 31 and byte 256 is 32. Frames 256 apart are equal, since only the low byte of the sum
    // is kept.
    for (u32 i = 0; i < kFrame; ++i) f[i] = u8(index * 31 + i * 7 + (i >> 8));
}

// A Mode 1 sector with a real EDC and parity (mode 2 with `mode2`), subcode after it.
void mode1_frame(u8* f, u32 lba, bool mode2 = false) {
    // The pattern goes in first, because it supplies the user data and subcode that the steps
    // below leave alone. The order after that matters: the EDC covers the sync, header and user
    // data, and the parity covers the EDC and the zeros after it, so each is computed once its
    // input is final.
    fill_frame(f, lba);
    std::memcpy(f, cd::kSync, cd::kSyncBytes);
    f[12] = u8(lba);
    f[13] = 0x20;
    f[14] = 0x10;
    // `mode2` changes the mode byte only; the EDC, zeros and parity stay where Mode 1 has them.
    f[15] = mode2 ? 2 : 1;
    const u32 e = cd::edc(f, cd::kEdcOffset);
    std::memcpy(f + cd::kEdcOffset, &e, 4);
    std::memset(f + cd::kEdcOffset + 4, 0, 8);
    cd::ecc_generate(f);
}

// With `mode1_every` 0 no frame gets a real sector, and the test for 0 also keeps the modulo from
// dividing by zero. With 3, frames 0, 6, 12 and so on are Mode 1, while 3, 9, 15 and so on are
// Mode 2, since i % 6 is not 0 there.
std::vector<u8> frames(u32 n, u32 mode1_every = 0) {
    std::vector<u8> v(size_t{n} * kFrame);
    for (u32 i = 0; i < n; ++i) {
        if (mode1_every && i % mode1_every == 0)
            mode1_frame(&v[size_t{i} * kFrame], i, i % (2 * mode1_every) != 0);
        else
            fill_frame(&v[size_t{i} * kFrame], i);
    }
    return v;
}

// Adds the closing NUL that chdman counts in an entry's length. It is built as a one-character
// string because appending the literal "\0" would add nothing.
std::string track_meta(const std::string& text) {
    return text + std::string(1, '\0');
}

chd::Error open_file(const std::string& path, std::unique_ptr<chd::File>& f) {
    return chd::File::open(path, f);
}

TEST(ChdFile, ZstdHunksReadBackWithSyncAndParityRegenerated) {
    TempDir dir;
    ChdSpec spec;
    // Twenty frames in hunks of eight need three hunks, the last of them holding only frames 16 to
    // 19.
    spec.frames = frames(20, 3);
    std::unique_ptr<chd::File> f;
    ASSERT_EQ(chd::Error::kNone, open_file(dir.write("z.chd", write_chd(spec)), f));
    EXPECT_EQ(f->header().hunk_bytes, 8 * kFrame);
    EXPECT_EQ(f->header().hunk_count, 3u);
    std::vector<u8> hunk(f->header().hunk_bytes);
    for (u32 h = 0; h < 3; ++h) {
        ASSERT_EQ(chd::Error::kNone, f->read_hunk(h, hunk.data())) << h;
        const size_t from = size_t{h} * hunk.size();
        // Limits the comparison to the frames that exist: for hunk 2 that is four frames, and what
        // follows them in the buffer is not checked.
        const size_t n = std::min(hunk.size(), spec.frames.size() - from);
        EXPECT_EQ(0, std::memcmp(hunk.data(), &spec.frames[from], n)) << h;
    }
    EXPECT_EQ(f->frames_regenerated(), 7u);  // frames 0, 3, ..., 18, Mode 1 and Mode 2 alike
    // Hunks count from 0, so 3 is the first one out of range.
    EXPECT_EQ(chd::Error::kHunkOutOfRange, f->read_hunk(3, hunk.data()));
}

TEST(ChdFile, HunkKinds) {
    TempDir dir;
    ChdSpec spec;
    // Six hunks of eight frames; hunk 0 is not listed in `kinds` and keeps the writer's default.
    spec.frames = frames(48);
    spec.kinds = {{1, ChdSpec::Hunk::kRaw},
                  {2, ChdSpec::Hunk::kSelf},
                  {3, ChdSpec::Hunk::kSelf},
                  {4, ChdSpec::Hunk::kParent},
                  {5, ChdSpec::Hunk::kSelf}};
    // The chain makes the reader follow a reference to another reference, and one that points
    // forward in the file. The hunk that names itself must end in an error instead of endless
    // recursion.
    spec.self_refs = {{2, 3}, {3, 1}, {5, 5}};  // 2 -> 3 -> 1; 5 names itself
    std::unique_ptr<chd::File> f;
    ASSERT_EQ(chd::Error::kNone, open_file(dir.write("k.chd", write_chd(spec)), f));
    std::vector<u8> hunk(f->header().hunk_bytes);
    ASSERT_EQ(chd::Error::kNone, f->read_hunk(1, hunk.data()));
    EXPECT_EQ(0, std::memcmp(hunk.data(), &spec.frames[hunk.size()], hunk.size()));
    ASSERT_EQ(chd::Error::kNone, f->read_hunk(2, hunk.data()));
    // The expected bytes are those of hunk 1, at the end of the chain. Hunk 2's own frames in the
    // spec differ from them, so a reader that ignored the reference would fail here.
    EXPECT_EQ(0, std::memcmp(hunk.data(), &spec.frames[hunk.size()], hunk.size()));
    // A hunk that needs a parent does not stop the file from opening; the error comes only when
    // that hunk is read.
    EXPECT_EQ(chd::Error::kRequiresParent, f->read_hunk(4, hunk.data()));
    EXPECT_EQ(chd::Error::kDecompressionError, f->read_hunk(5, hunk.data()));
}

TEST(ChdFile, UncompressedMap) {
    TempDir dir;
    ChdSpec spec;
    spec.compressed = false;
    spec.hunk_bytes = 2 * kFrame;
    spec.frames = frames(6);
    std::memset(&spec.frames[2 * kFrame], 0, 2 * kFrame);  // hunk 1 is left out of the file
    std::unique_ptr<chd::File> f;
    ASSERT_EQ(chd::Error::kNone, open_file(dir.write("u.chd", write_chd(spec)), f));
    std::vector<u8> hunk(f->header().hunk_bytes);
    for (u32 h = 0; h < 3; ++h) {
        // The buffer is reused from hunk to hunk, so for hunk 1 the reader must write the zeros
        // itself; if it left the buffer alone, hunk 0's bytes would still be there.
        ASSERT_EQ(chd::Error::kNone, f->read_hunk(h, hunk.data()));
        EXPECT_EQ(0, std::memcmp(hunk.data(), &spec.frames[h * hunk.size()], hunk.size())) << h;
    }
}

TEST(ChdFile, MetadataByTagAndIndex) {
    TempDir dir;
    ChdSpec spec;
    spec.frames = frames(8);
    // The CHGD entry sits between the two CHT2 entries to show that an index counts only entries
    // of its own tag: CHT2 index 1 is the third entry here.
    spec.meta = {{"CHT2", "first"}, {"CHGD", "other"}, {"CHT2", "second entry"}};
    std::unique_ptr<chd::File> f;
    ASSERT_EQ(chd::Error::kNone, open_file(dir.write("m.chd", write_chd(spec)), f));
    // Shorter than the 12 bytes of "second entry", so the copy is cut to 8 bytes while `len` still
    // reports 12.
    u8 buf[8];
    u32 len = 0;
    ASSERT_EQ(chd::Error::kNone, f->get_metadata(chd::make_tag("CHT2"), 1, buf, sizeof buf, len));
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(0, std::memcmp(buf, "second e", 8));
    // An index past the last entry gives this error, and `open_chd` relies on an error to end its
    // loop over a tag.
    EXPECT_EQ(chd::Error::kMetadataNotFound,
              f->get_metadata(chd::make_tag("CHT2"), 2, buf, sizeof buf, len));
    EXPECT_EQ(chd::Error::kMetadataNotFound,
              f->get_metadata(chd::make_tag("CHTR"), 0, buf, sizeof buf, len));
}

TEST(ChdFile, ChdmanStripsParityThatTheReaderRegenerates) {
    // chdman strips only what its own parity check accepts, so this also shows that the test
    // discs' sectors carry the parity chdman computes.
    for (const char* name : {"gd/disc-cdlz.chd", "gd/disc-cdzl.chd", "cd/disc-cdlz.chd"}) {
        std::unique_ptr<chd::File> f;
        ASSERT_EQ(chd::Error::kNone, open_file(VESTA_TESTDATA "/disc/" + std::string(name), f))
            << name;
        std::vector<u8> hunk(f->header().hunk_bytes);
        // Stops after the first hunk that had a frame regenerated, so a large part of the file may
        // go unread. The counter starts at 0 for each name because each opens a new `File`.
        for (u32 h = 0; h < f->header().hunk_count && f->frames_regenerated() == 0; ++h)
            ASSERT_EQ(chd::Error::kNone, f->read_hunk(h, hunk.data()));
        EXPECT_GT(f->frames_regenerated(), 0u) << name;
    }
}

// ---- Opening through the disc model, and its messages ------------------------------------

std::string open_message(const std::string& path) {
    // A successful open becomes a word of its own, so that good and bad files fit in one table of
    // expected messages.
    std::string error;
    auto disc = open_disc(path, error);
    return disc ? "opened" : error;
}

TEST(ChdDisc, OpenFailures) {
    TempDir dir;
    ChdSpec good;
    good.frames = frames(8);
    good.meta = {{"CHT2", track_meta("TRACK:1 TYPE:MODE1_RAW FRAMES:8")}};
    std::vector<u8> bad_version = write_chd(good);
    // The version is a big-endian u32 at byte 12 of the header, so byte 15 is its low byte and
    // turns 5 into 4.
    bad_version[15] = 4;
    ChdSpec parent = good;
    parent.parent = true;
    ChdSpec small = good;
    // One byte less than a frame. `File::open` accepts it, and `open_chd` refuses it after working
    // out the frames per hunk.
    small.hunk_bytes = 2447;
    ChdSpec no_meta = good;
    no_meta.meta.clear();
    ChdSpec track0 = good;
    // Track number 0 and a missing TRACK item both parse as 0, and `open_chd` drops such entries;
    // with none left it reports the same error as for no metadata.
    track0.meta = {{"CHGD", "TRACK:0 TYPE:AUDIO FRAMES:8"}, {"CHT2", "TYPE:AUDIO FRAMES:8"}};
    std::vector<u8> bad_map = write_chd(good);
    // The header stores the map's offset as eight big-endian bytes, so each step shifts the value
    // up and adds the next byte.
    u64 map_at = 0;
    for (int i = 0; i < 8; ++i) map_at = map_at << 8 | bad_map[testing::kChdMapOffsetField + i];
    // The map is decoded while the file is opened, so this flipped bit fails the open and not a
    // later hunk read.
    bad_map[map_at + 10] ^= 0x01;  // the map's CRC
    std::vector<u8> odd_codec = write_chd(good);
    // Codec tags start at byte 16, four characters each; this changes the last character of the
    // first one into a tag the reader does not know.
    odd_codec[19] = 'x';
    std::vector<u8> huge_hunk = write_chd(good);
    // The top byte of the big-endian hunk size: 19584 (0x4C80) becomes 0x10004C80, far above
    // `kMaxHunkBytes`, and is refused as invalid data.
    huge_hunk[56] = 0x10;

    // The files are written as the table is built, each under its own name. The last row is the
    // intact file, which must open in spite of its upper-case extension.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("missing.chd"), "chd_open: file not found"},
        {dir.write("short.chd", "MComprHD"), "chd_open: read error"},
        {dir.write("text.chd", std::string(200, 'x')), "chd_open: invalid data"},
        {dir.write("v4.chd", bad_version), "chd_open: unsupported CHD version"},
        {dir.write("parent.chd", write_chd(parent)), "chd_open: requires parent"},
        {dir.write("map.chd", bad_map), "chd_open: decompression error"},
        {dir.write("codec.chd", odd_codec), "chd_open: unsupported format"},
        {dir.write("huge.chd", huge_hunk), "chd_open: invalid data"},
        {dir.write("small.chd", write_chd(small)), "CHD hunk smaller than one CD frame"},
        {dir.write("nometa.chd", write_chd(no_meta)), "CHD has no CD track metadata"},
        {dir.write("track0.chd", write_chd(track0)), "CHD has no CD track metadata"},
        {dir.write("good.CHD", write_chd(good)), "opened"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_message(c.path), c.message) << c.path;
}

TEST(ChdDisc, DamagedHunkFailsTheReadAndIsNotCached) {
    TempDir dir;
    ChdSpec spec;
    spec.frames = frames(16);
    // Stored raw, so that the byte changed below is plain hunk data and it is the CRC-16 check
    // that has to catch it.
    spec.kinds = {{0, ChdSpec::Hunk::kRaw}};
    spec.meta = {{"CHT2", track_meta("TRACK:1 TYPE:MODE1_RAW FRAMES:16")}};
    std::vector<u8> file = write_chd(spec);
    file[124 + 100] ^= 0xFF;  // inside hunk 0's stored bytes
    std::string error;
    auto disc = open_disc(dir.write("d.chd", file), error);
    ASSERT_TRUE(disc) << error;
    u8 out[kRawSectorBytes];
    EXPECT_FALSE(disc->read_raw(0, out));
    // Sector 1 lies in the same hunk. If the failed decode had left `cached_hunk` at 0, this read
    // would be served from the bad buffer and succeed.
    EXPECT_FALSE(disc->read_raw(1, out));
    // Sector 8 is the first of hunk 1, which is intact: one bad hunk must not spoil the reads of
    // others.
    EXPECT_TRUE(disc->read_raw(8, out));
    EXPECT_EQ(0, std::memcmp(out, &spec.frames[8 * kFrame], 2352));
}

// Sectors of one hunk come from one decode: damage the hunk on disk after the first read, and
// the second sector of that hunk still reads, while a sector of another hunk shows the damage.
TEST(ChdDisc, OneDecodePerHunk) {
    TempDir dir;
    ChdSpec spec;
    spec.frames = frames(16);
    spec.kinds = {{0, ChdSpec::Hunk::kRaw}, {1, ChdSpec::Hunk::kRaw}};
    spec.meta = {{"CHT2", track_meta("TRACK:1 TYPE:MODE1_RAW FRAMES:16")}};
    std::vector<u8> file = write_chd(spec);
    const std::string path = dir.write("c.chd", file);
    std::string error;
    auto disc = open_disc(path, error);
    ASSERT_TRUE(disc) << error;
    u8 out[kRawSectorBytes];
    ASSERT_TRUE(disc->read_raw(0, out));
    // Both hunks are raw and stored one after the other from byte 124, so the same byte of hunk 1
    // lies 8 * 2448 further on.
    file[124 + 100] ^= 0xFF;               // hunk 0
    file[124 + 8 * kFrame + 100] ^= 0xFF;  // hunk 1
    // This has to change the very file that the disc holds open; a new file put in its place would
    // leave the disc reading the old bytes, and the last check would fail.
    dir.write("c.chd", file);
    // Sector 7 is the last of hunk 0 and comes from the cached buffer; sector 8 needs hunk 1 from
    // the disk and meets its damage.
    ASSERT_TRUE(disc->read_raw(7, out));
    EXPECT_EQ(0, std::memcmp(out, &spec.frames[7 * kFrame], 2352));
    EXPECT_FALSE(disc->read_raw(8, out));
}

// `meta` holds pairs of tag and text in file order. `tracks` gives the expected number, start,
// count, sector size and data flag. `name` becomes part of the test's name, so it must be unique
// and made of letters and digits.
struct LayoutCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> meta;
    std::vector<Track> tracks;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class ChdLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChdLayout, TracksFromMetadata) {
    TempDir dir;
    ChdSpec spec;
    spec.compressed = false;
    // More than the 46004 frames that the largest case, GdLayout, takes up once each track is
    // rounded up to four. No sector is read here, only the track table.
    spec.logical_bytes = u64{50000} * kFrame;  // hunks of zeros, left out of the file
    spec.meta = GetParam().meta;
    std::string error;
    auto disc = open_disc(dir.write("l.chd", write_chd(spec)), error);
    ASSERT_TRUE(disc) << error;
    const auto& want = GetParam().tracks;
    ASSERT_EQ(disc->tracks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Track& t = disc->tracks[i];
        EXPECT_EQ(t.number, want[i].number);
        EXPECT_EQ(t.start, want[i].start) << "track " << t.number;
        EXPECT_EQ(t.count, want[i].count) << "track " << t.number;
        EXPECT_EQ(t.sector_size, want[i].sector_size) << "track " << t.number;
        EXPECT_EQ(t.data, want[i].data) << "track " << t.number;
    }
}

// In PregapStored, track 2 starts at 100 + 150 = 250 and has 200 - 150 = 50 sectors, so track 3
// starts at 300; with the pregap not stored, all 50 frames count. Padding shortens a track but not
// the addresses: in GdLayout track 1 has 450 - 150 = 300 sectors, yet track 2 starts at 450.
// Rounding to four moves frames only, so track 2 starts at 301 there. In OddItemsIgnored the last
// FRAMES wins and reads as 0. TextEndsAtNul passes its length, 52, because the string would
// otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChdLayout,
    ::testing::Values(
        LayoutCase{"SortedByNumber",
                   {{"CHT2", "TRACK:2 TYPE:AUDIO FRAMES:10"},
                    {"CHT2", "TRACK:1 TYPE:MODE1_RAW FRAMES:20"}},
                   {{1, 0, 20, 2352, true}, {2, 20, 10, 2352, false}}},
        LayoutCase{"Mode1Raw",
                   {{"CHTR", "TRACK:1 TYPE:MODE1_RAW FRAMES:1000"}},
                   {{1, 0, 1000, 2352, true}}},
        LayoutCase{
            "Mode1", {{"CHTR", "TRACK:1 TYPE:MODE1 FRAMES:1000"}}, {{1, 0, 1000, 2048, true}}},
        LayoutCase{
            "Mode2Raw", {{"CHGT", "TRACK:1 TYPE:MODE2_RAW FRAMES:4"}}, {{1, 0, 4, 2352, true}}},
        // Mode 2 without sync and header is 2336 bytes a sector, Form 1 alone 2048.
        LayoutCase{"Mode2", {{"CHT2", "TRACK:1 TYPE:MODE2 FRAMES:4"}}, {{1, 0, 4, 2336, true}}},
        LayoutCase{"Mode2FormMix",
                   {{"CHT2", "TRACK:1 TYPE:MODE2_FORM_MIX FRAMES:4"}},
                   {{1, 0, 4, 2336, true}}},
        LayoutCase{
            "Mode2Form1", {{"CHT2", "TRACK:1 TYPE:MODE2_FORM1 FRAMES:4"}}, {{1, 0, 4, 2048, true}}},
        LayoutCase{"FramesRoundedToFour",
                   {{"CHT2", "TRACK:1 TYPE:MODE1_RAW FRAMES:301"},
                    {"CHT2", "TRACK:2 TYPE:AUDIO FRAMES:8"}},
                   {{1, 0, 301, 2352, true}, {2, 301, 8, 2352, false}}},
        LayoutCase{"PregapNotStored",
                   {{"CHT2", "TRACK:1 TYPE:MODE1_RAW FRAMES:100"},
                    {"CHT2", "TRACK:2 TYPE:AUDIO FRAMES:50 PREGAP:150 PGTYPE:MODE1"}},
                   {{1, 0, 100, 2352, true}, {2, 250, 50, 2352, false}}},
        // A stored pregap comes ahead of the track's sectors: the track still starts after it.
        LayoutCase{"PregapStored",
                   {{"CHT2", "TRACK:1 TYPE:MODE1_RAW FRAMES:100"},
                    {"CHT2", "TRACK:2 TYPE:AUDIO FRAMES:200 PREGAP:150 PGTYPE:VAUDIO"},
                    {"CHT2", "TRACK:3 TYPE:AUDIO FRAMES:10"}},
                   {{1, 0, 100, 2352, true}, {2, 250, 50, 2352, false}, {3, 300, 10, 2352, false}}},
        LayoutCase{"Pad",
                   {{"CHGD", "TRACK:1 TYPE:MODE1_RAW FRAMES:44700 PAD:100"},
                    {"CHGD", "TRACK:2 TYPE:AUDIO FRAMES:4"}},
                   {{1, 0, 44600, 2352, true}, {2, 44700, 4, 2352, false}}},
        LayoutCase{
            "TextEndsAtNul",
            {{"CHT2", std::string("TRACK:1 TYPE:MODE1_RAW FRAMES:4\0 TYPE:AUDIO FRAMES:9", 52)}},
            {{1, 0, 4, 2352, true}}},
        LayoutCase{
            "OddItemsIgnored",
            {{"CHT2", "TRACK:1 junk type:AUDIO TYPE:MODE1 FRAMES:7 SUBTYPE:RW PGSUB:RW FRAMES:x"}},
            {{1, 0, 0, 2048, true}}},
        LayoutCase{
            "GdLayout",
            {{"CHGD", "TRACK:1 TYPE:MODE1_RAW FRAMES:450 PAD:150"},
             {"CHGD", "TRACK:2 TYPE:AUDIO FRAMES:44550 PAD:44000"},
             {"CHGD", "TRACK:3 TYPE:MODE1_RAW FRAMES:1000"}},
            {{1, 0, 300, 2352, true}, {2, 450, 550, 2352, false}, {3, 45000, 1000, 2352, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChdDisc, SectorsComeFromTheirFrames) {
    TempDir dir;
    ChdSpec spec;
    spec.frames = frames(330);
    // Track 1's 301 frames are rounded up to 304, so track 2 occupies frames 304 to 323, the first
    // five of them pregap. Its addresses are not rounded: it starts at 301 + 5 = 306 and has 20 -
    // 5 = 15 sectors.
    spec.meta = {{"CHT2", track_meta("TRACK:1 TYPE:MODE1 FRAMES:301")},
                 {"CHT2", track_meta("TRACK:2 TYPE:AUDIO FRAMES:20 PREGAP:5 PGTYPE:VAUDIO")}};
    std::string error;
    auto disc = open_disc(dir.write("s.chd", write_chd(spec)), error);
    ASSERT_TRUE(disc) << error;
    u8 out[kRawSectorBytes];
    ASSERT_TRUE(disc->read_raw(300, out));  // MODE1: the frame's first 2048 bytes
    EXPECT_EQ(0, std::memcmp(out, &spec.frames[300 * kFrame], 2048));
    // Track 2 starts at 306, after its stored pregap; frames 301-303 are the padding to four.
    ASSERT_EQ(disc->tracks[1].start, 306u);
    ASSERT_TRUE(disc->read_raw(306, out));
    // The first frame of track 2 in the file, 304, plus the five pregap frames gives 309 for
    // sector 306.
    const u8* frame = &spec.frames[(304 + 5) * kFrame];
    for (u32 i = 0; i < 2352; i += 2) {
        ASSERT_EQ(out[i], frame[i + 1]) << i;  // audio comes out little-endian
        ASSERT_EQ(out[i + 1], frame[i]) << i;
    }
    // Sector 321 is the first after track 2's fifteen, and must fail although the file still has
    // frames there.
    EXPECT_FALSE(disc->read_raw(306 + 15, out));
}

TEST(ChdDisc, AudioBytesSwapped) {
    TempDir dir;
    ChdSpec spec;
    spec.frames.assign(4 * kFrame, 0);
    // Two big-endian 16-bit samples, 0x1234 and 0x5678. The bytes must be swapped within each
    // sample, while the samples keep their order.
    const u8 stored[] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(spec.frames.data(), stored, 4);
    spec.meta = {{"CHT2", track_meta("TRACK:1 TYPE:AUDIO FRAMES:4")}};
    std::string error;
    auto disc = open_disc(dir.write("a.chd", write_chd(spec)), error);
    ASSERT_TRUE(disc) << error;
    u8 out[kRawSectorBytes];
    ASSERT_TRUE(disc->read_raw(0, out));
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    EXPECT_EQ(out[2], 0x78);
    EXPECT_EQ(out[3], 0x56);
}

// The CHD that chdman makes from a CUE sheet gives that sheet's tracks, a track whose pregap is
// stored in its file included.
TEST(ChdDisc, ChdOfACueSheetHasItsTracks) {
    std::string error;
    auto cue = open_disc(VESTA_TESTDATA "/disc/cd/disc.cue", error);
    auto chd = open_disc(VESTA_TESTDATA "/disc/cd/disc-cdlz.chd", error);
    ASSERT_TRUE(cue && chd) << error;
    ASSERT_EQ(cue->tracks.size(), 5u);
    ASSERT_EQ(chd->tracks.size(), 5u);
    // The numbers are written out for both discs, so the two readers cannot pass by agreeing on
    // the same wrong layout.
    EXPECT_EQ(cue->tracks[4].start, 17u);
    EXPECT_EQ(cue->tracks[4].count, 3u);
    EXPECT_EQ(chd->tracks[4].start, 17u);
    EXPECT_EQ(chd->tracks[4].count, 3u);
}

}  // namespace
}  // namespace vesta::gdrom
