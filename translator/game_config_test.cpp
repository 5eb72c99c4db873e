/*
 * Pins down how a game's TOML configuration becomes a GameConfig: which keys are required, which
 * odd values are accepted, and the exact wording of each tested refusal. Most texts are built by
 * joining small TOML fragments and go straight to parse_game_config with a made-up base folder, so
 * the disk is not involved. The load_game_config and read_boot_file tests write real files into a
 * temporary folder that lasts for one test. Failures are checked through the boolean result and
 * the error string, and several tests reuse one GameConfig on purpose to see what a second call
 * keeps or clears.
 */
#include "translator/game_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vesta::translator {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Pair;
using ::testing::StartsWith;

// Ends with the [game] table still open, so a test can append a line such as region = 1 and have
// it land in that table. The closing newline is what lets fragments be joined.
const std::string kGame = "[game]\nid = \"demo\"\ntitle = \"Demo\"\n";
// Has no link_address, which lets the minimal text show the fallback for that key. Lines appended
// after it belong to [binary] until another header appears.
const std::string kBinary =
    "[binary]\npath = \"boot.bin\"\nload_address = 0x8c010000\nentry = 0x8c010000\n";
// Must stay below kGame and kBinary, since namespace-scope strings in one source file are built in
// order of definition. A root-level key such as hle = 5 has to go in front of this text; after it,
// the key would fall inside [binary].
const std::string kMinimal = kGame + kBinary;

// Opens a [binary] table with a valid path but no addresses, so each caller supplies the address
// lines under test. Those lines need their own trailing newline if more text is to follow.
std::string binary_with(const std::string& extra_lines) {
    return "[binary]\npath = \"boot.bin\"\n" + extra_lines;
}

// One refused text and the error it must give. The label does double duty as the printed value and
// the source of the test's name.
struct ErrorCase {
    // Must stay unique among the cases even after punctuation and spaces turn into underscores,
    // because GoogleTest requires distinct names within a suite.
    const char* what;
    std::string text;
    // Compared in full, not as a substring, so rewording an error in the parser means updating it
    // here.
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the same namespace as
// ErrorCase. It prints the short label in place of the multi-line TOML text.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.what;
}

class ConfigError : public ::testing::TestWithParam<ErrorCase> {};

// Each case starts from a fresh GameConfig, and only the result and message are checked, not what
// a refused text leaves in the object.
TEST_P(ConfigError, FailsWithItsMessage) {
    GameConfig cfg;
    std::string error;
    EXPECT_FALSE(parse_game_config(GetParam().text, "/games", cfg, error));
    EXPECT_EQ(error, GetParam().message);
}

// Shared by the cases that feed load_address a wrong type or an out-of-range number. The limit is
// 4294967295, so 4294967296 is refused both as an integer and as a float.
const std::string kU32Error = "binary.load_address must be an unsigned 32-bit integer";
// Carries no table header, so it only works right after an open [binary] table. Both values are
// even and there is no link_address, so these lines raise no address error of their own.
const std::string kLoadEntry = "load_address = 0x8c010000\nentry = 0x8c010000\n";

