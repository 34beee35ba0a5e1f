// Feeds arbitrary bytes to the SMBIOS table parser, to the hex dump (as the
// firmware table of a fake registry) and to the host registry's memory
// device walk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "base/gadget/smbios.h"
#include "platform/host_files.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  // An exactly sized copy, so that any read past the end is caught.
  auto table = std::make_unique<unsigned char[]>(size);
  for (size_t i = 0; i < size; ++i)
    table[i] = data[i];
  std::unique_ptr<SMBIOSInfo> info(
      parse_smbios(table.get(), static_cast<unsigned int>(size)));

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    auto registry = std::make_shared<platform::Registry>();
    registry->node(registry->add("AppleSMBIOS")).set_data("SMBIOS", bytes);
    platform::ScopedRegistryOverride scoped(registry);
    std::ostringstream dump;
    print_raw_smbios(dump);
  }
  {
    platform::ScopedSmbiosTable firmware(bytes);
    platform::ScopedHostRoot nowhere("/nonexistent-root");
    platform::build_host_registry();
  }
  return 0;
}
