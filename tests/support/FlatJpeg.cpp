#include "tests/support/FlatJpeg.h"

#include <algorithm>
#include <initializer_list>

namespace {

void Append(std::vector<uint8_t>& b, std::initializer_list<int> bytes) {
  for (const int v : bytes) b.push_back(static_cast<uint8_t>(v));
}

void AppendRepeated(std::vector<uint8_t>& b, std::size_t count, uint8_t value) { b.resize(b.size() + count, value); }

}  // namespace

std::vector<uint8_t> FlatGreyJpeg(int width, int height, long dataBytes) {
  std::vector<uint8_t> b;
  Append(b, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});  // start, quantisation table 0
  AppendRepeated(b, 64, 1);
  // Frame: 8 bits, the sides, one component with sampling 1 x 1 and table 0.
  Append(b,
         {0xFF, 0xC0, 0x00, 0x0B, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 0x01, 0x01, 0x11, 0x00});
  for (const int tableClass : {0x00, 0x10}) {  // DC table 0, AC table 0
    Append(b, {0xFF, 0xC4, 0x00, 0x14, tableClass, 1});
    AppendRepeated(b, 15, 0);  // no codes of 2 to 16 bits
    Append(b, {0x00});         // the one symbol
  }
  Append(b, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});  // the scan
  const long blocks = long{(width + 7) / 8} * ((height + 7) / 8);
  const long bits = 2 * blocks;
  long bytes = (bits + 7) / 8;
  if (dataBytes >= 0) bytes = std::min(bytes, dataBytes);
  AppendRepeated(b, static_cast<std::size_t>(bytes), 0x00);
  if (dataBytes >= 0) return b;
  if (bits % 8 != 0) b.back() = static_cast<uint8_t>(0xFF >> (bits % 8));  // the last byte padded with ones
  Append(b, {0xFF, 0xD9});
  return b;
}
