// The start-up sequence: the machine assembled in its fixed order, each thing the run cannot
// do without checked, the host's callbacks installed on the devices.
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "gdrom/iso9660.h"
#include "gdrom/mods.h"
#include "host/session.h"
#include "sh4/interpret_list.h"
#include "portkit/extension.h"
#include "translator/sha1.h"

namespace vesta::host {

namespace {

constexpr u32 kRamSize = mem::DcMemory::kRamSize;
constexpr u32 kFlashSize = mem::DcMemory::kFlashSize;
constexpr u32 kBootstrapLo = 0x8000;
constexpr u32 kBootstrapHi = 0x10000;
constexpr u32 kRtcEvery = 200'000'000;
constexpr u32 kAudioRate = 44'100;

// A regular file's size, or false (with errno's text) when it is missing or not a file.
bool regular_file_size(const std::string& path, u64& size, std::string& why) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    size = static_cast<u64>(st.st_size);
    return true;
}

// Reads up to `size` bytes of a file into `out`; `exact` when the file held exactly that many.
std::size_t read_into(const std::string& path, u8* out, std::size_t size, bool& exact) {
    exact = false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    const std::size_t got = std::fread(out, 1, size, f);
    exact = got == size && std::fgetc(f) == EOF && !std::ferror(f);
    std::fclose(f);
    return got;
}

// "lo:hi" in base 0, or nothing without a ':'.
bool parse_pair(const char* text, u32& lo, u32& hi) {
    const char* colon = std::strchr(text, ':');
    if (!colon) return false;
    lo = static_cast<u32>(std::strtoull(std::string(text, colon).c_str(), nullptr, 0));
    hi = static_cast<u32>(std::strtoull(colon + 1, nullptr, 0));
    return true;
}

}  // namespace

Session::Session(Options& options) : opt(options) {}

Session::~Session() {
    // Bound host controls lead into the window driver, which goes with this session.
    if (live && !live->overlays.empty()) host_controls() = HostControls{};
    if (write_hash_file) std::fclose(write_hash_file);
    if (write_log_file) std::fclose(write_log_file);
    // The machine's hooks point into this session: nothing may call them once it is gone.
    if (sys && sh4::hooks() == sys.get()) sh4::set_hooks(nullptr);
    sh4::set_interpret_range(0, 0);
    sh4::set_interpret_functions({});
}

