/*
 * Collects entries and their data, then lays them out as one byte string. Add and AddRaw append to
 * the same directory list, but AddRaw puts nothing into the shared data buffer. Build is const and
 * computes the sizes afresh, so it may be called again after further entries.
 */
#include "tests/support/ArchiveBuilder.h"

#include <stdexcept>

void PutLE16(std::string& bytes, std::size_t pos, uint16_t value) {
  bytes.at(pos) = static_cast<char>(value & 0xFF);
  bytes.at(pos + 1) = static_cast<char>(value >> 8);
}

void PutLE32(std::string& bytes, std::size_t pos, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(pos + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::size_t ArchiveBuilder::Add(std::string_view code, uint16_t index, std::string data) {
  if (code.size() != 2) throw std::invalid_argument("entry codes have two bytes");
  // The offset is data_.size() before the append below, so these two steps must keep their order.
  entries_.push_back(
      Entry{std::string(code), index, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data_.size()), true});
  data_ += data;
  return entries_.size() - 1;
}

std::size_t ArchiveBuilder::AddRaw(std::string_view code, uint16_t index, uint32_t size, uint32_t offset) {
  if (code.size() != 2) throw std::invalid_argument("entry codes have two bytes");
  entries_.push_back(Entry{std::string(code), index, size, offset, false});
  return entries_.size() - 1;
}

uint32_t ArchiveBuilder::DataStart() const { return static_cast<uint32_t>(12 + 12 * entries_.size()); }

uint32_t ArchiveBuilder::ArchiveSize() const { return DataStart() + static_cast<uint32_t>(data_.size()); }

std::string ArchiveBuilder::Build() const {
  std::string record(12, '\0');
  record[0] = 'V';
  record[1] = 'Q';
  PutLE16(record, 2, static_cast<uint16_t>(entries_.size()));
  PutLE32(record, 4, ArchiveSize());
  PutLE32(record, 8, static_cast<uint32_t>(program_.size()));

  std::string work = program_ + record;
  for (const Entry& e : entries_) {
    std::string entry(12, '\0');
    entry[0] = e.code[0];
    entry[1] = e.code[1];
    PutLE16(entry, 2, e.index);
    PutLE32(entry, 4, e.size);
    // Each further entry moves the data start by 12 bytes, so stored offsets are completed here:
    // with two entries it is 36, and offset 5 becomes 41.
    PutLE32(entry, 8, e.stored ? DataStart() + e.offset : e.offset);
    work += entry;
  }
  return work + data_ + record;
}
