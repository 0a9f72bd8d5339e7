#include "platform/SafeFileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// As many links as the system itself follows in one lookup.
constexpr int kMaxLinks = 40;
constexpr const char kMarker[] = ".crsave-";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;
constexpr std::size_t kDigits = 16;
// The longest file name the common file systems take.
constexpr std::size_t kNameMax = 255;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sixteen hexadecimal digits that no other save in any process is likely to pick.
std::string RandomDigits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = (static_cast<uint64_t>(now.tv_sec) * 1000000007u) ^ static_cast<uint64_t>(now.tv_nsec) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15u);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string digits(kDigits, '0');
  for (std::size_t i = 0; i < kDigits; ++i) digits[i] = kHex[(bits >> (4 * i)) & 15];
  return digits;
}

std::string TemporaryName(const std::string& targetName) {
  const std::size_t room = kNameMax - 1 - kMarkerLength - kDigits;
  // Appended piece by piece: GCC 12 warns falsely of overlapping copies for "." + string&&.
  std::string name(1, '.');
  name.append(targetName, 0, room);
  name += kMarker;
  name += RandomDigits();
  return name;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int OpenNoInterrupt(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool LockExclusive(int fd, bool wait) {
  int r;
  do r = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

// Syncs the folder so that a rename in it reaches the disk. File systems that cannot sync
// a folder say so with EINVAL; that is no failure of the save.
int SyncFolder(const std::string& folder) {
  const int dir = OpenNoInterrupt(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  int error = 0;
  if (fsync(dir) != 0 && errno != EINVAL) error = errno;
  close(dir);
  return error;
}

}  // namespace

SafeFileReplace::~SafeFileReplace() { Abort(); }

bool SafeFileReplace::IsSaveTemporaryName(const std::string& name) {
  if (name.size() < 1 + kMarkerLength + kDigits || name[0] != '.') return false;
  const std::size_t marker = name.size() - kDigits - kMarkerLength;
  if (name.compare(marker, kMarkerLength, kMarker) != 0) return false;
  for (std::size_t i = name.size() - kDigits; i < name.size(); ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

int SafeFileReplace::RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return 0;
  const int dirFd = dirfd(dir);
  const uid_t me = geteuid();
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!IsSaveTemporaryName(entry->d_name)) continue;
    // The lock, not the age, tells a killed save's file from one being written: a file
    // of any descriptor mode can be locked, and a killed writer's lock died with it.
    const int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(dirFd, entry->d_name, O_RDONLY | common);
    if (fd < 0 && errno == EACCES) fd = openat(dirFd, entry->d_name, O_WRONLY | common);
    if (fd < 0) continue;
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == me && LockExclusive(fd, false) &&
        fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named) &&
        unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
    close(fd);
  }
  closedir(dir);
  return removed;
}

bool SafeFileReplace::Fail(Failure failure, int osError) {
  failure_ = failure;
  osError_ = osError;
  Release();
  return false;
}

void SafeFileReplace::Release() {
  if (fd_ < 0) return;
  // The lock is still held: no other save removes the file under this name meanwhile.
  if (!temporary_.empty()) unlink(temporary_.c_str());
  close(fd_);
  fd_ = -1;
  temporary_.clear();
}

void SafeFileReplace::Abort() { Release(); }

void SafeFileReplace::FailWrite(int osError) { Fail(Failure::kWriteFailed, osError != 0 ? osError : EIO); }

int SafeFileReplace::Begin(const std::string& path, mode_t newFileMode) {
  Release();
  failure_ = Failure::kNone;
  osError_ = 0;
  path_ = path;
  targetExists_ = hardLinked_ = false;

  // Follow the links by hand: the file finally named is replaced, the links stay.
  std::string current = path;
  struct stat st {};
  for (int links = 0;; ++links) {
    if (lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // made new, also at the end of a dangling link
      Fail(Failure::kCannotCreate, errno);
      return -1;
    }
    if (!S_ISLNK(st.st_mode)) {
      targetExists_ = true;
      break;
    }
    if (links == kMaxLinks) {
      Fail(Failure::kCannotCreate, ELOOP);
      return -1;
    }
    std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    const ssize_t n = readlink(current.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) {
      Fail(Failure::kCannotCreate, n < 0 ? errno : ENOENT);
      return -1;
    }
    const std::string link(text.data(), static_cast<std::size_t>(n));
    if (link[0] == '/') {
      current = link;
    } else {
      const std::string folder = FolderOf(current);
      current = (folder == "/" ? "/" : folder + "/") + link;
    }
  }
  target_ = current;
  folder_ = FolderOf(current);
  const std::string name = NameOf(current);
  if (targetExists_ && !S_ISREG(st.st_mode)) {
    Fail(Failure::kNotRegularFile, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return -1;
  }
  if (name.empty() || name == "." || name == "..") {
    Fail(Failure::kNotRegularFile, EISDIR);
    return -1;
  }
  if (targetExists_) {
    hardLinked_ = st.st_nlink > 1;
    targetDevice_ = st.st_dev;
    targetInode_ = st.st_ino;
    targetMode_ = st.st_mode & 07777;
    targetOwner_ = st.st_uid;
    targetGroup_ = st.st_gid;
  }

  RemoveStaleTemporaries(folder_);

  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string temporary = folder_ + "/" + TemporaryName(name);
    // Owner-only until Commit gives it the target's bits.
    const int fd = OpenNoInterrupt(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   targetExists_ ? 0600 : newFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Fail(Failure::kCannotCreate, errno);
      return -1;
    }
    // Between the open and the lock another save may have found the file unlocked and
    // removed it: the name must still be this file once the lock is held.
    LockExclusive(fd, true);
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && lstat(temporary.c_str(), &named) == 0 && SameFile(mine, named)) {
      fd_ = fd;
      temporary_ = temporary;
      return fd_;
    }
    close(fd);
  }
  Fail(Failure::kCannotCreate, EEXIST);
  return -1;
}