int Session::start_up() {
    std::string error;
    if (!translator::load_game_config(opt.config, config, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (!opt.disc.empty()) config.disc_image = opt.disc;
    if (config.disc_image) {
        disc = gdrom::open_disc(config.disc_image->string(), error);
        if (!disc) {
            std::fprintf(stderr, "disc: %s\n", error.c_str());
            return 2;
        }
    }
    if (int rc = load_boot_file()) return rc;
    if (!opt.mods.empty()) {
        if (!disc) {
            std::fprintf(stderr, "--mod needs a disc image (--disc or [disc] image)\n");
            return 2;
        }
        std::vector<std::filesystem::path> folders(opt.mods.begin(), opt.mods.end());
        std::string log;
        disc = gdrom::ModDisc::wrap(std::move(disc), folders, log);
        if (!log.empty()) std::printf("%s%s", log.c_str(), log.back() == '\n' ? "" : "\n");
    }

    sys = std::make_unique<System>();
    bios = std::make_unique<hle::Bios>(*sys);
    bios->disc = disc.get();
    if (int rc = load_flash()) return rc;
    bios->language = hle::Language::english;
    bios->region = hle::region_from_name(config.region);
    bios->broadcast =
        bios->region == hle::Region::europe ? hle::Broadcast::pal : hle::Broadcast::ntsc;
    boot();

    start_pvr();
    map_devices();
    if (int rc = start_maple()) return rc;
    presses = parse_presses(opt.press);
    sys->spg.vblank_hook = [this] { vblank_tick(); };
    if (int rc = start_window()) return rc;
    start_aica();
    start_clock();
    if (int rc = start_watchdog()) return rc;
    if (opt.sample != 0) {
        sample_interval = std::max(opt.sample, kMinSampleInterval);
        sampler_event = sys->scheduler.add("sampler", [this](u64 now, u64) { sample_cpu(now); });
        sys->scheduler.request(sampler_event, sample_interval);
    }
    start_debug_hooks();
    start_replay();

    // Under --interpret the entry runs in the interpreter whether or not it was translated.
    if (!opt.interpret) {
        entry = sh4::find_function(config.entry, nullptr);
        if (!entry) {
            std::fprintf(stderr, "no translated function at entry 0x%08x\n", config.entry);
            return 2;
        }
    }

    reason = kStopReturned;
    exit_code = 0;
    sys->memory.refresh_fast_path();
    sys->scheduler.profile = env_on("VESTA_PROFILE");
    // The boot preparation set the guest's FP mode on this thread; the guest thread sets its
    // own, and the host's arithmetic here (the report's figures) needs the host's default.
    fenv::reset_host();
    for (Extension* e : extensions()) e->on_start(*sys);
    return 0;
}

int Session::load_boot_file() {
    const u32 load_offset = config.load_address & 0xFFFFFF;
    const u64 room = kRamSize - load_offset;
    const std::string binary = config.binary_path.string();
    bool from_binary = false;
    std::string name;  // of the boot file on the disc
    if (!binary.empty()) {
        // Sized before it is read: a file that cannot fit is refused, not read whole.
        u64 size = 0;
        std::string why;
        if (regular_file_size(binary, size, why)) {
            if (size > room) {
                std::fprintf(stderr,
                             "%s: the boot file is %" PRIu64 " bytes, but only %" PRIu64
                             " bytes of RAM lie above its load address 0x%08x\n",
                             binary.c_str(), size, room, config.load_address);
                return 2;
            }
            from_binary = translator::read_boot_file(config, image);
        }
    }
    if (!from_binary) {
        if (!disc) {
            if (binary.empty())
                std::fprintf(stderr,
                             "cannot read the boot file: the configuration names no [binary] "
                             "path and no disc image\n");
            else
                std::fprintf(stderr, "cannot read %s\n", binary.c_str());
            return 2;
        }
        if (!gdrom::read_root_file(*disc, "", image, &name)) {
            std::fprintf(stderr, "disc: no boot file in the image's filesystem\n");
            return 2;
        }
        const std::string digest = sha1_hex(image.data(), image.size());
        if (!config.sha1_1st_read.empty() && digest != config.sha1_1st_read) {
            std::fprintf(stderr,
                         "disc: %s has SHA-1 %s, but this build was made from %s.\nThis is a "
                         "different release or revision of the game; it cannot run here.\n",
                         name.c_str(), digest.c_str(), config.sha1_1st_read.c_str());
            return 3;
        }
    }
    if (image.size() > room) {
        std::fprintf(stderr,
                     "%s%s: the boot file is %zu bytes, but only %" PRIu64
                     " bytes of RAM lie above its load address 0x%08x\n",
                     from_binary ? "" : "disc: ", from_binary ? binary.c_str() : name.c_str(),
                     image.size(), room, config.load_address);
        return 2;
    }
    return 0;
}

int Session::load_flash() {
    if (opt.flash.empty()) return 0;
    // Sized first, so that neither a huge file nor a folder is read.
    u64 size = 0;
    std::string why;
    std::size_t got = 0;
    bool exact = false;
    if (regular_file_size(opt.flash, size, why)) {
        got = static_cast<std::size_t>(size);
        if (size == kFlashSize) got = read_into(opt.flash, sys->memory.flash, kFlashSize, exact);
    }
    if (!exact) {
        std::fprintf(stderr, "--flash %s: expected %u bytes, got %zu\n", opt.flash.c_str(),
                     kFlashSize, got);
        return 2;
    }
    bios->flash_path = opt.flash;
    std::printf("flash: loaded %s\n", opt.flash.c_str());
    return 0;
}

void Session::boot() {
    sys->install();
    bios->setup_boot(config.entry);
    const u8* ram = sys->memory.main_ram;
    bootstrap.assign(ram + kBootstrapLo, ram + kBootstrapHi);
    // load_boot_file made sure the image fits.
    std::memcpy(sys->memory.main_ram + (config.load_address & 0xFFFFFF), image.data(),
                image.size());
}

// The PowerVR core at its two windows, with the display-list hooks: the header trace
// (VESTA_TRACE_TA "first:last", guest frames; anything else traces every frame) and the stop at
// the first TA data (--stop-on-ta).
void Session::start_pvr() {
    pvr = std::make_unique<pvr::Core>(sys->scheduler, sys->holly_intc, sys->spg, sys->memory);
    sys->memory.map_mmio(pvr::Core::kRegWindowLo, pvr::Core::kRegWindowHi, pvr.get());
    sys->memory.map_mmio(pvr::Core::kFifoWindowLo, pvr::Core::kFifoWindowHi, pvr.get());
    pvr->ctx = &sys->ctx;
    if (const char* range = std::getenv("VESTA_TRACE_TA")) {
        unsigned long long first = 0, last = 0;
        if (std::sscanf(range, "%llu:%llu", &first, &last) == 2) {
            trace_ta_first = first;
            trace_ta_last = last;
        }
        pvr->ta.header_hook = [this](u32 pc, u32 pcw, u32 list) { trace_ta_header(pc, pcw, list); };
    }
    ta_seen = false;
    if (opt.stop_on_ta) pvr->first_block_hook = [this] { stop_on_ta(); };
    // The window driver's render_frame wraps whatever hook is set here (start_window).
    if (!opt.dump_ta.empty() || opt.dump_ta_at_frame != 0) {
        ta_dump = std::make_unique<TaDump>(
            TaDump::Settings{opt.dump_ta, opt.dump_ta_frame, opt.dump_ta_at_frame,
                             opt.dump_ta_count, opt.dump_vram},
            sys->spg.frames, sys->memory.vram, pvr->regs,
            [this](const std::string& path, const void* data, std::size_t size) {
                return write_file(path, data, size);
            });
        pvr->render_hook = [this](const std::vector<u32>& words) { ta_dump->render(words); };
    }
}

void Session::map_devices() {
    mem::DcMemory& m = sys->memory;
    dmac = std::make_unique<sh4::Dmac>(m, &sys->sh4_intc);
    m.map_p4(sh4::Dmac::kBase, 0xFFA00044, dmac.get());
    sysblock = std::make_unique<holly::SysBlock>(*dmac, sys->holly_intc, m, *pvr);
    m.map_mmio(holly::SysBlock::kBase, 0x005F6900, sysblock.get());
    auto regs = [&](u32 lo, u32 hi, bool p4) {
        register_files.push_back(std::make_unique<mem::RegisterFile>(lo, hi - lo));
        if (p4)
            m.map_p4(lo, hi, register_files.back().get());
        else
            m.map_mmio(lo, hi, register_files.back().get());
    };
    regs(0x005F6940, 0x005F6960, false);
    if (!env_set("VESTA_NO_G1_STUB")) regs(0x005F7400, 0x005F7500, false);
    g2dma = std::make_unique<holly::G2Dma>(sys->scheduler, sys->holly_intc, m);
    m.map_mmio(holly::G2Dma::kBase, 0x005F7900, g2dma.get());
    pvrdma = std::make_unique<holly::PvrDma>(*dmac, sys->holly_intc, m);
    m.map_mmio(holly::PvrDma::kBase, 0x005F7D00, pvrdma.get());
    m.map_p4(0xF0000000, 0xF8000000, &null_region);
    regs(0xFF800000, 0xFF800050, true);
    regs(0xFF200000, 0xFF200024, true);
    regs(0xFFC00000, 0xFFC00010, true);
    regs(0xFFC80000, 0xFFC80040, true);
    m.map_p4(mem::SerialCapture::kBase, mem::SerialCapture::kEnd, &serial);
}

// The Maple bus with port A's controller, memory card (with --vmu) and vibration pack.
int Session::start_maple() {
    maple = std::make_unique<maple::Bus>(sys->scheduler, sys->holly_intc, sys->memory);
    auto controller = std::make_unique<maple::Controller>();
    controller->state = maple::ControllerState{};  // released, triggers 0, sticks centred
    pad_a = controller.get();
    if (!opt.vmu.empty()) {
        auto c = std::make_unique<maple::MemoryCard>();
        const std::string& path = opt.vmu;
        switch (c->load(path)) {
            case maple::MemoryCard::kLoaded:
                std::printf("memory card %s: %s\n", path.c_str(),
                            c->formatted() ? "formatted" : "present but not formatted");
                break;
            case maple::MemoryCard::kMissing:
                if (opt.no_create_vmu) {
                    std::fprintf(stderr,
                                 "no memory card at %s (drop --no-create-vmu to make one)\n",
                                 path.c_str());
                    return 2;
                }
                c->format();
                // Created exclusively: a file that appears there meanwhile is never replaced.
                if (!c->create(path)) {
                    std::fprintf(stderr, "cannot create a memory card at %s\n", path.c_str());
                    return 2;
                }
                std::printf("memory card %s: created, formatted and empty\n", path.c_str());
                break;
            case maple::MemoryCard::kWrongSize:
                std::fprintf(
                    stderr,
                    "%s is not a memory card image: a card is exactly %zu bytes.\nRefusing "
                    "to touch it. Point --vmu at a card, or at a path that does not exist "
                    "yet and one will be made.\n",
                    path.c_str(), maple::MemoryCard::kImageSize);
                return 2;
            default:
                std::fprintf(stderr, "cannot read the memory card image %s\n", path.c_str());
                return 2;
        }
        card = c.get();
        maple->attach_expansion(0, 0, std::move(c));
    }
    maple->attach(0, std::move(controller));
    maple->attach_expansion(0, 1, make_vibration_pack(0));
    sys->memory.map_mmio(maple::Bus::kBase, maple::Bus::kEnd, maple.get());
    return 0;
}

std::unique_ptr<maple::VibrationPack> Session::make_vibration_pack(unsigned port) {
    auto pack = std::make_unique<maple::VibrationPack>();
    pack->rumble_hook = [this, port](float strength, unsigned ms) {
        forward_rumble(port, strength, ms);
    };
    return pack;
}

// Headless runs have no pad to shake: the host rumble is set only with a window.
void Session::forward_rumble(unsigned port, float strength, unsigned ms) {
    if (host_rumble) host_rumble(port, strength, ms);
}

// The AICA and the audio sink. The chip's samples reach audio_out whether or not sound is on,
// so the histogram and the WAV recording work without a sound device.
void Session::start_aica() {
    aica = std::make_unique<aica::Aica>(sys->scheduler, sys->holly_intc, sys->memory);
    aica->mixer.soft_clip = &opt.soft_clip;
    sys->memory.map_mmio(aica::Aica::kBase, aica::Aica::kEnd, aica.get());
    arm_histogram.assign(kArmHistogramSize, 0);
    volume = opt.volume;
    sink.limit = 8192;
    sink.target = 3072;
    sink.gain = 0.005f;
    sink.rate_control = true;
    sink.ratio = 1.0f;
    sink.rate = kAudioRate;
    if (opt.sound) {
        // SDL would otherwise take SIGINT and SIGTERM for a quit event, which only a window
        // reads: a headless run could then be ended by neither.
        if (!live) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (sink.open(kAudioRate))
            std::printf("audio: playing through the default device\n");
        else
            std::fprintf(stderr, "audio: %s\n", sink.error.c_str());
    }
    aica->sample_sink = [this](i16 left, i16 right) { audio_out(aica->arm.pc, left, right); };
}

void Session::start_clock() {
    rtc = std::make_unique<aica::Rtc>(aica::Rtc::start_seconds(opt.rtc_seed));
    sys->memory.map_mmio(aica::Rtc::kBase, 0x00710100, rtc.get());
    rtc_event =
        sys->scheduler.add("rtc", [this](u64, u64) { rtc->rtc_tick(sys->scheduler, rtc_event); });
    sys->scheduler.request(rtc_event, kRtcEvery);
}

int Session::start_watchdog() {
    frame_period = std::max<u64>(sys->spg.frame_period(), 1);
    time_limit_cycles = seconds_to_cycles(opt.max_seconds);
    mem::DcMemory& m = sys->memory;
    stop_on_unmapped = env_set("VESTA_STOP_ON_UNMAPPED");
    if (const char* after = std::getenv("VESTA_STOP_ON_UNMAPPED_AFTER"))
        stop_on_unmapped_after = std::strtoull(after, nullptr, 0);
    if (stop_on_unmapped)
        m.fault_hook = [this](u32 addr, u32 size, bool write) { unmapped_stop(addr, size, write); };
    if (!opt.write_hash.empty()) {
        write_hash_file = std::fopen(opt.write_hash.c_str(), "w");
        if (!write_hash_file) {
            std::fprintf(stderr, "cannot write %s\n", opt.write_hash.c_str());
            return 2;
        }
        m.write_hash_on = true;
        m.mask_29bit = opt.mask_segment;
        std::fputs("# frame cycles hash writes\n", write_hash_file);
    }
    if (!opt.write_log.empty()) {
        write_log_file = std::fopen(opt.write_log.c_str(), "w");
        if (!write_log_file) {
            std::fprintf(stderr, "cannot write %s\n", opt.write_log.c_str());
            return 2;
        }
        m.write_hash_on = true;
        m.mask_29bit = opt.mask_segment;
        const LogRange range = parse_write_log_range(opt.write_log_range);
        const u64 count = range.count == 0 ? 1'000'000 : range.count;
        m.log_from = range.first;
        m.log_to = range.first > UINT64_MAX - count ? UINT64_MAX : range.first + count;
        if (const char* a = std::getenv("VESTA_WATCH_ADDR"))
            watch_log_addr = static_cast<u32>(std::strtoull(a, nullptr, 0)) & 0x1FFFFFFF;
        if (const char* l = std::getenv("VESTA_WATCH_LEN"))
            watch_log_len = static_cast<u32>(std::strtoull(l, nullptr, 0));
        m.write_log_hook = [this](u64 n, u32 addr, u64 value, u32 size) {
            write_log_line(n, addr, value, size);
        };
    }
    watchdog_event = sys->scheduler.add("watchdog", [this](u64 now, u64) { watchdog(now); });
    sys->scheduler.request(watchdog_event, frame_period);
    return 0;
}

void Session::start_debug_hooks() {
    u32 lo = 0, hi = 0;
    if (const char* range = std::getenv("VESTA_INTERP_RANGE"); range && parse_pair(range, lo, hi))
        sh4::set_interpret_range(lo, hi);
    if (const char* funcs = std::getenv("VESTA_INTERP_FUNCS")) {
        // a:b pairs; a lone address names the empty range [a, a), which the runtime drops.
        std::vector<std::pair<u32, u32>> ranges;
        const std::string text = funcs;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t comma = text.find(',', start);
            const std::string piece =
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            char* end = nullptr;
            const u32 a = static_cast<u32>(std::strtoull(piece.c_str(), &end, 0));
            if (end == piece.c_str()) break;
            u32 b = a;
            if (*end == ':') b = static_cast<u32>(std::strtoull(end + 1, nullptr, 0));
            ranges.emplace_back(a, b);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        std::printf("interpreting %zu named functions\n", ranges.size());
        sh4::set_interpret_functions(ranges);
    }
    if (const char* watch = std::getenv("VESTA_WATCH_WRITE")) {
        mem::DcMemory& m = sys->memory;
        const char* colon = std::strchr(watch, ':');
        const u32 addr = static_cast<u32>(std::strtoull(watch, nullptr, 0));
        const u32 len = colon ? static_cast<u32>(std::strtoull(colon + 1, nullptr, 0)) : 4;
        m.watch_lo = addr & 0x1FFFFFFF;
        // A range past the top of the address space ends there instead of wrapping to nothing.
        m.watch_hi = static_cast<u32>(std::min<u64>(u64{m.watch_lo} + len, 0xFFFFFFFF));
        m.watch_hook = [this](u32 a, u32 value, u32 size) { watch_line(a, value, size); };
    }
}

// Only translated functions that carry the replay scope are checked; a title's translated
// program carries none, and then the summary is all zeros.
void Session::start_replay() {
    if (!opt.replay_wanted && opt.replay_only.empty()) return;
    replay = std::make_unique<devinterp::Replay>(sys->ctx, sys->memory);
    replay->interrupts = &sys->interrupts_delivered;
    replay->only = opt.replay_only;
    replay->self_check = opt.replay_self_check;
    devinterp::set_replay(replay.get());
    std::printf("replay: comparing %s against %s\n",
                replay->only.empty() ? "every function" : "the named functions",
                replay->self_check ? "the translated code again (self-check)" : "the interpreter");
}

}  // namespace vesta::host
