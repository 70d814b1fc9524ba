/*
 * Passes argument lists straight to parse_command_line and checks the Failure it returns and the
 * Options it fills, with no process started. The tables pair one spelling of an argument with its
 * expected reading, so a change to how text is read shows up as a named row. The drive is checked
 * through archive_path, which turns it into the path to open, and output_name_for is checked on
 * its own.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "writers/output_name.h"
#include "driver/drive_path.h"

using moxcv::Failure;
using moxcv::Options;

namespace {

// Puts the program name in front, so callers list just what a user types. The array has no null
// pointer after its last argument, so the parser must go by the count.
Failure parse(std::vector<const char*> args, Options& options) {
  args.insert(args.begin(), "moxcv");
  return moxcv::parse_command_line(static_cast<int>(args.size()), args.data(), options);
}

}  // namespace

// Digits are read in decimal up to the first other character: "010" is 10, and "0x1F" stops at the
// x and gives 0. With no digit at all, as in "abc", the entry does not exist, and numbers too
// large for 32 bits end the same way.
TEST(CommandLine, EntryArgument) {
  struct Case {
    const char* no;
    Failure failure;
    int32_t first, last;
  } cases[] = {
      {"42", Failure::none, 42, 42},      {"042", Failure::none, 42, 42},  {"010", Failure::none, 10, 10},
      {"+7", Failure::none, 7, 7},        {"42abc", Failure::none, 42, 42}, {"0x1F", Failure::none, 0, 0},
      {"  \t9", Failure::none, 9, 9},     {"434", Failure::none, 434, 434}, {"-0", Failure::none, 0, 0},
      {"*", Failure::none, 0, 434},       {"*5", Failure::none, 0, 434},    {"*abc", Failure::none, 0, 434},
      {"435", Failure::not_exist, 0, 0},  {"-1", Failure::not_exist, 0, 0}, {"", Failure::not_exist, 0, 0},
      {"abc", Failure::not_exist, 0, 0},  {"-", Failure::not_exist, 0, 0},  {"+", Failure::not_exist, 0, 0},
      {"2147483647", Failure::not_exist, 0, 0}, {"2147483648", Failure::not_exist, 0, 0},
      {"99999999999999999999", Failure::not_exist, 0, 0}, {"-2147483648", Failure::not_exist, 0, 0},
  };
  for (const Case& c : cases) {
    Options o;
    EXPECT_EQ(parse({"d", c.no}, o), c.failure) << '"' << c.no << '"';
    // The zeros in failing rows are fillers; the range is left unchecked after a failure.
    if (c.failure == Failure::none) {
      EXPECT_EQ(o.first, c.first) << c.no;
      EXPECT_EQ(o.last, c.last) << c.no;
    }
  }
}

// The first character decides pic and the second decides half, each by itself: "x1" is half
// without pic, and "1" is neither, its 1 being in first place.
TEST(CommandLine, FlagCharactersAreTestedIndependently) {
  struct Case {
    const char* flag;  // null: no third argument
    bool pic;
    int32_t half;
  } cases[] = {
      {nullptr, false, 0}, {"b0", false, 0}, {"b1", false, 1}, {"p0", true, 0},  {"p1", true, 1},
      {"p", true, 0},      {"b", false, 0},  {"x1", false, 1}, {"1", false, 0},  {"P1", false, 1},
      {"p1x", true, 1},    {"", false, 0},
  };
  for (const Case& c : cases) {
    Options o;
    std::vector<const char*> args = {"d", "1"};
    if (c.flag) args.push_back(c.flag);
    ASSERT_EQ(parse(args, o), Failure::none);
    EXPECT_EQ(o.pic, c.pic) << (c.flag ? c.flag : "(none)");
    EXPECT_EQ(o.half, c.half) << (c.flag ? c.flag : "(none)");
  }
  Options o;
  // Arguments after the flag neither fail the parse nor override it: b0 leaves pic set by p1.
  EXPECT_EQ(parse({"d", "1", "p1", "b0", "extra"}, o), Failure::none);
  EXPECT_TRUE(o.pic);
}

TEST(CommandLine, UsageBeforeAnythingElse) {
  Options o;
  EXPECT_EQ(parse({}, o), Failure::usage);
  EXPECT_EQ(parse({"d"}, o), Failure::usage);
}

TEST(CommandLine, DriveIsItsFirstCharacter) {
  for (const char* drive : {"d", "d:", "d:\\anything"}) {
    Options o;
    ASSERT_EQ(parse({drive, "1"}, o), Failure::none);
    EXPECT_EQ(moxcv::archive_path(o.drive), "d:\\mox\\pic.pak");
  }
  Options o;
  // An empty drive is no parse failure; it shows up later as an empty path.
  ASSERT_EQ(parse({"", "1"}, o), Failure::none);
  EXPECT_EQ(moxcv::archive_path(o.drive), "");
}

TEST(CommandLine, OutputNames) {
  EXPECT_EQ(moxcv::output_name_for(0), "mox000.");
  EXPECT_EQ(moxcv::output_name_for(7), "mox007.");
  EXPECT_EQ(moxcv::output_name_for(42), "mox042.");
  EXPECT_EQ(moxcv::output_name_for(434), "mox434.");
}
