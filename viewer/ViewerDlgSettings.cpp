#include "viewer/ViewerDlgSettings.h"

#include <bit>
#include <cmath>
#include <limits>

#include "platform/MessageBox.h"

namespace {

constexpr const char* kDeleteCaption = "レジストリの削除";
constexpr const char* kDeletedText = "レジストリ設定を削除しました";
constexpr const char* kDeletedAllText = "レジストリ設定を完全に削除しました";

std::string SectionKey(const std::string& section) { return std::string(kRegistryProductKey) + "\\" + section; }

// The bits of value rounded to the nearest 32-bit float, as the processor's conversion
// gives them. Rounding reaches infinity only from 2^128 - 2^103 on (half a step above the
// largest float, where the tie goes to the even neighbour, infinity); values between the
// largest float and that point still round down to the largest float. The cast alone would
// be undefined for them in C++, so the range is settled here.
uint32_t FloatBits(double value) {
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  float f;
  if (std::isnan(value))
    f = std::numeric_limits<float>::quiet_NaN();
  else if (value >= overflow)
    f = std::numeric_limits<float>::infinity();
  else if (value <= -overflow)
    f = -std::numeric_limits<float>::infinity();
  else if (value > std::numeric_limits<float>::max())
    f = std::numeric_limits<float>::max();
  else if (value < -std::numeric_limits<float>::max())
    f = -std::numeric_limits<float>::max();
  else
    f = static_cast<float>(value);
  return std::bit_cast<uint32_t>(f);
}

double FromFloatBits(uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

// After a section is gone, the product key and then the company key go when nothing is
// left in them.
void RemoveEmptyKeys(platform::RegistryTree& tree) {
  const platform::RegistryKey* product = tree.Find(kRegistryProductKey);
  if (product != nullptr && !product->HasSubKeys()) tree.DeleteKey(kRegistryProductKey);
  const platform::RegistryKey* company = tree.Find(kRegistryCompanyKey);
  if (company != nullptr && !company->HasSubKeys()) tree.DeleteKey(kRegistryCompanyKey);
}

void ShowDeleted(const char* text) {
  platform::ShowMessageBox(text, kDeleteCaption, platform::kMbOk | platform::kMbIconInformation);
}

// Under the product key, which must be there, removes what remove takes away, then the
// keys left empty; then tells the user with text. False when nothing was there or the store
// could not be written.
template <class Remove>
bool DeleteSections(platform::RegistryStore& store, const char* text, Remove remove) {
  bool deleted = false;
  const bool written = store.Update([&](platform::RegistryTree& tree) {
    const platform::RegistryKey* product = tree.Find(kRegistryProductKey);
    if (product == nullptr) return false;
    remove(tree, *product);
    RemoveEmptyKeys(tree);
    deleted = true;
    return true;
  });
  // The box waits for the user, so it comes after the store is unlocked again.
  if (!written || !deleted) return false;
  ShowDeleted(text);
  return true;
}

}  // namespace

std::string RegistrySection(const std::string& programPath) {
  std::string section = programPath;
  for (char& c : section)
    if (c == '\\') c = '/';
  return section;
}

bool LoadViewerSettings(const platform::RegistryStore& store, const std::string& section, int32_t defTxtFps,
                        ViewerSettings& s) {
  platform::RegistryTree tree;
  if (section.empty() || !store.Read(tree)) return false;
  const platform::RegistryKey* key = tree.Find(SectionKey(section));
  if (key == nullptr) return false;
  auto dword = [key](const char* name) { return key->GetDword(name).value_or(0); };
  auto integer = [&dword](const char* name) { return static_cast<int32_t>(dword(name)); };
  auto real = [&dword](const char* name) { return FromFloatBits(dword(name)); };
  if (dword("flag") == 0) return false;

  s.angle[0] = real("angle0");
  s.angle[1] = real("angle1");
  s.angle[2] = real("angle2");
  s.position[0] = real("x");
  s.position[1] = real("y");
  s.position[2] = real("z");
  s.distance = real("dist");
  s.cycle = real("cycle");
  s.frame = real("frame");
  s.width = integer("width");
  s.height = integer("height");
  s.menuPose = integer("MenuPose");
  s.menuIntrv = integer("MenuIntrv");
  s.menuAutoRot = integer("MenuAutoRot");
  s.fps = integer("fps") != 0 ? defTxtFps : 0;
  s.pose = integer("pose");
  s.anime = integer("anime");
  s.left = integer("left");
  s.top = integer("top");
  const uint32_t flags = dword("timer_flags");
  s.alarmOn = static_cast<uint8_t>(flags);
  s.once = static_cast<uint8_t>(flags >> 8);
  s.sound = static_cast<uint8_t>(flags >> 16);
  s.action = static_cast<uint8_t>(flags >> 24);
  s.timerAct = integer("timer_act");
  s.timerHour = integer("timer_hour");
  s.timerMinute = integer("timer_minute");
  s.timerWave = key->GetString("timer_wave").value_or(std::string());
  s.cache = dword("cache") == 1;
  s.cacheNotice = dword("cache_notice") == 1;
  s.tool = dword("tool") == 1;
  return true;
}

bool SaveViewerSettings(platform::RegistryStore& store, const std::string& section, const ViewerSettings& s) {
  if (section.empty()) return false;
  bool made = false;
  const bool written = store.Update([&](platform::RegistryTree& tree) {
    platform::RegistryKey* key = tree.Create(SectionKey(section));
    if (key == nullptr) return false;
    auto integer = [key](const char* name, int32_t v) { key->SetDword(name, static_cast<uint32_t>(v)); };
    auto real = [key](const char* name, double v) { key->SetDword(name, FloatBits(v)); };
    real("angle0", s.angle[0]);
    real("angle1", s.angle[1]);
    real("angle2", s.angle[2]);
    real("x", s.position[0]);
    real("y", s.position[1]);
    real("z", s.position[2]);
    real("dist", s.distance);
    real("cycle", s.cycle);
    real("frame", s.frame);
    integer("width", s.width);
    integer("height", s.height);
    integer("MenuPose", s.menuPose);
    integer("MenuIntrv", s.menuIntrv);
    integer("MenuAutoRot", s.menuAutoRot);
    integer("fps", s.fps);
    integer("pose", s.pose);
    integer("anime", s.anime);
    integer("left", s.left);
    integer("top", s.top);
    key->SetDword("timer_flags", uint32_t{s.alarmOn} | (uint32_t{s.once} << 8) | (uint32_t{s.sound} << 16) |
                                     (uint32_t{s.action} << 24));
    integer("timer_act", s.timerAct);
    integer("timer_hour", s.timerHour);
    integer("timer_minute", s.timerMinute);
    key->SetString("timer_wave", s.timerWave);
    integer("cache", s.cache ? 1 : 0);
    integer("cache_notice", s.cacheNotice ? 1 : 0);
    integer("tool", s.tool ? 1 : 0);
    integer("flag", 1);
    made = true;
    return true;
  });
  return written && made;
}

bool DeleteViewerSettings(platform::RegistryStore& store, const std::string& section) {
  return DeleteSections(store, kDeletedText, [&section](platform::RegistryTree& tree, const platform::RegistryKey&) {
    if (!section.empty()) tree.DeleteKey(SectionKey(section));
  });
}

bool DeleteAllViewerSettings(platform::RegistryStore& store) {
  return DeleteSections(store, kDeletedAllText, [](platform::RegistryTree& tree, const platform::RegistryKey& product) {
    const std::vector<std::string> sections = product.SubKeyNames();
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) tree.DeleteKey(SectionKey(*it));
  });
}
