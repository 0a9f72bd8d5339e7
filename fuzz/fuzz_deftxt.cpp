// def.txt and the profile files under it, read as the viewer reads a work's def.txt
// (ReadDefTxt over ProfileFile), with the keys the viewer asks for afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "viewer/DefTxt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("def.txt", data, size);
  const DefTxt def = ReadDefTxt(path);
  for (int32_t k = 1; k <= def.animationNumber && k <= 64; ++k) def.InBetweenCount(k);
  def.InBetweenCount(0);
  def.InBetweenCount(-1);
  def.profile.GetString("Viewer", "Missing", "x");
  def.profile.GetInt("animation", "ANIME1", 7);
  return 0;
}
