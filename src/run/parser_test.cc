/*
 * Checks the command-line parser from raw arguments down to its single steps. A table drives
 * parse_command_line as a whole and compares the ending status, the flags, the comment file, and
 * then either the queued entries or the printed message. Smaller tests pin down joining, splitting
 * and clearing on their own. Each table row gets a fresh console and option record, so rows do not
 * influence one another.
 */
#include "run/parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "help_text.h"
#include "test_console.h"

namespace {

using namespace run;
using testing_support::kHelpCopy;
using testing_support::kInvalidCopy;
using testing_support::kNoListCopy;
using testing_support::kNothingCopy;

// Stands in for an empty RunEnd. It is negative so that it cannot be mistaken for a status in the
// table, where 0 already means an end after help.
constexpr int kGoesOn = -1;

struct Case {
  std::vector<std::string> args;  // as typed, without the program name
  int status;                     // kGoesOn, or the status the run ends with
  unsigned flags;
  // Compared exactly, so the space that the joining puts before the next argument shows up here.
  std::string comment_file;
  std::vector<std::string> entries;  // checked when the run goes on
  std::string copy;                  // redirected output; checked when the run ends
};

// Several rows depend on how far a switch reaches. "/F:C:/DIR/CMT.TXT" stores "C:", takes "/D" as
// delete, skips "IR" and fails at "/C", which is why the flags hold OPT_DELETE although the line
// is invalid. "/D+-" uses up the plus and skips the minus as plain text. "(X)" before "/F" leaves
// nothing after the letter, so the name is empty. At the length limit, "/D (" and ")" take 5
// characters: with 250 letters the text has 255 and is refused, with 249 it has 254 and passes.
const Case kCases[] = {
    {{"/F:CMT.TXT", "/S", "/P", "(C:\\DL", "D:\\FILES)"}, kGoesOn, 0x03, "CMT.TXT ", {"C:\\DL", "D:\\FILES"}, ""},
    {{"(c:\\dl)", "/d"}, kGoesOn, OPT_DELETE, "", {"C:\\DL"}, ""},
    {{"/D/S/P", "(X)"}, kGoesOn, OPT_DELETE | OPT_SUBDIRS | OPT_PRESERVE_TIME, "", {"X"}, ""},
    {{"/DX", "(X)"}, kGoesOn, OPT_DELETE, "", {"X"}, ""},
    {{"/S", "/S-", "(X)"}, 3, 0, "", {}, kNothingCopy},
    {{"/D+", "(X)"}, kGoesOn, OPT_DELETE, "", {"X"}, ""},
    {{"/D+-", "(X)"}, kGoesOn, OPT_DELETE, "", {"X"}, ""},
    {{"/Q", "(X)"}, 1, 0, "", {}, kInvalidCopy},
    {{"/", "D", "(X)"}, 1, 0, "", {}, kInvalidCopy},
    {{"/1", "(X)"}, 1, 0, "", {}, kInvalidCopy},
    {{"(X)", "/"}, 1, 0, "", {}, kInvalidCopy},
    {{"-D", "(X)"}, 3, 0, "", {}, kNothingCopy},
    {{"/F:A/S", "(X)"}, kGoesOn, OPT_SUBDIRS, "A", {"X"}, ""},
    {{"/F:C:/DIR/CMT.TXT", "(X)"}, 1, OPT_DELETE, "C:", {}, kInvalidCopy},
    {{"/F", "(X)"}, kGoesOn, 0, " ", {"X"}, ""},
    {{"(X)", "/F"}, 3, 0, "", {}, kNothingCopy},
    {{"/D", "(", "C:\\DL)"}, kGoesOn, OPT_DELETE, "", {"", "C:\\DL"}, ""},
    {{"/D", "(A  B)"}, kGoesOn, OPT_DELETE, "", {"A", "", "B"}, ""},
    {{"/D", "(A   )"}, kGoesOn, OPT_DELETE, "", {"A", "", ""}, ""},
    {{"/D", "(A)", "(B)"}, kGoesOn, OPT_DELETE, "", {"A"}, ""},
    {{"/D", "(A", "B"}, kGoesOn, OPT_DELETE, "", {"A", "B"}, ""},
    {{"/D", ")", "(A)"}, kGoesOn, OPT_DELETE, "", {"A"}, ""},
    {{"/D"}, 2, OPT_DELETE, "", {}, kNoListCopy},
    {{"/F:LONGNAME.TXT", "/F:A.B", "(X)"}, kGoesOn, 0, "A.B ", {"X"}, ""},
    {{"/D", "/F:C.TXT", "(X)"}, kGoesOn, OPT_DELETE, "C.TXT ", {"X"}, ""},
    {{"/D", "(X)", "/S", "/x"}, 1, OPT_DELETE | OPT_SUBDIRS, "", {}, kInvalidCopy},
    // Precedence of the statuses.
    {{}, 2, 0, "", {}, kNoListCopy},
    {{"/?"}, 0, OPT_HELP, "", {}, kHelpCopy},
    {{"/?", "/D", "/M", "(X)"}, 0, OPT_HELP | OPT_DELETE | OPT_MONITOR, "", {}, kHelpCopy},
    {{"/?", "/Q", "(X)"}, 1, OPT_HELP, "", {}, kInvalidCopy},
    {{"(X)"}, 3, 0, "", {}, kNothingCopy},
    {{"/R", "/M", "(X)"}, 3, OPT_ATTRIB_FILES | OPT_MONITOR, "", {}, kNothingCopy},
    // A command line over 254 characters is refused, one of exactly 254 taken.
    {{"/D", "(" + std::string(250, 'A') + ")"}, 1, 0, "", {}, kInvalidCopy},
    {{"/D", "(" + std::string(249, 'A') + ")"}, kGoesOn, OPT_DELETE, "", {std::string(249, 'A')}, ""},
    {{"/D", "(" + std::string(300, 'A') + ")"}, 1, 0, "", {}, kInvalidCopy},
};

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// Flags and comment file are compared even when the line is refused, because whatever was scanned
// before the bad switch stays in the record.
TEST(ParseCommandLine, TableOfCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(describe(c.args));
    testing_support::CapturedConsole out;
    Program program{RunOptions{}, out.console};
    clear_options(program.options);
    std::vector<const char*> argv{"zelvo"};
    // The pointers borrow from the table's strings, which outlive the call. Slot 0 is the program
    // name, which the parser skips.
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());

