/*
 * Keeps test files in a folder that lives as long as its StreamFiles object, and assembles record
 * bytes to put there. Create and Open go through the engine's stream, while Contents and Store use
 * standard streams, so a test can check reading and writing separately. RecordBytes calls chain,
 * and their order is the byte order.
 */
#include "tests/support/StreamFiles.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

StreamFiles::StreamFiles() {
  std::string templ = (std::filesystem::temp_directory_path() / "crstream-XXXXXX").string();
  // mkdtemp overwrites the six X in place, so the path is taken from templ only afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("no temporary folder");
  dir_ = templ;
}

StreamFiles::~StreamFiles() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<CrQFile> StreamFiles::Create(const std::string& name) const {
  return std::make_unique<CrQFile>(PathOf(name).c_str(), kCrFileCreateWrite);
}

std::unique_ptr<CrQFile> StreamFiles::Open(const std::string& name) const {
  return std::make_unique<CrQFile>(PathOf(name).c_str(), kCrFileRead);
}

std::vector<uint8_t> StreamFiles::Contents(const std::string& name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void StreamFiles::Store(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(PathOf(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

RecordBytes& RecordBytes::I32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  // Highest byte first: 258 becomes 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(u >> shift));
  return *this;
}

RecordBytes& RecordBytes::F64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(u >> shift));
  return *this;
}

RecordBytes& RecordBytes::Identity() {
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, whether stored by rows or columns.
  for (int i = 0; i < 16; ++i) F64(i % 5 == 0 ? 1.0 : 0.0);
  return *this;
}

RecordBytes& RecordBytes::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

RecordBytes& RecordBytes::Object(int32_t kind, uint32_t w, bool withExtension) {
  // 4 + 4 + 128 = 136 bytes, or 140 with the extension's zero word.
  I32(kind).U32(w).Identity();
  if (withExtension) I32(0);
  return *this;
}
