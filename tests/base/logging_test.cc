/*
 * Each test checks what the logging module writes by pointing the standard-error descriptor at a
 * file in a fresh temporary directory, emitting lines through LogMessage and reading the file
 * back. SetUp saves the real descriptor, sets the minimum level to info and turns every optional
 * prefix item off, so a line reads "[SEVERITY:base(line)] message". TearDown puts the descriptor
 * back, closes any log file and resets the destination, prefix items and filter prefix before
 * removing the directory. Because stdio may buffer stderr, every read goes through captured(),
 * which flushes first. Tests cover the prefix layout, severities, destinations, the default file,
 * filtering and the error helpers that log as they throw.
 */
#include "base/logging.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

// Binary mode returns the bytes as written, so embedded newlines and a missing trailing newline
// show up in comparisons.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Captures what is written to the standard-error descriptor and restores the
// logging settings the test changed.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the template must be a writable array, not a string
    // literal.
    char dir_template[] = "/tmp/logging_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    dir_ = dir_template;
    capture_path_ = dir_ + "/stderr";
    // Flushed before the switch so text already buffered for the real stderr goes there and not
    // into the capture file.
    fflush(stderr);
    // The duplicate keeps the original stream open so TearDown can restore it with dup2.
    saved_stderr_ = dup(STDERR_FILENO);
    int fd = open(capture_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Descriptor 2 now refers to the capture file; the temporary descriptor is closed because fd 2
    // holds its own reference.
    dup2(fd, STDERR_FILENO);
    close(fd);
    logging::SetMinLogLevel(logging::kLogInfo);
    // The four flags are, in order, process id, thread id, timestamp and tick count, as
    // AllPrefixItemsInOrder shows; all off keeps expected lines short.
    logging::SetLogItems(false, false, false, false);
  }

  void TearDown() override {
    // Flushing before restoring keeps pending output in the capture file rather than on the
    // terminal.
    fflush(stderr);
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    logging::CloseLogFile();
    logging::SetMinLogLevel(logging::kLogInfo);
    // Leaves only the timestamp item on.
    logging::SetLogItems(false, false, true, false);
    logging::logging_destination = logging::kLogToStderr;
    // The filter prefix is a heap string held by the module's global; a test that sets it relies
    // on this to free it.
    delete logging::log_filter_prefix;
    logging::log_filter_prefix = nullptr;
    // The directory name comes from mkdtemp and holds no quote, so single quotes are enough for
    // the shell.
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
  }

  std::string captured() {
    // Reads the whole file, so each call returns everything written since SetUp or since the last
    // truncation.
    fflush(stderr);
    return read_file(capture_path_);
  }

  std::string dir_;
  std::string capture_path_;
  int saved_stderr_ = -1;
};

TEST_F(LoggingTest, PrefixWithoutOptionalItems) {
  // The file argument is cut to its last component: "src/base/process_posix" prints as
  // process_posix.
  logging::LogMessage("src/base/process_posix", 36, logging::kLogError).stream() << "fork";
  EXPECT_EQ("[ERROR:process_posix(36)] fork\n", captured());
}

TEST_F(LoggingTest, BaseNameOfTheFileArgument) {
  struct Case {
    const char* file;
    const char* expected;
  };
  // A name ending in a slash has an empty last component, giving "(1)" with no name.
  const Case cases[] = {
      {"src/base/error", "[ERROR:error(1)] x\n"},
      {"plain", "[ERROR:plain(1)] x\n"},
      {"dir/", "[ERROR:(1)] x\n"},
  };
  for (const Case& c : cases) {
    // The capture file was opened without O_APPEND, so after truncating, the offset must also go
    // back to 0; otherwise the next write would leave a run of zero bytes before it.
    ASSERT_EQ(0, ftruncate(STDERR_FILENO, 0));
    lseek(STDERR_FILENO, 0, SEEK_SET);
    logging::LogMessage(c.file, 1, logging::kLogError).stream() << "x";
    EXPECT_EQ(c.expected, captured()) << c.file;
  }
}

TEST_F(LoggingTest, SeverityNames) {
  // Without a severity the message is info; the fourth argument 99 leaves the fatal line
  // unchanged.
  logging::LogMessage("f", 1).stream() << "a";
  logging::LogMessage("f", 2, logging::kLogWarning).stream() << "b";
  logging::LogMessage("f", 3, logging::kLogFatal, 99).stream() << "c";
  EXPECT_EQ("[INFO:f(1)] a\n[WARNING:f(2)] b\n[FATAL:f(3)] c\n", captured());
}

