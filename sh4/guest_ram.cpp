#include "sh4/guest_ram.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "sh4/memory.h"

namespace vesta {

namespace {

constexpr std::size_t kSpan = std::size_t{1} << 32;  // every guest address

// The 16 MB blocks of the address space that the window's mask sends to RAM: the top byte t
// keeps the window when (t << 24) & mask names the window's first block (its other bits, the
// mirror and area bits the mask clears, are free).
template <class F>
void each_view(F&& f) {
    constexpr u32 mask = Memory::kFastWindowMask;
    for (u32 t = 0; t < 256; ++t)
        if (((t << 24) & mask) == 0x0C000000u) f(std::size_t{t} << 24);
}

}  // namespace

GuestRam::GuestRam(std::size_t tail) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t length = (kSize + tail + page - 1) / page * page;
    const int fd = memfd_create("vesta-ram", MFD_CLOEXEC);
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(length)) == 0;
    void* ram = ok ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The rest of the span stays unmapped and reserved, so that nothing else lands between the
    // views (the fast halves never reach it: their test comes first). A page below it holds
    // the masks.
    const std::size_t head = static_cast<std::size_t>(page);
    void* reserve = ram != MAP_FAILED ? mmap(nullptr, head + kSpan, PROT_NONE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                      : MAP_FAILED;
    ok = reserve != MAP_FAILED && mprotect(reserve, head, PROT_READ | PROT_WRITE) == 0;
    u8* span = ok ? static_cast<u8*>(reserve) + head : nullptr;
    if (ok)
        each_view([&](std::size_t at) {
            ok = ok && mmap(span + at, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
                            0) != MAP_FAILED;
        });
    if (fd >= 0) close(fd);  // the mappings keep the memory
    if (ok) {
        ram_ = static_cast<u8*>(ram);
        window_ = span;
        head_ = head;
        mapped_ = length;
        return;
    }
    if (reserve != MAP_FAILED) munmap(reserve, head + kSpan);
    if (ram != MAP_FAILED) munmap(ram, length);
    ram_ = static_cast<u8*>(std::calloc(kSize + tail, 1));
    if (ram_ == nullptr) throw std::bad_alloc();
}

GuestRam::~GuestRam() {
    if (window_ != nullptr) munmap(window_ - head_, head_ + kSpan);
    if (mapped_ != 0)
        munmap(ram_, mapped_);
    else
        std::free(ram_);
}

}  // namespace vesta
