#pragma once
// The player's settings file (settings.ini): key = value lines held in memory as an ordered
// map, read once at start-up, changed by command-line overrides and written back whole. One
// process-wide recursive lock guards every operation of every Settings object.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace portkit {

class Settings {
  public:
    // A file larger than this is not the player's settings: it is neither read nor replaced.
    static constexpr std::size_t kMaxFileBytes = 1u << 20;

    std::filesystem::path path;                 // the file `load` was given
    std::map<std::string, std::string> values;  // keys in byte order
    bool changed = false;                       // `set` changed a value since `load`
    // `load` found a file it could not read; `save` then refuses to replace it.
    bool unreadable = false;

    // Empties the store and reads `file`. A missing file reads as empty and is no error; a
    // file that exists but cannot be read leaves the store empty, marks it unreadable and
    // returns false with a message naming the file.
    bool load(const std::filesystem::path& file, std::string* error = nullptr);

    std::string get(const std::string& key, const std::string& fallback) const;
    // "true", "1", "on", "yes" and "false", "0", "off", "no", compared exactly.
    bool get_bool(const std::string& key, bool fallback) const;
    // A whole signed number in C's base notation ("0x" hexadecimal, leading "0" octal) that
    // fits 32 bits; anything else gives the fallback.
    int get_int(const std::string& key, int fallback) const;
    float get_float(const std::string& key, float fallback) const;

    // Stores a value in memory. Refuses (false, with a message) a key or value that the file
    // could not hold as given: a line break in either, or a key with "=", a leading "#" or
    // blanks at either end, or a value with blanks at either end.
    bool set(const std::string& key, const std::string& value, std::string* error = nullptr);

    // Writes the header and every key in order to the file, replacing it atomically. False,
    // with a message, when there is no path, the file could not be read at load, or a step of
    // the replacement failed.
    bool save(std::string* error = nullptr) const;
};

// The lock every Settings operation holds; recursive, so a caller may hold it around several.
std::recursive_mutex& settings_mutex();

// The port's folder for its settings and memory card: $XDG_CONFIG_HOME/portkit/<id>, else
// $HOME/.config/portkit/<id>, else ./portkit/<id>. Only builds the path.
std::filesystem::path default_config_dir(const std::string& id);

}  // namespace portkit
