#include "viewer/AppendedArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "engine/base/CrAlloc.h"
#include "platform/MessageBox.h"

namespace {

constexpr const char* kTextNotOpened = "ビューワーファイルをオープンできません";
constexpr const char* kTextDamaged = "ファイルが開けません\nファイルが壊れている可能性があります";
constexpr const char* kTextNoMemory = "メモリ不足のためにファイルが開けません";
constexpr const char* kTextTooMuchData = "ファイルが開けません\n展開するデータがアーカイブの大きさを超えています";
constexpr const char* kTextEntryNotWritten = "ファイルの出力に失敗しました";
constexpr const char* kTextTempDirNotFound = "テンポラリフォルダの取得に失敗しました";
constexpr const char* kTextTempFolderNotMade = "テンポラリフォルダの作成に失敗しました";

// How many fresh names are tried before giving up on a temporary folder; with 32 random
// bits per name, running out means the directory is not usable rather than full.
constexpr int kTempNameAttempts = 100;

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads exactly n bytes at offset; false on a short read or an error.
bool ReadAt(int fd, void* buffer, std::size_t n, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

class BlockFreer {
 public:
  explicit BlockFreer(void* block) : block_(block) {}
  ~BlockFreer() { CrFree(block_); }
  BlockFreer(const BlockFreer&) = delete;
  BlockFreer& operator=(const BlockFreer&) = delete;

 private:
  void* block_;
};

std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Writes one entry's bytes into a new file. A file of the same name (an earlier entry of
// the same name, or what a given folder held) is removed first rather than written into:
// the data never goes through a link to a file outside the folder, and a later entry of
// the same name replaces the earlier one.
bool WriteEntryFile(const std::string& path, const uint8_t* data, std::size_t size) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data, size);
  const bool closed = close(fd) == 0;
  if (written && closed) return true;
  unlink(path.c_str());  // a half-written file must not pass for content
  return false;
}

}  // namespace

void EncodeArchiveTrailer(const ArchiveTrailer& trailer, uint8_t out[kArchiveTrailerSize]) {
  out[0] = trailer.magic[0];
  out[1] = trailer.magic[1];
  PutU16(out + 2, trailer.count);
  PutU32(out + 4, trailer.size);
  PutU32(out + 8, trailer.offset);
}

ArchiveTrailer DecodeArchiveTrailer(const uint8_t in[kArchiveTrailerSize]) {
  ArchiveTrailer t;
  t.magic = {in[0], in[1]};
  t.count = GetU16(in + 2);
  t.size = GetU32(in + 4);
  t.offset = GetU32(in + 8);
  return t;
}

void EncodeArchiveEntry(const ArchiveEntry& entry, uint8_t out[kArchiveEntrySize]) {
  out[0] = entry.code[0];
  out[1] = entry.code[1];
  PutU16(out + 2, entry.index);
  PutU32(out + 4, entry.size);
  PutU32(out + 8, entry.offset);
}

ArchiveEntry DecodeArchiveEntry(const uint8_t in[kArchiveEntrySize]) {
  ArchiveEntry e;
  e.code = {in[0], in[1]};
  e.index = GetU16(in + 2);
  e.size = GetU32(in + 4);
  e.offset = GetU32(in + 8);
  return e;
}

std::string ArchiveEntryFileName(const std::array<uint8_t, 2>& code, uint16_t index) {
  const unsigned number = static_cast<unsigned>(index) + 1;
  if (code == kArchiveCodeDocument) return "data.qxt";
  if (code == kArchiveCodePose) return "pose" + std::to_string(number) + ".qxw";
  if (code == kArchiveCodeAnime) return "anime" + std::to_string(number) + ".qxw";
  if (code == kArchiveCodeDefTxt) return "def.txt";
  if (code == kArchiveCodeButton) return "button.bmp";
  if (code == kArchiveCodeTexture) return "data" + std::to_string(number) + ".JPG";
  return std::string();
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

void ArchiveErrorBox(const std::string& text, uint32_t code) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, " [0x%.4x]", code);
  platform::ShowMessageBox(text + suffix, "アーカイブエラー", platform::kMbOk | platform::kMbIconError);
}

std::string MakeTempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string base = (env && *env) ? env : "/tmp";
  base = TrimTrailingSlashes(base);
  // The temporary directory must exist as a folder, with room in a path for the separator,
  // "zep", eight digits, ".tmp" and the terminator.
  struct stat st;
  if (base.size() + 17 > PATH_MAX || stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ArchiveErrorBox(kTextTempDirNotFound, kArchiveErrTempDirNotFound);
    return std::string();
  }
  if (base != "/") base += '/';

  // mkdir either makes a new folder or fails: no other program can slip a file or a link in
  // under the chosen name between choosing it and creating it.
  std::random_device random;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "zep%08x.tmp", static_cast<unsigned>(random()));
    const std::string path = base + name;
    if (mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) {
      ArchiveErrorBox(kTextTempFolderNotMade, kArchiveErrTempFolderNotCreated);
      return std::string();
    }
  }
  ArchiveErrorBox(kTextTempFolderNotMade, kArchiveErrTempNameNotMade);
  return std::string();
}

