#pragma once
// The demo title booted from its disc the way the host application boots a game: the
// configuration read (demo-disc.toml), the disc image opened, the boot file taken from the
// disc and checked against the configuration's digest, the machine built with its BIOS, the
// boot state prepared, the boot file copied to its load address, the devices (the PowerVR core
// among them, its renders logged) mapped, the Maple bus with port A's controller, a freshly
// formatted memory card (in a folder of its own, removed afterwards) and the vibration pack,
// the bus started at every vertical blank; then a run translated, or interpreted with the
// BIOS's hooks called natively. The title returns to the BIOS's pr.
#include <stdlib.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aica/aica.h"
#include "games/demo/demo.h"
#include "games/demo/demo_renders.h"
#include "gdrom/iso9660.h"
#include "hle/bios.h"
#include "holly/g2dma.h"
#include "holly/pvrdma.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/memory_card.h"
#include "maple/vibration_pack.h"
#include "mem/serial_capture.h"
#include "sh4/dmac.h"
#include "translator/game_config.h"
#include "translator/sha1.h"

namespace vesta::demo {

// Where the title returns to: the pr the BIOS boots it with.
inline constexpr u32 kBootReturn = 0xAC00043C;

struct DiscRun {
    translator::GameConfig config;
    std::unique_ptr<gdrom::Disc> disc;
    System sys;
    hle::Bios bios{sys};
    pvr::Core core{sys.scheduler, sys.holly_intc, sys.spg, sys.memory};
    sh4::Dmac dmac{sys.memory, &sys.sh4_intc};
    holly::SysBlock sysblock{dmac, sys.holly_intc, sys.memory, core};
    holly::PvrDma pvrdma{dmac, sys.holly_intc, sys.memory};
    holly::G2Dma g2dma{sys.scheduler, sys.holly_intc, sys.memory};
    aica::Aica aica{sys.scheduler, sys.holly_intc, sys.memory};
    mem::SerialCapture serial;
    RenderLog renders;
    maple::Bus maple{sys.scheduler, sys.holly_intc, sys.memory};
    maple::Controller* pad = nullptr;  // owned by the bus
    maple::MemoryCard* card = nullptr;
    std::filesystem::path card_folder;
    std::vector<std::pair<float, unsigned>> rumbles;  // what the vibration pack asked for
    bool interpreted;
    std::string error;  // why the run could not start, or what ended it early

    // `image` replaces the configuration's disc, as the host's --disc does; empty keeps it.
    DiscRun(const std::string& toml, const std::string& image, bool interpreted_)
        : interpreted(interpreted_) {
        if (!translator::load_game_config(toml, config, error)) return;
        const std::string path =
            image.empty() ? config.disc_image.value_or(std::filesystem::path{}).string() : image;
        disc = gdrom::open_disc(path, error);
        if (!disc) {
            error = "disc: " + error;
            return;
        }
        std::vector<u8> boot;
        if (!gdrom::read_root_file(*disc, "", boot)) {
            error = "no boot file on " + path;
            return;
        }
        if (!config.sha1_1st_read.empty() &&
            sha1_hex(boot.data(), boot.size()) != config.sha1_1st_read) {
            error = "the boot file's digest is not the configuration's";
            return;
        }
        sys.memory.map_mmio(pvr::Core::kRegWindowLo, pvr::Core::kRegWindowHi, &core);
        sys.memory.map_mmio(pvr::Core::kFifoWindowLo, pvr::Core::kFifoWindowHi, &core);
        core.ctx = &sys.ctx;
        renders.attach(core, sys.memory);
        sys.memory.map_p4(0xFFA00000, 0xFFA00044, &dmac);
        sys.memory.map_mmio(holly::SysBlock::kBase, 0x005F6900, &sysblock);
        sys.memory.map_mmio(0x005F7C00, 0x005F7D00, &pvrdma);
        sys.memory.map_mmio(0x005F7800, 0x005F7900, &g2dma);
        sys.memory.map_mmio(aica::Aica::kBase, aica::Aica::kEnd, &aica);
        sys.memory.map_p4(mem::SerialCapture::kBase, mem::SerialCapture::kEnd, &serial);
        bios.disc = disc.get();
        bios.language = hle::Language::english;
        bios.region = hle::region_from_name(config.region);
        bios.broadcast =
            bios.region == hle::Region::europe ? hle::Broadcast::pal : hle::Broadcast::ntsc;
        sys.install();
        bios.setup_boot(config.entry);
        const u32 at = config.load_address & 0xFFFFFF;
        if (boot.size() > mem::DcMemory::kRamSize - at) {
            error = "the boot file does not fit in RAM";
            return;
        }
        std::memcpy(sys.memory.main_ram + at, boot.data(), boot.size());
        start_maple();
    }
    ~DiscRun() {
        if (!card_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(card_folder, ignored);
        }
    }
    DiscRun(const DiscRun&) = delete;
    DiscRun& operator=(const DiscRun&) = delete;

    void run() {
        if (!error.empty()) return;
        sys.interpret_handlers = interpreted;
        try {
            if (interpreted) {
                const devinterp::Options options{false, System::kBiosHooksLo, System::kBiosHooksHi,
                                                 false, 0};
                sys.ctx.pc = config.entry;
                if (devinterp::run(sys.ctx, sys.memory, kBootReturn, options, nullptr) !=
                    devinterp::kReachedStop)
                    error = "the interpreter stopped early";
            } else {
                sh4::run_guest(sys.ctx, sys.memory, config.entry);
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        sh4::set_hooks(nullptr);
        fenv::reset_host();
    }

    void start_maple() {
        auto controller = std::make_unique<maple::Controller>();
        pad = controller.get();
        maple.attach(0, std::move(controller));
        std::string folder =
            (std::filesystem::temp_directory_path() / "vesta-demo-XXXXXX").string();
        if (!::mkdtemp(folder.data())) {
            error = "cannot make a folder for the memory card";
            return;
        }
        card_folder = folder;
        auto c = std::make_unique<maple::MemoryCard>();
        c->format();
        if (!c->create((card_folder / "card.vmu").string())) {
            error = c->error;
            return;
        }
        card = c.get();
        maple.attach_expansion(0, 0, std::move(c));
        auto pack = std::make_unique<maple::VibrationPack>();
        pack->rumble_hook = [this](float strength, unsigned ms) {
            rumbles.push_back({strength, ms});
        };
        maple.attach_expansion(0, 1, std::move(pack));
        sys.memory.map_mmio(maple::Bus::kBase, maple::Bus::kEnd, &maple);
        sys.spg.vblank_hook = [this] { maple.vblank(); };
    }

    // The title's report lines by name: the value, or "skipped: why".
    std::map<std::string, std::string> reports() const {
        std::map<std::string, std::string> out;
        std::istringstream in(serial.text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() <= 16) continue;
            std::string name = line.substr(0, 16);
            name.erase(name.find_last_not_of(' ') + 1);
            out[name] = line.substr(16);
        }
        return out;
    }

    const u8* ram(u32 addr) const { return sys.memory.main_ram + (addr & 0xFFFFFF); }
};

}  // namespace vesta::demo