    RunEnd end = parse_command_line(program, static_cast<int>(argv.size()), argv.data());

    EXPECT_EQ(end.value_or(kGoesOn), c.status);
    EXPECT_EQ(program.options.flags, c.flags);
    EXPECT_EQ(std::string(program.options.comment_file), c.comment_file);
    if (c.status == kGoesOn) {
      std::vector<std::string> entries;
      while (auto entry = queue_pop(*program.options.dir_list)) entries.push_back(*entry);
      EXPECT_EQ(entries, c.entries);
      EXPECT_EQ(out.stdout_copy.contents(), "");
    } else {
      EXPECT_EQ(out.stdout_copy.contents(), c.copy);
      // An invalid line returns before the queue is created, so there may be none. If the checks
      // end the run after it was filled, as with "(X)" alone, no entry may be left in it.
      if (program.options.dir_list) {
        EXPECT_EQ(queue_is_empty(*program.options.dir_list), 1);
      }
    }
  }
}

// The byte 0xE4 must come through unchanged, since only a to z are raised, whatever the locale.
TEST(JoinArguments, JoinsWithOneSpaceAndUpperCasesOnlyAsciiLetters) {
  RunOptions options;
  const char* argv[] = {"zelvo", "a\xe4z", "(c:\\x", "y)"};
  ASSERT_TRUE(join_arguments(options, 4, argv));
  EXPECT_STREQ(options.command_line, "A\xe4Z (C:\\X Y)");
  // Reuses the filled record: without arguments the earlier text must be wiped, not kept.
  const char* none[] = {"zelvo"};
  ASSERT_TRUE(join_arguments(options, 1, none));
  EXPECT_STREQ(options.command_line, "");
}

TEST(SplitAt, CutsAtTheFirstOccurrenceOnly) {
  struct SplitCase {
    const char* text;
    char c;
    const char* kept;
    const char* out;
  };
  const SplitCase cases[] = {
      {"/D (A B) /S", '(', "/D ", "A B) /S"},
      {"A) (B)", ')', "A", " (B)"},
      {"NO PAREN", '(', "NO PAREN", ""},
      {"(", '(', "", ""},
      {"", '(', "", ""},
  };
  for (const SplitCase& c : cases) {
    char text[kWorkTextSize];
    // The old content shows that out is overwritten with an empty text even when the character
    // does not occur.
    char out[kWorkTextSize] = "junk";
    std::snprintf(text, sizeof text, "%s", c.text);
    split_at(text, c.c, out);
    EXPECT_STREQ(text, c.kept) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
  }
}

// The record is filled with leftovers first, so that clearing has something to remove and
// something to spare.
TEST(ClearOptions, LeavesTheCommandLineAndListAlone) {
  RunOptions options;
  options.flags = 0xFF;
  std::snprintf(options.comment_file, sizeof options.comment_file, "OLD");
  std::snprintf(options.command_line, sizeof options.command_line, "KEEP");
  options.dir_list = queue_create();
  queue_append(*options.dir_list, "E");
  clear_options(options);
  EXPECT_EQ(options.flags, 0);
  // Looks at every byte, as a check of the text alone would stop at the first zero.
  for (char byte : options.comment_file) EXPECT_EQ(byte, '\0');
  EXPECT_STREQ(options.command_line, "KEEP");
  EXPECT_EQ(queue_pop(*options.dir_list), "E");
}

}  // namespace