TEST_F(LoggingTest, MinimumLevelDropsLowerSeverities) {
  // Any line below the minimum is dropped before formatting; here info and warning vanish.
  logging::SetMinLogLevel(logging::kLogError);
  EXPECT_EQ(logging::kLogError, logging::GetMinLogLevel());
  logging::LogMessage("f", 1, logging::kLogInfo).stream() << "info";
  logging::LogMessage("f", 2, logging::kLogWarning).stream() << "warning";
  logging::LogMessage("f", 3, logging::kLogError).stream() << "error";
  EXPECT_EQ("[ERROR:f(3)] error\n", captured());
}

TEST_F(LoggingTest, NoneDestinationStillWritesErrors) {
  // With no destination, warnings disappear but errors still reach stderr; InitLogging also leaves
  // g_enable_dcheck true.
  logging::InitLogging("unused.log", logging::kLogToNone);
  logging::LogMessage("f", 1, logging::kLogWarning).stream() << "warning";
  logging::LogMessage("f", 2, logging::kLogError).stream() << "error";
  EXPECT_EQ("[ERROR:f(2)] error\n", captured());
  EXPECT_TRUE(logging::g_enable_dcheck);
}

TEST_F(LoggingTest, ErrorReportIsWrittenTwice) {
  // This severity is emitted twice, as two identical lines.
  logging::LogMessage("f", 7, logging::kLogErrorReport).stream() << "report";
  EXPECT_EQ("[ERROR_REPORT:f(7)] report\n[ERROR_REPORT:f(7)] report\n", captured());
}

TEST_F(LoggingTest, FatalReturnsNormally) {
  // A fatal line is written and the call returns, so the test goes on.
  logging::LogMessage("f", 1, logging::kLogFatal).stream() << "fatal";
  EXPECT_EQ("[FATAL:f(1)] fatal\n", captured());
}

TEST_F(LoggingTest, CheckOpStringConstructors) {
  std::string failed = "a == b";
  // With only a check string the line is FATAL and reads "Check failed: " plus the string, with
  // streamed text after it; an explicit severity replaces FATAL.
  logging::LogMessage("f", 1, logging::CheckOpString(&failed)).stream() << " (x)";
  // Nothing is streamed, yet the line is still written.
  logging::LogMessage("f", 2, logging::kLogError, logging::CheckOpString(&failed));
  EXPECT_EQ("[FATAL:f(1)] Check failed: a == b (x)\n[ERROR:f(2)] Check failed: a == b\n",
            captured());
}

TEST_F(LoggingTest, AllPrefixItemsInOrder) {
  logging::SetLogItems(true, true, true, true);
  logging::LogMessage("f", 5, logging::kLogError).stream() << "m";
  const std::string line = captured();
  // [pid:tid:MMDD/hhmmss:ticks:ERROR:f(5)] m
  const std::string pid = std::to_string(getpid());
  // rfind with position 0 is a starts-with test on "[pid:".
  ASSERT_EQ(0u, line.rfind("[" + pid + ":", 0)) << line;
  // Skips "[", the pid and its colon; with pid 4321, pos is 6, the first thread-id digit.
  size_t pos = pid.size() + 2;
  size_t tid_end = line.find(':', pos);
  ASSERT_NE(std::string::npos, tid_end);
  EXPECT_GT(std::stol(line.substr(pos, tid_end - pos)), 0);
  pos = tid_end + 1;
  // The stamp is MMDD/hhmmss: 11 characters with the slash at index 4, followed by a colon.
  const std::string stamp = line.substr(pos, 11);
  ASSERT_EQ('/', stamp[4]) << line;
  ASSERT_EQ(':', line[pos + 11]) << line;
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}) EXPECT_TRUE(isdigit(stamp[i])) << line;
  // Moves past the 11-character stamp and its colon to the tick count.
  pos += 12;
  const size_t ticks_end = line.find(':', pos);
  EXPECT_GT(std::stoull(line.substr(pos, ticks_end - pos)), 0u);
  EXPECT_EQ("ERROR:f(5)] m\n", line.substr(ticks_end + 1));
}

