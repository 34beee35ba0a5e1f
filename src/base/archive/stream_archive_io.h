// ArchiveIO: the byte source an Archive reads through (absolute seeks and
// exact reads), and StreamArchiveIO, which finds the archive file beside the
// launcher or in the resource directory and reads it through a file stream.
#ifndef BASE_ARCHIVE_STREAM_ARCHIVE_IO_H_
#define BASE_ARCHIVE_STREAM_ARCHIVE_IO_H_

#include <cstdint>
#include <fstream>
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
  // directory, and opens it. Never throws: a file that is missing or cannot
  // be opened logs a WARNING and leaves the object not good.
  explicit StreamArchiveIO(const std::string& name);
  ~StreamArchiveIO() override;

  // True when the file is open and no error state (end of file, fail, bad)
  // is set.
  bool good() override;
  // One unformatted read of exactly `size` bytes; a short read sets end of
  // file and fail. A negative size fails.
  bool read(void* ptr, int size) override;
  // Absolute seek from the start of the file. Clears end of file first and
  // nothing else, so a failed stream stays failed; a position past the end
  // succeeds (the next read fails), a negative one fails.
  bool seek(int position) override;
  int read_some(void* ptr, int size) override;
  // The file's length, measured once; -1 when the stream had failed.
  int64_t size() override;

 private:
  std::ifstream file_stream_;
  int64_t size_ = -2;  // -2: not measured yet
};

#endif  // BASE_ARCHIVE_STREAM_ARCHIVE_IO_H_
