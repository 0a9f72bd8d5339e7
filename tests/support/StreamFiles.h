#pragma once
// Engine streams over files in a private temporary folder, and a builder of record bytes
// written from the format alone (big-endian integers and doubles), so that tests can make
// the truncated and damaged records a reader must survive.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrQFile.h"

class StreamFiles {
 public:
  StreamFiles();   // makes the folder
  ~StreamFiles();  // removes it with its files
  StreamFiles(const StreamFiles&) = delete;
  StreamFiles& operator=(const StreamFiles&) = delete;

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  // A stream creating (or truncating) the named file for writing; flush it with
  // FlushAndClose before reading.
  std::unique_ptr<CrQFile> Create(const std::string& name) const;
  std::unique_ptr<CrQFile> Open(const std::string& name) const;
  std::vector<uint8_t> Contents(const std::string& name) const;
  void Store(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::filesystem::path dir_;
};

class RecordBytes {
 public:
  RecordBytes& I32(int32_t v);
  RecordBytes& U32(uint32_t v) { return I32(static_cast<int32_t>(v)); }
  RecordBytes& F64(double v);
  // The 16 elements of the identity matrix.
  RecordBytes& Identity();
  RecordBytes& Raw(const std::vector<uint8_t>& bytes);
  // An object record: kind, w = id * 65536 + part + 2, the identity transform, and an
  // empty extension block when withExtension is set.
  RecordBytes& Object(int32_t kind, uint32_t w, bool withExtension);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The bytes without their last `dropped` (nothing left when that is all of them).
  std::vector<uint8_t> Truncated(std::size_t dropped) const {
    const std::size_t kept = dropped < bytes_.size() ? bytes_.size() - dropped : 0;
    return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(kept));
  }

 private:
  std::vector<uint8_t> bytes_;
};
