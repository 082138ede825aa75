// The settings tree as INI and JSON text and files.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "store/implcfg.h"

namespace kov {

// The status of a system error number, as the file and device operations answer it.
Status ErrnoToHresult(int error) noexcept;

// The largest settings file read: about 70 keys of a few bytes each, and a preset list
// as hexadecimal text of more than a thousand presets. A larger file is no settings
// file, and parsing it would take many times its size.
inline constexpr long kSettingsFileMaxBytes = long{1} << 20;

// Reads the whole file and hands its text to CfgStr. `type` is store::kJson for JSON,
// anything else for INI. A file above kSettingsFileMaxBytes answers kBadFormat unread.
Status CfgFile(const std::string& path, char type, SettingsTree& tree) noexcept;
// Parses the text; on success it replaces the tree's whole content (0). An empty text
// answers kBadFormat and leaves the tree; a parse error answers kBadFormat and empties it.
Status CfgStr(std::string_view text, char type, SettingsTree& tree) noexcept;

// Equal values, and the same children in the same order with equal keys.
bool TreeEqual(const SettingsTree& a, const SettingsTree& b) noexcept;

// The tree as INI text. Fails, with the reason in `error`, for a tree that INI cannot
// hold or whose text would not read back (a key such as "[x" or one with a line break).
bool WriteIniText(const SettingsTree& tree, std::string& text, std::string& error) noexcept;

// The tree as the text of a settings file: JSON for store::kJson, INI for anything
// else. Fails, with the reason in `error`, as WriteIniText does.
bool SettingsText(char type, const SettingsTree& tree, std::string& text, std::string& error) noexcept;

// Writes the tree as JSON (store::kJson) or INI to a file beside `path` and renames it
// over `path`, so that a failed save leaves the old file whole.
bool WriteSettingsFile(const std::string& path, char type, const SettingsTree& tree, std::string& error) noexcept;

}  // namespace kov