// Where a text holds two faults, the expected message fixes the order of the checks: "id not a
// string" also lacks [binary], yet the id is reported. In "alias before even" both addresses are
// odd and they differ, and the alias message wins. "true reads as 1" expects the evenness error
// because a boolean converts to a number: true becomes 1, which is odd. Among the address keys,
// "08" fails because a leading 0 selects octal, where 8 is no digit.
INSTANTIATE_TEST_SUITE_P(
    Schema, ConfigError,
    ::testing::Values(
        ErrorCase{"no game table", kBinary, "game.id is required"},
        ErrorCase{"game not a table", "game = 5\n" + kBinary, "game.id is required"},
        ErrorCase{"no title", "[game]\nid = \"x\"\n" + kBinary, "game.title is required"},
        ErrorCase{"id not a string", "[game]\nid = 5\ntitle = \"t\"\n", "game.id must be a string"},
        ErrorCase{"region not a string", kGame + "region = 1\n" + kBinary,
                  "game.region must be a string"},
        ErrorCase{"product not a string", kGame + "product = true\n" + kBinary,
                  "game.product must be a string"},
        ErrorCase{"sha1 not a string", kGame + "[disc]\nsha1_1st_read = 1\n" + kBinary,
                  "disc.sha1_1st_read must be a string"},
        ErrorCase{"chd_sha1 not a string", kGame + "[disc]\nchd_sha1 = []\n" + kBinary,
                  "disc.chd_sha1 must be a string"},
        ErrorCase{"image not a string", kGame + "[disc]\nimage = 3\n" + kBinary,
                  "disc.image must be a string"},
        ErrorCase{"id with a space", "[game]\nid = \"a b\"\ntitle = \"t\"\n" + kBinary,
                  "game.id must be [A-Za-z0-9_-]+"},
        ErrorCase{"id with a dot", "[game]\nid = \"a.b\"\ntitle = \"t\"\n" + kBinary,
                  "game.id must be [A-Za-z0-9_-]+"},
        // The disc keys are read before the id is checked.
        ErrorCase{"disc before id check",
                  "[game]\nid = \"a b\"\ntitle = \"t\"\n[disc]\nimage = 3\n" + kBinary,
                  "disc.image must be a string"},
        ErrorCase{"no binary table", kGame, "binary.path is required"},
        ErrorCase{"path not a string", kGame + "[binary]\npath = 1\n" + kLoadEntry,
                  "binary.path must be a string"},
        ErrorCase{"no load address", kGame + binary_with("entry = 0\n"),
                  "binary.load_address is required"},
        ErrorCase{"no entry", kGame + binary_with("load_address = 0\n"),
                  "binary.entry is required"},
        ErrorCase{"load address as hex string",
                  kGame + binary_with("load_address = \"0x8c010000\"\nentry = 0\n"), kU32Error},
        ErrorCase{"negative", kGame + binary_with("load_address = -1\nentry = 0\n"), kU32Error},
        ErrorCase{"2^32", kGame + binary_with("load_address = 4294967296\nentry = 0\n"), kU32Error},
        ErrorCase{"fraction", kGame + binary_with("load_address = 16.5\nentry = 0\n"), kU32Error},
        ErrorCase{"infinity", kGame + binary_with("load_address = inf\nentry = 0\n"), kU32Error},
        ErrorCase{"nan", kGame + binary_with("load_address = nan\nentry = 0\n"), kU32Error},
        ErrorCase{"float above range",
                  kGame + binary_with("load_address = 4294967296.0\nentry = 0\n"), kU32Error},
        ErrorCase{"array", kGame + binary_with("load_address = [1]\nentry = 0\n"), kU32Error},
        ErrorCase{"link address a string",
                  kGame + binary_with(kLoadEntry + "link_address = \"x\"\n"),
                  "binary.link_address must be an unsigned 32-bit integer"},
        ErrorCase{"entry a date", kGame + binary_with("load_address = 0\nentry = 1979-05-27\n"),
                  "binary.entry must be an unsigned 32-bit integer"},
        ErrorCase{"no alias", kGame + binary_with(kLoadEntry + "link_address = 0x8c020000\n"),
                  "binary.load_address and binary.link_address must alias the same RAM"},
        // Aliasing is tested before evenness.
        ErrorCase{"alias before even",
                  kGame + binary_with("load_address = 0x8c010001\nlink_address = 0x8c010003\n"
                                      "entry = 0x8c010000\n"),
                  "binary.load_address and binary.link_address must alias the same RAM"},
        ErrorCase{"odd entry",
                  kGame + binary_with("load_address = 0x8c010000\nentry = 0x8c010001\n"),
                  "binary addresses must be even"},
        ErrorCase{"odd load address",
                  kGame + binary_with("load_address = 0x8c010001\nentry = 0x8c010000\n"),
                  "binary addresses must be even"},
        ErrorCase{"true reads as 1", kGame + binary_with("load_address = true\nentry = 0\n"),
                  "binary addresses must be even"},
        ErrorCase{"relocations of integers", "relocations = [1, 2]\n" + kMinimal,
                  "relocations entries must be tables"},
        ErrorCase{"relocation without dest", kMinimal + "[[relocations]]\nsource = 0\nsize = 4\n",
                  "relocations.dest is required"},
        ErrorCase{"relocation without source", kMinimal + "[[relocations]]\nsize = 4\ndest = 0\n",
                  "relocations.source is required"},
        ErrorCase{"relocation without size", kMinimal + "[[relocations]]\nsource = 4\ndest = 0\n",
                  "relocations.size is required"},
        ErrorCase{"relocation file not a string",
                  kMinimal + "[[relocations]]\nfile = 1\ndest = 0\n",
                  "relocations.file must be a string"},
        ErrorCase{"relocation entry not a u32",
                  kMinimal + "[[relocations]]\nfile = \"f\"\ndest = 0\nentry = \"0x10\"\n",
                  "relocations.entry must be an unsigned 32-bit integer"},
        ErrorCase{"relocation entries not an array",
                  kMinimal + "[[relocations]]\nfile = \"f\"\ndest = 0\nentries = 5\n",
                  "relocations.entries must be an array of addresses"},
        ErrorCase{"relocation resume element",
                  kMinimal + "[[relocations]]\nfile = \"f\"\ndest = 0\nresume = [1, -1]\n",
                  "relocations.resume entries must be unsigned 32-bit integers"},
        ErrorCase{"extra not an array", kMinimal + "[functions]\nextra = 5\n",
                  "functions.extra must be an array of addresses"},
        ErrorCase{"extra element", kMinimal + "[functions]\nextra = [1, 16.5]\n",
                  "functions.extra entries must be unsigned 32-bit integers"},
        ErrorCase{"resume element", kMinimal + "[functions]\nresume = [\"0x10\"]\n",
                  "functions.resume entries must be unsigned 32-bit integers"},
        ErrorCase{"exclude not an array", kMinimal + "[functions]\nexclude = {a = 1}\n",
                  "functions.exclude must be an array of addresses"},
        ErrorCase{"symbols not a string", kMinimal + "[functions]\nsymbols = 1\n",
                  "functions.symbols must be a string"},
        ErrorCase{"hle not a table", "hle = 5\n" + kMinimal,
                  "hle must be a table of \"0xADDRESS\" = \"name\""},
        ErrorCase{"hooks not a table", "hooks = [1]\n" + kMinimal,
                  "hooks must be a table of \"0xADDRESS\" = \"name\""},
        ErrorCase{"key not a number", kMinimal + "[hle]\nzz = \"a\"\n",
                  "hle: key zz must be an address and the value a name"},
        ErrorCase{"empty key", kMinimal + "[hle]\n\"\" = \"a\"\n",
                  "hle: key  must be an address and the value a name"},
        ErrorCase{"trailing characters", kMinimal + "[hooks]\n\"0x10z\" = \"a\"\n",
                  "hooks: key 0x10z must be an address and the value a name"},
        ErrorCase{"bare 0x", kMinimal + "[hooks]\n\"0x\" = \"a\"\n",
                  "hooks: key 0x must be an address and the value a name"},
        ErrorCase{"bad octal digit", kMinimal + "[hooks]\n\"08\" = \"a\"\n",
                  "hooks: key 08 must be an address and the value a name"},
        ErrorCase{"signed key", kMinimal + "[hooks]\n\"-1\" = \"a\"\n",
                  "hooks: key -1 must be an address and the value a name"},
        ErrorCase{"value not a string", kMinimal + "[hle]\n\"0x10\" = 5\n",
                  "hle: key 0x10 must be an address and the value a name"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameterised test's name,
        // so "2^32" becomes "2_32".
        std::string name;
        // The label is a bare pointer, which a range-for cannot walk; the temporary string lives
        // until the loop ends. The cast below matters because isalnum is undefined for negative
        // char values.
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(GameConfig, MinimalFileTakesTheDefaults) {
    GameConfig cfg;
    std::string error;
    ASSERT_TRUE(parse_game_config(kMinimal, "/games/demo", cfg, error)) << error;
    EXPECT_EQ(cfg.base_dir, fs::path("/games/demo"));
    EXPECT_EQ(cfg.id, "demo");
    EXPECT_EQ(cfg.title, "Demo");
    // The relative path in the text is joined to the base folder passed in, not to the process's
    // current folder.
    EXPECT_EQ(cfg.binary_path, fs::path("/games/demo/boot.bin"));
    EXPECT_EQ(cfg.load_address, 0x8c010000u);
    // With no link_address key, the link address takes the value of load_address.
    EXPECT_EQ(cfg.link_address, 0x8c010000u);
    EXPECT_EQ(cfg.entry, 0x8c010000u);
    // Both switches default to on, so a configuration has to turn them off explicitly.
    EXPECT_TRUE(cfg.pointers);
    EXPECT_TRUE(cfg.sweep);
    // An absent path key leaves these unset, which tests as false; when the key is given they
    // compare equal to a path.
    EXPECT_FALSE(cfg.disc_image);
    EXPECT_FALSE(cfg.symbols);
    EXPECT_TRUE(cfg.region.empty() && cfg.sha1_1st_read.empty() && cfg.relocations.empty());
}

TEST(GameConfig, EveryKey) {
    // Many values here are deliberately unusual, to pin the conversions. The address keys follow C
    // number prefixes: "0x10" and "16" both mean 16, "010" is octal 8, and "4294967297" is 2^32 +
    // 1, which is expected to end up as 1. The two relocations cover the form that names a file
    // and the form that copies from a source address.
    const std::string text = R"(
[game]
id = "MK-51000_v1"
title = "Marble"
region = "Europe"
product = "MK-51000"
[disc]
sha1_1st_read = "0123"
chd_sha1 = "abcd"
image = "disc/game.gdi"
[binary]
path = "/abs/1ST_READ.BIN"
load_address = 0x8c010000
link_address = 0x0c010000
entry = 16.0
[functions]
extra = [true, 16.0, 0xffffffff, 0]
resume = [0x8c010010]
exclude = []
symbols = "syms.txt"
pointers = 0
sweep = "no"
[hle]
"0x10" = "first"
"16" = "second"
"010" = "octal"
"4294967297" = "wraps"
[hooks]
"0X8C0000B0" = "sysinfo"
[[relocations]]
file = "ovl/a.bin"
source = 7
size = 9
dest = 0x8c500000
entry = 0x10
entries = [0x20, 0x30]
resume = [0x40]
no_fold = "yes"
overlay = 2
[[relocations]]
source = 0x100
size = 0x200
dest = 0x8c000000
no_fold = true
)";
    GameConfig cfg;
    std::string error;
    ASSERT_TRUE(parse_game_config(text, "/g", cfg, error)) << error;
    EXPECT_EQ(cfg.region, "Europe");
    EXPECT_EQ(cfg.product, "MK-51000");
    EXPECT_EQ(cfg.sha1_1st_read, "0123");
    EXPECT_EQ(cfg.chd_sha1, "abcd");
    EXPECT_EQ(cfg.disc_image, fs::path("/g/disc/game.gdi"));
    // An absolute path is kept as written instead of being placed under /g.
    EXPECT_EQ(cfg.binary_path, fs::path("/abs/1ST_READ.BIN"));
    // Accepted beside a load address of 0x8c010000 because the two differ only in bit 31 and count
    // as the same RAM. The refused pair in the error cases, 0x8c010000 and 0x8c020000, differs in
    // the lower bits.
    EXPECT_EQ(cfg.link_address, 0x0c010000u);
    // A float is accepted when it is whole: 16.0 gives 16, while 16.5 is refused in the error
    // cases.
    EXPECT_EQ(cfg.entry, 16u);
    // The list keeps the file's order and is not sorted. true becomes 1, the largest 32-bit value
    // is allowed, and the evenness rule for the binary addresses does not apply here.
    EXPECT_THAT(cfg.extra, ElementsAre(1u, 16u, 0xffffffffu, 0u));
    EXPECT_THAT(cfg.resume, ElementsAre(0x8c010010u));
    EXPECT_TRUE(cfg.exclude.empty());
    EXPECT_EQ(cfg.symbols, fs::path("/g/syms.txt"));
    // The integer 0 counts as false.
    EXPECT_FALSE(cfg.pointers);
    // The string "no" is not converted to a boolean and raises no error, so the default of true
    // stands.
    EXPECT_TRUE(cfg.sweep);
    // "16" sorts after "0x10" as text, so its value wins.
    EXPECT_THAT(cfg.hle, ElementsAre(Pair(1u, "wraps"), Pair(8u, "octal"), Pair(16u, "second")));
    // The upper-case 0X prefix and upper-case digits are accepted in a key.
    EXPECT_THAT(cfg.hooks, ElementsAre(Pair(0x8c0000b0u, "sysinfo")));
    // Fatal on mismatch, since the lines below index both elements.
    ASSERT_EQ(cfg.relocations.size(), 2u);
    const Relocation& a = cfg.relocations[0];
    EXPECT_EQ(a.file, fs::path("/g/ovl/a.bin"));
    // Once a file is named, source = 7 and size = 9 from the text are not taken over and both
    // fields stay 0.
    EXPECT_EQ(a.source, 0u);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.dest, 0x8c500000u);
    // The single entry key comes first, followed by the entries array in file order.
    EXPECT_THAT(a.entries, ElementsAre(0x10u, 0x20u, 0x30u));
    EXPECT_THAT(a.resume, ElementsAre(0x40u));
    // As with sweep, a string leaves the default in place, which for this flag is false.
    EXPECT_FALSE(a.no_fold);
    // A nonzero integer counts as true.
    EXPECT_TRUE(a.overlay);
    const Relocation& b = cfg.relocations[1];
    // Without a file, source and size become required and are read from the table.
    EXPECT_TRUE(b.file.empty());
    EXPECT_EQ(b.source, 0x100u);
    EXPECT_EQ(b.size, 0x200u);
    EXPECT_TRUE(b.no_fold);
    EXPECT_FALSE(b.overlay);
}

TEST(GameConfig, IgnoredShapes) {
    GameConfig cfg;
    std::string error;
    // A single relocations table, unknown tables and an empty id all pass.
    ASSERT_TRUE(parse_game_config("[game]\nid = \"\"\ntitle = \"\"\n" + kBinary +
                                      "[relocations]\nsource = 1\n[other]\nx = 1\n",
                                  "", cfg, error))
        << error;
    // The single [relocations] table lacks size and dest, which would be an error in a
    // [[relocations]] element, yet here it adds nothing.
    EXPECT_TRUE(cfg.relocations.empty());
    // The key goes before kMinimal to stay at the root. A plain integer is ignored, unlike an
    // array of integers, which is refused.
    ASSERT_TRUE(parse_game_config("relocations = 5\n" + kMinimal, "", cfg, error)) << error;
}

// An empty path would otherwise join to the configuration's folder and pass for a boot file.
TEST(GameConfig, EmptyPathsAreAbsent) {
    GameConfig cfg;
    std::string error;
    ASSERT_TRUE(parse_game_config(kGame + "[disc]\nimage = \"\"\n[binary]\npath = \"\"\n" +
                                      kLoadEntry +
                                      "[functions]\nsymbols = \"\"\n[[relocations]]\nfile = \"\"\n"
                                      "source = 1\nsize = 2\ndest = 3\n",
                                  "/games/demo", cfg, error))
        << error;
    // The key is present, so the "binary.path is required" error does not apply; the path simply
    // stays empty.
    EXPECT_TRUE(cfg.binary_path.empty());
    EXPECT_FALSE(cfg.disc_image);
    EXPECT_FALSE(cfg.symbols);
    ASSERT_EQ(cfg.relocations.size(), 1u);
    EXPECT_TRUE(cfg.relocations[0].file.empty());
    // An empty file name selects the source form, so source is read as 1 and not left at 0 as it
    // is beside a real file name.
    EXPECT_EQ(cfg.relocations[0].source, 1u);
}

// Covers two separate rules: a successful parse starts again from the defaults, and a syntax error
// leaves the object as it was.
TEST(GameConfig, ReusedObjectKeepsNothingAndSyntaxErrorTouchesNothing) {
    GameConfig cfg;
    std::string error;
    // Sets values that differ from the defaults, so anything carried over into the next parse
    // would show.
    ASSERT_TRUE(parse_game_config(kMinimal + "[functions]\nextra = [1]\npointers = false\n", "/a",
                                  cfg, error));
    // Passing the object's own base folder must survive the reset.
    ASSERT_TRUE(parse_game_config(kMinimal, cfg.base_dir, cfg, error));
    EXPECT_EQ(cfg.base_dir, fs::path("/a"));
    EXPECT_TRUE(cfg.extra.empty());
    EXPECT_TRUE(cfg.pointers);

    // Texts that reach faults inside toml++ 3.3 (an assertion, an "unreachable" marker) get a
    // message like any other syntax error; non-ASCII text in strings still parses.
    for (const char* bad : {"[?", "x =\xc3\xa9 1\n", "x = 1\xc9\x87\n", "\xe3\x80\x81x = 1\n"}) {
        EXPECT_FALSE(parse_game_config(bad, "/b", cfg, error)) << bad;
        EXPECT_THAT(error, StartsWith("TOML parse error: "));
    }
    ASSERT_TRUE(parse_game_config(
        "[game]\nid = \"x\"\ntitle = \"Caf\xc3\xa9\xe3\x80\x81\"\n" + kBinary, "/a", cfg, error));
    EXPECT_EQ(cfg.title, "Caf\xc3\xa9\xe3\x80\x81");
    // Puts the object back into a known state, since the parse above changed its id to "x".
    ASSERT_TRUE(parse_game_config(kMinimal, "/a", cfg, error));
    // Passes a different base folder, so even an early write to base_dir would be caught by the
    // checks below.
    EXPECT_FALSE(parse_game_config("[game\n", "/b", cfg, error));
    EXPECT_THAT(error, StartsWith("TOML parse error: "));
    EXPECT_THAT(error, EndsWith(" at line 1"));
    EXPECT_EQ(cfg.base_dir, fs::path("/a"));
    EXPECT_EQ(cfg.id, "demo");
}

// Gives each test its own folder. The aliases below reuse it under different names, so the loader
// and boot file tests report as separate suites.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to be a writable array, because mkdtemp replaces the X characters in place with the
        // name it created.
        char tmpl[] = "/tmp/vesta_cfg_XXXXXX";
        // A fatal failure in SetUp keeps the test body from running without a folder.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The name may contain folders, as in "games/demo.toml"; missing ones are created first, since
    // opening a file for writing does not create them.
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        // The stream is a temporary that is destroyed at the end of this statement, so the data is
        // flushed and the file closed before a test reads it back. Binary mode keeps the bytes
        // exactly as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path dir_;
};

