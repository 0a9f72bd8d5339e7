// The program's numbered texts: the factors of the document's units, one text a unit
// index from id 62101 on, each the number of that unit in a metre followed by the unit's
// short name. Every other id reads as an empty text.
#include <array>

#include "platform/StringTable.h"

namespace platform {
namespace {

constexpr uint32_t kFirstUnitText = 62101;
constexpr std::array<const char*, 15> kUnitTexts = {
    "1000 mm",
    "100 cm",
    "1 m",
    "0.001 km",
    "39.37007874015748 in",
    "3.280839895013123 ft",
    "1.0936132983377078 yd",
    "0.000621371192237334 mi",
    "1000000 um",
    "10 dm",
    "2834.645669291339 pt",
    "236.22047244094487 pc",
    "39370.07874015748 mil",
    "0.0005399568034557236 nmi",
    "0.1 dam",
};

class HeadlessStringTable final : public StringTable {
 public:
  std::string Load(uint32_t id) override {
    if (id >= kFirstUnitText && id - kFirstUnitText < kUnitTexts.size()) return kUnitTexts[id - kFirstUnitText];
    return std::string();
  }
};

}  // namespace

template <>
StringTable& Service<StringTable>::Default() {
  static HeadlessStringTable instance;
  return instance;
}

}  // namespace platform
