#pragma once
// An INI file read the way the system's private-profile functions read one: sections and
// keys found without regard to case (the first of equal names wins), blanks around names
// and values dropped, one pair of matching quotes around a value removed, integers in
// decimal or with a 0x, 0o or 0b prefix, wrapping to 32 bits. Works were made on systems
// whose code page is Shift-JIS, so a file that is not valid UTF-8 is read as Shift-JIS.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ProfileFile {
 public:
  // Reads path. A missing or unreadable file, or one that is not a regular file, leaves
  // the profile empty, so that every read gives its default, as the profile functions do;
  // returns false then.
  bool Load(const std::string& path);
  // Takes the file's bytes (in either encoding).
  void LoadBytes(std::string_view bytes);

  // The value as UTF-8, or def when the section or key is missing or the key has no "=".
  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  // The value as an integer; def when it is missing or empty. Text that is not a number
  // reads as 0; digits stop at the first character that is not one.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;

 private:
  struct Key {
    std::string name;
    std::optional<std::string> value;
  };
  struct Section {
    std::string name;
    std::vector<Key> keys;
  };
  const std::optional<std::string>* Find(std::string_view section, std::string_view key) const;

  std::vector<Section> sections_;
};

// The text of a profile file as UTF-8: the bytes themselves when they are valid UTF-8 (a
// leading byte-order mark dropped), otherwise the bytes read as Shift-JIS (code page 932,
// where 0x5C stays a backslash). Bytes that are not Shift-JIS become U+FFFD.
std::string ProfileTextToUtf8(std::string_view bytes);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Reads an integer as the system does: leading blanks, a sign, a 0x/0o/0b prefix (lower
// case), then digits of that base until the first other character; wraps modulo 2^32.
int32_t ProfileTextToInt(std::string_view text);
