// An extension that follows the run and says what it saw on standard error (its stop on
// standard output): which hooks ran, in which order, on which thread, and whether anything of
// the machine moved after the run.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "holly/system.h"
#include "portkit/extension.h"

namespace {

class Follower : public vesta::host::Extension {
  public:
    Follower() { vesta::host::extensions().push_back(this); }

    const char* name() const override { return "follower"; }
    void adjust_args(std::vector<std::string>& args) override {
        // A settings file that empties the command line.
        if (args.size() > 1 && args[1] == "--ext-drop-all") args.clear();
    }
    int parse_arg(int i, int argc, char** argv) override {
        if (std::strcmp(argv[i], "--ext-opt") == 0 && i + 1 < argc) {
            opt_ = argv[i + 1];
            return 2;
        }
        if (std::strcmp(argv[i], "--ext-greedy") == 0) return 1000;
        return 0;
    }
    void usage(std::FILE* out) override { std::fputs("Follower:\n  --ext-opt V\n", out); }
    void on_start(vesta::System& sys) override {
        main_thread_ = std::this_thread::get_id();
        std::fprintf(stderr, "ext: on_start at cycle %llu, opt '%s'\n",
                     static_cast<unsigned long long>(sys.ctx.cycles), opt_.c_str());
    }
    void on_vblank(vesta::System&) override {
        if (stopped_) std::fprintf(stderr, "ext: on_vblank after on_stop\n");
        if (vblanks_++ == 0)
            std::fprintf(stderr, "ext: on_vblank on the %s thread\n",
                         std::this_thread::get_id() == main_thread_ ? "main" : "guest");
    }
    void on_frame(vesta::render::Frame&) override {}
    void on_stop(vesta::System& sys, const char* reason) override {
        // On standard output, where its place before the end-of-run output shows.
        std::printf("ext: on_stop (%s) after %llu vblanks on the %s thread\n", reason,
                     static_cast<unsigned long long>(vblanks_),
                     std::this_thread::get_id() == main_thread_ ? "main" : "guest");
        stopped_ = true;
        // As if the guest had run on by a frame: a device read through the memory map must not
        // catch the devices up any more.
        sys.ctx.cycles += 2 * sys.spg.frame_period();
        const unsigned long long before = sys.scheduler.now;
        (void)sys.memory.read32_slow(0xA05F810C);
        std::fprintf(stderr, "ext: a device read after the run moved time by %llu cycles\n",
                     static_cast<unsigned long long>(sys.scheduler.now) - before);
    }
    bool wants_overlay() override { return false; }

  private:
    std::string opt_;
    std::thread::id main_thread_;
    unsigned long long vblanks_ = 0;
    bool stopped_ = false;
};

Follower g_follower;

}  // namespace
