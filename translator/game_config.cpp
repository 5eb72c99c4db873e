#include "translator/game_config.h"

#include <cmath>
#include <cstdio>
#include <system_error>

// toml++ is used header-only and without exceptions: Debian's compiled library carries only
// the exception ABI, and the loader reports every problem through its error string.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace vesta::translator {
namespace {

namespace fs = std::filesystem;

// The node under `key` of `table`, or null when the table is missing or lacks the key.
const toml::node* child(const toml::table* table, std::string_view key) {
  return table ? table->get(key) : nullptr;
}

const toml::table* subtable(const toml::table& root, std::string_view key) {
  const toml::node* n = root.get(key);
  return n ? n->as_table() : nullptr;
}

// The u32 form of a value. toml++'s own conversions accept 16.0 and true as integers and
// integers as booleans, so the type rules are decided here by the node's type alone.
bool u32_form(const toml::node& n, u32& out) {
  switch (n.type()) {
    case toml::node_type::integer: {
      const int64_t v = n.as_integer()->get();
      if (v < 0 || v > 0xFFFFFFFFll) return false;
      out = static_cast<u32>(v);
      return true;
    }
    case toml::node_type::floating_point: {
      const double v = n.as_floating_point()->get();
      if (!std::isfinite(v) || v != std::floor(v) || v < 0.0 || v > 4294967295.0) return false;
      out = static_cast<u32>(v);
      return true;
    }
    case toml::node_type::boolean:
      out = n.as_boolean()->get() ? 1 : 0;
      return true;
    default:
      return false;
  }
}

// An absent key: an error when it is required, else nothing to do.
bool missing(std::string_view name, std::string& error, bool required) {
  if (required) error = std::string(name) + " is required";
  return !required;
}

bool get_str(const toml::node* n, std::string_view name, std::string& out, std::string& error,
             bool required) {
  if (!n) return missing(name, error, required);
  if (n->type() != toml::node_type::string) {
    error = std::string(name) + " must be a string";
    return false;
  }
  out = n->as_string()->get();
  return true;
}

bool get_u32(const toml::node* n, std::string_view name, u32& out, std::string& error,
             bool required) {
  if (!n) return missing(name, error, required);
  if (!u32_form(*n, out)) {
    error = std::string(name) + " must be an unsigned 32-bit integer";
    return false;
  }
  return true;
}

bool get_u32_list(const toml::node* n, std::string_view name, std::vector<u32>& out,
                  std::string& error) {
  if (!n) return true;
  const toml::array* arr = n->as_array();
  if (!arr) {
    error = std::string(name) + " must be an array of addresses";
    return false;
  }
  for (const toml::node& e : *arr) {
    u32 v;
    if (!u32_form(e, v)) {
      error = std::string(name) + " entries must be unsigned 32-bit integers";
      return false;
    }
    out.push_back(v);
  }
  return true;
}

// A map key as an unsigned number with automatic base (0x hexadecimal, leading 0 octal, else
// decimal), all of the key consumed; its low 32 bits. No sign and no white space.
bool parse_address_key(std::string_view key, u32& out) {
  unsigned base = 10;
  size_t i = 0;
  if (key.size() >= 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (key.size() >= 1 && key[0] == '0') {
    base = 8;
  }
  if (i >= key.size()) return false;
  u32 v = 0;
  for (; i < key.size(); ++i) {
    const char c = key[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    v = v * base + d;  // wraps: only the low 32 bits are kept
  }
  out = v;
  return true;
}

bool get_addr_map(const toml::node* n, std::string_view name, std::map<u32, std::string>& out,
                  std::string& error) {
  if (!n) return true;
  const toml::table* tbl = n->as_table();
  if (!tbl) {
    error = std::string(name) + " must be a table of \"0xADDRESS\" = \"name\"";
    return false;
  }
  // toml++ keeps keys in a std::map ordered byte by byte, which is the order asked for.
  for (const auto& [key, value] : *tbl) {
    u32 addr;
    if (!parse_address_key(key.str(), addr) || value.type() != toml::node_type::string) {
      error = std::string(name) + ": key " + std::string(key.str()) +
              " must be an address and the value a name";
      return false;
    }
    out[addr] = value.as_string()->get();
  }
  return true;
}

// A flag: a boolean, or an integer (non-zero is true); anything else keeps the default.
void get_flag(const toml::node* n, bool& out) {
  if (!n) return;
  if (n->type() == toml::node_type::boolean) out = n->as_boolean()->get();
  else if (n->type() == toml::node_type::integer) out = n->as_integer()->get() != 0;
}

// An optional path: joined to the base when non-empty, left absent when empty.
bool get_opt_path(const toml::node* n, std::string_view name, const fs::path& base,
                  std::optional<fs::path>& out, std::string& error) {
  std::string s;
  if (!get_str(n, name, s, error, false)) return false;
  if (!s.empty()) out = base / s;
  return true;
}

bool get_relocation(const toml::table& t, const fs::path& base, Relocation& r,
                    std::string& error) {
  std::string file;
  if (!get_str(t.get("file"), "relocations.file", file, error, false)) return false;
  if (!file.empty()) {
    r.file = base / file;
  } else {
    if (!get_u32(t.get("source"), "relocations.source", r.source, error, true)) return false;
    if (!get_u32(t.get("size"), "relocations.size", r.size, error, true)) return false;
  }
  if (!get_u32(t.get("dest"), "relocations.dest", r.dest, error, true)) return false;
  if (const toml::node* e = t.get("entry")) {
    u32 v;
    if (!get_u32(e, "relocations.entry", v, error, true)) return false;
    r.entries.push_back(v);
  }
  if (!get_u32_list(t.get("entries"), "relocations.entries", r.entries, error)) return false;
  if (!get_u32_list(t.get("resume"), "relocations.resume", r.resume, error)) return false;
  get_flag(t.get("no_fold"), r.no_fold);
  get_flag(t.get("overlay"), r.overlay);
  return true;
}

bool valid_id(const std::string& id) {
  for (unsigned char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool fill(const toml::table& root, GameConfig& out, std::string& error) {
  const fs::path& base = out.base_dir;
  const toml::table* game = subtable(root, "game");
  const toml::table* disc = subtable(root, "disc");
  const toml::table* binary = subtable(root, "binary");
  const toml::table* functions = subtable(root, "functions");

  if (!get_str(child(game, "id"), "game.id", out.id, error, true)) return false;
  if (!get_str(child(game, "title"), "game.title", out.title, error, true)) return false;
  if (!get_str(child(game, "region"), "game.region", out.region, error, false)) return false;
  if (!get_str(child(game, "product"), "game.product", out.product, error, false)) return false;
  if (!get_str(child(disc, "sha1_1st_read"), "disc.sha1_1st_read", out.sha1_1st_read, error,
               false))
    return false;
  if (!get_str(child(disc, "chd_sha1"), "disc.chd_sha1", out.chd_sha1, error, false))
    return false;
  if (!get_opt_path(child(disc, "image"), "disc.image", base, out.disc_image, error))
    return false;
  if (!valid_id(out.id)) {
    error = "game.id must be [A-Za-z0-9_-]+";
    return false;
  }

  // An empty boot-file name means there is none: joined to the base it would name the
  // configuration's own folder.
  std::string binary_path;
  if (!get_str(child(binary, "path"), "binary.path", binary_path, error, true)) return false;
  if (!binary_path.empty()) out.binary_path = base / binary_path;
  if (!get_u32(child(binary, "load_address"), "binary.load_address", out.load_address, error,
               true))
    return false;
  out.link_address = out.load_address;
  if (!get_u32(child(binary, "link_address"), "binary.link_address", out.link_address, error,
               false))
    return false;
  if (!get_u32(child(binary, "entry"), "binary.entry", out.entry, error, true)) return false;
  if (((out.load_address ^ out.link_address) & 0x1FFFFFFF) != 0) {
    error = "binary.load_address and binary.link_address must alias the same RAM";
    return false;
  }
  if ((out.load_address & 1) || (out.entry & 1)) {
    error = "binary addresses must be even";
    return false;
  }

  if (const toml::node* n = root.get("relocations"); n && n->is_array()) {
    for (const toml::node& e : *n->as_array()) {
      const toml::table* t = e.as_table();
      if (!t) {
        error = "relocations entries must be tables";
        return false;
      }
      Relocation r;
      if (!get_relocation(*t, base, r, error)) return false;
      out.relocations.push_back(std::move(r));
    }
  }

  if (!get_u32_list(child(functions, "extra"), "functions.extra", out.extra, error)) return false;
  if (!get_u32_list(child(functions, "resume"), "functions.resume", out.resume, error))
    return false;
  if (!get_u32_list(child(functions, "exclude"), "functions.exclude", out.exclude, error))
    return false;
  if (!get_opt_path(child(functions, "symbols"), "functions.symbols", base, out.symbols, error))
    return false;
  get_flag(child(functions, "pointers"), out.pointers);
  get_flag(child(functions, "sweep"), out.sweep);

  if (!get_addr_map(root.get("hle"), "hle", out.hle, error)) return false;
  return get_addr_map(root.get("hooks"), "hooks", out.hooks, error);
}

// The whole file into `out`; false when it cannot be opened or a read fails.
template <typename Bytes>
bool read_file(const fs::path& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  Bytes bytes;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (ok) out = std::move(bytes);
  return ok;
}

}  // namespace

bool parse_game_config(const std::string& text, const fs::path& base_dir, GameConfig& out,
                       std::string& error) {
  toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view());
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    error = "TOML parse error: " + std::string(e.description()) + " at line " +
            std::to_string(e.source().begin.line);
    return false;
  }
  fs::path base = base_dir;  // may alias out.base_dir, which the reset below clears
  out = GameConfig{};
  out.base_dir = std::move(base);
  return fill(parsed.table(), out, error);
}

bool load_game_config(const fs::path& path, GameConfig& out, std::string& error) {
  std::string text;
  // A folder opens on this platform and only fails to read: both mean there is no file.
  if (!read_file(path, text)) {
    error = "cannot open " + path.string();
    return false;
  }
  std::string message;
  if (!parse_game_config(text, path.parent_path(), out, message)) {
    error = path.string() + ": " + message;
    return false;
  }
  return true;
}

bool read_boot_file(const GameConfig& config, std::vector<u8>& out) {
  std::error_code ec;
  if (config.binary_path.empty() || !fs::is_regular_file(config.binary_path, ec)) return false;
  return read_file(config.binary_path, out);
}

}  // namespace vesta::translator
