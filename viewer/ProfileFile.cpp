/*
 * Turns the bytes of an INI file into sections of keys and looks values up in them. Load reads a
 * whole regular file and hands the bytes to LoadBytes, which converts them to UTF-8, splits them
 * into lines and fills sections_ in file order. GetString and GetInt go through Find, strip quotes
 * only at that moment and fall back to the caller's default. Both loading methods empty sections_
 * first, so nothing of an earlier profile survives.
 */
#include "viewer/ProfileFile.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

// Line ends are not listed because LoadBytes has already split on them. 0x1A is the old DOS
// end-of-file mark, so one that trails the last line is trimmed away.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

// Only ASCII letters fold, so the bytes of multi-byte UTF-8 characters compare exactly, whatever
// the locale.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One pair of equal quotes around a value is not part of it.
std::string_view StripQuotes(std::string_view v) {
  // The size test keeps a lone quote character as the value instead of counting it as both ends of
  // a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

std::string ShiftJisToUtf8(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "SHIFT_JIS");
  std::string out;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter at all: keep the ASCII and mark the rest as unreadable.
    for (char c : bytes) out += (static_cast<unsigned char>(c) < 0x80) ? std::string(1, c) : "\xEF\xBF\xBD";
    return out;
  }
  std::string in(bytes);
  char* src = in.data();
  std::size_t srcLeft = in.size();
  char buffer[1024];
  while (srcLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1)) continue;
    // The buffer is full: iconv has moved src past what it converted, so the next round goes on
    // from there.
    if (errno == E2BIG) continue;
    // EILSEQ or a truncated last character: one byte becomes U+FFFD and reading goes on,
    // so every call consumes at least one byte and the loop ends.
    out += "\xEF\xBF\xBD";
    ++src;
    --srcLeft;
    // Puts the converter back into its initial state before it reads on behind the skipped byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    uint32_t cp;
    // C0 and C1 are left out because they could only start overlong forms, so the range test below
    // needs to check just lengths 3 and 4. For C3 A9 the lead gives 3 and the next byte makes (3
    // << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

std::string ProfileTextToUtf8(std::string_view bytes) {
  // One malformed byte anywhere sends the whole text to the Shift-JIS reading; plain ASCII takes
  // this branch.
  if (IsValidUtf8(bytes)) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return ShiftJisToUtf8(bytes);
}

int32_t ProfileTextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool minus = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    minus = text[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  // i never passes text.size(), so the unsigned subtraction cannot wrap. The prefix is looked for
  // after the sign: "-0x10" sets base 16, reads 16 and returns -16.
  if (text.size() - i >= 2 && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x':
        base = 16;
        i += 2;
        break;
      case 'o':
        base = 8;
        i += 2;
        break;
      case 'b':
        base = 2;
        i += 2;
        break;
      default: break;
    }
  }
  uint32_t total = 0;  // unsigned: the system's reading wraps instead of overflowing
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'z')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    // Letters count from 10 upwards in every base, so this test is what ends "12abc" at 12 in
    // decimal.
    if (digit >= base) break;
    total = total * base + digit;
  }
  if (minus) total = 0u - total;
  return static_cast<int32_t>(total);
}

bool ProfileFile::Load(const std::string& path) {
  sections_.clear();
  // Only a regular file is read: a named pipe or a device in a content folder would
  // otherwise block the viewer or never end, and a folder has no text.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  bool ok = true;
  try {
    std::string bytes;
    char buffer[8192];
    while (true) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // Bytes gathered before a read error are dropped, which leaves the profile empty.
    if (ok) LoadBytes(bytes);
  } catch (const std::bad_alloc&) {
    sections_.clear();
    ok = false;
  }
  close(fd);
  return ok;
}

void ProfileFile::LoadBytes(std::string_view bytes) {
  sections_.clear();
  const std::string text = ProfileTextToUtf8(bytes);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end;
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    if (line.empty()) continue;

    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos) {
        sections_.push_back(Section{std::string(line.substr(1, close - 1)), {}});
        continue;
      }
      // Without its bracket the line is read as a key, as the system does.
    }
    // Keys before the first section belong to a section without a name.
    if (sections_.empty()) sections_.push_back(Section{});
    Key key;
    // Only the first "=" splits the line: "a=b=c" gives the key a with the value b=c.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      // The value stays unset here, while "k=" stores an empty string; GetString gives the default
      // for the first and an empty text for the second.
      key.name = std::string(line);
    } else {
      key.name = std::string(Trim(line.substr(0, eq)));
      key.value = std::string(Trim(line.substr(eq + 1)));
    }
    sections_.back().keys.push_back(std::move(key));
  }
}

// The pointer reaches into sections_, so it must not be kept across a load. Null means that the
// section or key is missing; an unset optional means a key without "=".
const std::optional<std::string>* ProfileFile::Find(std::string_view section, std::string_view key) const {
  for (const Section& s : sections_) {
    if (!EqualNoCase(s.name, section)) continue;
    for (const Key& k : s.keys)
      if (EqualNoCase(k.name, key)) return &k.value;
    return nullptr;  // only the first section of a name is searched
  }
  return nullptr;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  const std::optional<std::string>* value = Find(section, key);
  if (value == nullptr || !value->has_value()) return std::string(def);
  return std::string(StripQuotes(**value));
}

int32_t ProfileFile::GetInt(std::string_view section, std::string_view key, int32_t def) const {
  const std::optional<std::string>* value = Find(section, key);
  if (value == nullptr || !value->has_value()) return def;
  const std::string_view text = StripQuotes(**value);
  // A value of two quotes becomes empty only after stripping; without this test it would read as 0
  // instead of def.
  if (text.empty()) return def;
  return ProfileTextToInt(text);
}