using LoadGameConfig = TempDir;

TEST_F(LoadGameConfig, ResolvesAgainstTheFilesFolder) {
    const fs::path p = write("games/demo.toml", kMinimal + "[disc]\nimage = \"d/x.gdi\"\n");
    GameConfig cfg;
    std::string error;
    ASSERT_TRUE(load_game_config(p, cfg, error)) << error;
    // The base folder is the one holding the configuration file, not the current folder, and the
    // relative paths below hang from it.
    EXPECT_EQ(cfg.base_dir, dir_ / "games");
    EXPECT_EQ(cfg.disc_image, dir_ / "games/d/x.gdi");
    EXPECT_EQ(cfg.binary_path, dir_ / "games/boot.bin");
}

TEST_F(LoadGameConfig, NameWithoutFolderResolvesAgainstTheCurrentFolder) {
    write("demo.toml", kMinimal + "[disc]\nimage = \"x.gdi\"\n");
    // The current folder belongs to the whole process, so it is saved here for restoring.
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    GameConfig cfg;
    std::string error;
    // The result is held back until the old folder is restored. A failing ASSERT returns at once
    // and would leave later tests running in a folder that TearDown deletes.
    const bool ok = load_game_config("demo.toml", cfg, error);
    fs::current_path(old);
    ASSERT_TRUE(ok) << error;
    // A bare file name has no parent, so the base is empty and the image path stays relative, to
    // be resolved when it is used.
    EXPECT_TRUE(cfg.base_dir.empty());
    EXPECT_EQ(cfg.disc_image, fs::path("x.gdi"));
}

