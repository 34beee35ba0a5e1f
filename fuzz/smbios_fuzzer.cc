// Feeds arbitrary bytes to the SMBIOS table parser, to the hex dump (as the
// firmware table of a fake registry) and to the host registry's memory
// device walk. Every input stays in memory: the parser reads libFuzzer's own
// exactly sized copy, the registry and the firmware table are in-process
// fakes, and the host walk looks only under roots that do not exist, so no
// file is written or read per input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "base/gadget/smbios.h"
#include "platform/host_files.h"
#include "platform/registry.h"

namespace {

// Larger tables find nothing that a 64 KiB one does not.
constexpr size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput)
    return 0;
  // libFuzzer hands over a heap copy of exactly `size` bytes, so a read past
  // the end is caught without another copy.
  std::unique_ptr<SMBIOSInfo> info(
      parse_smbios(data, static_cast<unsigned int>(size)));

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
    // A root with nothing beneath it, so that the host walk reads only the
    // firmware table it is handed.
    platform::ScopedHostRoot nowhere("/nonexistent-root");
    platform::build_host_registry();
  }
  return 0;
}
