// The settings store's file format is line-based text:
//
//   crviewer-registry 1
//   key "Software\\Morvane\\..."
//   dword "angle0" 1067320914
//   string "timer_wave" "/home/user/alarm.wav"
//
// Every key is listed by its full path, followed by its values. Texts are quoted, with
// backslash, quote and control bytes escaped, so a value may hold any byte.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/Registry.h"
#include "platform/SafeFileReplace.h"

namespace platform {
namespace {

constexpr const char* kHeader = "crviewer-registry 1";
// Keys nest no deeper than the system's registry allows.
constexpr std::size_t kMaxKeyDepth = 512;

// Splits a key path into names; false when a name is empty or the path nests too deep.
bool SplitPath(std::string_view path, std::vector<std::string_view>& names) {
  names.clear();
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = path.find('\\', start);
    const std::size_t len = sep == std::string_view::npos ? std::string_view::npos : sep - start;
    const std::string_view name = path.substr(start, len);
    if (name.empty() || names.size() == kMaxKeyDepth) return false;
    names.push_back(name);
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at the front of s and removes it from s; false when s does not
// start with a well-formed one.
bool TakeQuoted(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty() || s.front() != '"') return false;
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return false;
    const char e = s[i + 1];
    switch (e) {
      case '\\':
        out += '\\';
        i += 2;
        break;
      case '"':
        out += '"';
        i += 2;
        break;
      case 'n':
        out += '\n';
        i += 2;
        break;
      case 'r':
        out += '\r';
        i += 2;
        break;
      case 't':
        out += '\t';
        i += 2;
        break;
      case 'x': {
        if (i + 3 >= s.size()) return false;
        const int hi = HexDigit(s[i + 2]), lo = HexDigit(s[i + 3]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 4;
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool TakeWord(std::string_view& s, std::string_view word) {
  if (s.substr(0, word.size()) != word) return false;
  s.remove_prefix(word.size());
  if (s.empty() || s.front() != ' ') return false;
  s.remove_prefix(1);
  return true;
}

bool ParseDword(std::string_view s, uint32_t& value) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Fills tree from the store's text. A line that cannot be read is skipped, and values whose
// key line was unreadable are dropped with it: what can be read survives.
void Parse(std::string_view text, RegistryTree& tree) {
  RegistryKey* current = nullptr;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string name, str;
    if (TakeWord(line, "key")) {
      current = (TakeQuoted(line, name) && line.empty()) ? tree.Create(name) : nullptr;
    } else if (TakeWord(line, "dword")) {
      uint32_t v;
      if (current && TakeQuoted(line, name) && TakeWord(line, "") && ParseDword(line, v)) current->SetDword(name, v);
    } else if (TakeWord(line, "string")) {
      if (current && TakeQuoted(line, name) && TakeWord(line, "") && TakeQuoted(line, str) && line.empty())
        current->SetString(name, str);
    }
  }
}

void SerializeKey(const RegistryKey& key, const std::string& path, std::string& out) {
  // The root key is written as the key "" (which reads back as the root), and only when it
  // holds values, so that a store without them keeps its text.
  if (!path.empty() || !key.Values().empty()) {
    out += "key ";
    AppendQuoted(out, path);
    out += '\n';
    for (const auto& [name, value] : key.Values()) {
      if (value.kind == RegistryValue::kDword) {
        out += "dword ";
        AppendQuoted(out, name);
        out += ' ';
        out += std::to_string(value.dword);
      } else {
        out += "string ";
        AppendQuoted(out, name);
        out += ' ';
        AppendQuoted(out, value.text);
      }
      out += '\n';
    }
  }
  for (const std::string& sub : key.SubKeyNames()) {
    const std::string subPath = path.empty() ? sub : path + "\\" + sub;
    SerializeKey(*key.FindSubKey(sub), subPath, out);
  }
}

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes folder and its missing parents, private to the user.
bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = ParentFolder(folder);
  if (parent != folder && !MakeFolders(parent)) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Reads the whole file; a missing file is an empty text. Anything but a regular file
// cannot be read: a named pipe put in the store's place would otherwise hold the viewer
// up at start and at close.
bool ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  char buffer[8192];
  bool ok = true;
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the store's file with text: a new file beside it, renamed over it (see
// SafeFileReplace). A store that is new is the user's alone.
bool ReplaceFile(const std::string& path, const std::string& text) {
  SafeFileReplace save;
  const int fd = save.Begin(path, 0600);
  if (fd < 0) return false;
  if (!WriteAll(fd, text)) {
    save.FailWrite(errno);
    return false;
  }
  return save.Commit();
}

// A write killed between making its temporary file and renaming it leaves that file
// behind; SafeFileReplace removes those of its own naming. Store writes of earlier
// versions named theirs as mkstemp does; removes such leftovers of this store: files named
// as those temporaries were (the store's name, a dot and six letters or digits), the user's own, regular,
// and unchanged for a while. Called with the store's lock held: every write holds it for
// as long as its temporary exists, so none of these can be a write still in progress; the
// age is a second guard for a writer that ever took no lock.
void RemoveOldStyleTemporaries(const std::string& storePath) {
  constexpr time_t kStaleSeconds = 60;
  const std::string folder = ParentFolder(storePath);
  const std::size_t slash = storePath.rfind('/');
  const std::string prefix = (slash == std::string::npos ? storePath : storePath.substr(slash + 1)) + ".";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    bool letters = true;
    for (char c : name.substr(prefix.size()))
      letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    if (!letters) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != getuid() || now - st.st_mtime < kStaleSeconds) continue;
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

// Holds the store's lock for a scope: changes are made one after the other.
class StoreLock {
 public:
  explicit StoreLock(const std::string& storePath) {
    const std::string lockPath = storePath + ".lock";
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int r;
    do r = flock(fd_, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

void RegistryKey::SetDword(const std::string& name, uint32_t value) {
  RegistryValue& v = values_[name];
  v.kind = RegistryValue::kDword;
  v.dword = value;
  v.text.clear();
}

void RegistryKey::SetString(const std::string& name, const std::string& value) {
  RegistryValue& v = values_[name];
  v.kind = RegistryValue::kString;
  v.dword = 0;
  v.text = value;
}

std::optional<uint32_t> RegistryKey::GetDword(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end() || it->second.kind != RegistryValue::kDword) return std::nullopt;
  return it->second.dword;
}

std::optional<std::string> RegistryKey::GetString(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end() || it->second.kind != RegistryValue::kString) return std::nullopt;
  return it->second.text;
}

bool RegistryKey::DeleteValue(const std::string& name) { return values_.erase(name) > 0; }

const RegistryKey* RegistryKey::FindSubKey(const std::string& name) const {
  const auto it = subkeys_.find(name);
  return it == subkeys_.end() ? nullptr : it->second.get();
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
  std::vector<std::string> names;
  names.reserve(subkeys_.size());
  for (const auto& entry : subkeys_) names.push_back(entry.first);
  return names;
}

RegistryKey* RegistryTree::Find(std::string_view path) {
  return const_cast<RegistryKey*>(static_cast<const RegistryTree*>(this)->Find(path));
}

const RegistryKey* RegistryTree::Find(std::string_view path) const {
  std::vector<std::string_view> names;
  if (!SplitPath(path, names)) return nullptr;
  const RegistryKey* key = &root_;
  for (std::string_view name : names) {
    const auto it = key->subkeys_.find(std::string(name));
    if (it == key->subkeys_.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

RegistryKey* RegistryTree::Create(std::string_view path) {
  std::vector<std::string_view> names;
  if (!SplitPath(path, names)) return nullptr;
  RegistryKey* key = &root_;
  for (std::string_view name : names) {
    std::unique_ptr<RegistryKey>& sub = key->subkeys_[std::string(name)];
    if (!sub) sub = std::make_unique<RegistryKey>();
    key = sub.get();
  }
  return key;
}

bool RegistryTree::DeleteKey(std::string_view path) {
  std::vector<std::string_view> names;
  if (!SplitPath(path, names) || names.empty()) return false;
  const std::string_view last = names.back();
  RegistryKey* parent = Find(path.substr(0, path.size() - last.size() - (names.size() > 1 ? 1 : 0)));
  if (parent == nullptr) return false;
  const auto it = parent->subkeys_.find(std::string(last));
  if (it == parent->subkeys_.end() || it->second->HasSubKeys()) return false;
  parent->subkeys_.erase(it);
  return true;
}

RegistryStore::RegistryStore() : path_(DefaultPath()) {}

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

std::string RegistryStore::DefaultPath() {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    config = xdg;  // a relative value is to be ignored
  } else {
    const char* home = std::getenv("HOME");
    std::string homeDir = (home && *home) ? home : "";
    if (homeDir.empty()) {
      const passwd* pw = getpwuid(getuid());
      if (pw && pw->pw_dir) homeDir = pw->pw_dir;
    }
    if (homeDir.empty()) return std::string();
    config = homeDir + "/.config";
  }
  return config + "/crviewer/registry";
}

bool RegistryStore::Read(RegistryTree& tree) const {
  tree = RegistryTree();
  if (path_.empty()) return false;
  struct stat st;
  if (stat(ParentFolder(path_).c_str(), &st) != 0) return errno == ENOENT;
  // No lock: the store is only ever replaced whole, so a reader sees the old or the new one.
  // A store too large for memory counts as unreadable rather than ending the program.
  try {
    std::string text;
    if (!ReadWholeFile(path_, text)) return false;
    Parse(text, tree);
  } catch (const std::bad_alloc&) {
    tree = RegistryTree();
    return false;
  }
  return true;
}

bool RegistryStore::Update(const std::function<bool(RegistryTree&)>& edit) {
  if (path_.empty() || !MakeFolders(ParentFolder(path_))) return false;
  StoreLock lock(path_);
  if (!lock.Held()) return false;
  try {
    std::string text;
    if (!ReadWholeFile(path_, text)) return false;
    RegistryTree tree;
    Parse(text, tree);
    if (!edit(tree)) return true;
    std::string out = std::string(kHeader) + "\n";
    SerializeKey(tree.Root(), std::string(), out);
    RemoveOldStyleTemporaries(path_);
    return ReplaceFile(path_, out);
  } catch (const std::bad_alloc&) {
    return false;  // the store on disk is left as it was
  }
}

}  // namespace platform