bool SafeFileReplace::CopyIntoTarget() {
  const int out = OpenNoInterrupt(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (out < 0) return Fail(Failure::kWriteFailed, errno);
  struct stat written, target;
  if (fstat(fd_, &written) != 0 || fstat(out, &target) != 0) {
    const int error = errno;
    close(out);
    return Fail(Failure::kWriteFailed, error);
  }
  const off_t size = written.st_size;
  // What can fail for want of room fails here, before the target changes.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    close(out);
    return Fail(Failure::kWriteFailed, EFBIG);
  }
  if (size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
      errno != EINVAL) {
    const int error = errno;
    close(out);
    return Fail(Failure::kWriteFailed, error);
  }
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  int error = 0;
  while (at < size && error == 0) {
    const ssize_t got = pread(fd_, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : EIO;
        break;
      }
      done += put;
    }
    at += got;
  }
  if (error == 0 && ftruncate(out, size) != 0) error = errno;
  if (error == 0 && fsync(out) != 0) error = errno;
  if (close(out) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) return Fail(Failure::kWriteFailed, error);
  return true;
}

bool SafeFileReplace::Commit() {
  if (fd_ < 0) {
    if (failure_ == Failure::kNone) Fail(Failure::kWriteFailed, EBADF);
    return false;
  }
  if (fsync(fd_) != 0) return Fail(Failure::kWriteFailed, errno);

  // The target may have changed since Begin; what is there now decides.
  struct stat now;
  const bool exists = lstat(target_.c_str(), &now) == 0;
  if (exists && !S_ISREG(now.st_mode)) return Fail(Failure::kNotRegularFile, S_ISDIR(now.st_mode) ? EISDIR : EINVAL);
  const bool same = exists && targetExists_ && now.st_dev == targetDevice_ && now.st_ino == targetInode_;

  if (same && hardLinked_ && now.st_nlink > 1) {
    if (!CopyIntoTarget()) return false;
    Release();
  } else {
    if (targetExists_) {
      // Owner and group first: changing them may clear the set-user and set-group bits.
      if (fchown(fd_, targetOwner_, targetGroup_) != 0) (void)!fchown(fd_, static_cast<uid_t>(-1), targetGroup_);
      fchmod(fd_, targetMode_);
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(Failure::kWriteFailed, errno);
    temporary_.clear();
    const int fd = fd_;
    fd_ = -1;
    // Network file systems may report a failed write only when the file is closed.
    if (close(fd) != 0 && errno != EINTR) {
      failure_ = Failure::kWriteFailed;
      osError_ = errno;
      return false;
    }
  }
  if (const int error = SyncFolder(folder_)) {
    failure_ = Failure::kWriteFailed;
    osError_ = error;
    return false;
  }
  return true;
}

std::string SafeFileReplace::Describe(Failure failure, int osError, const std::string& path) {
  const std::string reason = std::strerror(osError != 0 ? osError : EIO);
  switch (failure) {
    case Failure::kNone: return std::string();
    case Failure::kNotRegularFile: return "'" + path + "' is not a regular file: refusing to replace it";
    case Failure::kCannotCreate: return "cannot make the new file for '" + path + "': " + reason;
    case Failure::kWriteFailed: return "writing '" + path + "' failed: " + reason;
  }
  return std::string();
}

std::string SafeFileReplace::Message() const { return Describe(failure_, osError_, path_); }

}  // namespace platform
