#pragma once
// The per-user settings store that stands in for the system registry: a tree of keys
// below the current user's root, each with named values that are 32-bit numbers or texts.
// Key paths are names joined by backslashes ("Software\Morvane\..."); names are compared
// exactly, since the file paths that name the viewer's sections are case-sensitive here.
//
// The store is one file in the user's configuration folder. Every change is read, edited
// and written back as a whole under a lock, the new content going to a fresh file that
// then replaces the old one, so a crash leaves either the old store or the new one.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegistryValue {
  enum Kind : uint8_t { kDword, kString };
  Kind kind = kDword;
  uint32_t dword = 0;
  std::string text;
};

class RegistryKey {
 public:
  void SetDword(const std::string& name, uint32_t value);
  void SetString(const std::string& name, const std::string& value);
  // The value when it exists with that kind; a value of the other kind counts as missing.
  std::optional<uint32_t> GetDword(const std::string& name) const;
  std::optional<std::string> GetString(const std::string& name) const;
  bool DeleteValue(const std::string& name);

  const std::map<std::string, RegistryValue>& Values() const { return values_; }
  std::vector<std::string> SubKeyNames() const;                  // in name order
  const RegistryKey* FindSubKey(const std::string& name) const;  // null when missing
  bool HasSubKeys() const { return !subkeys_.empty(); }

 private:
  friend class RegistryTree;
  std::map<std::string, RegistryValue> values_;
  std::map<std::string, std::unique_ptr<RegistryKey>> subkeys_;
};

class RegistryTree {
 public:
  // The key at path, or null when it or one of its parents does not exist, the path has an
  // empty name in it or nests more than 512 keys deep. The empty path is the root.
  RegistryKey* Find(std::string_view path);
  const RegistryKey* Find(std::string_view path) const;
  // The key at path, made with its missing parents; null for a path that Find rejects.
  RegistryKey* Create(std::string_view path);
  // Deletes the key at path with its values. As with the system's registry a key that still
  // has subkeys is not deleted; false then, or when it does not exist (or is the root).
  bool DeleteKey(std::string_view path);

  RegistryKey& Root() { return root_; }
  const RegistryKey& Root() const { return root_; }

 private:
  RegistryKey root_;
};

class RegistryStore {
 public:
  // The store of the current user: $XDG_CONFIG_HOME (or ~/.config)/crviewer/registry.
  RegistryStore();
  // A store in the file path (tests, other users of the format).
  explicit RegistryStore(std::string path);

  static std::string DefaultPath();
  const std::string& Path() const { return path_; }

  // Reads the whole store into tree. A store that does not exist yet is empty. Lines that
  // cannot be read are skipped. False when the file exists but cannot be read.
  bool Read(RegistryTree& tree) const;

  // Reads the store, lets edit change it and, when edit returns true, writes it back (when
  // it returns false nothing is written). The store stays locked throughout, so that two
  // viewers closing at the same time do not lose each other's changes. False when the store
  // could not be read or written.
  bool Update(const std::function<bool(RegistryTree&)>& edit);

 private:
  std::string path_;
};

}  // namespace platform
