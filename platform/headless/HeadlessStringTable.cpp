// The program keeps no numbered texts, so every id reads as an empty text.
#include "platform/StringTable.h"

namespace platform {
namespace {

class HeadlessStringTable final : public StringTable {
 public:
  std::string Load(uint32_t) override { return std::string(); }
};

}  // namespace

template <>
StringTable& Service<StringTable>::Default() {
  static HeadlessStringTable instance;
  return instance;
}

}  // namespace platform
