/*
 * Checks the pipeline cache file from both ends: the functions that parse, serialise and match its
 * bytes, and a renderer that loads the file, prepares the listed pipelines and writes it back when
 * destroyed. The first group needs no device and builds its input with put and file, so sizes and
 * counts can contradict the contents. The second group uses a Vulkan context and a 4 x 4 target
 * whose render pass the renderers build against. There a renderer is created, then given the path,
 * then asked for pipelines, and it must be destroyed before the saved file is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "render/vk/offscreen.h"
#include "render/vk/renderer.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::render::vk {
namespace {

namespace fs = std::filesystem;

// Appends v as four bytes, lowest first, whatever the host's byte order: 0x4012 becomes 12 40 00
// 00.
void put(std::vector<u8>& b, u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// A file as the fields say, whatever they claim.
std::vector<u8> file(const char* magic, u32 version, u32 count, const std::vector<u32>& keys, u32 n,
                     const std::vector<u8>& data) {
    // Four bytes of magic without a terminator, then version, key count, the keys at four bytes
    // each, the data length and the data. Nothing ties count to keys.size() or n to data.size(),
    // which is what lets the cases below lie.
    std::vector<u8> b(magic, magic + 4);
    put(b, version);
    put(b, count);
    for (u32 k : keys) put(b, k);
    put(b, n);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(PipelineCacheFile, WhatIsTakenFromAFile) {
    const std::vector<u8> data{1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        bool keys;
        size_t data_bytes;
    };
    // The whole file is 4 + 4 + 4 + 8 + 4 + 5 = 29 bytes. At 27 only three of the five promised
    // data bytes remain, so the data is dropped as a unit while the complete key list before it
    // still counts.
    std::vector<u8> cut = file("VRPC", 1, 2, {0x12, 0x4012}, 5, data);
    cut.resize(cut.size() - 2);
    // Two keys under a count of three give 24 bytes, and the resize pads them with zeros to 27.
    // Three keys and the length field would need 12 + 12 + 4 = 28, so the file is one byte short
    // and no key may be taken.
    std::vector<u8> short_list = file("VRPC", 1, 3, {1, 2}, 0, {});
    short_list.resize(12 + 4 * 3 + 3);
    const Case cases[] = {
        {"whole", file("VRPC", 1, 2, {0x12, 0x4012}, 5, data), true, 5},
        {"data cut short", cut, true, 0},
        {"key list cut short", short_list, false, 0},
        {"too short for a header", {'V', 'R', 'P', 'C', 1, 0, 0, 0}, false, 0},
        {"other magic", file("VRPX", 1, 1, {1}, 0, {}), false, 0},
        {"version 2", file("VRPC", 2, 1, {1}, 0, {}), false, 0},
        // 4 x count wraps to 4 in 32 bits: the key list must not be read past the file.
        {"count that wraps", file("VRPC", 1, 0x40000001, {7}, 0, {}), false, 0},
        {"more keys than pipelines can exist", file("VRPC", 1, 32769, {}, 0, {}), false, 0},
        // 16 + 4 x count + n wraps in 32 bits: the data must not be taken.
        {"data length that wraps", file("VRPC", 1, 1, {7}, 0xFFFFFFF0u, data), true, 0},
        {"no keys, no data", file("VRPC", 1, 0, {}, 0, {}), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelineCacheFile f = parse_pipeline_cache(c.bytes);
        EXPECT_EQ(f.keys_valid, c.keys);
        EXPECT_EQ(f.data.size(), c.data_bytes);
        // A refused key list must come back empty, not half filled.
        if (!c.keys) {
            EXPECT_TRUE(f.keys.empty());
        }
    }
    // Relies on the whole file staying first in the table. The loop compares only sizes, so the
    // contents are checked here.
    const PipelineCacheFile whole = parse_pipeline_cache(cases[0].bytes);
    EXPECT_EQ(whole.keys, (std::vector<u16>{0x12, 0x4012}));
    EXPECT_EQ(whole.data, data);
    // A key list as long as the key space is taken; one more key than pipelines can exist is
    // refused even when the file holds every one of them.
    EXPECT_TRUE(
        parse_pipeline_cache(file("VRPC", 1, 32768, std::vector<u32>(32768, 1), 0, {})).keys_valid);
    EXPECT_FALSE(
        parse_pipeline_cache(file("VRPC", 1, 32769, std::vector<u32>(32769, 1), 0, {})).keys_valid);
    // Only the low 15 bits of a key count.
    EXPECT_EQ(parse_pipeline_cache(file("VRPC", 1, 1, {0xFFFF8001u}, 0, {})).keys,
              (std::vector<u16>{1}));
}

// The keys are deliberately out of order: they must return as given, so any sorting is left to
// whoever calls the serialiser. The size is 16 + 12 + 100 = 128 bytes, and the compared prefix
// fixes magic, version 1 and count 3 in little-endian form.
TEST(PipelineCacheFile, RoundTrip) {
    const std::vector<u16> keys{0, 0x7FFF, 0x4012};
    const std::vector<u8> data(100, 0x5A);
    const std::vector<u8> bytes = serialize_pipeline_cache(keys, data);
    EXPECT_EQ(bytes.size(), 16 + 4 * keys.size() + data.size());
    EXPECT_EQ(std::memcmp(bytes.data(), "VRPC\x01\x00\x00\x00\x03\x00\x00\x00", 12), 0);
    const PipelineCacheFile f = parse_pipeline_cache(bytes);
    EXPECT_EQ(f.keys, keys);
    EXPECT_EQ(f.data, data);
}

TEST(PipelineCacheFile, DriverHeaderMustMatchTheDevice) {
    VkPhysicalDeviceProperties props{};
    props.vendorID = 0x10005;
    props.deviceID = 0x1234;
    for (u32 i = 0; i < VK_UUID_SIZE; ++i) props.pipelineCacheUUID[i] = u8(i * 3);
    // Builds the header Vulkan puts before pipeline cache data: four 32-bit fields and the 16-byte
    // UUID, 32 bytes in all, padded to 64. With uuid0 = 0 the UUID equals the one in props;
    // another value changes just its first byte, so each refusal below has a single cause.
    auto header = [&](u32 length, u32 version, u32 vendor, u32 device, u8 uuid0) {
        std::vector<u8> b;
        put(b, length);
        put(b, version);
        put(b, vendor);
        put(b, device);
        for (u32 i = 0; i < VK_UUID_SIZE; ++i) b.push_back(i == 0 ? uuid0 : u8(i * 3));
        b.resize(64, 0xEE);
        return b;
    };
    EXPECT_TRUE(pipeline_cache_data_matches(header(32, 1, 0x10005, 0x1234, 0), props));
    EXPECT_FALSE(pipeline_cache_data_matches(header(32, 1, 0x10006, 0x1234, 0), props));
    EXPECT_FALSE(pipeline_cache_data_matches(header(32, 1, 0x10005, 0x1235, 0), props));
    EXPECT_FALSE(pipeline_cache_data_matches(header(32, 1, 0x10005, 0x1234, 9), props));
    EXPECT_FALSE(pipeline_cache_data_matches(header(32, 2, 0x10005, 0x1234, 0), props));
    // The stated header length is bounded on both sides: 16 leaves no room for the UUID, and 65 is
    // more than the 64 bytes present.
    EXPECT_FALSE(pipeline_cache_data_matches(header(16, 1, 0x10005, 0x1234, 0), props));
    EXPECT_FALSE(pipeline_cache_data_matches(header(65, 1, 0x10005, 0x1234, 0), props));
    // One byte less than the header itself: the size has to be checked before the fields are read.
    std::vector<u8> short_data = header(32, 1, 0x10005, 0x1234, 0);
    short_data.resize(31);
    EXPECT_FALSE(pipeline_cache_data_matches(short_data, props));
    EXPECT_FALSE(pipeline_cache_data_matches({}, props));
}

// A file that cannot be opened reads as an empty vector, the same as an empty file.
std::vector<u8> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier contents. The stream closes on return, so a renderer created afterwards sees
// the complete file.
void write_all(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives each test a folder named after it, so that no test reads another's cache file.
class PipelineCache : public vktest::VulkanTest {
  protected:
    void SetUp() override {
        VulkanTest::SetUp();
        dir = vktest::temp_root() + "/cache-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        path = dir + "/pipeline_cache.bin";
        ASSERT_TRUE(target.create(ctx(), 4, 4));
    }
    // The target holds a pointer to the context, so it is released before the base class tears
    // down; its own destructor would run only after that.
    void TearDown() override {
        target.destroy();
        VulkanTest::TearDown();
    }
    std::string dir, path;
    Offscreen target;
};

// The two keys differ in the last argument alone and must still lead to separate pipelines. Asking
// for both a second time leaves the count at two, so repeated requests are served from those
// already built.
TEST_F(PipelineCache, ARunPreparesWhatTheLastOneUsed) {
    const PipelineKey strip = PipelineKey::make(6, true, 0, 1, 0, false, false, false);
    const PipelineKey list = PipelineKey::make(6, true, 0, 1, 0, false, false, true);
    {
        Renderer r;
        ASSERT_TRUE(r.create(ctx(), target.render_pass));
        r.use_pipeline_cache(path);  // missing file: an empty start
        EXPECT_EQ(r.prepared, 0u);
        ASSERT_NE(r.pipeline_for(strip), VK_NULL_HANDLE);
        ASSERT_NE(r.pipeline_for(list), VK_NULL_HANDLE);
        EXPECT_NE(r.pipeline_for(strip), r.pipeline_for(list));
        EXPECT_EQ(r.pipelines, 2u);
        // Built so that the saved list can be shown to leave it out.
        ASSERT_NE(r.modvol_pipeline(ModVol::shade, 0), VK_NULL_HANDLE);
    }  // destroyed: saved
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    const PipelineCacheFile saved = parse_pipeline_cache(read_all(path));
    ASSERT_TRUE(saved.keys_valid);
    EXPECT_EQ(saved.keys, (std::vector<u16>{strip.bits, list.bits}))
        << "geometry pipelines only, in key order";
    // The saved blob has to pass the same check that a later load applies to it.
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(ctx().physical_device, &props);
    EXPECT_TRUE(pipeline_cache_data_matches(saved.data, props));

    Renderer again;
    ASSERT_TRUE(again.create(ctx(), target.render_pass));
    again.use_pipeline_cache(path);
    EXPECT_EQ(again.prepared, 2u);
    EXPECT_EQ(again.pipelines, 2u);
    EXPECT_NE(again.pipeline_cache, VK_NULL_HANDLE);
}

TEST_F(PipelineCache, CutDataStillPreparesTheListedKeys) {
    std::vector<u8> bytes = serialize_pipeline_cache(
        {PipelineKey::make(7, true, 0, 1, 0, false, false, false).bits}, std::vector<u8>(64, 1));
    // Leaves 54 of the 64 data bytes. The key is still prepared, and a cache object exists
    // although no driver data could be used.
    bytes.resize(bytes.size() - 10);
    write_all(path, bytes);
    Renderer r;
    ASSERT_TRUE(r.create(ctx(), target.render_pass));
    r.use_pipeline_cache(path);
    EXPECT_EQ(r.prepared, 1u);
    EXPECT_NE(r.pipeline_cache, VK_NULL_HANDLE);
}

TEST_F(PipelineCache, AKeyListedTwiceIsPreparedOnce) {
    const u16 key = PipelineKey::make(3, true, 0, 1, 0, false, false, false).bits;
    // The third differs only in bits above the key's 15.
    write_all(path, file("VRPC", 1, 3, {key, key, key | 0xFFFF8000u}, 0, {}));
    Renderer r;
    ASSERT_TRUE(r.create(ctx(), target.render_pass));
    r.use_pipeline_cache(path);
    EXPECT_EQ(r.prepared, 1u);
    EXPECT_EQ(r.pipelines, 1u);
}

TEST_F(PipelineCache, ForeignDriverDataIsNeverHandedOver) {
    // A well-formed header of another device followed by garbage: the driver would be free to
    // misread it, so it must not see it at all.
    std::vector<u8> foreign;
    put(foreign, 32);
    put(foreign, 1);
    put(foreign, 0xDEAD);
    put(foreign, 0xBEEF);
    foreign.resize(4096, 0xA5);
    // Length 32 and version 1 are valid, so it is the device identity that has to reject this
    // blob. A cache object must exist all the same, and building a pipeline with it must work.
    write_all(path, serialize_pipeline_cache({}, foreign));
    Renderer r;
    ASSERT_TRUE(r.create(ctx(), target.render_pass));
    r.use_pipeline_cache(path);
    EXPECT_NE(r.pipeline_cache, VK_NULL_HANDLE);
    ASSERT_NE(r.pipeline_for(PipelineKey::make(7, true, 0, 1, 0, false, false, false)),
              VK_NULL_HANDLE);
}

TEST_F(PipelineCache, OtherVersionIsIgnoredThenOverwritten) {
    std::vector<u8> v2 = serialize_pipeline_cache({1, 2, 3}, {});
    // Byte 4 is the low byte of the version, right after the magic. Nothing is built in this run,
    // yet destroying the renderer still writes a file, now of version 1.
    v2[4] = 2;
    write_all(path, v2);
    {
        Renderer r;
        ASSERT_TRUE(r.create(ctx(), target.render_pass));
        r.use_pipeline_cache(path);
        EXPECT_EQ(r.prepared, 0u);
        EXPECT_EQ(r.pipelines, 0u);
    }
    const std::vector<u8> now = read_all(path);
    ASSERT_GE(now.size(), 16u);
    EXPECT_EQ(now[4], 1);
    EXPECT_TRUE(parse_pipeline_cache(now).keys_valid);
}

TEST_F(PipelineCache, FailedSaveLeavesTheOldFile) {
    // The old file has one key and no driver data, so a save that went through would change its
    // bytes.
    write_all(path, serialize_pipeline_cache({5}, {}));
    const std::vector<u8> before = read_all(path);
    {
        Renderer r;
        ASSERT_TRUE(r.create(ctx(), target.render_pass));
        r.use_pipeline_cache(path);
        EXPECT_EQ(r.prepared, 1u);
        ASSERT_NE(r.pipeline_for(PipelineKey::make(6, false, 0, 1, 1, true, false, true)),
                  VK_NULL_HANDLE);
        // The temporary file cannot be written: a folder stands in its place.
        fs::create_directories(path + ".tmp");
    }
    EXPECT_EQ(read_all(path), before);
    fs::remove(path + ".tmp");
}

TEST_F(PipelineCache, NoPathNoFile) {
    Renderer r;
    ASSERT_TRUE(r.create(ctx(), target.render_pass));
    r.use_pipeline_cache("");
    EXPECT_TRUE(r.cache_path.empty());
    EXPECT_EQ(r.pipeline_cache, VK_NULL_HANDLE);
    // Called outright because the renderer's destruction comes only after the last check.
    r.save_pipeline_cache();
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace vesta::render::vk
