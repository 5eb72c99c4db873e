// The sound CPU: C kernels built for it agree with the same C run natively, its decoder agrees
// with objdump, and table cases pin down costs, traps, banking and the interrupt handshake.
#include "aica/arm7.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "aica/arm7_test_util.h"
#include "kernels.h"
#include "kernels_arm.h"

namespace vesta::aica {
namespace {

using test::assemble;
using test::TestBus;

// The exception vectors this core uses lie at 0x04, 0x08 and 0x1C, so code at 0x100 leaves them
// and the words after them free for short handlers. Expected return addresses are written relative
// to it. The watch test is the exception: its 0x104 is this value plus 4 and has to follow any
// change here.
constexpr u32 kCode = 0x100;

// A held core on a test bus, started, with code assembled at kCode.
struct Rig {
    // The bus has to stay declared before the core: members are built in declaration order, and
    // the core's constructor takes a reference to the bus.
    TestBus bus;
    Arm7 arm{bus};

    Rig() { arm.set_enabled(true); }
    explicit Rig(const std::string& source) : Rig() { load(source); }
    // Loading also moves pc to `addr`, so this is for the code about to run. Handlers at the
    // vectors go in through `bus.load`, which leaves pc where the main program starts.
    void load(const std::string& source, u32 addr = kCode) {
        bus.load(addr, assemble(source));
        arm.pc = addr;
    }
    // Steps until `pc` reaches `end`; returns the cycles spent.
    i32 run_to(u32 end, int max_steps = 1000) {
        // The cost is taken as a difference because `cycles` is a running balance that a step only
        // adds to. The same holds in `steps`.
        const i32 before = arm.cycles;
        // pc is tested before each step, so a rig already at `end` spends nothing and the first
        // arrival ends the run, even if the code there would loop. The step limit bounds a program
        // that never arrives, and `enabled` ends the loop when an unknown mode stops the core.
        // Both cases then fail the check below.
        for (int i = 0; i < max_steps && arm.pc != end && arm.enabled; ++i) arm.step();
        EXPECT_EQ(arm.pc, end) << "did not reach the end";
        return arm.cycles - before;
    }
    i32 steps(int n) {
        const i32 before = arm.cycles;
        for (int i = 0; i < n; ++i) arm.step();
        return arm.cycles - before;
    }
};

// ---- external truth: compiled C ----------------------------------------------------------

class Arm7Kernels : public testing::TestWithParam<const char*> {};

// Runs a whole compiled program through `run`, tick by tick, and then compares its results word
// for word with the same kernels called natively. A wrong flag, shift or carry anywhere in the
// core tends to surface here as a differing kernel, whose name the failure prints.
TEST_P(Arm7Kernels, CompiledCMatchesTheNativeBuild) {
    TestBus bus;
    const std::vector<u8> image = test::read_file(GetParam());
    // The image is copied to address 0, where a reset core starts, and the results lie above it at
    // KA_RESULTS. An image reaching that far would overwrite the word the loop below polls, so the
    // size is checked before the copy.
    ASSERT_LT(image.size(), u32{KA_RESULTS});
    std::memcpy(bus.ram.data(), image.data(), image.size());
    Arm7 arm(bus);
    arm.set_enabled(true);
    u64 ticks = 0;
    // The program reports its end by storing KA_DONE in the first result word. The tick limit and
    // the `enabled` test keep a hung or stopped core from blocking the suite; the assertion after
    // the loop tells the cases apart by printing pc, ticks and traps.
    while (bus.word(KA_RESULTS) != KA_DONE && ticks < 2'000'000 && arm.enabled) {
        arm.run(512);
        ++ticks;
    }
    ASSERT_EQ(bus.word(KA_RESULTS), KA_DONE)
        << "pc " << std::hex << arm.pc << std::dec << " after " << ticks << " ticks, "
        << arm.undefined_traps << " undefined traps";
    // The kernels are plain computation for this core, so a trap or a software interrupt means
    // that an instruction was misdecoded or that execution ran astray, even if the results happen
    // to match.
    EXPECT_EQ(arm.undefined_traps, 0u);
    EXPECT_EQ(arm.swis, 0u);
    std::printf("kernels: %llu ARM instructions in %llu ticks\n",
                static_cast<unsigned long long>(arm.instructions),
                static_cast<unsigned long long>(ticks));

    // The first word at KA_RESULTS is the done marker, so result i sits at KA_RESULTS + 4 + 4 * i:
    // kernel 0 at +4, kernel 2 at +12. The native run has to fill its array in the same order for
    // the indices to pair up.
    u32 native[KERNEL_COUNT];
    kernels_run(native);
    for (int i = 0; i < KERNEL_COUNT; ++i)
        EXPECT_EQ(bus.word(KA_RESULTS + 4 + 4 * i), native[i]) << kernel_names[i];
}

// -O2, then the other levels.
INSTANTIATE_TEST_SUITE_P(Levels, Arm7Kernels,
                         testing::Values(VESTA_ARM7_KERNELS_BIN, VESTA_ARM7_KERNELS_O0,
                                         VESTA_ARM7_KERNELS_O1, VESTA_ARM7_KERNELS_OS,
                                         VESTA_ARM7_KERNELS_O3));

// ---- external truth: objdump --------------------------------------------------------------

using Class = Arm7::Class;

// Searching backwards from position 0 can match only at the very start, so this is a prefix test
// that does not scan the rest of the string.
bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

// The class objdump's text implies for one instruction, or nothing to check (data words).
std::optional<Class> class_from_objdump(const std::string& mnemonic, const std::string& operands,
                                        const std::string& comment) {
    // The tests below match prefixes and therefore depend on their order: a longer or more special
    // name comes before the general one that it begins with, such as ldrd before ldrh, and both
    // before plain ldr. A result of nullopt means either a data word or a data-processing
    // instruction, and the caller separates the two by looking at the mnemonic again.
    const std::string& m = mnemonic;
    auto has = [&](const char* s) { return operands.find(s) != std::string::npos; };
    if (m.empty() || m[0] == '.' || m == "udf" || m.find("UNDEFINED") != std::string::npos)
        return m.empty() || m[0] == '.' ? std::nullopt : std::optional(Class::Undefined);
    // Long multiplies first: the DSP forms (SMLALxy) share their prefix, and no condition
    // code starts with b or t.
    for (const char* p : {"umull", "umlal", "smull", "smlal"})
        if (starts_with(m, p) && m.size() >= 5 && (m.size() == 5 || (m[5] != 'b' && m[5] != 't')))
            return Class::MultiplyLong;
    // These are prefixes too, so condition suffixes need no entries. Putting smlal here is right
    // only because the plain long multiply has already returned above: what is left is the
    // halfword family, such as smlalbb. The bx, blx and bkpt entries have to be seen before the
    // catch-all for names starting with b.
    static const char* const kUndefined[] = {
        "bx",   "blx",  "bkpt",  "cdp",   "mrc",  "mcr",  "ldc",   "stc", "ldrd", "strd", "clz",
        "qadd", "qsub", "qdadd", "qdsub", "smla", "smul", "smlal", "pld", "mrrc", "mcrr"};
    for (const char* u : kUndefined)
        if (starts_with(m, u)) return Class::Undefined;
    if (starts_with(m, "mul") || starts_with(m, "mla")) return Class::Multiply;
    if (starts_with(m, "swp")) return Class::Swap;
    if (starts_with(m, "mrs")) return Class::Mrs;
    // Both MSR forms share a mnemonic, and the operand text is what separates them: "cpsr_f, #..."
    // has an immediate and "cpsr_c, r0" does not.
    if (starts_with(m, "msr")) return has("#") ? Class::MsrImm : Class::MsrReg;
    if (starts_with(m, "svc") || starts_with(m, "swi")) return Class::Swi;
    if (starts_with(m, "ldm") || starts_with(m, "stm")) return Class::LoadStoreMultiple;
    // objdump also prints push and pop for a single register, although that encoding is an STR or
    // LDR with an immediate offset of 4 on sp. In that case its comment names the real
    // instruction, as in "(str lr, [sp, #-4]!)", and the comment decides the class.
    if (starts_with(m, "push") || starts_with(m, "pop")) {
        if (comment.find("(str") != std::string::npos || comment.find("(ldr") != std::string::npos)
            return Class::LoadStoreImm;
        return Class::LoadStoreMultiple;
    }
    // These have to be caught before the plain ldr and str test, whose prefixes they share.
    if (starts_with(m, "ldrh") || starts_with(m, "strh") || starts_with(m, "ldrsh") ||
        starts_with(m, "ldrsb"))
        return Class::LoadStoreHalf;
    if (starts_with(m, "ldr") || starts_with(m, "str")) {
        // A register offset: "[rn, rm", "[rn, -rm" or "[rn], rm".
        const auto close = operands.find(']');
        // The text after '[' is searched for its first comma, so pre-indexed and post-indexed
        // forms are handled alike. "[r1, #4]!" leaves "#4]!" and "[r1], #-4" leaves "#-4", both
        // immediate; "[r1, -r2, asr #1]!" leaves "r2, asr #1]!" once the sign is dropped, a
        // register. "[r2]" has no comma at all and counts as an immediate offset of 0.
        const auto open = operands.find('[');
        std::string off = operands.substr(open + 1);
        const auto comma = off.find(',');
        if (comma == std::string::npos) return Class::LoadStoreImm;
        off = off.substr(comma + 1);
        while (!off.empty() && (off[0] == ' ' || off[0] == '-' || off[0] == '+')) off.erase(0, 1);
        (void)close;
        // objdump names the high registers ip, sl, fp, sp and lr instead of by number, so testing
        // for 'r' alone would class "[r1, ip]" as an immediate offset.
        return (!off.empty() &&
                (off[0] == 'r' || starts_with(off, "ip") || starts_with(off, "sl") ||
                 starts_with(off, "fp") || starts_with(off, "lr") || starts_with(off, "sp")))
                   ? Class::LoadStoreReg
                   : Class::LoadStoreImm;
    }
    // bic starts with b and would otherwise fall into the branch test on the next line.
    if (starts_with(m, "bic")) return std::nullopt;  // data processing, handled below
    // What still starts with b here is b or bl with or without a condition, since bx, blx, bkpt
    // and bic have returned already.
    if (m[0] == 'b') return Class::Branch;
    // The rest is taken as data processing. Its form depends on the last operand rather than the
    // name, so `data_processing_form` settles it.
    return std::nullopt;
}

// Data-processing forms: shift aliases, "op ..., rm, <shift> rs", or a plain immediate.
Class data_processing_form(const std::string& m, const std::string& operands) {
    // objdump prints a MOV with a shift under the shift's own name: "mov r0, r1, lsl #1" becomes
    // "lsl r0, r1, #1". The last operand is then the bare shift amount without a shift keyword,
    // which is why aliases are decided before the keyword search below.
    const bool alias = starts_with(m, "lsl") || starts_with(m, "lsr") || starts_with(m, "asr") ||
                       starts_with(m, "ror");
    // The shift or the immediate is the last operand in these forms, so the text after the last
    // comma is enough: "add pc, pc, r1, lsl #2" gives " lsl #2".
    const auto last_comma = operands.rfind(',');
    const std::string last =
        last_comma == std::string::npos ? operands : operands.substr(last_comma + 1);
    if (alias)
        return last.find('#') != std::string::npos ? Class::DataProcImmShift
                                                   : Class::DataProcRegShift;
    // RRX is encoded as ROR with an immediate amount of 0, so it belongs to the immediate-shift
    // class although its text shows no '#'.
    if (starts_with(m, "rrx")) return Class::DataProcImmShift;
    for (const char* s : {"lsl", "lsr", "asr", "ror"}) {
        const auto at = last.find(s);
        if (at == std::string::npos) continue;
        return last.find('#') != std::string::npos ? Class::DataProcImmShift
                                                   : Class::DataProcRegShift;
    }
    if (last.find("rrx") != std::string::npos) return Class::DataProcImmShift;
    // Without a shift keyword, '#' means a rotated immediate. A plain register as in "orr r0, r1,
    // r2" is encoded as that register with LSL #0, hence the immediate-shift class.
    return last.find('#') != std::string::npos ? Class::DataProcImm : Class::DataProcImmShift;
}

// One instruction line of objdump's output, split into fields. The comment keeps its leading
// marker; it is needed because single-register push and pop, and undefined words, can be told only
// from it.
struct Disassembled {
    u32 addr, word;
    std::string mnemonic, operands, comment;
};

std::vector<Disassembled> objdump(const std::string& args) {
    const std::string cmd = std::string(VESTA_ARM7_OBJDUMP) + " " + args;
    // pclose is the deleter, so the pipe is closed and the child is waited for on every way out,
    // exceptions included.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    // popen gives null when the pipe or the shell cannot be started. A failure of objdump itself
    // shows up as missing lines instead, which the callers catch through their counts.
    if (!p) throw std::runtime_error("cannot run " + cmd);
    std::vector<Disassembled> out;
    char line[512];
    while (std::fgets(line, sizeof line, p.get())) {
        // "     1c:	e24ee004 	sub	lr, lr, #4"
        std::string s(line);
        // The colon followed by a tab marks an instruction line. File headers and symbol lines
        // such as "00000100 <name>:" lack it and are passed over.
        const auto colon = s.find(":\t");
        if (colon == std::string::npos) continue;
        Disassembled d{};
        // Both hexadecimal fields have to parse; %x skips the leading blanks, so the width of the
        // address column does not matter.
        if (std::sscanf(s.c_str(), "%x:\t%x", &d.addr, &d.word) != 2) continue;
        auto rest = s.substr(colon + 2);
        // After the colon come the word, a tab and the text. Cutting at that tab drops the word,
        // which sscanf has already read, and a line with no text after the word is skipped.
        const auto tab = rest.find('\t');
        if (tab == std::string::npos) continue;
        rest = rest.substr(tab + 1);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
        const auto at = rest.find(';');
        const auto at2 = rest.find('@');
        // Either character may open objdump's comment. The one found first wins, and since npos is
        // the largest size_t, the minimum also works when one or both are absent. The comment has
        // to be split off here, as a '#' inside it would mislead the operand tests.
        const auto cpos = std::min(at, at2);
        if (cpos != std::string::npos) {
            d.comment = rest.substr(cpos);
            rest = rest.substr(0, cpos);
        }
        while (!rest.empty() && (rest[0] == '\t' || rest[0] == ' ')) rest.erase(0, 1);
        const auto t2 = rest.find_first_of("\t ");
        // A mnemonic without operands leaves t2 at npos; substr then takes the whole text, and the
        // operands below become empty.
        d.mnemonic = rest.substr(0, t2);
        // When objdump puts its whole verdict in the comment, the mnemonic is empty and would pass
        // for a data word. Naming it keeps the word in the comparison, where it has to decode as
        // Undefined.
        if (d.mnemonic.empty() && d.comment.find("UNDEFINED") != std::string::npos)
            d.mnemonic = "UNDEFINED";
        d.operands = t2 == std::string::npos ? "" : rest.substr(t2 + 1);
        out.push_back(d);
    }
    return out;
}

const char* class_name(Class c) {
    // Indexed by the enum's numeric value, so the order has to match `Arm7::Class` exactly; a
    // class added in the middle there needs its name at the same place here.
    static const char* const kNames[] = {
        "DataProcImm",  "DataProcImmShift", "DataProcRegShift",  "Mrs",    "MsrReg",
        "MsrImm",       "Multiply",         "MultiplyLong",      "Swap",   "LoadStoreHalf",
        "LoadStoreImm", "LoadStoreReg",     "LoadStoreMultiple", "Branch", "Swi",
        "Undefined"};
    return kNames[static_cast<int>(c)];
}

// Checks every disassembled word; returns how many were compared.
int check_against_objdump(const std::vector<Disassembled>& lines, bool only_code) {
    int checked = 0;
    for (const Disassembled& d : lines) {
        if ((d.word >> 28) == 0xF) continue;  // the never condition: not an ARMv4 instruction
        std::optional<Class> want = class_from_objdump(d.mnemonic, d.operands, d.comment);
        // An empty or dotted mnemonic is a data word, such as a literal pool entry that objdump
        // prints as .word. It is skipped in compiled code, but counts as a failure when the input
        // is known to hold nothing but instructions.
        if (!want) {
            if (d.mnemonic.empty() || d.mnemonic[0] == '.') {
                if (only_code)
                    ADD_FAILURE() << std::hex << d.addr << ": " << d.word << " not an instruction";
                continue;
            }
            want = data_processing_form(d.mnemonic, d.operands);
            // The one accepted divergence: objdump shows the immediate compares without the S
            // bit as compares; ARMv4 reserves them (that space is MSR's).
            const bool compare = starts_with(d.mnemonic, "tst") || starts_with(d.mnemonic, "teq") ||
                                 starts_with(d.mnemonic, "cmp") || starts_with(d.mnemonic, "cmn");
            // Bit 20 is the S bit. The words 0xE3000000 and 0xE3400000 in the list of forms have
            // the TST and CMP opcodes with that bit clear, so the expected class becomes Undefined
            // however objdump spells them.
            if (compare && !(d.word & (1u << 20))) want = Class::Undefined;
        }
        const Class got = Arm7::decode_class(d.word);
        // A mismatch is recorded without stopping, so one run lists all the words that disagree.
        EXPECT_EQ(got, *want) << std::hex << d.addr << ": " << d.word << " " << d.mnemonic << " "
                              << d.operands << " " << d.comment << " decoded as " << class_name(got)
                              << ", objdump says " << class_name(*want);
        ++checked;
    }
    return checked;
}

// Covers the encodings a compiler really emits. -d follows the ELF's code and data markers, so
// literal pools arrive as data words and may be skipped. The lower bound of 500 makes the test
// fail when objdump printed little or nothing, which would otherwise pass with no word compared.
TEST(Arm7Decode, AgreesWithObjdumpOnTheCompiledKernels) {
    for (const char* elf :
         {VESTA_ARM7_KERNELS_ELF, VESTA_ARM7_KERNELS_O0_ELF, VESTA_ARM7_KERNELS_OS_ELF}) {
        SCOPED_TRACE(elf);
        const int n = check_against_objdump(objdump(std::string("-d ") + elf), false);
        EXPECT_GT(n, 500);
    }
}

TEST(Arm7Decode, AgreesWithObjdumpOnEveryForm) {
    // One sample or more of each class, including forms a compiler rarely emits: both PSRs,
    // write-back and negative offsets, the ^ forms, and later or coprocessor encodings that have
    // to come out as Undefined. The .inst lines give raw words for encodings outside the ordinary
    // mnemonics.
    const std::vector<u32> words = assemble(R"(
        and r0, r1, #0xFF000000
        eors r2, r3, r4, lsl #3
        sub r0, r1, r2, lsr r3
        rsb r0, r1, r2, asr #32
        add pc, pc, r1, lsl #2
        adc r0, r1, r2, ror r3
        sbcs r0, r1, r2, rrx
        rsc r0, r1, #3
        tst r0, #1
        teq r0, r1, lsl r2
        cmp r0, r1
        cmn r0, #5
        orr r0, r1, r2
        mov r0, r1, lsl #1
        movs r0, r1, lsl r2
        bic r0, r0, #0x80
        mvn r0, r1, asr r3
        mrs r0, cpsr
        mrs r1, spsr
        msr cpsr_c, r0
        msr cpsr_f, #0xF0000000
        msr spsr_fsxc, r2
        mul r0, r1, r2
        mlas r0, r1, r2, r3
        umull r0, r1, r2, r3
        umlal r0, r1, r2, r3
        smull r0, r1, r2, r3
        smlals r0, r1, r2, r3
        swp r0, r1, [r2]
        swpb r0, r1, [r2]
        ldrh r0, [r1, #2]
        strh r0, [r1], -r2
        ldrsb r0, [r1, r2]!
        ldrsh r0, [r1, #-6]
        ldrd r0, [r2]
        strd r0, [r2, #8]
        ldr r0, [r1, #4]!
        str r0, [r1], #-4
        ldrb r0, [r1, r2, lsl #2]
        strb r0, [r1, -r2, asr #1]!
        ldrt r0, [r1], #4
        ldmia r0!, {r1-r3}
        stmdb sp!, {r4-r11, lr}
        ldmib r0, {r1, pc}^
        stmda r0, {r1}^
        b .
        bl .
        swi 0x12
        bx lr
        blx r3
        clz r0, r1
        qadd r0, r1, r2
        smlabb r0, r1, r2, r3
        bkpt 1
        mcr p15, 0, r0, c1, c0, 0
        mrc p15, 0, r0, c1, c0, 0
        cdp p7, 1, c0, c1, c2, 1
        ldc p7, c0, [r0]
        stc p7, c0, [r0, #4]
        .inst 0xE7F000F0
        .inst 0xE1000050
        .inst 0xE1900F9F
        .inst 0xE3000000
        .inst 0xE3400000
    )");
    test::TempDir dir;
    const std::string bin = dir.path + "/forms.bin";
    {
        // The inner block closes the stream, so the bytes are flushed before objdump opens the
        // file.
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()), 4 * words.size());
    }
    // A raw binary carries no code or data markers, so -D treats every word as an instruction.
    // Selecting armv5te makes objdump name the v5 forms in the list, such as blx, clz, ldrd and
    // qadd, which the text rules map to Undefined.
    const std::vector<Disassembled> lines = objdump("-D -b binary -m armv5te " + bin);
    // With one line for each word, and as many compared as were assembled, no form can drop out
    // unnoticed through the line parser or through the skip for the never condition.
    ASSERT_EQ(lines.size(), words.size());
    EXPECT_EQ(check_against_objdump(lines, true), static_cast<int>(words.size()));
}

// ---- costs ---------------------------------------------------------------------------------

TEST(Arm7Cost, FailedConditionCostsSixAndChangesNothing) {
    // MOVS with 0 sets Z, so the NE condition of the second instruction fails. r1 starts at 7 to
    // show that the addition did not happen, and Z has to survive because a failed instruction
    // touches no flags.
    Rig rig("movs r0, #0\n addne r1, r1, #1\n");
    rig.arm.r[1] = 7;
    EXPECT_EQ(rig.steps(1), 6);
    EXPECT_EQ(rig.steps(1), 6);
    EXPECT_EQ(rig.arm.r[1], 7u);
    EXPECT_EQ(rig.arm.z, 1);
}

// Pins the fixed cost of each class by stepping one instruction on a fresh core. The multiply rows
// follow a pattern: 7 cycles plus the significant bytes of the multiplier, at least one, and one
// more cycle when accumulating. MUL by 0x10000 has three bytes and costs 10; MLA by 0x123456 costs
// 8 + 3 = 11.
TEST(Arm7Cost, InstructionClasses) {
    struct Case {
        const char* source;
        u32 rs;  // r2's value: the multiplier operand of the multiply forms
        i32 cycles;
    };
    // Where the multiplier is treated as signed, a negative one is inverted before its bytes are
    // counted: 0x80000000 becomes 0x7FFFFFFF, still four bytes, so SMLAL costs 8 + 4 = 12. Block
    // transfers cost 8 plus 2 for each register, giving 14 for three and 16 for four. An undefined
    // encoding costs 6, as the bx row shows.
    const Case cases[] = {
        {"mov r0, r1", 0, 6},
        {"add r0, r1, r3, lsl r2", 1, 7},
        {"mul r0, r1, r2", 0xFFFFFFFF, 8},  // -1 folds to 0: one byte
        {"mul r0, r1, r2", 0x100, 9},
        {"mul r0, r1, r2", 0xFF, 8},
        {"mul r0, r1, r2", 0xFFFF, 9},
        {"mul r0, r1, r2", 0x10000, 10},
        {"mul r0, r1, r2", 0xFFFFFF, 10},
        {"mul r0, r1, r2", 0x1000000, 11},
        {"mul r0, r1, r2", 0xFFFFFF00, 8},  // -256 folds to 0xFF
        {"umull r0, r1, r3, r2", 0xFFFF, 9},
        {"umull r0, r1, r3, r2", 0xFFFFFF00, 11},  // no folding for the unsigned forms
        {"mla r0, r1, r2, r3", 0x123456, 11},
        {"umull r0, r1, r3, r2", 0xFFFFFFFF, 11},
        {"smull r0, r1, r3, r2", 0xFFFFFFFF, 8},
        {"umlal r0, r1, r3, r2", 0x10, 9},
        {"smlal r0, r1, r3, r2", 0x80000000, 12},
        {"ldr r0, [r4]", 0, 10},
        {"ldrh r0, [r4]", 0, 10},
        {"ldrsb r0, [r4]", 0, 10},
        {"str r0, [r4]", 0, 9},
        {"strh r0, [r4]", 0, 9},
        {"swp r0, r1, [r4]", 0, 6},
        {"ldmia r4, {r0, r1, r3}", 0, 14},
        {"stmia r4, {r0, r1, r3, r5}", 0, 16},
        {"mrs r0, cpsr", 0, 6},
        {"msr cpsr_f, r0", 0, 6},
        {"b .+8", 0, 9},
        {"bl .+8", 0, 9},
        {"swi 0", 0, 9},
        {"bx r0", 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Rig rig(c.source);
        rig.arm.r[2] = c.rs;
        // A base address in sound RAM for the load and store rows; the other rows do not use r4.
        rig.arm.r[4] = 0x1000;
        EXPECT_EQ(rig.steps(1), c.cycles);
    }
}

TEST(Arm7Cost, LoadsIntoPcAndDataProcessingIntoPc) {
    {
        Rig rig("ldr pc, [r4]");
        rig.arm.r[4] = 0x1000;
        // The two low bits of the loaded value are dropped: 0x2003 continues at 0x2000. The 12
        // cycles are the 10 of an ordinary LDR plus 2 for the jump.
        rig.bus.set_word(0x1000, 0x2003);
        EXPECT_EQ(rig.steps(1), 12);
        EXPECT_EQ(rig.arm.pc, 0x2000u);
    }
    {
        Rig rig("ldmia r4, {r0, pc}");
        rig.arm.r[4] = 0x1000;
        rig.bus.set_word(0x1004, 0x3000);
        // The base cost of 8, 2 for r0 and 3 for pc, one more than for an ordinary register.
        EXPECT_EQ(rig.steps(1), 8 + 2 + 3);
        EXPECT_EQ(rig.arm.pc, 0x3000u);
    }
    {
        Rig rig("movs pc, lr");  // from supervisor mode: + 1, and the status comes back
        rig.arm.r[14] = 0x400;
        // Z and C set, with supervisor as the mode, so the return changes the flags without a
        // change of register bank.
        rig.arm.spsr = 0x60000013;
        EXPECT_EQ(rig.steps(1), 7);
        EXPECT_EQ(rig.arm.pc, 0x400u);
        EXPECT_EQ(rig.arm.z, 1);
        EXPECT_EQ(rig.arm.c, 1);
    }
}

TEST(Arm7Cost, OverrunCarriesIntoTheNextTick) {
    // 79 x 6 + 5 x 7 = 509 cycles, then a 12-cycle load into pc, then a loop of 6-cycle moves.
    std::string src;
    // The program is sized so that the tick's last instruction starts with 3 cycles left and costs
    // 12. An instruction that has started is finished, leaving 521 - 512 = 9 cycles of overrun to
    // be charged to the next tick.
    for (int i = 0; i < 79; ++i) src += "mov r0, #1\n";
    for (int i = 0; i < 5; ++i) src += "mov r0, r1, lsl r2\n";
    src += "ldr pc, 1f\n 1: .word 0x400\n";
    Rig rig(src);
    rig.bus.load(0x400, assemble("1: mov r0, #2\n mov r0, #3\n b 1b\n"));
    rig.arm.pc = kCode;
    rig.arm.run(512);
    EXPECT_EQ(rig.arm.cycles, 9);
    EXPECT_EQ(rig.arm.pc, 0x400u);
    EXPECT_EQ(rig.arm.instructions, 85u);
    // 503 cycles owed: 23 loops of 6 + 6 + 9 leave -20, then 6, 6 and 9 bring it to 1.
    rig.arm.run(512);
    EXPECT_EQ(rig.arm.cycles, 1);
    // A budget that an overrun already covers runs nothing.
    rig.arm.cycles = 600;
    const u64 before = rig.arm.instructions;
    rig.arm.run(512);
    EXPECT_EQ(rig.arm.instructions, before);
    // 600 - 512 is still not negative, so no cycles are owed to the core and the whole tick goes
    // to paying off the overrun.
    EXPECT_EQ(rig.arm.cycles, 88);
}

// ---- memory --------------------------------------------------------------------------------

TEST(Arm7Memory, WordLoadsRotateAndStoresAlign) {
    Rig rig("ldr r0, [r4]\n str r1, [r5]\n ldrb r2, [r6]\n");
    rig.bus.set_word(0x1000, 0x11223344);
    // A word load reads the aligned word and rotates it right by 8 bits for each byte of
    // misalignment: 0x11223344 read through 0x1001 gives 0x44112233. The store to 0x2003 drops the
    // low bits instead and lands at 0x2000 unrotated.
    rig.arm.r[4] = 0x1001;
    rig.arm.r[5] = 0x2003;
    rig.arm.r[1] = 0xCAFEF00D;
    // 0x201002 less 2 MB is 0x1002, the third byte of the little-endian word 0x11223344, hence
    // 0x22.
    rig.arm.r[6] = 0x201002;  // beyond 2 MB: wraps into sound RAM
    rig.steps(3);
    EXPECT_EQ(rig.arm.r[0], 0x44112233u);
    EXPECT_EQ(rig.bus.word(0x2000), 0xCAFEF00Du);
    EXPECT_EQ(rig.arm.r[2], 0x22u);
}

TEST(Arm7Memory, HalfwordsFollowTheArchitecture) {
    Rig rig(
        "ldrh r0, [r4, #2]\n ldrsh r1, [r4, #4]\n ldrsb r2, [r4, #6]\n strh r3, [r4, #8]!\n"
        "ldrh r5, [r6], #2\n");
    rig.bus.set_word(0x1000, 0x11223344);
    // In memory order these bytes are 01 80 80 00. The halfword at 0x1004 is 0x8001 and the byte
    // at 0x1006 is 0x80, both with the top bit set, so the signed loads have to extend with ones.
    // The halfword at 0x1006 is 0x0080 and has to stay positive.
    rig.bus.set_word(0x1004, 0x00808001);
    rig.bus.set_word(0x1008, 0xAAAAAAAA);
    rig.arm.r[4] = 0x1000;
    rig.arm.r[3] = 0x12345678;
    rig.arm.r[6] = 0x1006;
    rig.steps(5);
    EXPECT_EQ(rig.arm.r[0], 0x1122u);
    EXPECT_EQ(rig.arm.r[1], 0xFFFF8001u);
    EXPECT_EQ(rig.arm.r[2], 0xFFFFFF80u);
    // The background of 0xAA shows that a halfword store leaves the other half of the word alone.
    EXPECT_EQ(rig.bus.word(0x1008), 0xAAAA5678u);
    EXPECT_EQ(rig.arm.r[4], 0x1008u);
    EXPECT_EQ(rig.arm.r[5], 0x0080u);
    EXPECT_EQ(rig.arm.r[6], 0x1008u);
    EXPECT_EQ(rig.arm.undefined_traps, 0u);
}

TEST(Arm7Memory, RegisterWindowAccessesKeepTheirSize) {
    Rig rig(
        "ldrb r0, [r4, #1]\n ldrh r1, [r4]\n ldr r2, [r4, #3]\n strb r0, [r5]\n strh r1, [r5]\n"
        "str r2, [r5, #2]\n");
    // Bit 23 sends a data access to the register window, with the low 15 bits as the offset:
    // 0x802D00 gives 0x2D00 and 0xFF802890 gives 0x2890. For word accesses the offset is aligned
    // as well, so +3 and +2 still reach 0x2D00 and 0x2890.
    rig.arm.r[4] = 0x802D00;
    rig.arm.r[5] = 0xFF802890;  // only bit 23 and the low 15 bits matter
    rig.bus.read_value = 0x1234;
    rig.steps(6);
    using A = TestBus::Access;
    // An access is recorded as offset, value and size, with a value of 0 for reads. The size has
    // to arrive unwidened, and the byte load has to cut the bus's 0x1234 down to 0x34.
    EXPECT_EQ(rig.bus.reads, (std::vector<A>{{0x2D01, 0, 1}, {0x2D00, 0, 2}, {0x2D00, 0, 4}}));
    EXPECT_EQ(rig.arm.r[0], 0x34u);
    EXPECT_EQ(rig.arm.r[1], 0x1234u);
    // 0x1234 read at a misalignment of 3 is rotated right by 24 bits, giving 0x00123400. The word
    // store below then writes that register value as it stands.
    EXPECT_EQ(rig.arm.r[2], 0x00123400u);  // rotated like any unaligned word load
    EXPECT_EQ(rig.bus.writes,
              (std::vector<A>{{0x2890, 0x34, 1}, {0x2890, 0x1234, 2}, {0x2890, 0x00123400, 4}}));
}

TEST(Arm7Memory, InstructionsComeFromSoundRamWhateverBit23Says) {
    Rig rig("mov r0, #42\n");
    // A data access at this address would go to the register window; a fetch ignores the bit and
    // reads sound RAM at kCode.
    rig.arm.pc = 0x800000 | kCode;
    rig.steps(1);
    EXPECT_EQ(rig.arm.r[0], 42u);
}

TEST(Arm7Memory, BlockTransfersAndTheBaseRegister) {
    {
        Rig rig("ldmia r0!, {r0, r1}\n");
        rig.arm.r[0] = 0x1000;
        rig.bus.set_word(0x1000, 0x55);
        rig.bus.set_word(0x1004, 0x66);
        rig.steps(1);
        EXPECT_EQ(rig.arm.r[0], 0x55u);  // loaded, not written back
        EXPECT_EQ(rig.arm.r[1], 0x66u);
    }
    {
        Rig rig("stmia r0!, {r0, r1}\n stmia r3!, {r2, r3}\n");
        rig.arm.r[0] = 0x1000;
        rig.arm.r[1] = 0x11;
        rig.arm.r[2] = 0x22;
        rig.arm.r[3] = 0x2000;
        rig.steps(2);
        // Storing the base depends on its place in the list. As the lowest register it is stored
        // with its old value, 0x1000; after another register it is stored with write-back applied,
        // 0x2000 + 2 * 4 = 0x2008.
        EXPECT_EQ(rig.bus.word(0x1000), 0x1000u);  // first in the list: stored unchanged
        EXPECT_EQ(rig.arm.r[0], 0x1008u);
        EXPECT_EQ(rig.bus.word(0x2004), 0x2008u);  // not first: stored written back
    }
    {
        // The second instruction reads what the first one stored, so their order matters. In all
        // modes the lowest register goes to the lowest address: STMDB from 0x1010 fills 0x1008
        // with r1 and 0x100C with r2, and STMIB from 0x1100 starts at 0x1104.
        Rig rig("stmdb r0!, {r1, r2}\n ldmda r3, {r4, r5}\n stmib r6, {r1}\n");
        rig.arm.r[0] = 0x1010;
        rig.arm.r[1] = 1;
        rig.arm.r[2] = 2;
        rig.arm.r[3] = 0x100F;  // DA: 0x100B and 0x100F, aligned down
        rig.arm.r[6] = 0x1100;
        rig.steps(3);
        EXPECT_EQ(rig.bus.word(0x1008), 1u);
        EXPECT_EQ(rig.bus.word(0x100C), 2u);
        EXPECT_EQ(rig.arm.r[0], 0x1008u);
        EXPECT_EQ(rig.arm.r[4], 0x1u);
        EXPECT_EQ(rig.arm.r[5], 0x2u);
        EXPECT_EQ(rig.bus.word(0x1104), 1u);
    }
}

TEST(Arm7Memory, SwapExchangesWordsAndBytes) {
    Rig rig("swp r0, r1, [r2]\n swpb r3, r4, [r5]\n");
    rig.bus.set_word(0x1000, 0xAABBCCDD);
    rig.bus.set_word(0x1100, 0x11223344);
    rig.arm.r[1] = 0x12345678;
    rig.arm.r[2] = 0x1000;
    rig.arm.r[4] = 0x99;
    // Address 0x1101 selects the second byte, 0x33. The swap returns it zero-extended and replaces
    // that byte alone, so the word becomes 0x11229944.
    rig.arm.r[5] = 0x1101;
    rig.steps(2);
    EXPECT_EQ(rig.arm.r[0], 0xAABBCCDDu);
    EXPECT_EQ(rig.bus.word(0x1000), 0x12345678u);
    EXPECT_EQ(rig.arm.r[3], 0x33u);
    EXPECT_EQ(rig.bus.word(0x1100), 0x11229944u);
}

// ---- data processing -----------------------------------------------------------------------

TEST(Arm7Data, ProgramCounterAsAnOperand) {
    // r15 reads as the instruction's address plus 8, but plus 12 when the shift amount comes from
    // a register. The instructions sit at kCode, +4 and +8, so the expected values are kCode + 8,
    // kCode + 4 + 12 and kCode + 8 + 8. Zero in r2 and r3 keeps the shifted operand out of the
    // sum.
    Rig rig("mov r0, pc\n add r1, pc, r3, lsl r2\n str pc, [r4]\n");
    rig.arm.r[2] = 0;
    rig.arm.r[3] = 0;
    rig.arm.r[4] = 0x1000;
    rig.steps(3);
    EXPECT_EQ(rig.arm.r[0], kCode + 8);
    EXPECT_EQ(rig.arm.r[1], kCode + 4 + 12);
    EXPECT_EQ(rig.bus.word(0x1000), kCode + 8 + 8);
}

TEST(Arm7Data, ShifterCarryOut) {
    // With `carry_in` chosen against the expected carry, a row shows that C is really written;
    // where the two are equal, several rows show that it is left alone or consumed as an input.
    struct Case {
        const char* source;
        u32 r1, r2;
        bool carry_in;
        u32 result;
        bool carry;
    };
    // A register shift uses the low byte of the amount, so 0x101 rotates by 1 and 256 does not
    // shift. Amounts past 31 are well defined: LSL by 32 carries out bit 0, by 33 carries out 0,
    // and ASR by 200 fills with the sign. For subtractions C means no borrow: 5 - 5 sets it and 4
    // - 5 clears it, and SBC takes one more when C was clear, so 5 - 5 gives 0xFFFFFFFF.
    const Case cases[] = {
        {"movs r0, r1, lsr #32", 0x80000001, 0, false, 0, true},
        {"movs r0, r1, lsr #32", 0x7FFFFFFF, 0, true, 0, false},
        {"movs r0, #5", 0, 0, true, 5, true},  // no rotation: C unchanged
        {"movs r0, #5", 0, 0, false, 5, false},
        {"rscs r0, r1, r2", 3, 3, false, 0xFFFFFFFF, false},
        {"movs r0, r1, asr #32", 0x80000000, 0, false, 0xFFFFFFFF, true},
        {"movs r0, r1, rrx", 0x00000003, 0, true, 0x80000001, true},
        {"movs r0, r1, lsl #0", 0x00000001, 0, true, 1, true},
        {"movs r0, r1, lsl r2", 0x00000001, 32, false, 0, true},
        {"movs r0, r1, lsl r2", 0xFFFFFFFF, 33, true, 0, false},
        {"movs r0, r1, lsr r2", 0x80000000, 32, false, 0, true},
        {"movs r0, r1, asr r2", 0x80000000, 200, false, 0xFFFFFFFF, true},
        {"movs r0, r1, ror r2", 0x80000000, 32, false, 0x80000000, true},
        {"movs r0, r1, ror r2", 0x00000002, 0x101, false, 0x00000001, false},
        {"movs r0, r1, lsl r2", 0x00000005, 256, true, 5, true},  // amount 0: carry unchanged
        {"movs r0, #0x80000000", 0, 0, false, 0x80000000, true},
        {"adds r0, r1, r2", 0xFFFFFFFF, 1, false, 0, true},
        {"subs r0, r1, r2", 5, 5, false, 0, true},
        {"subs r0, r1, r2", 4, 5, true, 0xFFFFFFFF, false},
        {"sbcs r0, r1, r2", 5, 5, false, 0xFFFFFFFF, false},
        {"adcs r0, r1, r2", 0x7FFFFFFF, 0, true, 0x80000000, false},
        {"rscs r0, r1, r2", 1, 3, true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Rig rig(c.source);
        rig.arm.r[1] = c.r1;
        rig.arm.r[2] = c.r2;
        // The flag bytes are what instructions read and write, and `cpsr` is composed from them on
        // demand, so setting the byte directly is enough and needs no `update_flags`.
        rig.arm.c = c.carry_in;
        rig.steps(1);
        EXPECT_EQ(rig.arm.r[0], c.result);
        EXPECT_EQ(rig.arm.c, c.carry ? 1 : 0);
    }
}

TEST(Arm7Data, OverflowFlag) {
    // Overflow in both directions: 0x40000000 + 0x40000000 turns two positive values into the
    // negative 0x80000000, and 0x80000000 - 0x40000000 turns a negative value into the positive
    // 0x40000000.
    Rig rig("adds r0, r1, r1\n subs r3, r2, r1\n");
    rig.arm.r[1] = 0x40000000;
    rig.arm.r[2] = 0x80000000;
    rig.steps(1);
    EXPECT_EQ(rig.arm.v, 1);
    EXPECT_EQ(rig.arm.n, 1);
    rig.steps(1);
    EXPECT_EQ(rig.arm.v, 1);
    EXPECT_EQ(rig.arm.r[3], 0x40000000u);
}

TEST(Arm7Data, CompareIntoR15OnlySetsFlags) {
    // TST r0, r0 with a destination field of 15: the flags, and nothing is skipped.
    Rig rig(".inst 0xE110F000\n mov r1, #1\n mov r2, #2\n");
    // Z has to come from the operand, which is 0. With the S bit and r15 as destination, MOVS
    // would jump and restore the status from the SPSR; a compare has no result to write and has to
    // do neither.
    rig.arm.r[0] = 0;
    rig.steps(2);
    EXPECT_EQ(rig.arm.z, 1);
    EXPECT_EQ(rig.arm.r[1], 1u);
    EXPECT_EQ(rig.arm.pc, kCode + 8);
}

TEST(Arm7Data, LongMultiplies) {
    Rig rig(
        "umull r0, r1, r2, r3\n smull r4, r5, r2, r3\n umlals r6, r7, r2, r3\n"
        "smlal r8, r9, r2, r3\n muls r10, r2, r3\n");
    // The same bits serve as 4294967294 for the unsigned forms and as -2 for the signed ones, so a
    // mixed-up sign shows in the high word: 2 for UMULL, 0xFFFFFFFF for SMULL. The first register
    // named receives the low word.
    rig.arm.r[2] = 0xFFFFFFFE;  // -2 signed
    rig.arm.r[3] = 0x00000003;
    rig.arm.r[6] = 0x00000010;
    rig.arm.r[7] = 0x80000000;
    rig.arm.r[8] = 1;
    rig.arm.r[9] = 0;
    rig.steps(5);
    EXPECT_EQ((u64{rig.arm.r[1]} << 32) | rig.arm.r[0], 0x2FFFFFFFAull);
    EXPECT_EQ((u64{rig.arm.r[5]} << 32) | rig.arm.r[4], static_cast<u64>(-6ll));
    // The accumulation has to carry between the halves: 0x10 + 0xFFFFFFFA gives 0x0000000A and a
    // carry, so the high word is 0x80000000 + 2 + 1 = 0x80000003.
    EXPECT_EQ((u64{rig.arm.r[7]} << 32) | rig.arm.r[6], 0x800000030000000Aull);
    EXPECT_EQ((u64{rig.arm.r[9]} << 32) | rig.arm.r[8], static_cast<u64>(-5ll));
    EXPECT_EQ(rig.arm.r[10], 0xFFFFFFFAu);
    EXPECT_EQ(rig.arm.n, 1);  // from MULS
}

TEST(Arm7Data, ConditionsAgreeWithTheComparisonsTheyStandFor) {
    // CMP r1, r2 then MOV<cond> r0, #1 for every condition: each must hold exactly when the
    // comparison it names holds for the operands, signed or unsigned, with the signed
    // subtraction's overflow for VS and VC.
    static const char* const kCond[15] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                          "hi", "ls", "ge", "lt", "gt", "le", "al"};
    std::string src;
    // Four instructions for each condition: compare, clear r0, set it conditionally, and store it
    // at the next word from 0x1000. The plain MOV leaves the flags alone, so the condition still
    // sees the compare.
    for (const char* c : kCond)
        src += std::string("cmp r1, r2\n mov r0, #0\n mov") + c + " r0, #1\n str r0, [r4], #4\n";
    // Assembled once and loaded into a fresh rig for each of the 81 operand pairs. The values
    // cluster around 0 and the signed limits, where signed and unsigned order disagree.
    const std::vector<u32> code = assemble(src);
    const u32 values[] = {0,          1,          2,          0x7FFFFFFF, 0x80000000,
                          0x80000001, 0xFFFFFFFF, 0xFFFFFFFE, 0x12345678};
    for (u32 a : values) {
        for (u32 b : values) {
            SCOPED_TRACE(testing::Message() << std::hex << a << " vs " << b);
            Rig rig;
            rig.bus.load(kCode, code);
            rig.arm.pc = kCode;
            rig.arm.r[1] = a;
            rig.arm.r[2] = b;
            rig.arm.r[4] = 0x1000;
            rig.steps(4 * 15);
            const i32 sa = static_cast<i32>(a), sb = static_cast<i32>(b);
            // The difference in 64 bits is exact, so overflow is the case in which the 32-bit
            // result differs from it. For 0x80000000 and 1 the exact value is -2147483649, while
            // 32 bits give 2147483647.
            const i64 wide = i64{sa} - sb;
            const bool overflow = wide != static_cast<i32>(static_cast<u32>(a - b));
            // In the order of kCond. CS after a compare means no borrow, which is unsigned a >= b.
            // MI and PL look at the sign of the wrapped 32-bit result, which differs from the true
            // sign when the subtraction overflows.
            const bool want[15] = {a == b,
                                   a != b,
                                   a >= b,
                                   a<b, static_cast<i32>(a - b) < 0, static_cast<i32>(a - b) >= 0,
                                     overflow, !overflow, a>
                                       b,
                                   a <= b,
                                   sa >= sb,
                                   sa<sb, sa>
                                       sb,
                                   sa <= sb,
                                   true};
            for (int c = 0; c < 15; ++c)
                EXPECT_EQ(rig.bus.word(0x1000 + 4 * c), want[c] ? 1u : 0u) << kCond[c];
        }
    }
}

TEST(Arm7Data, StatusTransfersAndTheirFieldMasks) {
    struct Case {
        const char* source;
        u32 r0;
        u32 cpsr, spsr;  // after the program, composed
    };
    // From supervisor mode (0xD3 after the first MSR below) with SPSR 0x10.
    const Case cases[] = {
        // Only the flags byte: the control byte of the value is not taken.
        {"msr cpsr_f, r0", 0x500000D1, 0x500000D3, 0x10},
        // Only the control byte: the flags stay.
        {"msr cpsr_c, r0", 0xF00000D3, 0x000000D3, 0x10},
        // Bit 4 of the mode is always set: 0x03 means supervisor.
        {"msr cpsr_c, r0", 0x000000C3, 0x000000D3, 0x10},
        // SPSR by its bytes.
        {"msr spsr_c, r0", 0xF00000D1, 0x000000D3, 0xD1},
        {"msr spsr_f, r0", 0xA0000011, 0x000000D3, 0xA0000010},
        {"msr spsr_fsxc, r0", 0x12345678, 0x000000D3, 0x12345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Rig rig(std::string("msr cpsr_c, #0xD3\n mov r1, #0x10\n msr spsr_fsxc, r1\n") + c.source +
                "\n");
        rig.arm.r[0] = c.r0;
        rig.steps(4);
        EXPECT_EQ(rig.arm.enabled, 1);
        // `update_cpsr` is called rather than reading `cpsr`, because the flags live in their own
        // bytes until they are composed.
        EXPECT_EQ(rig.arm.update_cpsr(), c.cpsr);
        EXPECT_EQ(rig.arm.spsr, c.spsr);
    }
}

TEST(Arm7Modes, ModesWithoutSpsrIgnoreWritesToIt) {
    for (u32 mode : {0xDFu, 0xD0u}) {
        SCOPED_TRACE(mode);
        Rig rig("msr cpsr_c, r2\n msr spsr_fsxc, r0\n mrs r1, spsr\n");
        rig.arm.r[0] = 0xF00000D1;
        rig.arm.r[2] = mode;
        rig.steps(3);
        EXPECT_EQ(rig.arm.r[1], 0u);
        EXPECT_EQ(rig.arm.spsr, 0u);
    }
}

TEST(Arm7Modes, AModeWriteBringsThatModesSpsr) {
    // Each mode's SPSR is its own: written in IRQ mode, read again after a visit to supervisor.
    Rig rig(
        "msr cpsr_c, #0xD2\n msr spsr_fsxc, r0\n msr cpsr_c, #0xD3\n mrs r1, spsr\n"
        "msr cpsr_c, #0xD2\n mrs r2, spsr\n");
    rig.arm.r[0] = 0x80000010;
    // After reset supervisor is the current mode, so the live `spsr` field is its SPSR. The first
    // MSR banks it, and coming back to supervisor has to restore it.
    rig.arm.spsr = 0x40000013;  // supervisor's
    rig.steps(6);
    EXPECT_EQ(rig.arm.r[1], 0x40000013u);
    EXPECT_EQ(rig.arm.r[2], 0x80000010u);
}

TEST(Arm7Memory, LoadsIntoTheirOwnBaseKeepTheLoadedValue) {
    struct Case {
        const char* source;
        u32 value;
    };
    const Case cases[] = {{"ldr r4, [r4], #4", 0x55},    {"ldr r4, [r4, #4]!", 0x66},
                          {"ldrh r4, [r4, #4]!", 0x66},  {"ldrsb r4, [r4], #4", 0x55},
                          {"ldrb r4, [r4, -r5]!", 0x7A}, {"ldrsh r4, [r4], -r5", 0x55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Rig rig(c.source);
        // The three words hold different values, so the result names the address that was read.
        // Had write-back come last, r4 would hold an address instead: 0x1008 after "ldr r4, [r4],
        // #4", not the loaded 0x55.
        rig.arm.r[4] = 0x1004;
        rig.arm.r[5] = 4;
        rig.bus.set_word(0x1000, 0x7A7A7A7A);
        rig.bus.set_word(0x1004, 0x00000055);
        rig.bus.set_word(0x1008, 0x00000066);
        rig.steps(1);
        EXPECT_EQ(rig.arm.r[4], c.value);
    }
}

TEST(Arm7Memory, UserBankTransfersFromPrivilegedModes) {
    // LDM with ^ and without r15 loads the user registers; STM with ^ stores them, also from
    // FIQ mode, whose own r8-r14 stay untouched.
    Rig rig(
        "ldmia r4, {r8, r13, r14}^\n msr cpsr_c, #0xD1\n mov r8, #0x88\n mov r13, #0x13\n"
        "stmia r5, {r8, r13, r14}^\n");
    rig.arm.r[4] = 0x1000;
    rig.arm.r[5] = 0x1100;
    rig.bus.load(0x1000, {0x1111, 0x2222, 0x3333});
    rig.steps(5);
    // From supervisor mode the user r13 and r14 are loaded straight into their bank. r8 is shared
    // by all modes but FIQ, so its value goes to the live register and moves aside when the
    // program enters FIQ mode; the store from FIQ has to fetch it from there.
    EXPECT_EQ(rig.arm.user_bank.r13, 0x2222u);
    EXPECT_EQ(rig.arm.user_bank.r14, 0x3333u);
    EXPECT_EQ(rig.bus.word(0x1100), 0x1111u);  // the user r8, not FIQ's
    EXPECT_EQ(rig.bus.word(0x1104), 0x2222u);
    EXPECT_EQ(rig.bus.word(0x1108), 0x3333u);
    EXPECT_EQ(rig.arm.r[8], 0x88u);
    EXPECT_EQ(rig.arm.r[13], 0x13u);
}

TEST(Arm7Interrupts, AStatusWriteWithFSetDoesNotTakeALatchedInterrupt) {
    Rig rig("msr cpsr_f, #0\n msr cpsr_c, #0xD3\n msr cpsr_c, #0x93\n 1: b 1b\n");
    rig.bus.load(Arm7::kVectorFiq, assemble("1: b 1b\n"));
    // Reset leaves F set, so the interrupt is latched but not taken. Each status write then
    // re-evaluates it: 0xD3 still has bit 6 set, 0x93 has it clear.
    rig.arm.interrupt_change(0x40, 1);
    rig.steps(2);  // both writes leave F set
    EXPECT_EQ(rig.arm.take_fiq, 0);
    rig.steps(1);  // F cleared
    EXPECT_EQ(rig.arm.take_fiq, 1);
    rig.arm.run(512);
    EXPECT_EQ(rig.arm.fiqs, 1u);
    // The interrupted branch at kCode + 12 jumps to itself, so the return address is the same
    // however often it ran: the next instruction plus 4.
    EXPECT_EQ(rig.arm.r[14], kCode + 12 + 4);
}

TEST(Arm7Data, LongMultiplyFlagsCoverAllSixtyFourBits) {
    struct Case {
        const char* source;
        u32 rm, rs;
        u8 n, z;
    };
    // N has to come from bit 63 and Z from all 64 bits. Judged by the low word alone, the first
    // row would set Z and the second would set N.
    const Case cases[] = {
        {"umulls r0, r1, r2, r3", 0x80000000, 2, 0, 0},  // low word 0, high word 1
        {"umulls r0, r1, r2, r3", 0x80000000, 1, 0, 0},  // bit 31 set, bit 63 clear
        {"smulls r0, r1, r2, r3", 0xFFFFFFFF, 1, 1, 0},  // -1
        {"umulls r0, r1, r2, r3", 0, 0x12345, 0, 1},     // 0
        {"smlals r0, r1, r2, r3", 0x40000000, 4, 0, 0},  // 2^32 added to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << std::hex << c.rm << " " << c.rs);
        Rig rig(c.source);
        rig.arm.r[2] = c.rm;
        rig.arm.r[3] = c.rs;
        rig.steps(1);
        EXPECT_EQ(rig.arm.n, c.n);
        EXPECT_EQ(rig.arm.z, c.z);
    }
}

// ---- status, modes, exceptions ---------------------------------------------------------------

TEST(Arm7Modes, ResetValues) {
    TestBus bus;
    Arm7 arm(bus);
    // A value written before the first start shows that starting resets the registers. This test
    // builds its own core because a rig's core is already running.
    arm.r[0] = 5;
    arm.set_enabled(true);
    EXPECT_EQ(arm.r[0], 0u);
    // The live r13 and the one in supervisor's bank differ although supervisor is the current
    // mode: the bank is filled anew from the live registers when the mode is left.
    EXPECT_EQ(arm.r[13], 0x03007F00u);
    EXPECT_EQ(arm.irq_bank.r13, 0x03007FA0u);
    EXPECT_EQ(arm.svc_bank.r13, 0x03007FE0u);
    EXPECT_EQ(arm.pc, 0u);
    EXPECT_EQ(arm.update_cpsr(), 0x53u);
    EXPECT_EQ(arm.enabled, 1);
    arm.r[0] = 9;
    arm.set_enabled(true);  // already running: no reset
    EXPECT_EQ(arm.r[0], 9u);
    arm.set_enabled(false);
    EXPECT_EQ(arm.r[0], 9u);  // holding keeps the registers
    arm.set_enabled(true);
    EXPECT_EQ(arm.r[0], 0u);
}

TEST(Arm7Modes, UndefinedEncodingsTrap) {
    for (const char* src : {"bx r0", "ldrd r0, [r2]", "clz r0, r1", "mcr p15, 0, r0, c1, c0, 0",
                            ".inst 0xE7F000F0", "blx r1"}) {
        SCOPED_TRACE(src);
        Rig rig(src);
        // With N set, the SPSR check below shows that the flag bytes were composed into the status
        // before it was saved: 0x80000000 plus the reset value 0x53.
        rig.arm.n = 1;
        rig.steps(1);
        EXPECT_EQ(rig.arm.undefined_traps, 1u);
        EXPECT_EQ(rig.arm.mode, static_cast<i32>(Arm7::kUndefined));
        EXPECT_EQ(rig.arm.pc, 4u);
        // The address of the next instruction, without the extra 4 that a FIQ adds, so a handler
        // can return with a plain MOVS pc, lr.
        EXPECT_EQ(rig.arm.r[14], kCode + 4);
        EXPECT_EQ(rig.arm.spsr, 0x80000053u);
        EXPECT_EQ(rig.arm.irq_enabled, 0);
    }
}

TEST(Arm7Modes, SwiKeepsTheFlagsAndMovsReturns) {
    Rig rig("msr cpsr_f, #0xA0000000\n swi 7\n add r5, r5, #1\n");
    rig.bus.load(Arm7::kVectorSwi, assemble("mrs r0, cpsr\n movs pc, lr\n"));
    // The program's three instructions end at kCode + 12, so arriving there means the handler
    // returned behind the SWI and the addition ran once.
    rig.run_to(kCode + 12);
    EXPECT_EQ(rig.arm.swis, 1u);
    EXPECT_EQ(rig.arm.r[0], 0xA00000D3u);  // the flags in the handler, I set, F still set
    EXPECT_EQ(rig.arm.update_cpsr(), 0xA0000053u);
    EXPECT_EQ(rig.arm.r[5], 1u);
}

TEST(Arm7Modes, UserModeMsrWritesOnlyTheFlags) {
    Rig rig(
        "msr cpsr_c, #0x10\n ldr r0, 1f\n msr cpsr_fc, r0\n mov r1, #1\n b 2f\n 1: .word "
        "0xF00000D3\n 2:");
    rig.run_to(kCode + 24);
    EXPECT_EQ(rig.arm.mode, static_cast<i32>(Arm7::kUser));
    EXPECT_EQ(rig.arm.update_cpsr(), 0xF0000010u);  // the control byte stays as user mode set it
    EXPECT_EQ(rig.arm.enabled, 1);
    EXPECT_EQ(rig.arm.r[1], 1u);
}

TEST(Arm7Modes, ReturnsInModesWithoutSpsrKeepRunning) {
    {
        // MOVS to pc normally also restores the status. In user mode there is none to restore, so
        // the jump has to happen and the mode has to stay. r0 remaining 0 shows that the
        // instruction in between was jumped over.
        Rig rig("msr cpsr_c, #0x10\n adr lr, 1f\n movs pc, lr\n mov r0, #9\n 1: mov r1, #1\n");
        rig.run_to(kCode + 20);
        EXPECT_EQ(rig.arm.enabled, 1);
        EXPECT_EQ(rig.arm.mode, static_cast<i32>(Arm7::kUser));
        EXPECT_EQ(rig.arm.r[0], 0u);
        EXPECT_EQ(rig.arm.r[1], 1u);
    }
    {
        // The same for LDM with pc and ^, in system mode. The program stores its own return
        // address at 0x1000 first, so the load has a valid target.
        Rig rig(
            "msr cpsr_c, #0x1F\n adr r0, 1f\n str r0, [r4]\n ldmia r4, {pc}^\n 1: mov r1, #1\n");
        rig.arm.r[4] = 0x1000;
        rig.run_to(kCode + 20);
        EXPECT_EQ(rig.arm.enabled, 1);
        EXPECT_EQ(rig.arm.mode, static_cast<i32>(Arm7::kSystem));
        EXPECT_EQ(rig.arm.r[1], 1u);
    }
}

TEST(Arm7Modes, AnUnknownModeStopsTheCore) {
    Rig rig("msr cpsr_c, #0xD5\n mov r0, #1\n");
    rig.arm.run(512);
    // Mode 0x15 has no register bank to switch to, so the core stops rather than going on with the
    // wrong registers. r0 staying 0 shows that the instruction after the mode write did not run.
    EXPECT_EQ(rig.arm.enabled, 0);
    EXPECT_EQ(rig.arm.mode, 0x15);
    EXPECT_EQ(rig.arm.r[0], 0u);
}

TEST(Arm7Modes, BankedRegisters) {
    // Supervisor -> FIQ -> user -> back through SWI: each mode keeps its r13/r14, FIQ its r8-r12.
    Rig rig(
        "mov r8, #8\n mov r13, #13\n msr cpsr_c, #0xD1\n mov r8, #0x88\n mov r13, #0x1300\n"
        "msr cpsr_c, #0xD0\n mov r13, #0x130\n mov r14, #0x140\n swi 0\n");
    rig.bus.load(Arm7::kVectorSwi, assemble("mov r0, r8\n mov r1, r13\n stmia r4, {r13, r14}^\n"
                                            "msr cpsr_c, #0xD1\n mov r2, r8\n mov r3, r13\n"
                                            "b .\n"));
    // r4 is not banked in any mode, so the address set here is still there when the handler stores
    // through it.
    rig.arm.r[4] = 0x1000;
    // The handler's closing branch to itself is its seventh instruction, 24 bytes past the vector;
    // by then all the results are in place.
    rig.run_to(Arm7::kVectorSwi + 24);
    EXPECT_EQ(rig.arm.r[0], 8u);              // user's r8 seen from supervisor
    EXPECT_EQ(rig.arm.r[1], 13u);             // supervisor's own r13
    EXPECT_EQ(rig.bus.word(0x1000), 0x130u);  // user r13/r14 stored with ^
    EXPECT_EQ(rig.bus.word(0x1004), 0x140u);
    EXPECT_EQ(rig.arm.r[2], 0x88u);
    EXPECT_EQ(rig.arm.r[3], 0x1300u);
}

// ---- interrupts ----------------------------------------------------------------------------

TEST(Arm7Interrupts, LatchTakeAcceptAndReenter) {
    // The handler counts in r9 (a FIQ register) and returns without accepting.
    Rig rig("msr cpsr_c, #0x13\n 1: add r0, r0, #1\n b 1b\n");
    // r14 holds the interrupted address plus 4, hence the subtraction. SUBS with pc as destination
    // also restores the status, which clears F again and lets a still latched interrupt in at
    // once.
    rig.bus.load(Arm7::kVectorFiq, assemble("add r9, r9, #1\n subs pc, lr, #4\n"));
    rig.arm.run(512);  // F cleared by the program; nothing latched yet
    EXPECT_EQ(rig.arm.fiqs, 0u);
    EXPECT_EQ(rig.arm.fiq_enabled, 1);

    rig.arm.interrupt_change(0x40, 3);
    EXPECT_EQ(rig.arm.take_fiq, 1);
    EXPECT_EQ(rig.arm.latched_level, 3u);
    rig.arm.interrupt_change(0x20, 5);  // a new level while latched: pending only
    EXPECT_EQ(rig.arm.latched_level, 3u);
    EXPECT_EQ(rig.arm.pending_level, 5u);
    rig.arm.run(512);
    // Still latched after each return: the core re-enters again and again.
    EXPECT_GT(rig.arm.fiqs, 1u);
    // Entries are counted under the latched level, 3, not the newer pending level 5, since the
    // latch does not change until it is accepted.
    EXPECT_EQ(rig.arm.fiqs_by_level[3], rig.arm.fiqs);

    rig.arm.accept_interrupt();  // the line is still up: latches the pending level at once
    EXPECT_EQ(rig.arm.latched_level, 5u);
    // The line has to drop before the accept. In the other order the accept would latch the
    // pending level again, as the previous one did.
    rig.arm.interrupt_change(0, 0);
    rig.arm.accept_interrupt();
    EXPECT_EQ(rig.arm.take_fiq, 0);
    EXPECT_EQ(rig.arm.fiq_latched, 0);
    const u64 fiqs = rig.arm.fiqs;
    rig.arm.run(512);
    rig.arm.run(512);
    EXPECT_EQ(rig.arm.fiqs, fiqs);
}

TEST(Arm7Interrupts, EntryStateAndMaskedLatch) {
    Rig rig("1: b 1b\n");
    rig.arm.interrupt_change(0x40, 2);  // F is set after reset: latched, not taken
    EXPECT_EQ(rig.arm.fiq_latched, 1);
    EXPECT_EQ(rig.arm.take_fiq, 0);
    rig.arm.run(512);
    EXPECT_EQ(rig.arm.fiqs, 0u);
    // Writing `cpsr` alone changes nothing the core acts on; `update_flags` unpacks the F bit and
    // re-evaluates the waiting interrupt.
    rig.arm.cpsr = 0x13;  // F clear
    rig.arm.update_flags();
    EXPECT_EQ(rig.arm.take_fiq, 1);
    rig.bus.load(Arm7::kVectorFiq, assemble("1: b 1b\n"));
    rig.arm.run(512);
    // The interrupt is never accepted and stays latched, yet it is entered once: entry sets F, and
    // the handler loops without clearing it.
    EXPECT_EQ(rig.arm.fiqs, 1u);
    EXPECT_EQ(rig.arm.mode, static_cast<i32>(Arm7::kFiq));
    EXPECT_EQ(rig.arm.r[14], kCode + 4);  // next instruction + 4
    EXPECT_EQ(rig.arm.spsr, 0x13u);
    EXPECT_EQ(rig.arm.irq_enabled, 0);
    EXPECT_EQ(rig.arm.fiq_enabled, 0);
}

TEST(Arm7Watch, PrintsTheRegistersAtTheWatchedAddress) {
    // The value gives the address to watch and the number of lines to print. It is set before the
    // core exists and removed after the run, so that other tests in the same process do not
    // inherit it.
    setenv("VESTA_ARM7_WATCH", "0x104,2", 1);
    Rig rig("1: add r0, r0, #1\n add r1, r1, #1\n b 1b\n");
    testing::internal::CaptureStderr();
    rig.arm.run(512);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("VESTA_ARM7_WATCH");
    std::istringstream lines(err);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("arm7 @00000104: r0=", 0), 0u) << line;
        EXPECT_NE(line.find(" mode=13"), std::string::npos) << line;
        ++n;
    }
    // A pass costs 6 + 6 + 9 = 21 cycles, so the tick visits the address over twenty times; the
    // count is what limits the output to two lines.
    EXPECT_EQ(n, 2);
    // The first visit in full: r0 counted once, r1 not yet, r13 at its reset value.
    std::string want = "arm7 @00000104:";
    // r15 is left out because the line already starts with the address. The line shows the state
    // before the watched instruction runs, so the addition to r1 has not happened yet.
    for (int i = 0; i < 15; ++i) {
        char reg[16];
        std::snprintf(reg, sizeof reg, " r%d=%08x", i, i == 0 ? 1u : i == 13 ? 0x03007F00u : 0u);
        want += reg;
    }
    EXPECT_EQ(err.substr(0, err.find('\n')), want + " mode=13");
}

// ---- idle loops ----------------------------------------------------------------------------

// The sound program's FIQ handler counts at 0x2000 and accepts; the source drops its line when
// accepted, as a cleared pending bit would.
struct AcceptingBus : TestBus {
    // Set after construction, because the core needs the bus first. It has to be valid before the
    // program writes the accept register.
    Arm7* arm = nullptr;
    void arm_reg_write(u32 offset, u32 value, u32 size) override {
        // The base still handles the write, so the test bus sees it like any other. The line is
        // then dropped before the accept, so nothing stays pending and the accept does not latch
        // again.
        TestBus::arm_reg_write(offset, value, size);
        if (offset == 0x2D04) {
            arm->interrupt_change(0, 0);
            arm->accept_interrupt();
        }
    }
};

// The core and its bus point at each other, so a rig has to stay where it was built.
struct LoopRig {
    AcceptingBus bus;
    Arm7 arm{bus};
    explicit LoopRig(const std::vector<u32>& image, bool fast) {
        bus.arm = &arm;
        // The image goes to address 0, where the reset core starts, and so brings its own FIQ
        // vector at 0x1C.
        bus.load(0, image);
        arm.fast_forward = fast;
        arm.set_enabled(true);
    }
};

// Everything a pass could leave behind, registers and timing included.
std::string core_state(Arm7& a, const TestBus& bus) {
    // Skipped passes have to be accounted for as if stepped, so `cycles` and `instructions` are
    // part of the state. `passes_skipped` is left out, being the one count that is meant to
    // differ. The two memory ranges hold the handler's counter with the polled word, and the words
    // the loops write, up to 0x3018.
    std::ostringstream out;
    out << std::hex;
    for (u32 i = 0; i < 16; ++i) out << "r" << i << "=" << a.r[i] << " ";
    out << "cpsr=" << a.update_cpsr() << " spsr=" << a.spsr << " pc=" << a.pc
        << " cycles=" << a.cycles << " instructions=" << a.instructions << " fiqs=" << a.fiqs
        << " fiq_bank=" << a.fiq_bank.r8_12[0] << "," << a.fiq_bank.r8_12[1];
    for (u32 addr = 0x2000; addr < 0x2010; addr += 4) out << " [" << addr << "]=" << bus.word(addr);
    for (u32 addr = 0x3000; addr < 0x3020; addr += 4) out << " [" << addr << "]=" << bus.word(addr);
    return out.str();
}

// Each loop runs tick by tick with and without the fast-forward: the two cores must agree after
// every tick, while a FIQ (ticks 12 and 20) and a write from outside (0x2004 = 1 before tick
// 30) come in. Loops the fast-forward takes must have had passes skipped; the others none (the
// program ends in a loop that sets flags, which is never skipped).
TEST(Arm7IdleLoops, SkippedPassesLeaveWhatSteppingLeaves) {
    struct Case {
        const char* name;
        const char* setup;
        const char* loop;  // from the label `loop`, ending in its branch back
        bool skipped;
    };
    // The rows that must not be skipped each break a condition of the closed form: flags computed
    // from a value that steps, where the exit pass would be jumped over; an access to the register
    // window, whose value can change at any read; stores the analysis does not take; and a
    // conditional instruction, which may make passes differ.
    const Case cases[] = {
        {"counter in memory", "mov r3, #0x3000",
         "ldr r2, [r3, #24]\n add r2, r2, #1\n str r2, [r3, #24]\n b loop", true},
        {"registers stepped and set", "mov r1, #100",
         "add r0, r0, #3\n sub r1, r1, #1\n mov r4, #7\n mvn r5, #0\n b loop", true},
        {"a branch to itself", "", "b loop", true},
        {"poll of a word written from outside", "mov r1, #0x2000",
         "ldr r0, [r1, #4]\n cmp r0, #0\n beq loop", true},
        {"poll of the FIQ handler's counter", "mov r1, #0x2000",
         "ldr r0, [r1]\n cmp r0, #0\n beq loop", true},
        {"poll of a byte through a literal", "",
         "ldr r1, =0x2004\n ldrb r0, [r1]\n tst r0, #1\n beq loop", true},
        {"copies of a stepping word", "mov r3, #0x3000",
         "ldr r2, [r3]\n add r2, r2, #1\n str r2, [r3]\n mov r4, r2\n add r5, r4, #7\n"
         " str r5, [r3, #8]\n add r6, pc, #4\n b loop",
         true},
        {"entered at its branch, a compare inside", "cmp r0, #0\n b 1f",
         "add r1, r1, #1\n cmp r0, #5\n1: b loop", true},
        {"countdown setting flags", "mov r0, #200", "subs r0, r0, #1\n bne loop", false},
        {"compare with a stepping value", "", "add r0, r0, #1\n cmp r0, #0x100\n bne loop", false},
        {"poll of the register window", "ldr r1, =0x802800", "ldr r0, [r1]\n cmp r0, #0\n beq loop",
         false},
        {"byte stores", "mov r3, #0x3000", "strb r0, [r3]\n add r0, r0, #1\n b loop", false},
        {"post-indexed stores", "mov r3, #0x3000\n mov r0, #0",
         "str r0, [r3], #0\n add r0, r0, #1\n b loop", false},
        {"a conditional instruction inside", "mov r3, #0x3000",
         "ldr r2, [r3]\n cmp r2, #0\n addeq r4, r4, #1\n b loop", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout is a jump at 0, the handler at the FIQ vector, then the program, which clears
        // F first. The handler uses r8 and r9 because FIQ has its own, so the loop's registers are
        // not disturbed. A poll that ends falls through to the addition to r7, which records how
        // often the loop was left.
        const std::string source =
            std::string(
                "b start\n"
                ".org 0x1c\n"
                "ldr r8, =0x2000\n ldr r9, [r8]\n add r9, r9, #1\n"
                " str r9, [r8]\n ldr r8, =0x802d04\n str r9, [r8]\n"
                " subs pc, lr, #4\n .ltorg\n"
                "start:\n msr cpsr_c, #0x13\n ") +
            c.setup + "\nloop:\n " + c.loop +
            "\n add r7, r7, #1\ndone:\n adds r10, r10, #1\n b done\n .ltorg\n";
        const std::vector<u32> image = assemble(source);
        LoopRig fast(image, true), stepped(image, false);
        for (int tick = 0; tick < 40; ++tick) {
            for (LoopRig* rig : {&fast, &stepped}) {
                // Events come in between ticks and reach both cores at the same point, so a
                // difference can come only from the fast-forward. The FIQ at tick 12 ends the poll
                // of the handler's counter, and the write at tick 30 ends the polls of 0x2004.
                if (tick == 12 || tick == 20) rig->arm.interrupt_change(0x40, 1);
                if (tick == 30) rig->bus.set_word(0x2004, 1);
                rig->arm.run(512);
            }
            // Asserting after every tick stops at the first one that differs, before the error
            // spreads through later ticks.
            ASSERT_EQ(core_state(fast.arm, fast.bus), core_state(stepped.arm, stepped.bus))
                << "after tick " << tick;
        }
        // The state string covers two small ranges; this compares all of sound RAM, so a stray
        // store elsewhere is found too.
        EXPECT_EQ(fast.bus.ram, stepped.bus.ram);
        EXPECT_EQ(stepped.arm.passes_skipped, 0u);
        EXPECT_EQ(fast.arm.passes_skipped > 0, c.skipped) << fast.arm.passes_skipped;
        // Both interrupts have to be taken once each, even when they arrive while passes are being
        // skipped. An interrupt left latched would give more.
        EXPECT_EQ(fast.arm.fiqs, 2u);
    }
}

// Code rewritten from outside between ticks is run as it now stands: a loop's closed form is
// worked out again, not reused.
TEST(Arm7IdleLoops, RewrittenLoopIsAnalysedAgain) {
    // The two loops share head address, length and registers and differ in one immediate. A closed
    // form kept by head address alone would go on adding 1 after the change, and r0 would disagree
    // at tick 4.
    const std::vector<u32> one = assemble("loop: add r0, r0, #1\n b loop\n");
    const std::vector<u32> two = assemble("loop: add r0, r0, #5\n b loop\n");
    LoopRig fast(one, true), stepped(one, false);
    for (int tick = 0; tick < 8; ++tick) {
        for (LoopRig* rig : {&fast, &stepped}) {
            if (tick == 4) rig->bus.load(0, two);
            rig->arm.run(512);
        }
        ASSERT_EQ(core_state(fast.arm, fast.bus), core_state(stepped.arm, stepped.bus))
            << "after tick " << tick;
    }
    EXPECT_GT(fast.arm.passes_skipped, 0u);
}

}  // namespace
}  // namespace vesta::aica
