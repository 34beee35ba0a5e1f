/*
 * Tests the sysinfo formatting functions, which render metric values with scaled unit prefixes,
 * localized words for booleans and topology counts, and memory timing strings. The fixture saves
 * the words in the shared StringTable and puts distinct test words in their place, so each
 * expected string shows which word was picked, then loads the saved words back. json_quote and
 * json_object build the JSON text that load_language_text takes. Table rows fix the scaling
 * thresholds, the precision and the handling of units outside the enum, and one test checks that
 * the global locale does not change the output.
 */
#include "base/gadget/sysinfo_format.h"

#include <climits>
#include <locale>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/string_table.h"

namespace {

// The words the formatting functions look up, replaced by distinct test words
// for the duration of a test and put back afterwards.
const std::vector<std::pair<std::string, std::string>> kTestWords = {
    {"boolean_true", "TRUE-word"},         {"boolean_false", "FALSE-word"},
    {"sysinfo_processor", "proc-one"},     {"sysinfo_processors", "proc-many"},
    {"sysinfo_core", "core-one"},          {"sysinfo_cores", "core-many"},
    {"sysinfo_thread", "thread-one"},      {"sysinfo_threads", "thread-many"},
};

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_object(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // A size above 1 means a member already follows the opening brace, so commas go only between
    // members.
    if (out.size() > 1) {
      out += ",";
    }
    out += json_quote(key) + ":" + json_quote(value);
  }
  return out + "}";
}

class SysinfoFormatTest : public ::testing::Test {
 protected:
  // The current words are saved before the test words are loaded. If the order were reversed,
  // get_string would return the test words and TearDown would restore those.
  void SetUp() override {
    StringTable& table = StringTable::instance();
    for (const auto& [key, word] : kTestWords) {
      saved_.emplace_back(key, table.get_string(key));
    }
    table.load_language_text(json_object(kTestWords));
  }

