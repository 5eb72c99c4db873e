// The Maple bus driven by guest code: an SH-4 program (testprog/) finds the devices on the
// four ports, reads the port A controller, drives the vibration pack, reads, rewrites and
// reads back a memory-card block, and times a get-condition transfer with timer channel 0,
// taking each transfer's end as an interrupt through its entry at 0x8C000600. It runs
// interpreted, and translated when the build has the recompiler; two runs share a card file,
// so the second finds what the first saved.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "holly/system.h"
#include "holly/testing/machine_program.h"
#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/memory_card.h"
#include "maple/vibration_pack.h"
#include "maple_prog.h"

namespace vesta {
namespace {

constexpr u64 kCycleLimit = 100'000'000;  // far beyond what the program needs

using holly::testing::Mode;
using holly::testing::modes;

const bool g_exit_registered = holly::testing::register_exit_hook<MX_EXIT>();

struct Rumble {
    float strength;
    unsigned ms;
};

// The console with the bus mapped and port A populated as the host populates it.
struct Rig {
    System sys;
    maple::Bus bus{sys.scheduler, sys.holly_intc, sys.memory};
    maple::Controller* pad;
    maple::MemoryCard* card;
    std::vector<Rumble> rumbles;

    Rig(const Mode& mode, std::unique_ptr<maple::MemoryCard> memory_card, u32 seed) {
        sys.memory.map_mmio(maple::Bus::kBase, maple::Bus::kEnd, &bus);
        auto controller = std::make_unique<maple::Controller>();
        pad = controller.get();
        bus.attach(0, std::move(controller));
        card = memory_card.get();
        bus.attach_expansion(0, 0, std::move(memory_card));
        auto pack = std::make_unique<maple::VibrationPack>();
        pack->rumble_hook = [this](float s, unsigned ms) { rumbles.push_back({s, ms}); };
        bus.attach_expansion(0, 1, std::move(pack));
        // Port C has a controller alone.
        bus.attach(2, std::make_unique<maple::Controller>());

        holly::testing::start(sys, {VESTA_MACHINE_IMAGE, MX_LINK, MX_STACK, MX_EXIT},
                              mode.translated, kCycleLimit);
        sys.ctx.r[4] = seed;
    }
    ~Rig() { holly::testing::finish(); }