TEST_F(LoggingTest, TimestampIsZeroPaddedLocalTime) {
  // Timestamp only, so the stamp starts right after "[".
  logging::SetLogItems(false, false, true, false);
  time_t before = time(nullptr);
  logging::LogMessage("f", 1, logging::kLogError).stream() << "t";
  time_t after = time(nullptr);
  const std::string line = captured();
  auto stamp_of = [](time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%m%d/%H%M%S", &tm);
    return std::string(buf);
  };
  const std::string got = line.substr(1, 11);
  // The second may turn during the call, so either reading taken around it is accepted.
  EXPECT_TRUE(got == stamp_of(before) || got == stamp_of(after)) << line;
  EXPECT_EQ(":ERROR:f(1)] t\n", line.substr(12));
}

TEST_F(LoggingTest, SingleDigitHourIsZeroPadded) {
  // A time zone that puts the local hour at 5 (or 6, should the hour turn
  // meanwhile), so that the padding is checked whatever the time of day.
  const char* saved = getenv("TZ");
  const std::string saved_tz = saved ? saved : "";
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  // A POSIX TZ of "TST<n>" puts local time n hours behind UTC. At UTC hour 2, west is (2-5+24)%24
  // = 21, and 2-21 = -19 wraps to hour 5; at UTC hour 10, west is 5 and the local hour is again 5.
  const int west = (utc.tm_hour - 5 + 24) % 24;
  setenv("TZ", ("TST" + std::to_string(west)).c_str(), 1);
  tzset();
  logging::SetLogItems(false, false, true, false);
  const time_t before = time(nullptr);
  logging::LogMessage("f", 1, logging::kLogError).stream() << "t";
  const time_t after = time(nullptr);
  auto stamp_of = [](time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%m%d/%H%M%S", &tm);
    return std::string(buf);
  };
  const std::string expected_before = stamp_of(before);
  const std::string expected_after = stamp_of(after);
  // The zone is put back before any check so later tests see the host's own.
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const std::string line = captured();
  const std::string got = line.substr(1, 11);
  EXPECT_TRUE(got == expected_before || got == expected_after) << line;
  // Characters 5 and 6 of the stamp are the hour, which must keep its leading zero.
  EXPECT_TRUE(got.substr(5, 2) == "05" || got.substr(5, 2) == "06") << line;
  EXPECT_EQ(":ERROR:f(1)] t\n", line.substr(12));
}

TEST_F(LoggingTest, FileDestinationAppendsToTheLogFile) {
  const std::string log = dir_ + "/test.log";
  // To a file, every line goes there, and errors are also copied to stderr.
  logging::InitLogging(log.c_str(), logging::kLogToFile);
  logging::LogMessage("f", 1, logging::kLogInfo).stream() << "to file";
  logging::LogMessage("f", 2, logging::kLogError).stream() << "both";
  logging::CloseLogFile();
  // After CloseLogFile the next line reopens the same name and appends, so the first two lines
  // survive.
  logging::LogMessage("f", 3, logging::kLogWarning).stream() << "reopened";
  EXPECT_EQ("[INFO:f(1)] to file\n[ERROR:f(2)] both\n[WARNING:f(3)] reopened\n", read_file(log));
  EXPECT_EQ("[ERROR:f(2)] both\n", captured());
}

// Without a name, the file destinations use "debug.log" in the current
// directory, appending to what it holds, whether the first line or
// InitializeLogFileHandle opens it.
TEST_F(LoggingTest, DefaultLogFileIsDebugLogAppended) {
  // The test works inside the temporary directory so the relative "debug.log" lands there; the old
  // directory is restored at the end.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(0, chdir(dir_.c_str()));
  for (bool through_handle : {false, true}) {
    SCOPED_TRACE(through_handle ? "InitializeLogFileHandle" : "first line");
    // Handle and name are cleared so the default name has to be chosen again for each pass.
    logging::CloseLogFile();
    delete logging::log_file_name;
    logging::log_file_name = nullptr;
    logging::logging_destination = logging::kLogToFile;
    // Seeding the file with a line shows that opening appends and does not truncate.
    std::ofstream(dir_ + "/debug.log", std::ios::trunc) << "earlier\n";
    if (through_handle) {
      EXPECT_TRUE(logging::InitializeLogFileHandle());
      EXPECT_NE(nullptr, logging::log_file);
    }
    logging::LogMessage("f", 1, logging::kLogInfo).stream() << "first";
    logging::LogMessage("f", 2, logging::kLogWarning).stream() << "second";
    ASSERT_NE(nullptr, logging::log_file_name);
    EXPECT_EQ("debug.log", *logging::log_file_name);
    EXPECT_EQ("earlier\n[INFO:f(1)] first\n[WARNING:f(2)] second\n", read_file(dir_ + "/debug.log"));
  }
  logging::CloseLogFile();
  delete logging::log_file_name;
  logging::log_file_name = nullptr;
  ASSERT_EQ(0, chdir(cwd));
  // Info and warning lines to a file destination put nothing on stderr.
  EXPECT_EQ("", captured());
}

