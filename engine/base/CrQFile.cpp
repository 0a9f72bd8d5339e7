/*
 * Moves bytes between a POSIX descriptor and its callers on two levels. The lower level holds the
 * descriptor, carries on after interrupted or partial transfers and throws when a read or write
 * fails. The upper level adds a read buffer and a write buffer and converts integers, doubles and
 * matrices to and from their stored byte order. Raw transfers, seeks and line reads go to the
 * descriptor directly, past both buffers. Buffered output reaches the file at a spill or a flush,
 * so a writer finishes with FlushAndClose.
 */
#include "engine/base/CrQFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "engine/base/CrMUtils.h"

namespace {

const char* CauseText(CrFileException::Cause cause) {
  switch (cause) {
    case CrFileException::kOpenFailed: return "cannot open";
    case CrFileException::kReadFailed: return "cannot read";
    case CrFileException::kWriteFailed: return "cannot write";
    case CrFileException::kFlushFailed: return "cannot flush";
    case CrFileException::kCloseFailed: return "cannot close";
    case CrFileException::kNotOpen: return "no open file";
  }
  return "file error";
}

// Read-write wins over write, and with neither flag the file is opened for reading. O_CLOEXEC
// keeps the descriptor from passing to a program started by exec.
int PosixFlags(uint32_t openFlags) {
  int flags = O_CLOEXEC;
  if (openFlags & kCrFileReadWrite)
    flags |= O_RDWR;
  else if (openFlags & kCrFileWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (openFlags & kCrFileCreate) {
    flags |= O_CREAT;
    // Truncation is tied to creation: without kCrFileCreate an existing file keeps its contents.
    if (!(openFlags & kCrFileNoTruncate)) flags |= O_TRUNC;
  }
  return flags;
}

// Shifts make the result independent of the host's byte order: 0x01020304 is stored as 01 02 03
// 04.
void StoreBE32(uint32_t v, uint8_t* b) {
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

void StoreBE64(uint64_t v, uint8_t* b) {
  StoreBE32(static_cast<uint32_t>(v >> 32), b);
  StoreBE32(static_cast<uint32_t>(v), b + 4);
}

// Copying the bits avoids reading a double through an integer pointer. The value 1.0 has the bits
// 0x3FF0000000000000, so the bytes start with 3F F0.
void StoreBEDouble(double value, uint8_t* b) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StoreBE64(bits, b);
}

}  // namespace

// ---- CrFileException ----

CrFileException::CrFileException(Cause cause, int osError, const std::string& path)
    : std::runtime_error(std::string(CauseText(cause)) + " '" + path + "'"),
      cause_(cause),
      osError_(osError),
      path_(path) {}

// ---- CrFile ----

CrFile::CrFile(const char* path, uint32_t openFlags) { Open(path, openFlags); }

// A close error is dropped here, since a destructor must not throw; Close reports it. With
// closeOnDelete_ false the descriptor stays open.
CrFile::~CrFile() {
  if (handle_ != kNoHandle && closeOnDelete_) ::close(handle_);
}

bool CrFile::OpenRegularForRead(const char* path) {
  const int fd = CrOpenRegularFileForRead(path);
  if (fd < 0) return false;
  filePath_ = path;
  handle_ = fd;
  closeOnDelete_ = true;
  return true;
}

void CrFile::Open(const char* path, uint32_t openFlags) {
  filePath_ = path ? path : "";
  int fd;
  do {
    fd = ::open(filePath_.c_str(), PosixFlags(openFlags), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw CrFileException(CrFileException::kOpenFailed, errno, filePath_);
  handle_ = fd;
  closeOnDelete_ = true;
}

uint32_t CrFile::Read(void* dst, uint32_t n) {
  if (handle_ == kNoHandle) throw CrFileException(CrFileException::kNotOpen, 0, filePath_);
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint32_t done = 0;
  // One read may deliver less than asked, so the loop goes on until n bytes or the end of the
  // file. A result below n therefore means the end was reached.
  while (done < n) {
    const ssize_t got = ::read(handle_, out + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CrFileException(CrFileException::kReadFailed, errno, filePath_);
    }
    if (got == 0) break;  // end of file
    done += static_cast<uint32_t>(got);
  }
  return done;
}

void CrFile::Write(const void* src, uint32_t n) {
  if (handle_ == kNoHandle) throw CrFileException(CrFileException::kNotOpen, 0, filePath_);
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint32_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(handle_, in + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw CrFileException(CrFileException::kWriteFailed, errno, filePath_);
    }
    // A partial write continues where it stopped: if 60 of 100 bytes were taken, the next call
    // passes the remaining 40.
    done += static_cast<uint32_t>(put);
  }
}

int64_t CrFile::Seek(int64_t offset, int whence) {
  if (handle_ == kNoHandle) return -1;
  return ::lseek(handle_, static_cast<off_t>(offset), whence);
}

uint64_t CrFile::GetLength() const {
  struct stat info;
  if (handle_ == kNoHandle || ::fstat(handle_, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

uint64_t CrFile::GetPosition() const {
  if (handle_ == kNoHandle) return 0;
  const off_t pos = ::lseek(handle_, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

void CrFile::Flush() {
  if (handle_ == kNoHandle) return;
  // Pipes and special files cannot be synchronised; that is not a failure of the write.
  if (::fsync(handle_) != 0 && errno != EINVAL && errno != EROFS)
    throw CrFileException(CrFileException::kFlushFailed, errno, filePath_);
}

void CrFile::Close() {
  if (handle_ == kNoHandle) return;
  const int fd = handle_;
  // Cleared before closing, so that the destructor does not close the same number again after a
  // throw; by then it could belong to another file.
  handle_ = kNoHandle;
  // After close the descriptor is gone even when it reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) throw CrFileException(CrFileException::kCloseFailed, errno, filePath_);
}

// ---- CrQFile ----

CrQFile::CrQFile(const char* filePath, uint32_t openFlags) : file_(filePath, openFlags) {}

CrQFile::CrQFile(OnHandle handle) : file_(handle.handle) {}

CrQFile::~CrQFile() = default;

// Serves a request that the buffer cannot fill alone; n must be at least the buffered count, since
// all those bytes are copied. With 10 bytes buffered and n = 30, it copies 10, refills, takes 20
// and leaves readPos_ at 20.
int32_t CrQFile::ReadRefill(void* dst, int32_t n) {
  if (n < 0) {
    // Only a damaged count asks for a negative number of bytes; nothing can be delivered.
    shortRead_ = true;
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(dst);
  const int32_t buffered = readLimit_ - readPos_;
  if (buffered > 0) std::memcpy(out, readBuffer_ + readPos_, static_cast<size_t>(buffered));
  // Marks the old bytes as consumed before the file is read, so a throwing Read does not leave
  // them to be delivered twice.
  readPos_ = readLimit_;
  const int32_t rest = n - buffered;
  int32_t got;
  if (rest >= kBufferSize) {
    // Large requests go straight into the destination.
    got = static_cast<int32_t>(file_.Read(out + buffered, static_cast<uint32_t>(rest)));
    readPos_ = 0;
    readLimit_ = 0;
  } else {
    readLimit_ = static_cast<int32_t>(file_.Read(readBuffer_, kBufferSize));
    readPos_ = 0;
    got = std::min(rest, readLimit_);
    if (got > 0) std::memcpy(out + buffered, readBuffer_, static_cast<size_t>(got));
    readPos_ = got;
  }
  const int32_t delivered = buffered + got;
  if (delivered < n) {
    shortRead_ = true;
    std::memset(out + delivered, 0, static_cast<size_t>(n - delivered));
  }
  return delivered;
}

// Reads the bytes instead of seeking, because a seek beyond the end would succeed and hide the
// shortage. Skipping 10000 bytes takes pieces of 4096, 4096 and 1808.
bool CrQFile::Skip(int64_t n) {
  if (n < 0) {
    shortRead_ = true;
    return false;
  }
  uint8_t scratch[4096];
  while (n > 0 && !shortRead_) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n, sizeof scratch));
    const int32_t got = Read(scratch, piece);
    if (got < piece) return false;
    n -= piece;
  }
  return n == 0 && !shortRead_;
}

// Pending bytes go out first to keep the order of the output. A block of writeLimit_ bytes or more
// then bypasses the buffer; a smaller one starts it afresh.
void CrQFile::WriteSpill(const void* src, uint32_t n) {
  if (writeCount_ > 0) file_.Write(writeBuffer_, static_cast<uint32_t>(writeCount_));
  writeCount_ = 0;
  if (n >= static_cast<uint32_t>(writeLimit_)) {
    file_.Write(src, n);
    return;
  }
  std::memcpy(writeBuffer_, src, n);
  writeCount_ = static_cast<int32_t>(n);
}

void CrQFile::FlushBuffer() {
  if (writeCount_ == 0) return;
  file_.Write(writeBuffer_, static_cast<uint32_t>(writeCount_));
  writeCount_ = 0;
  file_.Flush();
}

void CrQFile::FlushAndClose() {
  FlushBuffer();
  file_.Close();
}

// A shortage shows only in the result and the zeroed tail; shortRead_ is not set here.
int32_t CrQFile::ReadRaw(void* dst, int32_t n) {
  if (n <= 0) return 0;
  const uint32_t got = file_.Read(dst, static_cast<uint32_t>(n));
  if (got < static_cast<uint32_t>(n)) std::memset(static_cast<uint8_t*>(dst) + got, 0, static_cast<size_t>(n) - got);
  return static_cast<int32_t>(got);
}

void CrQFile::WriteRaw(const void* src, int32_t n) {
  if (n > 0) file_.Write(src, static_cast<uint32_t>(n));
}

int32_t CrQFile::SeekTo(int32_t pos) {
  if (pos < 0) return -1;
  return file_.Seek(pos, SEEK_SET) == pos ? 0 : -1;
}

int16_t CrQFile::GetLength(uint32_t* out) const {
  *out = static_cast<uint32_t>(file_.GetLength());
  return 0;
}

int16_t CrQFile::GetPosition(uint32_t* out) const {
  *out = static_cast<uint32_t>(file_.GetPosition());
  return 0;
}

// The descriptor is ahead of the reader by the unread buffered bytes: at position 1000 with 300
// unread, the result is 700.
int64_t CrQFile::ReadOffset() const { return static_cast<int64_t>(file_.GetPosition()) - (readLimit_ - readPos_); }

// Skips leading blanks and line ends, then copies up to the next line end; out needs room for 256
// bytes. For "  ab\ncd" at offset 0 it yields "ab" and returns 5, where "cd" starts. After "\r\n"
// the result points at the '\n', which the next call skips.
int32_t CrQFile::ReadLineAt(int32_t offset, char* out, uint8_t* eof) {
  // One byte more than is read, so the scan below always meets a NUL.
  char line[256] = {};
  uint32_t got = 0;
  if (offset >= 0 && file_.Seek(offset, SEEK_SET) == offset) got = file_.Read(line, sizeof line - 1);
  // The line that reaches the end of the file does not set eof; the following call, which reads
  // nothing, does.
  if (eof) *eof = (got == 0 && line[0] == 0) ? 1 : 0;
  int32_t i = 0;
  while (line[i] == ' ' || line[i] == '\n' || line[i] == '\t') ++i;
  int32_t n = 0;
  while (line[i] != '\r' && line[i] != '\n' && line[i] != '\0') out[n++] = line[i++];
  out[n] = '\0';
  // A line that ends beyond the last offset the stream can name ends the text: the caller
  // cannot go on from there.
  const int64_t next = int64_t{offset} + i + 1;
  if (next > INT32_MAX) {
    if (eof) *eof = 1;
    return INT32_MAX;
  }
  return static_cast<int32_t>(next);
}

void CrQFile::ReadInt32BE(void* dst) {
  uint8_t b[4];
  Read(b, 4);
  const uint32_t v = CrDecodeInt32(b, swapMiddle != 0);
  std::memcpy(dst, &v, sizeof v);
}

void CrQFile::WriteInt32BE(const void* src) {
  uint32_t v;
  std::memcpy(&v, src, sizeof v);
  uint8_t b[4];
  // With swapMiddle set, 0x01020304 is stored as 04 02 03 01 instead of 01 02 03 04.
  if (swapMiddle) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v >> 24);
  } else {
    StoreBE32(v, b);
  }
  Write(b, 4);
}

void CrQFile::ReadF64BE(void* dst) {
  uint8_t b[8];
  Read(b, 8);
  const double value = CrDecodeF64(b);
  std::memcpy(dst, &value, sizeof value);
}

void CrQFile::WriteF64BE(const void* src) {
  double value;
  std::memcpy(&value, src, sizeof value);
  uint8_t b[8];
  StoreBEDouble(value, b);
  Write(b, 8);
}

// The stored form is the 16 elements alone, 128 bytes; the matrix flag is not part of it and keeps
// its value.
void CrQFile::ReadMatrixBE(CrMatrix* m) {
  uint8_t b[16 * 8];
  Read(b, sizeof b);
  for (int i = 0; i < 16; ++i) m->m[i] = CrDecodeF64(b + 8 * i);
}

void CrQFile::WriteMatrixBE(const CrMatrix* m) {
  uint8_t b[16 * 8];
  for (int i = 0; i < 16; ++i) StoreBEDouble(m->m[i], b + 8 * i);
  Write(b, sizeof b);
}

void CrReverseBytes(void* bytes, int32_t n) {
  if (n > 1) std::reverse(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + n);
}

int CrOpenRegularFileForRead(const char* path) {
  // O_NONBLOCK keeps the open from waiting when the path names a pipe without a writer. The type
  // is then checked on the open descriptor, so the file tested is the file returned.
  const int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}
