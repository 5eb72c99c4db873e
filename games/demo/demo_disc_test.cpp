// The demo title booted from its own disc (GDI, CUE and CHD, each translated and interpreted)
// on the machine with its BIOS: every report line of its BIOS section has the value the BIOS
// must give, what it read equals the disc's files and sectors as sha1sum and dd saw them when
// the disc was made, its table of contents equals the GDI sheet, and every run prints the same.
#include "games/demo/demo_disc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "games/demo/demo_runs.h"

namespace vesta::demo {
namespace {

const std::string kDiscDir = VESTA_DEMO_DISC_DIR;

std::string hex(u32 v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// name -> {sha1, size} from expected.txt.
std::map<std::string, std::pair<std::string, u32>> expected() {
    std::map<std::string, std::pair<std::string, u32>> out;
    std::ifstream in(kDiscDir + "/expected.txt");
    std::string name, sha1;
    u32 size;
    while (in >> name >> sha1 >> size) out[name] = {sha1, size};
    return out;
}

struct GdiTrack {
    u32 number, start, type, sectors;
};
std::vector<GdiTrack> gdi_tracks() {
    std::ifstream in(kDiscDir + "/demo.gdi");
    u32 n = 0;
    in >> n;
    std::vector<GdiTrack> tracks(n);
    for (GdiTrack& t : tracks) {
        u32 size, offset;
        std::string file;
        in >> t.number >> t.start >> t.type >> size >> file >> offset;
        std::ifstream f(kDiscDir + "/" + file, std::ios::binary | std::ios::ate);
        t.sectors = static_cast<u32>(f.tellg() / size);
    }
    return tracks;
}

u32 toc_entry(const GdiTrack& t) {
    return (t.type == 4 ? 4u : 0u) << 28 | 0x01000000 | (t.start + 150);
}

// What every report line of the BIOS section must read on this disc.
std::map<std::string, std::string> wanted() {
    const std::vector<GdiTrack> t = gdi_tracks();
    EXPECT_EQ(t.size(), 3u);
    const u32 hd_out = t[2].start + t[2].sectors + 150;
    const u32 sd_out = t[1].start + t[1].sectors + 150;
    const auto data = expected().at("DATA.BIN");
    return {
        {"boot registers", hex(0)},
        {"boot fpu banks", hex(0)},
        {"ram fill", hex(0)},
        {"vectors", hex(6)},
        {"sysinfo fn 3", hex(0x8C000068)},
        {"sysinfo fn 2", hex(704)},
        {"sysinfo block", hex(0)},
        {"font", hex(0xA0100020)},
        {"misc 0", hex(0x00C0BEBC)},
        {"misc disc", hex(0)},
        {"flash part 2", hex(0x1C000)},
        {"flash size 2", hex(0x4000)},
        {"flash part 5", hex(0xFFFFFFFF)},
        {"flash region", hex('1')},  // region "E" is not "Europe": usa
        {"flash settings", hex(0x1860)},
        {"flash and rule", hex(0x30)},
        {"flash erase", hex(0xFFFF)},
        {"flash erase bad", hex(0xFFFFFFFF)},
        {"gd drive", hex(1)},
        {"gd disc type", hex(0x80)},
        {"gd read 3", hex(3)},  // 12,288 cycles and the polling: 3 units of 4,096
        {"gd read 3 data", hex(1)},
        {"gd read 12", hex(490)},  // 2,008,192 cycles and the polling
        {"gd read 12 data", hex(1)},
        {"gd irq 14", hex(7)},
        {"gd read 0", hex(2)},
        {"gd toc hd 3", hex(toc_entry(t[2]))},
        {"gd toc hd last", hex(0x41030000)},
        {"gd toc hd out", hex(0x41000000 | hd_out)},
        {"gd toc sd 1", hex(toc_entry(t[0]))},
        {"gd toc sd 2", hex(toc_entry(t[1]))},
        {"gd toc sd out", hex(0x41000000 | sd_out)},
        {"gd session", hex(3u << 24 | (t[2].start + t[2].sectors + 150))},
        {"gd version", hex(0x02312E31)},  // "1.1" and 0x02
        {"gd mode", hex(0x0E10)},
        {"gd set mode", hex(0x1F)},
        {"gd cmd 34", hex(100)},
        {"gd unknown cmd", hex(5)},
        {"gd abort", hex(0)},
        {"gd abort stale", hex(0xFFFFFFFF)},
        {"gd cdda", hex(2)},
        {"gd cmd 24", hex(2)},
        {"gd streaming", hex(0xFFFFFFFF)},
        {"gd reset", hex(2)},
        {"gd misc call", hex(0)},
        {"file lookups", hex(5)},
        {"data file", hex(data.second)},
        {"disc units", hex(4)},
        // Port A: the controller with the card in slot 0 and the pack in slot 1, and nothing
        // on the other ports; the controller's answering address names both slots.
        {"maple devices", hex(0x23)},
        {"maple answers", hex(0x23)},
        {"rumble ack", hex(7)},
        {"rumble cond", hex(0x710)},
        {"pad dma timed", hex(1)},
        {"pad dma model", hex(49'881)},  // 88 bits out, 152 back: 8,800 + 41,081 cycles
        {"pad frames", hex(12)},
        {"pad changes", hex(0)},
        {"pad pressed", hex(0)},
        {"rumble stop", hex(7)},
        {"card blocks", hex(200)},
        {"card found", hex(0)},  // every run has a card of its own, fresh
        {"card write", hex(7)},
        {"card verify", hex(0)},
        {"card saved", hex(1)},
    };
}

std::string sha1_of(const u8* p, u32 n) {
    return sha1_hex(p, n);
}

TEST(DemoDisc, BootsFromEveryImageTranslatedAndInterpreted) {
    const auto want = wanted();
    const auto files = expected();
    std::string first_text;
    for (const char* image : {"demo.gdi", "demo.cue", "demo.chd", "demo-cue.chd"}) {
        std::unique_ptr<DiscRun> translated;
        for (bool interpreted : {false, true}) {
            SCOPED_TRACE(std::string(image) + (interpreted ? ", interpreted" : ", translated"));
            auto run = std::make_unique<DiscRun>(VESTA_DEMO_DISC_TOML, kDiscDir + "/" + image,
                                                 interpreted);
            run->run();
            ASSERT_EQ(run->error, "");
            const std::string& text = run->serial.text;
            ASSERT_NE(text.find("done\n"), std::string::npos) << text;
            const auto got = run->reports();
            for (const auto& [name, value] : want) {
                const auto it = got.find(name);
                ASSERT_NE(it, got.end()) << name << "\n" << text;
                EXPECT_EQ(it->second, value) << name;
            }
            EXPECT_NE(text.find("boot r0-r3      0xac0005d8 0x00000009 0xac00940c 0x00000000\n"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("flash text      00110Dreamcast  \n"), std::string::npos);
            EXPECT_EQ(text.find("skipped"), std::string::npos) << text;

            // What the title read, against the digests taken when the disc was made.
            const auto check = [&](const char* name, u32 addr) {
                const auto& [sha1, size] = files.at(name);
                EXPECT_EQ(sha1_of(run->ram(addr), size), sha1) << name;
            };
            check("read3", DEMO_READ3_BUF);
            check("read12", DEMO_READ12_BUF);
            check("DATA.BIN", DEMO_DATA_BUF);
            check("ip.bin", 0x8C008000);
            check("OVL_A.BIN", 0x8C500000);  // loaded last
            check("PLUGIN.BIN", 0x8C600000);

            const System& sys = run->sys;
            EXPECT_EQ(sys.memory.faults.total, 0u) << sys.memory.faults.format();
            EXPECT_EQ(run->bios.counters.count("gdrom.read_miss"), 0u);
            EXPECT_EQ(run->bios.counters.at("gdrom.unknown_cmd"), 1u);
            EXPECT_EQ(run->bios.counters.at("gdrom.cdda"), 1u);
            EXPECT_EQ(run->bios.counters.at("gdrom.streaming_unsupported"), 1u);
            EXPECT_GT(run->bios.sectors_read, 30u);
            if (!interpreted) {
                // The overlays from the disc were recognised by their signatures.
                EXPECT_EQ(sys.untranslated.total, 0u) << sys.untranslated.format();
            }
            if (first_text.empty())
                first_text = text;
            else
                EXPECT_EQ(text, first_text);
            if (!interpreted) {
                translated = std::move(run);
                continue;
            }
            // The interpreter leaves what the translation leaves: all of RAM, the flash, the
            // guest time and what the BIOS counted.
            const System& tr = translated->sys;
            EXPECT_EQ(std::memcmp(tr.memory.main_ram, sys.memory.main_ram, mem::DcMemory::kRamSize),
                      0);
            EXPECT_EQ(std::memcmp(tr.memory.flash, sys.memory.flash, mem::DcMemory::kFlashSize), 0);
            EXPECT_EQ(tr.ctx.cycles, sys.ctx.cycles);
            EXPECT_EQ(translated->bios.counters, run->bios.counters);
            EXPECT_EQ(translated->bios.sectors_read, run->bios.sectors_read);
        }
    }
}

// What the Maple section did, seen from the devices: the frames each got, the rumble the pack
// asked the host for, and the card file, which holds the save in its block 199 and is
// otherwise the freshly formatted card.
TEST(DemoDisc, MapleSectionAsTheDevicesSawIt) {
    DiscRun run(VESTA_DEMO_DISC_TOML, "", false);
    ASSERT_EQ(run.error, "");
    run.run();
    ASSERT_EQ(run.error, "");
    const maple::Bus& bus = run.maple;
    EXPECT_EQ(bus.frames_by_command[1], 24u);  // device information from every address
    EXPECT_EQ(bus.empty_port_frames, 21u);
    EXPECT_EQ(bus.frames_by_command[9], 15u);  // the pad 13 times, the pack twice
    EXPECT_EQ(run.pad->polls, 13u);            // the timed one and 12 frames
    EXPECT_EQ(bus.frames_by_command[14], 2u);
    EXPECT_EQ(bus.frames_by_command[10], 1u);
    EXPECT_EQ(bus.frames_by_command[11], 2u);
    EXPECT_EQ(bus.frames_by_command[12], 4u);
    EXPECT_EQ(bus.frames_by_command[13], 1u);
    EXPECT_EQ(bus.mdst, 0u);
    EXPECT_EQ(bus.mden, 0u);
    EXPECT_FALSE(run.sys.holly_intc.raised(holly::Irq::MapleDmaEnd));
    // Full strength until the pack's own stop, then off.
    const std::vector<std::pair<float, unsigned>> rumble = {{1.0f, 5000u}, {0.0f, 0u}};
    EXPECT_EQ(run.rumbles, rumble);

    ASSERT_NE(run.card, nullptr);
    EXPECT_EQ(run.card->block_writes, 4u);
    EXPECT_EQ(run.card->block_reads, 2u);
    std::ifstream in(run.card->path, std::ios::binary);
    const std::vector<u8> file{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    ASSERT_EQ(file.size(), maple::MemoryCard::kImageSize);
    EXPECT_TRUE(file == run.card->image);
    constexpr std::size_t kSave = 199 * 512;
    EXPECT_EQ(std::string(file.begin() + kSave, file.begin() + kSave + 16),
              std::string("vesta demo save\0", 16));
    EXPECT_EQ(file[kSave + 16], 1u);  // run 1
    maple::MemoryCard fresh;
    fresh.format();
    std::vector<u8> rest = file;
    std::fill(rest.begin() + kSave, rest.begin() + kSave + 512, 0);
    EXPECT_TRUE(rest == fresh.image);
}

// The names of the report lines, in order: the lines whose rest is one value or a skip (the
// boot registers' lines hold several values, the flash text a text).
std::vector<std::string> line_names(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() <= 16) continue;
        const std::string rest = line.substr(16);
        const bool value = rest.size() == 10 && rest.rfind("0x", 0) == 0;
        if (value || rest.rfind("skipped: ", 0) == 0) out.push_back(line.substr(0, 16));
    }
    return out;
}

// Skipped or not, every result keeps its line and its word: the bare runtime's run and the disc
// boot report the same names in the same order, one word each.
TEST(DemoDisc, SkippedResultsKeepTheirPlaces) {
    GuestRun bare = prepare(VESTA_DEMO_BIN, 0, 1);
    run_translated(bare);
    ASSERT_EQ(bare.error, "");
    DiscRun disc(VESTA_DEMO_DISC_TOML, "", false);
    disc.run();
    ASSERT_EQ(disc.error, "");
    const std::vector<std::string> names = line_names(disc.serial.text);
    EXPECT_EQ(names, line_names(bare.mem->serial));
    EXPECT_EQ(names.size(), kWords);
    EXPECT_EQ(bare.ctx.r[0], kWords);
    EXPECT_EQ(disc.sys.ctx.r[0], kWords);
}

// A BIOS with no disc: the title finds the drive empty, takes its overlays from its image and
// says which sections it skipped.
TEST(DemoDisc, WithoutADiscTheDiscSectionIsSkipped) {
    DiscRun run(VESTA_DEMO_DISC_TOML, kDiscDir + "/demo.gdi", false);
    ASSERT_EQ(run.error, "");
    run.bios.disc = nullptr;
    run.run();
    ASSERT_EQ(run.error, "");
    const auto got = run.reports();
    EXPECT_EQ(got.at("gd read 3"), "skipped: no disc");
    EXPECT_EQ(got.at("disc units"), "skipped: no disc");
    EXPECT_EQ(got.at("misc disc"), hex(0xFFFFFFFF));
    EXPECT_EQ(got.at("boot registers"), hex(0));
    EXPECT_EQ(got.at("overlay b"), "0x29b0f678");  // the same as from the disc
}

}  // namespace
}  // namespace vesta::demo
