// The settings store (RegistryStore): read whole, then changed and written back as the
// viewer does when it closes, and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("registry", data, size);
  platform::RegistryStore store(path);
  platform::RegistryTree tree;
  if (!store.Read(tree)) return 0;
  store.Update([](platform::RegistryTree& edited) {
    platform::RegistryKey* key = edited.Create("Software\\Fuzz\\Viewer");
    if (!key) return false;
    key->SetDword("Left", 300);
    key->SetString("Name", "a\\b\n\"c\"");
    edited.Root().SetDword("", 1);
    return true;
  });
  platform::RegistryTree after;
  store.Read(after);
  return 0;
}