  void TearDown() override { StringTable::instance().load_language_text(json_object(saved_)); }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// unit is a plain int so that rows can hold values outside the enum, such as 99, -1 and 15. It is
// cast at the call.
struct FormatCase {
  long long value;
  int unit;
  const char* text;
};

// Integer rendering in every unit; the localized words are the test words.
const FormatCase kFormatCases[] = {
    {1536, kUnitBytes, "1.50 KB"},
    {1023, kUnitBytes, "1023 B"},
    {1024, kUnitBytes, "1.00 KB"},
    {1000, kUnitBytes, "1000 B"},  // below the binary base: not scaled
    {32768, kUnitBytes, "32.0 KB"},
    {262144, kUnitBytes, "256 KB"},
    {17179869184LL, kUnitBytes, "16.0 GB"},
    {-1536, kUnitBytes, "-1.50 KB"},
    {16, kUnitKilobytes, "16.0 KB"},
    {1, kUnitMegabytes, "1.00 MB"},
    {0, kUnitKilobytes, "0.00 B"},  // zero takes the small table at index 0
    {LLONG_MAX, kUnitMegabytes, "8.00 YB"},  // the highest index
    {2400000000LL, kUnitHertz, "2.40 GHz"},
    {1000, kUnitHertz, "1.00 KHz"},
    {999999, kUnitHertz, "1000 KHz"},  // rounded after scaling, no rescale
    {0, kUnitHertz, "0.00 Hz"},
    {500, kUnitMillivolts, "0.50 V"},
    {999, kUnitMillivolts, "1.00 V"},
    {1, kUnitMillivolts, "1.00 mV"},
    {3, kUnitMillivolts, "0.00 V"},  // 0.003 lies above 0.001: not scaled
    {250, kUnitMicroamps, "0.25 mAmps"},
    {1, kUnitMicroamps, "1.00 uAmps"},
    {45, kUnitCelsius, "45.0 C"},
    {1500, kUnitCelsius, "1.50 KC"},
    {5, kUnitNone, "5.00 "},
    {1000000, kUnitScaled, "1.00 M"},
    {123456789, kUnitRatio, "123 M"},
    {12, 99, "12.0 "},  // unknown unit: like kUnitNone
    {255, kUnitHex, "0xff"},
    {-1, kUnitHex, "0xffffffffffffffff"},
    {0, kUnitHex, "0x0"},
    {8, kUnitCount, "8"},
    {-5, kUnitCount, "-5"},
    {3200, kUnitMegahertz, "3200 MHz"},
    {2133, kUnitMegatransfers, "2133 MT/s"},
    {7, kUnitBoolean, "TRUE-word"},
    {0, kUnitBoolean, "FALSE-word"},
    // Beyond the table: the edges of scaling and the remaining units.
    {-1, kUnitNone, "-1.00 "},
    {LLONG_MIN, kUnitHex, "0x8000000000000000"},
    {LLONG_MIN, kUnitBytes, "-8.00 EB"},
    {LLONG_MAX, kUnitHertz, "9.22 EHz"},
    {1, kUnitNone, "1.00 "},
    {-3, kUnitMillivolts, "-0.00 V"},
    {-1, kUnitMillivolts, "-1.00 mV"},
    {-1, kUnitBoolean, "TRUE-word"},
    {1023, kUnitKilobytes, "1023 KB"},
    {1024, kUnitKilobytes, "1.00 MB"},
    {1048576, kUnitMegabytes, "1.00 TB"},
    {100, kUnitCelsius, "100 C"},
    {99, kUnitCelsius, "99.0 C"},
    {9, kUnitCelsius, "9.00 C"},
    {-5, 99, "-5.00 "},
    {5, -1, "5.00 "},
    {5, 15, "5.00 "},
};

// The rows show that precision follows the size of the scaled value: below 10 gives two decimals
// (1.50 KB), below 100 gives one (32.0 KB), and otherwise none (256 KB). Byte units step by 1024
// and only from 1024 up, so 1023 stays 1023 B, while hertz steps by 1000. Rounding comes after the
// step is chosen, so 999999 Hz becomes 999.999 KHz and prints as 1000 KHz. Hex prints the
// two's-complement bit pattern.
TEST_F(SysinfoFormatTest, RendersIntegersInEveryUnit) {
  for (size_t i = 0; i < std::size(kFormatCases); ++i) {
    const FormatCase& c = kFormatCases[i];
    // The message gives the row index, value and unit, since this loop has no SCOPED_TRACE.
    EXPECT_EQ(sysinfo_format(c.value, static_cast<SystemMetricUnitType>(c.unit)), c.text)
        << "case " << i << ": " << c.value << " in unit " << c.unit;
  }
}

TEST_F(SysinfoFormatTest, MicroampsStepAcrossTheSmallPrefixes) {
  // 1 uA is two steps down the small table, 1 mA one step; from 0.001 A
  // (exclusive) up to 1 A the value is not scaled.
  EXPECT_EQ(sysinfo_format(1LL, kUnitMicroamps), "1.00 uAmps");
  EXPECT_EQ(sysinfo_format(1000LL, kUnitMicroamps), "1.00 mAmps");
  // 999999 uA is 0.999999 A, above the milli threshold, so it is not scaled and rounds up to 1.00
  // Amps.
  EXPECT_EQ(sysinfo_format(999999LL, kUnitMicroamps), "1.00 Amps");
  EXPECT_EQ(sysinfo_format(1000000LL, kUnitMicroamps), "1.00 Amps");
}

// Decimal comma and digit grouping, as many national locales have.
class CommaPunct : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(SysinfoFormatTest, IgnoresTheGlobalLocale) {
  // The locale owns the new facet. Every call is made, and the previous global locale restored,
  // before any expectation is checked, so the comma locale is in force only for the calls.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  const std::string bytes = sysinfo_format(1536LL, kUnitBytes);
  const std::string count = sysinfo_format(1234567LL, kUnitCount);
  const std::string negative = sysinfo_format(-1234567LL, kUnitMegahertz);
  const std::string ratio = sysinfo_format(1.5f, kUnitRatio);
  // The four-digit values check that integers get no grouping separators.
  const std::string timings = sysinfo_format_memory_timings(1000, 1000, 1000, 1000, 0, 1000);
  const std::string topology = sysinfo_format_topology(1000, 2000, 4000);
  std::locale::global(previous);
  EXPECT_EQ(bytes, "1.50 KB");
  EXPECT_EQ(count, "1234567");
  EXPECT_EQ(negative, "-1234567 MHz");
  EXPECT_EQ(ratio, "1.5x");
  EXPECT_EQ(timings, "1000-1000-1000-1000 1000T");
  EXPECT_EQ(topology, "1000 proc-many, 2000 core-many, 4000 thread-many");
}

// The float overload renders only kUnitRatio, with one decimal and an x suffix. Every other unit,
// including one outside the enum, gives an empty string.
TEST_F(SysinfoFormatTest, FloatRatioOnly) {
  EXPECT_EQ(sysinfo_format(1.5f, kUnitRatio), "1.5x");
  EXPECT_EQ(sysinfo_format(2.0f, kUnitRatio), "2.0x");
  EXPECT_EQ(sysinfo_format(0.04f, kUnitRatio), "0.0x");
  EXPECT_EQ(sysinfo_format(-1.25f, kUnitRatio), "-1.2x");
  EXPECT_EQ(sysinfo_format(1.5f, kUnitCount), "");
  EXPECT_EQ(sysinfo_format(1.5f, kUnitNone), "");
  EXPECT_EQ(sysinfo_format(1.5f, kUnitBytes), "");
  EXPECT_EQ(sysinfo_format(1.5f, static_cast<SystemMetricUnitType>(99)), "");
}

struct TopologyCase {
  long long processors;
  long long cores;
  long long threads;
  const char* text;
};

// The threads part appears only when threads exceed cores. A count of exactly 1 takes the singular
// word, and every other count, including 0 and negatives, takes the plural.
TEST_F(SysinfoFormatTest, Topology) {
  const TopologyCase cases[] = {
      {1, 4, 8, "1 proc-one, 4 core-many, 8 thread-many"},
      {1, 4, 4, "1 proc-one, 4 core-many"},  // no more threads than cores
      {1, 8, 4, "1 proc-one, 8 core-many"},  // fewer threads than cores
      {2, 1, 1, "2 proc-many, 1 core-one"},
      {0, 0, 1, "0 proc-many, 0 core-many, 1 thread-one"},
      {-1, -2, -1, "-1 proc-many, -2 core-many, -1 thread-many"},  // signed comparison
      {2, 28, 56, "2 proc-many, 28 core-many, 56 thread-many"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TopologyCase& c = cases[i];
    EXPECT_EQ(sysinfo_format_topology(c.processors, c.cores, c.threads), c.text) << "case " << i;
  }
}

// This test does not use the fixture. It saves the shared words itself and loads them back at the
// end.
TEST(SysinfoFormatWordsTest, EmptyWordsLeaveTheNumbers) {
  // The process-wide table is the one the functions use; give it empty
  // words for the duration of the check and restore them afterwards.
  StringTable& shared = StringTable::instance();
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::pair<std::string, std::string>> empty;
  for (const auto& [key, word] : kTestWords) {
    saved.emplace_back(key, shared.get_string(key));
    empty.emplace_back(key, "");
  }
  shared.load_language_text(json_object(empty));
  // With empty words each count is still followed by its separating space, and a boolean renders
  // as empty.
  EXPECT_EQ(sysinfo_format_topology(1, 4, 8), "1 , 4 , 8 ");
  EXPECT_EQ(sysinfo_format(1LL, kUnitBoolean), "");
  shared.load_language_text(json_object(saved));
}

struct TimingsCase {
  unsigned long long values[6];
  const char* text;
};

// The rows show that all four leading values nonzero give the dashed form, followed by a space,
// the sixth value and T when the sixth is nonzero. A nonzero first value with a zero among the
// next three falls back to CL and the first value. A zero first value gives an empty string.
TEST(SysinfoFormatTimingsTest, Timings) {
  const TimingsCase cases[] = {
      {{16, 18, 18, 38, 50, 2}, "16-18-18-38 2T"},
      {{16, 18, 18, 38, 50, 0}, "16-18-18-38"},
      {{16, 0, 18, 38, 0, 2}, "CL 16"},
      {{0, 18, 18, 38, 0, 2}, ""},
      {{16, 18, 18, 0, 50, 1}, "CL 16"},
      {{16, 18, 18, 38, 0, 1}, "16-18-18-38 1T"},  // bank cycle time unused
      {{0, 0, 0, 0, 0, 0}, ""},
      {{18446744073709551615ULL, 1, 1, 1, 0, 0}, "18446744073709551615-1-1-1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // v points into the row's own array, and its six entries map to the six arguments in order.
    const unsigned long long* v = cases[i].values;
    EXPECT_EQ(sysinfo_format_memory_timings(v[0], v[1], v[2], v[3], v[4], v[5]), cases[i].text)
        << "case " << i;
  }
}

}  // namespace