    mx_results run() {
        EXPECT_TRUE(g_exit_registered);
        sh4::run_guest(sys.ctx, sys.memory, MX_LINK);
        return holly::testing::read_main<mx_results>(sys, MX_RESULTS);
    }
};

std::vector<u8> card_block(const std::vector<u8>& image, u32 block) {
    return std::vector<u8>(image.begin() + block * 512, image.begin() + (block + 1) * 512);
}

std::vector<u8> written_block(u32 seed) {
    std::vector<u8> out(512);
    for (u32 i = 0; i < 128; ++i) {
        const u32 w = MX_BLOCK_WORD(seed, i);
        std::memcpy(out.data() + 4 * i, &w, 4);
    }
    return out;
}

std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MapleMachine, TheGuestFindsReadsRumblesSavesAndTimesTheBus) {
    for (const Mode& mode : modes(false)) {
        SCOPED_TRACE(mode.name);
        char dir_template[] = "/tmp/vesta-maple-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        const std::string dir = dir_template;
        const std::string file = dir + "/card.bin";
        {
            auto card = std::make_unique<maple::MemoryCard>();
            card->format();
            ASSERT_TRUE(card->create(file)) << card->error;
        }
        for (u32 seed : {1u, 2u}) {
            SCOPED_TRACE(seed);
            auto card = std::make_unique<maple::MemoryCard>();
            ASSERT_EQ(card->load(file), maple::MemoryCard::kLoaded);
            Rig rig(mode, std::move(card), seed);
            rig.pad->state.buttons = 0xFFFB & ~maple::ControllerState::kStart;
            rig.pad->state.rtrigger = 0x40;
            rig.pad->state.stick_x = 0x10;
            mx_results r{};
            ASSERT_NO_THROW(r = rig.run());
            ASSERT_EQ(r.done, 1u);
            EXPECT_EQ(r.irq_unknown, 0u);
            EXPECT_EQ(r.transfers, rig.bus.transfers);
            EXPECT_EQ(rig.sys.interrupts_delivered, rig.bus.transfers);

            // Device info: 28 words, answering address, function masks; empty ports answer
            // with one word of ones.
            EXPECT_EQ(r.header[0][0], 0x1C230005u);
            EXPECT_EQ(r.functions[0][0], maple::kFunctionController);
            EXPECT_EQ(r.header[0][1], 0x1C010005u);
            EXPECT_EQ(r.functions[0][1], 0x0E000000u);
            EXPECT_EQ(r.header[0][2], 0x1C020005u);
            EXPECT_EQ(r.functions[0][2], maple::kFunctionVibration);
            for (u32 s = 3; s < 6; ++s) EXPECT_EQ(r.header[0][s], MX_NO_REPLY);
            EXPECT_EQ(r.header[1][0], MX_NO_REPLY);
            EXPECT_EQ(r.header[2][0], 0x1CA08005u);  // port C: recipient 0xA0, sender 0x80
            EXPECT_EQ(r.functions[2][0], maple::kFunctionController);
            EXPECT_EQ(r.header[3][0], MX_NO_REPLY);
            EXPECT_EQ(std::string(r.product[0]), "Dreamcast Controller          ");
            EXPECT_EQ(std::string(r.product[1]), "Visual Memory                 ");
            EXPECT_EQ(std::string(r.product[2]), "Puru Puru Pack                ");
            EXPECT_EQ(rig.bus.empty_port_frames, 2u);

            // The controller as the host set it.
            EXPECT_EQ(r.pad_header, 0x03230008u);
            EXPECT_EQ(r.pad[0], maple::kFunctionController);
            EXPECT_EQ(r.pad[1], 0x0040FFF3u);  // A and START held, c and z read released
            EXPECT_EQ(r.pad[2], 0x80808010u);
            EXPECT_EQ(rig.pad->polls, 1u);

            // The vibration pack: (7 + 7) / 7 capped, one period of 255 Hz.
            EXPECT_EQ(r.vib_ack, 0x00020007u);
            EXPECT_EQ(r.vib_condition[0], 0x02020008u);
            EXPECT_EQ(r.vib_condition[2], MX_VIBRATION);
            ASSERT_EQ(rig.rumbles.size(), 1u);
            EXPECT_FLOAT_EQ(rig.rumbles[0].strength, 1.0f);
            EXPECT_EQ(rig.rumbles[0].ms, 1000u / 0xFF);

            // The card: formatted media information; the block before holds what the previous
            // run wrote (zero on a fresh card); the write reads back and reaches the file.
            EXPECT_EQ(r.media[0], 0x07010008u);
            EXPECT_EQ(r.media[1], maple::kFunctionStorage);
            EXPECT_EQ(r.media[2], 0x000000FFu);
            EXPECT_EQ(r.media[6], 0x001F00C8u);
            EXPECT_EQ(r.media[7], 0x00800000u);
            EXPECT_EQ(r.read_header, 0x82010008u);
            for (u32 i = 0; i < 4; ++i)
                EXPECT_EQ(r.before[i], seed == 1 ? 0u : MX_BLOCK_WORD(1u, i)) << i;
            for (u32 p = 0; p < 4; ++p) EXPECT_EQ(r.write_ack[p], 0x00010007u) << p;
            EXPECT_EQ(r.after_header, 0x82010008u);
            EXPECT_EQ(r.mismatches, 0u);
            EXPECT_EQ(rig.card->block_writes, 4u);
            EXPECT_EQ(rig.card->block_reads, 2u);
            const std::vector<u8> saved = read_file(file);
            ASSERT_EQ(saved.size(), maple::MemoryCard::kImageSize);
            EXPECT_EQ(card_block(saved, MX_CARD_BLOCK), written_block(seed));

            // The get-condition transfer, measured by the guest in timer counts of 16 cycles:
            // from just before the MDST write to the handler's first look at the timer.
            const u64 expected = maple::Bus::transfer_delay(88, 152);
            ASSERT_EQ(expected, 49'881u);
            const u64 measured = u64{r.ticks} * 16;
            EXPECT_GE(measured + 16, expected);
            EXPECT_LE(measured, expected + 128);
            std::printf("%s: get condition took %llu cycles by the guest's timer (modelled %llu)\n",
                        mode.name, static_cast<unsigned long long>(measured),
                        static_cast<unsigned long long>(expected));
        }
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
}  // namespace vesta
