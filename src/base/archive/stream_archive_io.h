// ArchiveIO: the byte source an Archive reads through (absolute seeks and
// exact reads), and StreamArchiveIO, which finds the archive file beside the
// launcher or in the resource directory and reads it as a stream would: a
// failed read or seek sticks until the source is closed.
#ifndef BASE_ARCHIVE_STREAM_ARCHIVE_IO_H_
#define BASE_ARCHIVE_STREAM_ARCHIVE_IO_H_

#include <cstdint>
#include <string>

class ArchiveIO {
 public:
  ArchiveIO() = default;
  ArchiveIO(const ArchiveIO&) = delete;
  ArchiveIO& operator=(const ArchiveIO&) = delete;
  virtual ~ArchiveIO() = default;

  // True while the source is open and no read or seek has failed.
  virtual bool good() = 0;
  // Reads exactly `size` bytes into `ptr`; false on a short or failed read.
  virtual bool read(void* ptr, int size) = 0;
  // Moves to the absolute byte `position`; false when that fails.
  virtual bool seek(int position) = 0;
  // Reads up to `size` bytes into `ptr` and returns how many arrived. A
  // short count leaves the source as a failed read() of `size` bytes would.
  virtual int read_some(void* ptr, int size) = 0;
  // The source's length in bytes, or -1 when it is not known.
  virtual int64_t size() { return -1; }
};

// The read and seek rules of a stream, over any source that can copy bytes
// from a position: a failed read or seek sticks; a short read sets end of
// file and failure; a seek clears end of file only, and a position past the
// end succeeds (the next read fails) while a negative one fails.
class PositionedArchiveIO : public ArchiveIO {
 public:
  bool good() override;
  // A negative size, or a read on a source that is not good, fails.
  bool read(void* ptr, int size) override;
  bool seek(int position) override;
  int read_some(void* ptr, int size) override;

 protected:
  // Copies up to `size` (> 0 when called) bytes at `position` into `ptr`
  // and returns how many arrived.
  virtual int read_at(void* ptr, int size, int64_t position) = 0;
  // Leaves the source failed for good.
  void set_failed() { failed_ = true; }

 private:
  int64_t position_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

class StreamArchiveIO : public PositionedArchiveIO {
 public:
  // Looks for `name` in the launcher's directory, then in the resource
  // directory, and opens it. Never throws and never blocks: a file that is
  // missing, cannot be opened or is not a regular file (a FIFO, a device, a
  // directory, or a link to one) logs a WARNING and leaves the object not
  // good.
  explicit StreamArchiveIO(const std::string& name);
  ~StreamArchiveIO() override;

  // The file's length when it was opened; -1 when it is not open.
  int64_t size() override;

 private:
  // Retries interrupted reads.
  int read_at(void* ptr, int size, int64_t position) override;

  int fd_ = -1;
  int64_t size_ = -1;
};

#endif  // BASE_ARCHIVE_STREAM_ARCHIVE_IO_H_
