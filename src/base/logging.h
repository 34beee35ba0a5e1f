// One log line per temporary LogMessage: the caller streams the text in and
// the line is written when the object is destroyed. Process-wide settings
// choose the minimum severity, the destinations and the prefix items.
// Logging never throws to its caller and never ends the process.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace logging {

constexpr int kLogInfo = 0;
constexpr int kLogWarning = 1;
constexpr int kLogError = 2;
constexpr int kLogErrorReport = 3;
constexpr int kLogFatal = 4;

extern const char* const log_severity_names[5];

// Bit 0 asks for the log file, bit 1 for standard error.
enum LoggingDestination {
  kLogToNone = 0,
  kLogToFile = 1,
  kLogToStderr = 2,
  kLogToFileAndStderr = 3,
};

extern int min_log_level;
extern LoggingDestination logging_destination;
extern bool log_process_id;
extern bool log_thread_id;
extern bool log_timestamp;
extern bool log_tickcount;
extern FILE* log_file;
extern std::string* log_file_name;
extern std::string* log_filter_prefix;
extern bool g_enable_dcheck;

// The text of a failed comparison, printed after "Check failed: ".
struct CheckOpString {
  explicit CheckOpString(std::string* str) : str_(str) {}
  std::string* str_;
};

class LogMessage {
 public:
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, int severity);
  LogMessage(const char* file, int line, int severity, int);
  LogMessage(const char* file, int line, const CheckOpString& result);
  LogMessage(const char* file, int line, int severity, const CheckOpString& result);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  // Writes the line; see the destinations above.
  ~LogMessage();

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  int severity_;
  std::ostringstream stream_;
  int64_t message_start_;
};

// Configures the destination; for the file destinations also the file name,
// and opens the file (a failed open is retried by the next line).
void InitLogging(const char* file_name, LoggingDestination destination);
// Opens the log file when one is wanted; false when opening failed.
bool InitializeLogFileHandle();
void SetMinLogLevel(int level);
int GetMinLogLevel();
void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_timestamp,
                 bool enable_tickcount);
// Writes a non-empty text and a newline to standard error.
void DisplayDebugMessage(const std::string& str);
void CloseLogFile();

int CurrentProcessId();
uint32_t CurrentThreadId();
uint64_t TickCount();
int CloseFile(FILE* file);

}  // namespace logging

#endif  // BASE_LOGGING_H_
