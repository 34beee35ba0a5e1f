#include "base/error.h"

#include "base/logging.h"

namespace base {

CheckException::CheckException(const char* condition, const char* file, int line)
    : message_(fmt::format("{}:{} {} check failed", file, line, condition)) {
  logging::LogMessage("src/base/error", 19, logging::kLogError).stream() << message_;
}

CheckException::~CheckException() = default;

const char* CheckException::what() const noexcept { return message_.c_str(); }

void throw_error(const char* file, int line, const std::string& message) {
  logging::LogMessage(file, line, logging::kLogError).stream() << message;
  throw LoggedError(message);
}

}  // namespace base
