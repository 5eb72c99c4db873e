#pragma once
// Whole-file reads and replacements for the port layer's small text files (settings, HUD
// overrides). A read tells "there is no file" apart from "there is one we cannot read", so a
// caller never mistakes the player's unreadable file for an empty one; a replacement never
// leaves a half-written file where the old one was.
#include <cstddef>
#include <filesystem>
#include <string>

namespace portkit {

enum class ReadStatus { kOk, kMissing, kError, kTooLarge };

// Reads the whole of `file` into `text`. kMissing when nothing exists at the path; kError when
// something is there but cannot be read (no permission, a folder, a read error); kTooLarge when
// it holds more than `max_bytes` bytes. Both failures put a message naming the file in `error`.
ReadStatus read_text_file(const std::filesystem::path& file, std::size_t max_bytes,
                          std::string& text, std::string& error);

// Creates the parent folders (a failure shows up as the write's), writes `text` to `file` with
// ".tmp" appended (a file made afresh: a leftover one is removed, and no link is followed),
// flushes it to disk and renames it over `file`. A file being replaced keeps its permission
// bits. On failure `error` says which step failed for which file.
bool replace_file(const std::filesystem::path& file, const std::string& text, std::string& error);

}  // namespace portkit
