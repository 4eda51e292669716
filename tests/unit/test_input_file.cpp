/*
 * Checks how an input file becomes text: which kinds of file are refused, how the text is
 * normalised, where the line limit lies and how long a load is kept. read_input_file reports
 * through a status, while input_text and TextReader turn failures into abort messages. The tests
 * use relative names, so a TempDir has to exist before a file is created.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/input_file.hpp"
#include "runtime/text_reader.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

struct Special {
  const char* name;
  void (*make)();  // creates "in.txt" in the working directory
};

// ASSERT_EQ leaves the function it stands in, so a failed mkfifo ends this helper but not the test
// that called it.
void make_fifo() { ASSERT_EQ(mkfifo("in.txt", 0600), 0); }
void make_zero_link() { std::filesystem::create_symlink("/dev/zero", "in.txt"); }
void make_random_link() { std::filesystem::create_symlink("/dev/urandom", "in.txt"); }
void make_directory() { std::filesystem::create_directory("in.txt"); }

void PrintTo(const Special& s, std::ostream* os) { *os << s.name; }

class SpecialFile : public ::testing::TestWithParam<Special> {};

// Refused at once, before anything is read: a FIFO without a writer would block a plain open
// and the devices never end.
TEST_P(SpecialFile, IsRefusedNamingTheFile) {
  TempDir dir;
  GetParam().make();
  // Old content gives the emptiness check below its meaning: a refusal has to clear the string,
  // not leave it alone.
  std::string text = "old";
  EXPECT_EQ(read_input_file("in.txt", text), InputStatus::not_regular);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(abort_message([] { input_text("in.txt", "never used"); }),
            "input error: file in.txt is not a regular file");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFile,
                         ::testing::Values(Special{"fifo", make_fifo},
                                           Special{"dev_zero_link", make_zero_link},
                                           Special{"dev_urandom_link", make_random_link},
                                           Special{"directory", make_directory}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(InputFile, TextIsPlainLinesEndingWithNewline) {
  TempDir dir;
  std::string text;
  // The literal is split because a hex escape takes as many hex digits as follow; joined, the 1
  // would become part of the third escape.
  dir.write("a.in", "\xEF\xBB\xBF" "1 2\n3");
  EXPECT_EQ(read_input_file("a.in", text), InputStatus::ok);
  EXPECT_EQ(text, "1 2\n3\n");  // mark dropped, last end of line added
  // An empty file gains no end of line, unlike the unterminated 3 above.
  dir.write("b.in", "");
  EXPECT_EQ(read_input_file("b.in", text), InputStatus::ok);
  EXPECT_EQ(text, "");
  std::filesystem::create_symlink("a.in", "link.in");  // a link to a regular file is fine
  EXPECT_EQ(read_input_file("link.in", text), InputStatus::ok);
  EXPECT_EQ(text, "1 2\n3\n");
  EXPECT_EQ(read_input_file("missing.in", text), InputStatus::missing);
  EXPECT_EQ(abort_message([] { input_text("missing.in", "READER: open failure"); }),
            "READER: open failure");
}

TEST(InputFile, LineLengthIsBounded) {
  TempDir dir;
  const std::string longest(max_input_line, 'x');
  dir.write("ok.in", "a\n" + longest + "\n");
  dir.write("long.in", "a\nb\n" + longest + "y\nc\n");
  std::string text;
  EXPECT_EQ(read_input_file("ok.in", text), InputStatus::ok);
  std::int64_t line = 0;
  EXPECT_EQ(read_input_file("long.in", text, &line), InputStatus::line_too_long);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(abort_message([] { TextReader r("long.in"); }),
            "input error: file long.in, line 3: longer than " + std::to_string(max_input_line) +
                " characters");
}

TEST(InputFile, HoldKeepsTheFirstLoad) {
  TempDir dir;
  dir.write("h.in", "first\n");
  const std::int64_t before = input_loads("h.in");
  {
    const InputHold hold("h.in");
    const auto a = input_text("h.in", "");
    dir.write("h.in", "second\n");
    {
      const InputHold inner("h.in");  // holds nest
      EXPECT_EQ(*input_text("h.in", ""), "first\n");
    }
    // The end of the inner hold must not release the outer one: the file says second by now, yet
    // the first result comes back.
    EXPECT_EQ(input_text("h.in", ""), a);
    EXPECT_EQ(input_loads("h.in"), before + 1);
  }
  // Without a hold every load reads the file again.
  EXPECT_EQ(*input_text("h.in", ""), "second\n");
  EXPECT_EQ(*input_text("h.in", ""), "second\n");
  // One load under the holds plus the two after them make three.
  EXPECT_EQ(input_loads("h.in"), before + 3);
}

}  // namespace
