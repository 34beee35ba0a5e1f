#include "base/logging.h"

#include <time.h>
#include <unistd.h>

#include <iomanip>
#include <mutex>

#include "platform/thread.h"

namespace logging {

const char* const log_severity_names[5] = {"INFO", "WARNING", "ERROR", "ERROR_REPORT", "FATAL"};

int min_log_level = 0;
LoggingDestination logging_destination = kLogToStderr;
bool log_process_id = false;
bool log_thread_id = false;
bool log_timestamp = true;
bool log_tickcount = false;
FILE* log_file = nullptr;
std::string* log_file_name = nullptr;
std::string* log_filter_prefix = nullptr;
bool g_enable_dcheck = false;

namespace {

std::mutex* log_lock = nullptr;

bool wants_file(LoggingDestination destination) { return (destination & kLogToFile) != 0; }

void make_default_file_name() {
  if (!log_file_name) log_file_name = new std::string("debug.log");
}

bool open_log_file() {
  if (log_file) return true;
  make_default_file_name();
  log_file = fopen(log_file_name->c_str(), "a");
  return log_file != nullptr;
}

}  // namespace

LogMessage::LogMessage(const char* file, int line) : severity_(kLogInfo) { Init(file, line); }

LogMessage::LogMessage(const char* file, int line, int severity) : severity_(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, int severity, int) : severity_(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : severity_(kLogFatal) {
  Init(file, line);
  stream_ << "Check failed: " << *result.str_;
}

LogMessage::LogMessage(const char* file, int line, int severity, const CheckOpString& result)
    : severity_(severity) {
  Init(file, line);
  stream_ << "Check failed: " << *result.str_;
}

void LogMessage::Init(const char* file, int line) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/') base = p + 1;
  }

  stream_ << '[';
  if (log_process_id) stream_ << getpid() << ':';
  if (log_thread_id) stream_ << static_cast<int>(platform::current_thread_id()) << ':';
  if (log_timestamp) {
    time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    stream_ << std::setfill('0') << std::setw(2) << 1 + local.tm_mon << std::setw(2)
            << local.tm_mday << '/' << std::setw(2) << local.tm_hour << std::setw(2)
            << local.tm_min << std::setw(2) << local.tm_sec << ':';
  }
  if (log_tickcount) stream_ << platform::tick_count() << ':';
  stream_ << log_severity_names[severity_] << ':' << base << '(' << line << ")] ";
  message_start_ = stream_.fail() || stream_.bad() ? -1 : static_cast<int64_t>(stream_.tellp());
}

LogMessage::~LogMessage() {
  try {
    if (severity_ < min_log_level) return;
    std::string text = stream_.str();
    std::string line = text + "\n";

    if (log_filter_prefix && severity_ <= kLogWarning) {
      // A line whose prefix failed has no message start; it is dropped.
      if (message_start_ < 0) return;
      if (text.compare(static_cast<size_t>(message_start_), log_filter_prefix->size(),
                       *log_filter_prefix) != 0) {
        return;
      }
    }

    if ((logging_destination & kLogToStderr) != 0 || severity_ >= kLogError) {
      fputs(line.c_str(), stderr);
      fflush(stderr);
    }

    if (wants_file(logging_destination) && open_log_file()) {
      if (!log_lock) log_lock = new std::mutex;
      std::lock_guard<std::mutex> hold(*log_lock);
      fputs(line.c_str(), log_file);
      fflush(log_file);
    }

    if (severity_ == kLogErrorReport && !text.empty()) {
      fprintf(stderr, "%s\n", text.c_str());
      fflush(stderr);
    }
  } catch (...) {
    // Logging never throws to its caller.
  }
}

void InitLogging(const char* file_name, LoggingDestination destination) {
  g_enable_dcheck = true;
  CloseLogFile();
  logging_destination = destination;
  if (!wants_file(destination)) return;
  if (!log_file_name) log_file_name = new std::string;
  *log_file_name = file_name;
  if (!log_lock) log_lock = new std::mutex;
  log_file = fopen(log_file_name->c_str(), "a");
}

bool InitializeLogFileHandle() {
  if (log_file) return true;
  make_default_file_name();
  if (!wants_file(logging_destination)) return true;
  return open_log_file();
}

void SetMinLogLevel(int level) { min_log_level = level; }

int GetMinLogLevel() { return min_log_level; }

void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_timestamp,
                 bool enable_tickcount) {
  log_process_id = enable_process_id;
  log_thread_id = enable_thread_id;
  log_timestamp = enable_timestamp;
  log_tickcount = enable_tickcount;
}

void DisplayDebugMessage(const std::string& str) {
  if (str.empty()) return;
  fprintf(stderr, "%s\n", str.c_str());
  fflush(stderr);
}

void CloseLogFile() {
  if (!log_file) return;
  CloseFile(log_file);
  log_file = nullptr;
}

int CurrentProcessId() { return getpid(); }

uint32_t CurrentThreadId() { return platform::current_thread_id(); }

uint64_t TickCount() { return platform::tick_count(); }

int CloseFile(FILE* file) { return fclose(file); }

}  // namespace logging
