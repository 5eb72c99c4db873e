/*
 * Keeps key = value text in a map and converts values to numbers or booleans at the moment they
 * are asked for. Loading fills the map through the line parser, the typed queries go through the
 * plain string lookup, and saving rebuilds the whole text from the map, so comments and unparsed
 * lines in the old file do not survive. Loading also sets the path and the unreadable mark that
 * saving depends on, so it has to come first. What may be stored follows from what the parser
 * would read back unchanged.
 */
#include "portkit/settings.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "portkit/file_io.h"

namespace portkit {

namespace {

// Both lines start with "#", so parse skips them when the file is read again.
constexpr const char* kHeader =
    "# portkit settings. Edited by the game's menus; safe to edit by hand while the\n"
    "# game is closed. Delete the file to return to the defaults.\n";

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && blank(s[b])) ++b;
    // The backward loop below has no lower bound and relies on at least one character that is not
    // blank.
    if (b == s.size()) return {};
    std::size_t e = s.size();
    while (blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The empty test guards front() and back(), and it lets set accept an empty key or value.
bool outer_blank(const std::string& s) {
    return !s.empty() && (blank(s.front()) || blank(s.back()));
}

bool line_break(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

void parse(std::string_view text, std::map<std::string, std::string>& values) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        // Without the npos case, nl + 1 would wrap to 0 and the last line would be parsed for
        // ever.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        // The first "=" splits the line, so "key = a = b" gives the value "a = b".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Assignment lets a later line with the same key win.
        values[std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
    }
}

}  // namespace

std::recursive_mutex& settings_mutex() {
    // Built on first use, so static initialisers in other files can take the lock whatever order
    // they run in.
    static std::recursive_mutex m;
    return m;
}

bool Settings::load(const std::filesystem::path& file, std::string* error) {
    std::lock_guard lock(settings_mutex());
    path = file;
    values.clear();
    changed = false;
    unreadable = false;
    std::string text, why;
    switch (read_text_file(file, kMaxFileBytes, text, why)) {
        case ReadStatus::kMissing:
            return true;
        case ReadStatus::kError:
        case ReadStatus::kTooLarge:
            // save checks this mark, which keeps an almost empty store from replacing the player's
            // file.
            unreadable = true;
            if (error) *error = "settings: " + why + "; it will not be saved over";
            return false;
        case ReadStatus::kOk:
            break;
    }
    parse(text, values);
    return true;
}

std::string Settings::get(const std::string& key, const std::string& fallback) const {
    std::lock_guard lock(settings_mutex());
    const auto it = values.find(key);
    // A stored empty value is returned as it is; the fallback is for absent keys.
    return it == values.end() ? fallback : it->second;
}

bool Settings::get_bool(const std::string& key, bool fallback) const {
    // An absent key arrives as "", which matches neither list and so gives the fallback.
    const std::string v = get(key, "");
    if (v == "true" || v == "1" || v == "on" || v == "yes") return true;
    if (v == "false" || v == "0" || v == "off" || v == "no") return false;
    return fallback;
}

int Settings::get_int(const std::string& key, int fallback) const {
    const std::string v = get(key, "");
    // strtoll would consume nothing of an empty string, pass the end test below and yield 0.
    if (v.empty()) return fallback;
    // strtoll sets errno on failure but does not clear it on success.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 0);
    // Out of the 32-bit range is not a value the player meant: it takes the fallback, as any
    // other text that is not a number does.
    if (errno == ERANGE || end != v.c_str() + v.size() || n < INT_MIN || n > INT_MAX)
        return fallback;
    return int(n);
}

float Settings::get_float(const std::string& key, float fallback) const {
    const std::string v = get(key, "");
    if (v.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    const float f = std::strtof(v.c_str(), &end);
    // Overflow gives infinity and takes the fallback, while a value too small for a float also
    // sets ERANGE but is kept.
    if (end != v.c_str() + v.size() || (errno == ERANGE && std::isinf(f))) return fallback;
    return f;
}

bool Settings::set(const std::string& key, const std::string& value, std::string* error) {
    // Keys and values are written unquoted: anything that would read back differently, or
    // add lines to the file, is refused rather than stored.
    const char* why = nullptr;
    if (line_break(key))
        why = "the key holds a line break";
    else if (line_break(value))
        why = "the value holds a line break";
    else if (key.find('=') != std::string::npos)
        why = "the key holds \"=\"";
    else if (!key.empty() && key.front() == '#')
        why = "the key starts with \"#\"";
    else if (outer_blank(key))
        why = "the key starts or ends with a blank";
    else if (outer_blank(value))
        why = "the value starts or ends with a blank";
    // Refusal comes before the map is touched, so a bad key leaves no entry behind.
    if (why) {
        if (error) *error = "setting \"" + key + "\" not stored: " + why;
        return false;
    }
    std::lock_guard lock(settings_mutex());
    // A new key is created empty here, so setting it to "" adds the entry but leaves changed
    // alone.
    std::string& stored = values[key];
    if (stored == value) return true;
    stored = value;
    changed = true;
    return true;
}

bool Settings::save(std::string* error) const {
    std::lock_guard lock(settings_mutex());
    std::string why;
    if (path.empty()) {
        why = "no settings file";
    } else if (unreadable) {
        why = path.string() + " could not be read at start; it is left as it is";
    } else {
        std::string text = kHeader;
        for (const auto& [k, v] : values) {
            text += k;
            text += " = ";
            text += v;
            text += '\n';
        }
        // On failure why is already filled in, and control falls through to the shared error
        // return.
        if (replace_file(path, text, why)) return true;
    }
    if (error) *error = "settings not saved: " + why;
    return false;
}

std::filesystem::path default_config_dir(const std::string& id) {
    // The XDG rule: an unset, empty or relative XDG_CONFIG_HOME is not used.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "portkit" / id;
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::filesystem::path(home) / ".config" / "portkit" / id;
    std::error_code ec;
    // The error_code form does not throw; if the current folder cannot be found, the result is a
    // relative path.
    return std::filesystem::current_path(ec) / "portkit" / id;
}

}  // namespace portkit
