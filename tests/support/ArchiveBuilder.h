#pragma once
// Builds viewer works byte by byte: a program image, the appended archive (header,
// directory, entry data) and the trailer, with every field open to tampering, so that tests
// can make the damaged and hostile archives a reader must survive. Written from the format
// alone, independent of the reader's own encoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(std::string program = "program image") : program_(std::move(program)) {}

  // An entry whose data is stored after the directory; returns its position.
  std::size_t Add(std::string_view code, uint16_t index, std::string data);
  // An entry with given fields (offset from the start of the archive); no data is stored.
  std::size_t AddRaw(std::string_view code, uint16_t index, uint32_t size, uint32_t offset);

  // The whole work: program, header, directory, data, trailer (header equal to trailer).
  std::string Build() const;

  std::size_t HeaderPos() const { return program_.size(); }  // in Build()'s result
  uint32_t DataStart() const;  // offset of the first data byte from the start of the archive
  uint32_t ArchiveSize() const;

 private:
  struct Entry {
    std::string code;
    uint16_t index;
    uint32_t size;
    uint32_t offset;  // from the archive's start; for stored data, from the data's start
    bool stored;
  };
  std::string program_;
  std::vector<Entry> entries_;
  std::string data_;
};

// Little-endian patches of a built work, e.g. of its trailer at work.size() - 12.
void PutLE16(std::string& bytes, std::size_t pos, uint16_t value);
void PutLE32(std::string& bytes, std::size_t pos, uint32_t value);
