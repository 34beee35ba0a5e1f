/*
 * On destruction, the buffered message passes through wrap_string at 78 columns.
 */
#include "launcher/wrap.h"

#include "base/string_util.h"

namespace {
constexpr size_t kWrapWidth = 78;
}  // namespace

Wrap::~Wrap() { *out_ << wrap_string(buffer_.str(), kWrapWidth); }
