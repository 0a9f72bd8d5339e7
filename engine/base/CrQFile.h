#pragma once
// The buffered binary file stream that every engine file is read and written through,
// and with it the byte order of engine files:
// - 32-bit integers are big-endian; when the stream's swapMiddle flag is set (documents
//   of versions -4, -6, -8 and -10) the four file bytes are instead the value's bytes
//   0, 2, 1, 3, byte 0 being the least significant;
// - doubles are big-endian IEEE 754 whatever the flag; a matrix is its 16 elements in
//   order, each a big-endian double (128 bytes, the flag byte is not stored);
// - raw blocks and 256-byte name fields are written as they stand in memory.
//
// Reading and writing go through 12,000-byte buffers so that a large record costs one
// system call per 12,000 bytes; requests of 12,000 bytes or more bypass the buffers. A
// stream is used either for reading or for writing, never both: the two buffers are not
// kept in step with each other or with SeekTo.
//
// Reading past the end of the file delivers zero bytes for what is missing and sets a
// sticky short-read state (HadShortRead), so that record readers can tell a truncated
// file from a well-formed one instead of going on with garbage counts.
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

struct CrMatrix;

// Open flags as the engine passes them: 0 opens for reading, 0x1001 creates (or
// truncates) a file for writing.
enum CrFileOpenFlag : uint32_t {
  kCrFileRead = 0x0000,
  kCrFileWrite = 0x0001,
  kCrFileReadWrite = 0x0002,
  kCrFileCreate = 0x1000,
  kCrFileNoTruncate = 0x2000,  // with kCrFileCreate: keep the contents of an existing file
};
inline constexpr uint32_t kCrFileCreateWrite = kCrFileCreate | kCrFileWrite;

// A file that could not be opened, read, written, flushed or closed. Loaders catch it and
// turn it into their failure result.
class CrFileException : public std::runtime_error {
 public:
  enum Cause { kOpenFailed, kReadFailed, kWriteFailed, kFlushFailed, kCloseFailed, kNotOpen };

  CrFileException(Cause cause, int osError, const std::string& path);

  Cause cause() const { return cause_; }
  int osError() const { return osError_; }  // errno of the failed call, 0 when none
  const std::string& path() const { return path_; }

 private:
  Cause cause_;
  int osError_;
  std::string path_;
};

// Opens path for reading when it names a regular file and answers its descriptor; else
// -1. A named pipe or a device would block the open or the reads for good, so the open
// does not wait and anything but a regular file is refused like a missing one.
int CrOpenRegularFileForRead(const char* path);

// The plain operating-system file under the stream: open, read, write, seek, length,
// flush and close, without buffering. Reads and writes transfer everything asked for
// unless the file ends (reads) or the system reports an error (then they throw).
class CrFile {
 public:
  static constexpr int kNoHandle = -1;

  CrFile() = default;
  // Opens the file; throws CrFileException (kOpenFailed) when it cannot.
  CrFile(const char* path, uint32_t openFlags);
  // Works on an already open descriptor (kNoHandle for none). The destructor leaves the
  // descriptor open; Close closes it.
  explicit CrFile(int handle) : handle_(handle), closeOnDelete_(false) {}
  // Closes a file it opened itself; errors are ignored here, Close reports them.
  ~CrFile();
  CrFile(const CrFile&) = delete;
  CrFile& operator=(const CrFile&) = delete;

  void Open(const char* path, uint32_t openFlags);
  // With nothing open: opens path for reading as CrOpenRegularFileForRead does; false,
  // with nothing open, for anything but a regular file it can read.
  bool OpenRegularForRead(const char* path);
  bool IsOpen() const { return handle_ != kNoHandle; }
  int GetHandle() const { return handle_; }
  const std::string& GetFilePath() const { return filePath_; }

  // Reads up to n bytes; fewer only at the end of the file. Returns the count read.
  uint32_t Read(void* dst, uint32_t n);
  void Write(const void* src, uint32_t n);
  // Sets the position (whence as for lseek); the new position, or -1 when it cannot.
  int64_t Seek(int64_t offset, int whence);
  uint64_t GetLength() const;    // 0 when no file is open
  uint64_t GetPosition() const;  // 0 when no file is open
  // Makes the written bytes durable.
  void Flush();
  void Close();

 private:
  int handle_ = kNoHandle;
  bool closeOnDelete_ = true;
  std::string filePath_;
};

class CrQFile {
 public:
  static constexpr int32_t kBufferSize = 12000;
  static constexpr int32_t kNameFieldSize = 256;

  // Marks the constructor over an open descriptor.
  struct OnHandle {
    int handle = CrFile::kNoHandle;
  };

  // Opens the file (kCrFileRead or kCrFileCreateWrite); throws CrFileException when it
  // cannot. Streams are made on the heap and deleted through the virtual destructor.
  CrQFile(const char* filePath, uint32_t openFlags);
  // A stream over an already open descriptor, or over no file (kNoHandle).
  explicit CrQFile(OnHandle handle);
  // Closes the file without writing out the write buffer: a writer calls FlushBuffer or
  // FlushAndClose first.
  virtual ~CrQFile();
  CrQFile(const CrQFile&) = delete;
  CrQFile& operator=(const CrQFile&) = delete;