TEST_F(LoadGameConfig, Failures) {
    GameConfig cfg;
    std::string error;
    EXPECT_FALSE(load_game_config(dir_ / "missing.toml", cfg, error));
    EXPECT_EQ(error, "cannot open " + (dir_ / "missing.toml").string());
    // On Linux a folder can be opened for reading and fail only at the read, so it needs its own
    // case; the message must match the one for a missing file.
    EXPECT_FALSE(load_game_config(dir_, cfg, error));
    EXPECT_EQ(error, "cannot open " + dir_.string());

    const fs::path line7 =
        write("seven.toml", "[game]\nid = \"a\"\ntitle = \"b\"\n\n\n\nx = = 1\n");
    EXPECT_FALSE(load_game_config(line7, cfg, error));
    // The loader puts the file's path in front of the parser's message, so the user can tell which
    // configuration is at fault.
    EXPECT_THAT(error, StartsWith(line7.string() + ": TOML parse error: "));
    EXPECT_THAT(error, EndsWith(" at line 7"));

    const fs::path schema = write("schema.toml", kGame);
    EXPECT_FALSE(load_game_config(schema, cfg, error));
    // Schema errors get the same path prefix, but unlike syntax errors they carry no line number.
    EXPECT_EQ(error, schema.string() + ": binary.path is required");
}

