// Everything written after the run, in its fixed order, and the exit code.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/report.h"
#include "host/session.h"
#include "host/suggest_config.h"
#include "portkit/extension.h"

namespace vesta::host {

namespace {

using ull = unsigned long long;

// Limits of the stdout listing in write_samples(), whose "first 40" heading is literal text and
// has to change together with this number. The two excerpts may overlap: of 50 samples, the first
// holds 0 to 39 and the last 26 to 49, so 26 to 39 are printed twice.
constexpr std::size_t kSamplesFirst = 40;
constexpr std::size_t kSamplesLast = 24;
constexpr u32 kWavRate = 44'100;

// Low byte first whatever the host's byte order, as RIFF files need. put_u32 builds on it, low
// half first: 0x11223344 becomes 44 33 22 11.
void put_u16(std::vector<u8>& out, u16 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}
void put_u32(std::vector<u8>& out, u32 v) {
    put_u16(out, static_cast<u16>(v));
    put_u16(out, static_cast<u16>(v >> 16));
}

// Closes a file written piece by piece; false when any write or the close failed.
bool close_checked(std::FILE* f) {
    // The error flag has to be read while the stream still exists. It is sticky, so it also covers
    // writes made long before the close, and fclose stands left of && so that it runs even after a
    // failed write.
    const bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

void print_sample(const Sample& s) {
    std::printf("  %12llu pc %08x r15 %08x r10 %08x sr %08x pr %08x\n", static_cast<ull>(s.cycles),
                s.pc, s.r15, s.r10, s.sr, s.pr);
}

}  // namespace

// Sets the exit code but stops nothing: finish() goes on with its remaining outputs, and one
// unwritable file costs only itself.
void Session::file_error(const std::string& path) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    exit_code = 2;
}

bool Session::write_file(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        file_error(path);
        return false;
    }
    // Zero bytes count as written without touching `data`, which leaves an empty file. After a
    // short write the file is still closed, because close_checked() is evaluated before `wrote`.
    const bool wrote = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (!close_checked(f) || !wrote) {
        file_error(path);
        return false;
    }
    return true;
}

// Detaches the callbacks of the run, so that what finish() does afterwards, such as the device
// reads of dump_range(), can't call back into them. It has to come before the write log and the
// other outputs are closed.
void Session::quiesce() {
    mem::DcMemory& m = sys->memory;
    m.mmio_hook = nullptr;
    m.fault_hook = nullptr;
    m.write_log_hook = nullptr;
    m.watch_hook = nullptr;
    sys->spg.vblank_hook = nullptr;
    host_rumble = nullptr;
    if (aica) aica->sample_sink = nullptr;
    pvr->render_hook = nullptr;
    pvr->first_block_hook = nullptr;
    pvr->ta.header_hook = nullptr;
}

// Hooks go first, then the extensions see the stopped machine, then the outputs follow in a fixed
// order. The report text is built once, so stdout and the report file get the same bytes.
int Session::finish() {
    quiesce();
    for (Extension* e : extensions()) e->on_stop(*sys, reason);
    // Taken before any output is written, so that slow dumps don't lower the speeds worked out
    // from it; the extensions' on_stop time is included.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
    if (env_on("VESTA_PROFILE") && elapsed > 0) print_profile(elapsed);
    print_replay();
    print_audio();
    close_write_hash();
    close_write_log();
    print_window_summary();
    dump_vram();
    dump_aram();
    print_arm_histogram();
    write_wav();
    const std::string report =
        report_text(*sys, *bios, *pvr, reason, elapsed, image, config.link_address, *maple, pad_a,
                    card, *aica, *g2dma, *sysblock, *dmac);
    std::fwrite(report.data(), 1, report.size(), stdout);
    suggest_config();
    dump_flash();
    dump_range();
    print_serial();
    write_samples();
    write_report(report);
    // Comes after the last file is written: a run that was to stop at TA data and saw none gives
    // 1, but a file error's 2 is kept.
    if (opt.stop_on_ta && !ta_seen && exit_code == 0) exit_code = 1;
    std::fflush(stdout);
    return exit_code;
}

void Session::print_audio() {
    if (!sink.is_open()) return;
    // Flushed before the counters are read, so the line shows them as they stand after the flush.
    sink.flush();
    std::printf(
        "audio: %llu samples played in %llu blocks, %llu dropped, %llu underruns, %u still "
        "queued, playback ratio %.4f\n",
        static_cast<ull>(sink.frames_pushed), static_cast<ull>(sink.blocks_put),
        static_cast<ull>(sink.frames_dropped), static_cast<ull>(sink.underruns),
        sink.queued_samples(), static_cast<double>(sink.ratio));
}

