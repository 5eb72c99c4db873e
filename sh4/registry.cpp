// The process-wide registry of translated functions, its lookup cache and the switches that
// force address ranges into the interpreter.
#include <algorithm>

#include "sh4/interpret_list.h"
#include "sh4/runtime_internal.h"

namespace vesta::sh4 {

// Constant-initialised empty: a probe before any unit has registered finds no tag.
constinit FnCacheSlot g_fn_cache[kFnCacheSlots];

namespace {

constexpr u32 kAddrMask = 0x1FFFFFFFu;
constexpr std::size_t kContainingWalk = 1024;

// Translation units register from their static initialisers, in no defined order: these
// containers are constant-initialised, so they exist before any initialiser can run.
constinit std::vector<FunctionEntry> g_registry;
constinit u32 g_interp_lo = 0;
constinit u32 g_interp_hi = 0;
constinit std::vector<std::pair<u32, u32>> g_interp_list;

bool is_signed(const FunctionEntry& e) {
    return e.sig != nullptr;
}

void clear_cache() {
    for (FnCacheSlot& s : g_fn_cache) s = FnCacheSlot{};
}

bool sig_matches(const FunctionEntry& e, Memory& memory, u32 addr) {
    for (u32 i = 0; i < e.sig_len; ++i)
        if (memory.read16(addr + 2 * i) != e.sig[i]) return false;
    return true;
}

}  // namespace

void register_functions(const FunctionEntry* entries, std::size_t count) noexcept {
    clear_cache();
    g_registry.reserve(g_registry.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        FunctionEntry e = entries[i];
        e.start &= kAddrMask;
        e.end &= kAddrMask;
        g_registry.push_back(e);
    }
    // Signed rows first at an equal start, so a lookup tries every overlay candidate before it
    // settles on code that needs no check. Stable: equal rows keep registration order.
    std::stable_sort(g_registry.begin(), g_registry.end(),
                     [](const FunctionEntry& a, const FunctionEntry& b) {
                         if (a.start != b.start) return a.start < b.start;
                         return is_signed(a) && !is_signed(b);
                     });
}

void set_interpret_range(u32 lo, u32 hi) {
    g_interp_lo = lo & kAddrMask;
    g_interp_hi = hi & kAddrMask;
    clear_cache();
}

void set_interpret_functions(const std::vector<std::pair<u32, u32>>& ranges) {
    g_interp_list.clear();
    g_interp_list.reserve(ranges.size());
    for (const auto& [start, end] : ranges)
        if (end > start) g_interp_list.emplace_back(start & kAddrMask, end & kAddrMask);
    std::sort(g_interp_list.begin(), g_interp_list.end());
    clear_cache();
}

bool interpreted(u32 addr) {
    const u32 b = addr & kAddrMask;
    if (g_interp_lo != g_interp_hi && g_interp_lo <= b && b < g_interp_hi) return true;
    // Only the last pair that starts at or below b counts: overlapping pairs do not extend
    // each other.
    auto it = std::upper_bound(g_interp_list.begin(), g_interp_list.end(), b,
                               [](u32 v, const std::pair<u32, u32>& p) { return v < p.first; });
    if (it == g_interp_list.begin()) return false;
    return b < std::prev(it)->second;
}

EntryFn find_function(u32 addr, Memory* memory) {
    const u32 b = addr & kAddrMask;
    FnCacheSlot& slot = fn_cache_slot(addr);
    if (slot.tag == b) return slot.fn;
    if (interpreted(addr)) return nullptr;
    auto it = std::lower_bound(g_registry.begin(), g_registry.end(), b,
                               [](const FunctionEntry& e, u32 v) { return e.start < v; });
    for (; it != g_registry.end() && it->start == b; ++it) {
        if (!is_signed(*it)) {
            // A slot whose tag matches is called without a look at its pointer.
            if (it->entry) slot = FnCacheSlot{b, it->entry};
            return it->entry;
        }
        // Signed hits are never cached: the overlay in memory may change under them.
        if (memory && sig_matches(*it, *memory, addr)) return it->entry;
    }
    return nullptr;
}

const FunctionEntry* find_containing(u32 pc, Memory& memory) {
    const u32 b = pc & kAddrMask;
    auto it = std::upper_bound(g_registry.begin(), g_registry.end(), b,
                               [](u32 v, const FunctionEntry& e) { return v < e.start; });
    for (std::size_t looked = 0; it != g_registry.begin() && looked < kContainingWalk; ++looked) {
        const FunctionEntry& e = *--it;
        if (e.end == 0 || b < e.start || b >= e.end) continue;
        if (!is_signed(e) || sig_matches(e, memory, e.start)) return &e;
    }
    return nullptr;
}

}  // namespace vesta::sh4