bool DeleteFolderTree(const std::string& folder) {
  const std::string path = TrimTrailingSlashes(folder);
  if (path.empty()) return false;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  const int dirFd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Removing an entry never follows a link out of the folder; a subfolder stays and
    // keeps the folder from being removed.
    if (unlinkat(dirFd, entry->d_name, 0) != 0) ok = false;
  }
  closedir(dir);
  if (rmdir(path.c_str()) != 0) ok = false;
  return ok;
}

bool RemoveExtractFolder(const std::string& folder) {
  const std::string path = TrimTrailingSlashes(folder);
  constexpr std::string_view kSuffix = ".tmp";
  if (path.size() < kSuffix.size() || path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  return DeleteFolderTree(path);
}

bool ExtractAppendedArchive(const std::string& programPath, std::string& folder) {
  // Not blocking: a named pipe given as the program file is refused below instead of
  // waiting for a writer that never comes.
  const int fd = open(programPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ArchiveErrorBox(kTextNotOpened, kArchiveErrNotOpened);
    return false;
  }
  FileCloser closer(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ArchiveErrorBox(kTextNotOpened, kArchiveErrNotOpened);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  uint8_t raw[kArchiveTrailerSize];
  if (fileSize < kArchiveTrailerSize || !ReadAt(fd, raw, sizeof raw, fileSize - kArchiveTrailerSize)) {
    ArchiveErrorBox(kTextDamaged, kArchiveErrBadTrailer);
    return false;
  }
  const ArchiveTrailer trailer = DecodeArchiveTrailer(raw);
  if (trailer.magic != kArchiveMagic) {
    ArchiveErrorBox(kTextDamaged, kArchiveErrBadTrailer);
    return false;
  }

  // The archive lies wholly before the trailer and holds at least its header and a full
  // directory; a trailer that points elsewhere is damage, not a reason to read outside the
  // file. 64-bit sums cannot overflow with 32-bit fields.
  const uint64_t dataStart = kArchiveTrailerSize + uint64_t{trailer.count} * kArchiveEntrySize;
  const uint64_t archiveEnd = uint64_t{trailer.offset} + trailer.size;
  if (archiveEnd > fileSize - kArchiveTrailerSize || trailer.size < dataStart) {
    ArchiveErrorBox(kTextDamaged, kArchiveErrBadHeader);
    return false;
  }
  if (!ReadAt(fd, raw, sizeof raw, trailer.offset)) {
    ArchiveErrorBox(kTextNoMemory, kArchiveErrNoMemory);
    return false;
  }
  if (!(DecodeArchiveTrailer(raw) == trailer)) {
    ArchiveErrorBox(kTextDamaged, kArchiveErrBadHeader);
    return false;
  }

  auto* archive = static_cast<uint8_t*>(CrAlloc(trailer.size));
  if (archive == nullptr) {
    ArchiveErrorBox(kTextNoMemory, kArchiveErrNoMemory);
    return false;
  }
  BlockFreer freer(archive);
  if (!ReadAt(fd, archive, trailer.size, trailer.offset)) {
    ArchiveErrorBox(kTextNoMemory, kArchiveErrNoMemory);
    return false;
  }

  // An entry's data lies after the directory and inside the archive; one that does not is
  // damaged and is reported like a file that could not be written.
  const auto inside = [&](const ArchiveEntry& entry) {
    return entry.offset >= dataStart && uint64_t{entry.offset} + entry.size <= trailer.size;
  };
  const auto directoryEntry = [&](uint32_t i) {
    return DecodeArchiveEntry(archive + kArchiveTrailerSize + i * kArchiveEntrySize);
  };
  const auto endsDirectory = [](const ArchiveEntry& entry) { return entry.code[0] == 0 && entry.code[1] == 0; };

  // Entries are checked to lie inside the archive but may overlap; a small archive whose
  // entries all name one block would write it again and again. What the entries write
  // together is bounded by the archive's data. (The sum cannot overflow: at most 65,535
  // sizes of 32 bits.)
  uint64_t total = 0;
  for (uint32_t i = 0; i < trailer.count; ++i) {
    const ArchiveEntry entry = directoryEntry(i);
    if (endsDirectory(entry)) break;
    if (!ArchiveEntryFileName(entry.code, entry.index).empty() && inside(entry)) total += entry.size;
  }
  if (total > trailer.size - dataStart) {
    ArchiveErrorBox(kTextTooMuchData, kArchiveErrTooMuchData);
    return false;
  }

  if (folder.empty()) {
    folder = MakeTempFolder();
    if (folder.empty()) return false;
  }
  const std::string base = TrimTrailingSlashes(folder) + "/";

  for (uint32_t i = 0; i < trailer.count; ++i) {
    const ArchiveEntry entry = directoryEntry(i);
    if (endsDirectory(entry)) break;
    const std::string name = ArchiveEntryFileName(entry.code, entry.index);
    if (name.empty() || !inside(entry) || !WriteEntryFile(base + name, archive + entry.offset, entry.size))
      ArchiveErrorBox(kTextEntryNotWritten, kArchiveErrEntryNotWritten + i);
  }
  return true;
}
