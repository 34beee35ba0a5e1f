#include "base/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, StartsEmptyOrWithProgram) {
  const CommandLine empty;
  EXPECT_TRUE(empty.program_.path_.empty());
  EXPECT_TRUE(empty.args_.empty());

  const CommandLine with_program(FilePath("/opt/vantorell_avx2"));
  EXPECT_EQ(with_program.program_.path_, "/opt/vantorell_avx2");
  EXPECT_TRUE(with_program.args_.empty());
}

TEST(CommandLineTest, SwitchesAndArgumentsKeepOrderAndText) {
  CommandLine command_line;
  command_line.append_switch("--argv0", "./vantorell");
  EXPECT_EQ(command_line.args_, (Args{"--argv0", "./vantorell"}));

  command_line.append_switch("--verbose");
  command_line.append_argument("plain");
  command_line.append_switch("", "");
  command_line.append_argument("--arch=avx2");
  command_line.append_switch("-x", "a b");
  EXPECT_EQ(command_line.args_, (Args{"--argv0", "./vantorell", "--verbose", "plain", "", "",
                                      "--arch=avx2", "-x", "a b"}));
  EXPECT_TRUE(command_line.program_.path_.empty());
}

TEST(CommandLineTest, CopiesAreIndependent) {
  CommandLine original(FilePath("a"));
  original.append_argument("1");
  CommandLine copy = original;
  copy.append_argument("2");
  copy.program_ = FilePath("b");
  EXPECT_EQ(original.args_, Args{"1"});
  EXPECT_EQ(original.program_.path_, "a");
  EXPECT_EQ(copy.args_, (Args{"1", "2"}));
}

}  // namespace
