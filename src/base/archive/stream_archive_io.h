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

class StreamArchiveIO : public ArchiveIO {
 public:
  // Looks for `name` in the launcher's directory, then in the resource
  // directory, and opens it. Never throws and never blocks: a file that is
  // missing, cannot be opened or is not a regular file (a FIFO, a device, a
  // directory, or a link to one) logs a WARNING and leaves the object not
  // good.
  explicit StreamArchiveIO(const std::string& name);
  ~StreamArchiveIO() override;

  // True when the file is open and neither end of file nor a failure is
  // set.
  bool good() override;
  // Reads exactly `size` bytes; a short read sets end of file and failure.
  // A negative size, or a read on a source that is not good, fails.
  bool read(void* ptr, int size) override;
  // Absolute seek from the start of the file. Clears end of file first and
  // nothing else, so a failed source stays failed; a position past the end
  // succeeds (the next read fails), a negative one fails.
  bool seek(int position) override;
  int read_some(void* ptr, int size) override;
  // The file's length when it was opened; -1 when it is not open.
  int64_t size() override;

 private:
  // Reads up to `size` bytes at position_, retrying interrupted reads;
  // sets end of file and failure when fewer arrive.
  int read_at_position(void* ptr, int size);

  int fd_ = -1;
  int64_t size_ = -1;
  int64_t position_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

#endif  // BASE_ARCHIVE_STREAM_ARCHIVE_IO_H_
