// BaseSystem::system_id(): a salted SHA-1 of the primary network address.
#include <string>

#include "base/gadget/base_system.h"
#include "base/gadget/sha1.h"
#include "base/string_util.h"

namespace {

// Put in front of the address before hashing, so that the identifier does not
// reveal the address. Any fixed 32 lower-case hex digits serve; changing it
// changes every machine's identifier.
constexpr char kSystemIdSalt[] = "5b1e0c7a93d24f68a0e7c3b19d54f2a6";
static_assert(sizeof(kSystemIdSalt) == 33);

}  // namespace

std::string BaseSystem::system_id() {
  const std::string address = mac_address();
  if (address.empty()) return std::string();
  const std::string text = kSystemIdSalt + address;
  unsigned char digest[crypto::kSHA1DigestLength];
  crypto::sha1(text.data(), static_cast<int>(text.size()), digest);
  return hex_string(digest, crypto::kSHA1DigestLength);
}