  // Buffered read of n bytes into dst; returns the count delivered. Bytes past the end of
  // the file are delivered as zeros and set the short-read state; so does a negative n,
  // which delivers nothing.
  int32_t Read(void* dst, int32_t n) {
    if (n >= 0 && n < readLimit_ - readPos_) {
      std::memcpy(dst, readBuffer_ + readPos_, static_cast<size_t>(n));
      readPos_ += n;
      return n;
    }
    return ReadRefill(dst, n);
  }
  // Buffered write of n bytes; bytes reach the file in the order of the calls.
  void Write(const void* src, uint32_t n) {
    if (n < static_cast<uint32_t>(writeLimit_ - writeCount_)) {
      if (n == 0) return;
      std::memcpy(writeBuffer_ + writeCount_, src, n);
      writeCount_ += static_cast<int32_t>(n);
      return;
    }
    WriteSpill(src, n);
  }

  // Passes over n bytes of the buffered reader, in pieces, so that a length far beyond the
  // file's end costs one pass to the end rather than a read per byte. Answers whether all
  // n bytes were there; when not (or when n is negative, which only a damaged count asks
  // for) the short-read state is set, as for Read. Recording a damaged file is the
  // caller's business.
  bool Skip(int64_t n);

  // True once any buffered read has met the end of the file. It stays set.
  bool HadShortRead() const { return shortRead_; }

  // Writes out the waiting bytes and flushes the file; nothing when none wait.
  void FlushBuffer();
  // The same, then closes the file in every case.
  virtual void FlushAndClose();

  // Straight to the file, past the buffers (for probing a file's leading bytes). A short
  // raw read zero-fills the rest and returns the count read; it does not touch the
  // short-read state.
  int32_t ReadRaw(void* dst, int32_t n);
  void WriteRaw(const void* src, int32_t n);

  // Sets the file position from the beginning; 0 when the new position equals pos, else
  // -1. The buffers are not touched: seek only before buffered reading starts or after
  // it ends.
  int32_t SeekTo(int32_t pos);
  int16_t GetLength(uint32_t* out) const;
  int16_t GetPosition(uint32_t* out) const;  // of the file, not of the buffered reader
  // The file offset of the next byte the buffered reader delivers: what a record took is
  // the difference of two of them, whatever the record's reader made of its bytes.
  int64_t ReadOffset() const;

  // Reads one text line at offset (unbuffered): at most 255 bytes, leading blanks, line
  // feeds and tabs skipped, copied into out (at least 256 bytes) up to the first carriage
  // return, line feed or NUL, NUL-terminated. Sets *eof (when given) to 1 when nothing
  // could be read, else 0. Returns the offset just behind the character that ended the
  // copy; a line ending past the largest offset the stream can name also sets *eof and
  // returns that largest offset.
  int32_t ReadLineAt(int32_t offset, char* out, uint8_t* eof);

  // The document loader calls it on a fresh stream; it does nothing.
  void NoOp() {}

  // One 32-bit integer (signed or unsigned) by the integer rule and the swapMiddle flag.
  // Writing leaves the caller's value unchanged.
  void ReadInt32BE(void* dst);
  void WriteInt32BE(const void* src);
  // One double, always big-endian.
  void ReadF64BE(void* dst);
  void WriteF64BE(const void* src);
  // The 16 elements of a matrix as big-endian doubles; reading leaves the flag byte.
  void ReadMatrixBE(CrMatrix* m);
  void WriteMatrixBE(const CrMatrix* m);
  // A 256-byte name field as it stands. The field's layout (terminated or length-prefixed)
  // is the record's; readers terminate the name by that layout.
  void ReadNameField(char* field) { Read(field, kNameFieldSize); }
  void WriteNameField(const char* field) { Write(field, kNameFieldSize); }

  // A file is open under the stream.
  bool IsOpen() const { return file_.IsOpen(); }

  // The path the stream goes by. A save that writes through a temporary file goes by the
  // name of the document it will replace, so that texture side files are named after it.
  const std::string& GetFilePath() const { return namedAs_.empty() ? file_.GetFilePath() : namedAs_; }
  void SetNamedAs(std::string documentPath) { namedAs_ = std::move(documentPath); }

  uint8_t swapMiddle = 0;  // 0 plain big-endian integers, otherwise the 0, 2, 1, 3 order
  std::string path;        // kept for the stream's owner; empty at construction

 protected:
  CrFile file_;

 private:
  int32_t ReadRefill(void* dst, int32_t n);
  void WriteSpill(const void* src, uint32_t n);

  int32_t readPos_ = 0;     // next unread byte of readBuffer_
  int32_t writeCount_ = 0;  // bytes waiting in writeBuffer_
  int32_t readLimit_ = 0;   // valid bytes in readBuffer_
  int32_t writeLimit_ = kBufferSize;
  bool shortRead_ = false;
  std::string namedAs_;  // empty: the stream goes by its file's own path
  uint8_t readBuffer_[kBufferSize];
  uint8_t writeBuffer_[kBufferSize];
};

// Reverses n bytes in place.
void CrReverseBytes(void* bytes, int32_t n);

// The stream's values from their bytes, for readers that take a whole record at once and
// for the stream's own ReadInt32BE and ReadF64BE: a 32-bit integer by the integer rule
// (big-endian, or the 0, 2, 1, 3 order of swapMiddle), a double always big-endian.
inline uint32_t CrDecodeInt32(const uint8_t* b, bool swapMiddle) {
  if (swapMiddle) return uint32_t{b[0]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[3]} << 24;
  uint32_t v;
  std::memcpy(&v, b, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}
inline double CrDecodeF64(const uint8_t* b) {
  uint64_t v;
  std::memcpy(&v, b, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  double value;
  std::memcpy(&value, &v, sizeof value);
  return value;
}
