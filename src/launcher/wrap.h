// The launcher's console message buffer: collects one message and writes it,
// word-wrapped at 78 columns, to its target stream when destroyed.
#ifndef LAUNCHER_WRAP_H_
#define LAUNCHER_WRAP_H_

#include <ostream>
#include <sstream>

class Wrap {
 public:
  explicit Wrap(std::ostream& out) : out_(&out) {}
  Wrap(const Wrap&) = delete;
  Wrap& operator=(const Wrap&) = delete;
  // Writes the wrapped text with one insertion; adds no newline of its own
  // and does not flush.
  ~Wrap();

  template <typename T>
  Wrap& operator<<(const T& value) {
    buffer_ << value;
    return *this;
  }
  Wrap& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    buffer_ << manipulator;
    return *this;
  }

 private:
  std::ostringstream buffer_;
  std::ostream* out_;
};

#endif  // LAUNCHER_WRAP_H_
