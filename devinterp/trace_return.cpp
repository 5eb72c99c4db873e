#include "devinterp/trace_return.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vesta::sh4 {

namespace {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opened on the first call; null without the variable or when the file cannot be written.
std::FILE* returns_file() {
    static const std::unique_ptr<std::FILE, CloseFile> file =
        []() -> std::unique_ptr<std::FILE, CloseFile> {
        const char* path = std::getenv("VESTA_TRACE_RETURNS");
        if (!path || !*path) return nullptr;
        std::FILE* f = std::fopen(path, "w");
        if (!f) std::fprintf(stderr, "trace: cannot write the return trace %s\n", path);
        return std::unique_ptr<std::FILE, CloseFile>(f);
    }();
    return file.get();
}

}  // namespace

void trace_return(Ctx& ctx, Memory&, u32 pc) {
    std::FILE* f = returns_file();
    if (!f) return;
    std::fprintf(f, "%08x", pc);
    for (u32 v : ctx.r) std::fprintf(f, " %08x", v);
    std::fprintf(f, " %08x %08x\n", ctx.pr, sr_with_t(ctx));
}

}  // namespace vesta::sh4