void Session::print_profile(double elapsed) {
    const std::string text = host_profile(sys->scheduler.events, render_count, render_ns, elapsed);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void Session::close_write_hash() {
    if (!write_hash_file) return;
    const mem::DcMemory& m = sys->memory;
    // The closing line of the hash file: frames, cycles, hash and write count at the end of the
    // run. It must precede the close, whose check covers it too.
    std::fprintf(write_hash_file, "%llu %llu %016llx %llu\n", static_cast<ull>(sys->spg.frames),
                 static_cast<ull>(sys->ctx.cycles), static_cast<ull>(m.write_hash),
                 static_cast<ull>(m.write_count));
    const bool ok = close_checked(write_hash_file);
    write_hash_file = nullptr;
    if (!ok) return file_error(opt.write_hash);
    std::printf("wrote %s: %llu writes hashed\n", opt.write_hash.c_str(),
                static_cast<ull>(m.write_count));
}

void Session::close_write_log() {
    if (!write_log_file) return;
    const bool ok = close_checked(write_log_file);
    write_log_file = nullptr;
    if (!ok) return file_error(opt.write_log);
    std::printf("wrote %s\n", opt.write_log.c_str());
}

void Session::dump_vram() {
    if (opt.dump_vram.empty()) return;
    if (write_file(opt.dump_vram, sys->memory.vram, mem::DcMemory::kVramSize))
        std::printf("wrote %s: %u bytes of video memory\n", opt.dump_vram.c_str(),
                    mem::DcMemory::kVramSize);
    // Whether or not the video memory could be written.
    write_file(opt.dump_vram + ".regs", pvr->regs, sizeof pvr->regs);
}

void Session::dump_aram() {
    if (!opt.dump_aram.empty())
        write_file(opt.dump_aram, sys->memory.aram, mem::DcMemory::kAramSize);
}

void Session::print_arm_histogram() {
    const std::string line = arm_histogram_line(arm_histogram);
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void Session::write_wav() {
    if (opt.wav.empty()) return;
    const u32 data_bytes = static_cast<u32>(wav_samples.size() * sizeof(i16)) & ~1u;
    std::vector<u8> file;
    file.reserve(44 + data_bytes);
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes + data - 8. For 100 stereo
    // frames the data is 400 bytes, this field 436 and the file 444.
    put_u32(file, data_bytes + 36);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_u32(file, 16);
    put_u16(file, 1);  // PCM
    put_u16(file, 2);  // channels
    put_u32(file, kWavRate);
    put_u32(file, kWavRate * 4);
    put_u16(file, 4);   // block align
    put_u16(file, 16);  // bits
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put_u32(file, data_bytes);
    for (i16 s : wav_samples) put_u16(file, static_cast<u16>(s));
    if (!write_file(opt.wav, file.data(), file.size())) return;
    // Samples are interleaved left and right, two to a frame: 88,200 samples are 44,100 frames,
    // printed as 1.0 s.
    const std::size_t frames = wav_samples.size() / 2;
    std::printf("wrote %s: %zu frames (%.1f s)\n", opt.wav.c_str(), frames,
                static_cast<double>(frames) / kWavRate);
}

void Session::print_replay() {
    if (!replay) return;
    devinterp::set_replay(nullptr);
    const std::string text = replay->summary();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Relocation candidates are printed in either case. Unreached call targets go to stdout only when
// no file was asked for; otherwise they go into the file, together with what was left out.
void Session::suggest_config() {
    const std::string relocations = suggest_relocations(
        *sys, image, config.link_address, config.load_address, bootstrap, config.relocations);
    LeftOut left_out;
    const std::string entries =
        suggest_entries(*sys, config.link_address, image.size(), config.extra, &left_out);
    if (!relocations.empty())
        std::printf(
            "run-time copies of image code below the load address (candidate "
            "relocations):\n%s",
            relocations.c_str());
    if (opt.suggest_config.empty()) {
        if (!entries.empty())
            std::printf(
                "call targets discovery never reached (--suggest-config FILE writes this "
                "as TOML):\n%s",
                entries.c_str());
        return;
    }
    const std::string text =
        suggested_config_file(program_name, reason, entries, relocations, left_out);
    // The fragment is only advice: a file that cannot be written leaves the exit code alone.
    std::FILE* f = std::fopen(opt.suggest_config.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = close_checked(f) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", opt.suggest_config.c_str());
        return;
    }
    std::printf("wrote %s: %s\n", opt.suggest_config.c_str(),
                entries.empty() && relocations.empty()
                    ? "nothing to add"
                    : "config to paste into the game's TOML, then rebuild");
}

void Session::dump_flash() {
    if (!opt.dump_flash.empty())
        write_file(opt.dump_flash, sys->memory.flash, mem::DcMemory::kFlashSize);
}

void Session::dump_range() {
    if (opt.dump.empty()) return;
    // The length is rounded up to whole words: 5 bytes print two. The sum is done in 64 bits so it
    // can't wrap: from 0xFFFFFFF8 with length 16, offsets 0 and 4 pass and 8 ends the loop.
    const DumpRange d = parse_dump_range(opt.dump);
    mem::DcMemory& m = sys->memory;
    std::string line;
    char piece[16];
    // A range that runs past the top of the address space ends there.
    for (u64 off = 0; off < d.len && u64{d.addr} + off + 4 <= u64{1} << 32; off += 4) {
        const u32 addr = d.addr + static_cast<u32>(off);
        // Four words to a line. A new line's start prints the one before it, so the last is left
        // for the print after the loop.
        if (off % 16 == 0) {
            if (!line.empty()) std::printf("%s\n", line.c_str());
            std::snprintf(piece, sizeof piece, "%08x:", addr);
            line = piece;
        }
        u32 word;
        const u32 ram_off = addr & 0xFFFFFF;
        // Main RAM is copied directly through any of its mirrors below 0xE0000000: 0x8C010000 and
        // 0x8D010000 both give offset 0x010000. The last test keeps all four bytes inside the 16
        // MB; anything else takes the slow read.
        if ((addr >> 29) <= 6 && (addr & 0x1C000000) == 0x0C000000 && ram_off <= 0xFFFFFC)
            std::memcpy(&word, m.main_ram + ram_off, 4);
        else
            word = m.read32_slow(addr);  // every device hook is cleared: nothing moves time
        std::snprintf(piece, sizeof piece, " %08x", word);
        line += piece;
    }
    if (!line.empty()) std::printf("%s\n", line.c_str());
}

void Session::print_serial() {
    const std::string text = serial_output(serial.text, serial.dropped);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void Session::print_sample_bounds() {
    if (sample_interval != opt.sample)
        std::printf("samples: every %llu cycles (--sample %llu is below the minimum)\n",
                    static_cast<ull>(sample_interval), static_cast<ull>(opt.sample));
    if (samples_capped)
        std::printf("samples: the sampler stopped at its cap of %zu samples, at cycle %llu\n",
                    kMaxSamples, static_cast<ull>(samples.back().cycles));
}

// With a file, every sample goes there and stdout gets only the notes on interval and cap; without
// one, stdout gets the two excerpts, or nothing when there are no samples.
void Session::write_samples() {
    if (!opt.sample_file.empty()) {
        print_sample_bounds();
        std::FILE* f = std::fopen(opt.sample_file.c_str(), "w");
        if (!f) return file_error(opt.sample_file);
        for (const Sample& s : samples)
            std::fprintf(f, "%llu %08x %08x %08x %08x %08x\n", static_cast<ull>(s.cycles), s.pc,
                         s.r15, s.r10, s.sr, s.pr);
        if (!close_checked(f)) file_error(opt.sample_file);
        return;
    }
    if (samples.empty()) return;
    print_sample_bounds();
    std::printf("samples (first 40):\n");
    for (std::size_t i = 0; i < samples.size() && i < kSamplesFirst; ++i) print_sample(samples[i]);
    // The minimum keeps `samples.size() - last` from wrapping below zero: with 10 samples the
    // listing starts at 0, with 30 at 6.
    const std::size_t last = std::min(samples.size(), kSamplesLast);
    std::printf("samples (last %zu):\n", last);
    for (std::size_t i = samples.size() - last; i < samples.size(); ++i) print_sample(samples[i]);
}

void Session::write_report(const std::string& text) {
    if (!opt.report.empty()) write_file(opt.report, text.data(), text.size());
}

}  // namespace vesta::host
