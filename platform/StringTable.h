#pragma once
#include <cstdint>
#include <string>

#include "platform/Service.h"

namespace platform {

// The program's table of numbered texts.
class StringTable {
 public:
  virtual ~StringTable() = default;
  // The text stored under id; empty when the table holds none.
  virtual std::string Load(uint32_t id) = 0;
};

inline std::string LoadString(uint32_t id) { return Service<StringTable>::Get().Load(id); }

template <>
StringTable& Service<StringTable>::Default();

}  // namespace platform