TEST_F(LoggingTest, UnwritableLogFileIsSkippedAndRetried) {
  const std::string log = dir_ + "/missing/dir/test.log";
  // The parent directories are missing, so the file cannot be opened.
  logging::InitLogging(log.c_str(), logging::kLogToFileAndStderr);
  EXPECT_FALSE(logging::InitializeLogFileHandle());
  // The line still reaches stderr, and log_file stays null.
  logging::LogMessage("f", 1, logging::kLogWarning).stream() << "lost for the file";
  EXPECT_EQ(nullptr, logging::log_file);
  ASSERT_EQ(0, mkdir((dir_ + "/missing").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir_ + "/missing/dir").c_str(), 0700));
  // Once the directories exist, the next line opens the file, so a failed open is retried with
  // each message.
  logging::LogMessage("f", 2, logging::kLogWarning).stream() << "kept";
  EXPECT_EQ("[WARNING:f(2)] kept\n", read_file(log));
  EXPECT_EQ("[WARNING:f(1)] lost for the file\n[WARNING:f(2)] kept\n", captured());
}

TEST_F(LoggingTest, InitializeLogFileHandleWithoutFileDestination) {
  // Without a file destination there is nothing to open, and success is reported.
  logging::InitLogging("ignored.log", logging::kLogToStderr);
  EXPECT_TRUE(logging::InitializeLogFileHandle());
  EXPECT_EQ(nullptr, logging::log_file);
}

TEST_F(LoggingTest, FilterPrefixAppliesToInfoAndWarningOnly) {
  // A non-null prefix drops info and warning lines whose message does not start with it; errors
  // pass regardless.
  logging::log_filter_prefix = new std::string("keep");
  logging::LogMessage("f", 1, logging::kLogInfo).stream() << "drop me";
  logging::LogMessage("f", 2, logging::kLogWarning).stream() << "keep me";
  logging::LogMessage("f", 3, logging::kLogError).stream() << "error not filtered";
  EXPECT_EQ("[WARNING:f(2)] keep me\n[ERROR:f(3)] error not filtered\n", captured());
}

TEST_F(LoggingTest, MessageStopsAtNul) {
  // Output stops at the embedded NUL and the trailing newline is lost with the rest.
  logging::LogMessage("f", 1, logging::kLogError).stream() << std::string("ab\0cd", 5);
  EXPECT_EQ("[ERROR:f(1)] ab", captured());
}

TEST_F(LoggingTest, DisplayDebugMessage) {
  // An empty message prints nothing; any other gets a newline.
  logging::DisplayDebugMessage("");
  logging::DisplayDebugMessage("hello");
  EXPECT_EQ("hello\n", captured());
}

TEST_F(LoggingTest, CheckExceptionLogsAndCarriesItsMessage) {
  // The minimum is raised to error, and the exception's own line still appears.
  logging::SetMinLogLevel(logging::kLogError);
  try {
    throw base::CheckException("x > 0", "lib/util", 7);
  } catch (const base::CheckException& e) {
    EXPECT_STREQ("lib/util:7 x > 0 check failed", e.what());
  }
  // The line's location is the logging call inside the module (error, 19), not the checked file;
  // the text equals what().
  EXPECT_EQ("[ERROR:error(19)] lib/util:7 x > 0 check failed\n", captured());
}

TEST_F(LoggingTest, ThrowErrorLogsTheThrownText) {
  try {
    // The "{}" placeholder is filled with the argument; both the exception text and the logged
    // line use the result, with the given file cut to its base name.
    base::throw_error("src/base/asset_manager", 112, "Unable to find asset \"{}\"", "a/b");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Unable to find asset \"a/b\"", e.what());
  }
  EXPECT_EQ("[ERROR:asset_manager(112)] Unable to find asset \"a/b\"\n", captured());
}

}  // namespace
