#include "launcher/wrap.h"

#include <iomanip>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(WrapTest, WritesWrappedTextWhenDestroyed) {
  std::ostringstream out;
  {
    Wrap wrap(out);
    wrap << "The worker " << std::string(80, 'w') << " is missing." << std::endl;
    EXPECT_EQ("", out.str());
  }
  EXPECT_EQ("The worker \n" + std::string(80, 'w') + "\nis missing.\n", out.str());
}

TEST(WrapTest, KeepsOneFinalNewline) {
  std::ostringstream out;
  { Wrap(out) << "short message" << '\n'; }
  EXPECT_EQ("short message\n", out.str());
}

TEST(WrapTest, EmptyWrapWritesNothing) {
  std::ostringstream out;
  { Wrap wrap(out); }
  EXPECT_EQ("", out.str());
}

TEST(WrapTest, AcceptsManipulatorsAndNumbers) {
  std::ostringstream out;
  { Wrap(out) << std::setw(4) << std::setfill('0') << 42 << ' ' << 1.5; }
  EXPECT_EQ("0042 1.5", out.str());
}

TEST(WrapTest, FailedStreamDropsText) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  { Wrap(out) << "lost"; }
  EXPECT_EQ("", out.str());
}

}  // namespace
