// Failed internal checks (CheckException) and the one helper through which a
// failed operation logs its message at ERROR and throws it as
// std::runtime_error, so the logged and the thrown text never differ.
#ifndef BASE_ERROR_H_
#define BASE_ERROR_H_

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace base {

// A broken internal invariant. The constructor logs "{file}:{line}
// {condition} check failed" at ERROR before the exception is thrown.
class CheckException : public std::exception {
 public:
  CheckException(const char* condition, const char* file, int line);
  ~CheckException() override;
  const char* what() const noexcept override;

 private:
  std::string message_;
};

// A std::runtime_error whose text has already been logged at ERROR.
class LoggedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Logs `message` at ERROR under `file` and `line`, then throws it as a
// LoggedError (a std::runtime_error).
[[noreturn]] void throw_error(const char* file, int line, const std::string& message);

// The same with the message formatted from a "{}" template:
//   base::throw_error("src/base/asset_manager", 112, "Unable to find asset \"{}\"", key);
template <typename... Args>
[[noreturn]] void throw_error(const char* file, int line, fmt::format_string<Args...> format,
                              Args&&... args) {
  throw_error(file, line, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace base

#endif  // BASE_ERROR_H_