using ReadBootFile = TempDir;

TEST_F(ReadBootFile, OnlyARegularFileIsABootFile) {
    // The 9 is a marker: it must survive the three failing reads below, showing that a failure
    // leaves the caller's buffer alone.
    std::vector<u8> bytes = {9};
    GameConfig cfg;
    EXPECT_FALSE(read_boot_file(cfg, bytes));  // no path
    cfg.binary_path = dir_;
    EXPECT_FALSE(read_boot_file(cfg, bytes));  // a folder
    cfg.binary_path = dir_ / "missing.bin";
    EXPECT_FALSE(read_boot_file(cfg, bytes));
    EXPECT_EQ(bytes, std::vector<u8>{9});

    // The explicit length is needed because of the zero byte in the middle; without it the string
    // would stop after the first byte.
    cfg.binary_path = write("boot.bin", std::string("\x01\x00\xff", 3));
    ASSERT_TRUE(read_boot_file(cfg, bytes));
    // The file's contents replace the marker and are not appended to it.
    EXPECT_EQ(bytes, (std::vector<u8>{1, 0, 0xff}));
    // An existing but empty file is a success with no bytes, so callers must rely on the result,
    // not on the buffer's size, to detect failure.
    cfg.binary_path = write("empty.bin", "");
    ASSERT_TRUE(read_boot_file(cfg, bytes));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace vesta::translator
