/*
 * Runs a console on a captured screen and a captured standard output, then compares cells,
 * colours, cursor and copy. The help screen is checked cell by cell at full size and again on a
 * short screen that scrolls. The other tests send small messages for the cases where screen and
 * copy differ or where colour carries over: codes inside values, unknown codes, wrapping,
 * scrolling, carriage returns and cut texts. Each test builds its own console, so no colour or
 * cursor position passes from one to another.
 */
#include "console/console.h"

#include <string>

#include <gtest/gtest.h>

#include "help_text.h"
#include "run/options.h"
#include "test_console.h"

namespace {

using testing_support::CapturedConsole;

// Text and foreground (one hex digit per cell, background black) of every
// row of an 80-column screen after the help screen.
struct Row {
  const char* text;
  // One digit for each of the 80 columns, blanks included, since a space also takes the current
  // colour; 'b' stands for 11.
  const char* foreground;
};
// The 17 rows that the help text fills, from the top. Texts leave out their trailing blanks, while
// the colour strings must keep all 80 digits because the test indexes every column.
const Row kHelpScreen[] = {
    {"",
     "77777777777777777777777777777777777777777777777777777777777777777777777777777777"},
    {"Zelavinco v1.0",
     "bbb3b333bb1919777777777777777777777777777777777777777777777777777777777777777777"},
    {"",
     "77777777777777777777777777777777777777777777777777777777777777777777777777777777"},
    {"Purpose:  To change or remove comments of all ZIP files in directories,",
     "19999998883333333333333333333333333333333333333333333333333333333333333777777777"},
    {"          and optionally the files in their subdirectories.",
     "33333333333333333333333333333333333333333333333333333333333777777777777777777777"},
    {"",
     "77777777777777777777777777777777777777777777777777777777777777777777777777777777"},
    {"Usage:    ZELVO [/D /F:filename.ext /M /P /R /S] (directory list)",
     "19999888883333331999999999999999999999999999999119999999999999999777777777777777"},
    {"",
     "77777777777777777777777777777777777777777777777777777777777777777777777777777777"},
    {"          (directory list) = List of directories containing files to comment,",
     "99999999999999999999999999988333333333333333333333333333333333333333333333333777"},
    {"                             separated by spaces.  Wildcards are allowed.",
     "33333333333333333333333333333333333333333333333333333333333333333333333337777777"},
    {"                             All directories in parentheses will be processed.",
     "33333333333333333333333333333333333333333333333333333333333333333333333333333377"},
    {"",
     "77777777777777777777777777777777777777777777777777777777777777777777777777777777"},
    {"          /D = Delete comment         /P = Preserve original time/date",
     "33333333339998833333333333333333333333999883333333333333333333333333337777777777"},
    {"          /F = comment File name      /S = process Subdirectories",
     "33333333339998833333333333333333333333999883333333333333333333333777777777777777"},
    {"          /M = Monitor progress",
     "33333333339998833333333333333337777777777777777777777777777777777777777777777777"},
    {"          /R = comment Readonly/hidden/system files",
     "33333333339998833333333333333333333333333333333333377777777777777777777777777777"},
    {"",
     "77777777777777777777777777777777777777777777777777777777777777777777777777777777"},
};

TEST(HelpScreen, EveryCellOfTheScreen) {
  CapturedConsole out;
  run::show_help(out.console);
  for (int row = 0; row < out.screen.rows(); ++row) {
    // Rows from 17 down are never written, so they must still be blank in the starting colour 7.
    std::string text = row < 17 ? kHelpScreen[row].text : "";
    std::string colours = row < 17 ? kHelpScreen[row].foreground : std::string(80, '7');
    // Pads the expected text to the full width, so stray characters after the end of a line fail
    // the comparison too.
    text.resize(80, ' ');
    EXPECT_EQ(out.screen.row_text(row), text) << "row " << row;
    for (int column = 0; column < 80; ++column) {
      int expected = std::stoi(std::string(1, colours[static_cast<std::size_t>(column)]), nullptr, 16);
      ASSERT_EQ(out.screen.attribute_at(row, column), expected) << "row " << row << " column " << column;
    }
  }
  // 17 line ends from row 0 leave the cursor at the start of row 17.
  EXPECT_EQ(out.screen.cursor_row(), 17);
  EXPECT_EQ(out.screen.cursor_column(), 0);
  EXPECT_EQ(out.stdout_copy.contents(), testing_support::kHelpCopy);
}

TEST(HelpScreen, ScrollingBringsInRowsInTheCurrentColour) {
  // Ten rows for 17 lines: the cursor would end on row 17 but stops at row 9, so the screen
  // scrolls 8 times and the /R line moves from row 15 to row 7.
  CapturedConsole out(true, 10, 80);
  run::show_help(out.console);
  // The last line ends in dark cyan; so do the rows that its scrolls brought.
  EXPECT_EQ(out.screen.row_text(7).substr(0, 20), "          /R = comme");
  for (int row = 8; row < 10; ++row)
    for (int column = 0; column < 80; ++column) EXPECT_EQ(out.screen.attribute_at(row, column), 3);
}

TEST(Console, ProgressLineExample) {
  CapturedConsole out;
  out.console.cprintln("\3BCommenting file\3b: \3C%s \3d(\3BArchive type: \3c%s\3d)", "c:\\dl\\test.zip", "ZIP");
  const std::string copy = out.stdout_copy.contents();
  EXPECT_EQ(copy, "Commenting file: c:\\dl\\test.zip (Archive type: ZIP)\r\n");
  // 15 for the first words, 2 for the colon and space, 14 for the path, 1 space, 1 parenthesis, 14
  // for the label, 3 for ZIP and 1 parenthesis make 51; CR and LF bring it to 53. The codes add
  // nothing.
  EXPECT_EQ(copy.size(), 53u);
  // A space belongs to the code before it, so the 14 characters of the path and the space after it
  // make 15 cells of colour 11.
  const std::string colours = std::string(15, '9') + "11" + std::string(15, 'b') + "8" + std::string(14, '9') + "333" + "8";
  for (int column = 0; column < 51; ++column)
    EXPECT_EQ(out.screen.attribute_at(0, column),
              std::stoi(std::string(1, colours[static_cast<std::size_t>(column)]), nullptr, 16))
        << column;
  // The line end does not reset the colour: the last code, 'd', stays in force for the next
  // message.
  EXPECT_EQ(out.console.text_attribute(), 8);
  EXPECT_EQ(out.screen.cursor_row(), 1);
  EXPECT_EQ(out.screen.cursor_column(), 0);
}

TEST(Console, ColourCodeEdgeCases) {
  struct Case {
    const char* name;
    std::string text;       // the formatted message
    std::string shown;      // what row 0 shows
    std::string colours;    // its foregrounds
    int attribute_after;
  };
  // An unknown code vanishes with its lead byte and leaves the colour alone, whereas a lead byte
  // at the end has only the terminator after it, which must not be stepped over. Other control
  // bytes take a cell like letters do.
  const Case cases[] = {
      {"unknown code F", "\3Ra\3Fb", "ab", "cc", 12},
      {"unknown code D", "\3Ga\3Db", "ab", "aa", 10},
      {"lead byte at the end", "\3Ra\3", "a", "c", 12},
      {"lead byte alone", "\3", "", "", 7},
      {"no leading code keeps the last colour", "x", "x", "7", 7},
      {"byte above 0x7F is shown", "\3R\x84\xe9", "\x84\xe9", "cc", 12},
      {"byte above 0x7F after the lead is no code", "\3Ra\3\xe9z", "az", "cc", 12},
      {"control bytes are shown", "\3Ga\tb\x1b", "a\tb\x1b", "aaaa", 10},
      {"every code sets a black background", "\3Ma\3rb", "ab", "d4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole out;
    // The text goes in as a value, not as the format, so a percent sign in a case would not be
    // read as a conversion.
    out.console.cprint("%s", c.text.c_str());
    std::string shown = out.screen.row_text(0).substr(0, c.shown.size());
    EXPECT_EQ(shown, c.shown);
    for (std::size_t i = 0; i < c.colours.size(); ++i)
      EXPECT_EQ(out.screen.attribute_at(0, static_cast<int>(i)),
                std::stoi(std::string(1, c.colours[i]), nullptr, 16));
    EXPECT_EQ(out.screen.cursor_column(), static_cast<int>(c.shown.size()));
    EXPECT_EQ(out.console.text_attribute(), c.attribute_after);
    // The copy holds just the visible characters: no code leaves a trace in it.
    EXPECT_EQ(out.stdout_copy.contents(), c.shown);
  }
}

// Codes are looked for after formatting, so the 'R' inside the value also colours the exclamation
// mark that follows it in the format.
TEST(Console, CodeInsideAValueActsAsACode) {
  CapturedConsole out;
  out.console.cprint("\3C%s!", "a\3Rb");
  EXPECT_EQ(out.screen.row_text(0).substr(0, 4), "ab! ");
  EXPECT_EQ(out.screen.attribute_at(0, 0), 11);
  EXPECT_EQ(out.screen.attribute_at(0, 1), 12);
  EXPECT_EQ(out.screen.attribute_at(0, 2), 12);
  EXPECT_EQ(out.stdout_copy.contents(), "ab!");
}

TEST(Console, WhiteOnBlueAndItsScroll) {
  CapturedConsole out(true, 3, 20);
  out.console.cprintln("\3Wone");
  // The literal is split because "\34" would be read as one octal escape, the byte 28, instead of
  // 0x03 and the digit 4.
  out.console.cprintln("\3" "4two");
  EXPECT_EQ(out.screen.attribute_at(1, 0), 15 + 16);
  out.console.cprintln("three");  // the line end scrolls: a blue bottom row
  // The third line end comes on the bottom row of three, so "one" scrolls away and "two" moves up
  // to row 0.
  EXPECT_EQ(out.screen.row_text(0).substr(0, 3), "two");
  EXPECT_EQ(out.screen.row_text(1).substr(0, 5), "three");
  for (int column = 0; column < 20; ++column) EXPECT_EQ(out.screen.attribute_at(2, column), 31);
  // The first row's trailing cells keep the colour they had before the scroll.
  EXPECT_EQ(out.screen.attribute_at(0, 10), 7);
}

// An empty text ends the walk at once, so neither cursor nor copy moves; with cprintln the line
// end still arrives.
TEST(Console, EmptyFormats) {
  CapturedConsole out;
  out.console.cprint("%s", "");
  EXPECT_EQ(out.screen.cursor_column(), 0);
  EXPECT_EQ(out.stdout_copy.contents(), "");
  out.console.cprintln("%s", "");
  EXPECT_EQ(out.screen.cursor_row(), 1);
  EXPECT_EQ(out.stdout_copy.contents(), "\r\n");
}

TEST(Console, LineExactlyAsWideAsTheScreenLeavesAnEmptyRow) {
  CapturedConsole out(true, 5, 10);
  out.console.cprintln("0123456789");
  EXPECT_EQ(out.screen.row_text(0), "0123456789");
  // The tenth character already moves the cursor to row 1, and the line end then moves it to row
  // 2, which leaves row 1 empty.
  EXPECT_EQ(out.screen.cursor_row(), 2);
  out.console.cprintln("0123456789AB");
  EXPECT_EQ(out.screen.row_text(2), "0123456789");
  EXPECT_EQ(out.screen.row_text(3).substr(0, 2), "AB");
  // The 12 characters start on row 2 and wrap after ten, "AB" lands on row 3 and the line end
  // leads to row 4. Wrapping is a matter of the screen alone, so the copy gets no extra line end.
  EXPECT_EQ(out.screen.cursor_row(), 4);
  EXPECT_EQ(out.stdout_copy.contents(), "0123456789\r\n0123456789AB\r\n");
}

TEST(Console, NoCopyWhenMirrorIsOffOrOutputIsADevice) {
  CapturedConsole redirected;
  redirected.console.mirror_output = 0;
  redirected.console.cprintln("\3Rhidden");
  redirected.console.mirror_output = 1;
  redirected.console.cprintln("shown");
  EXPECT_EQ(redirected.screen.row_text(0).substr(0, 6), "hidden");
  // The line end of the first message is held back along with its text, so the copy does not begin
  // with an empty line.
  EXPECT_EQ(redirected.stdout_copy.contents(), "shown\r\n");

  // With false the console has no copy stream, so mirror_output, still 1 here, has no effect.
  CapturedConsole device(false);
  device.console.cprintln("\3Rmessage");
  EXPECT_EQ(device.screen.row_text(0).substr(0, 7), "message");
  EXPECT_FALSE(device.console.stdout_redirected());
  EXPECT_EQ(device.stdout_copy.contents(), "");
}

TEST(Console, CarriageReturnsReachOnlyTheScreen) {
  CapturedConsole out;
  out.console.cprint("ab\rc\r\n");
  // The CR takes the cursor back to column 0 and 'c' overwrites 'a', but the copy keeps all three
  // letters in the order they were sent.
  EXPECT_EQ(out.screen.row_text(0).substr(0, 2), "cb");
  EXPECT_EQ(out.stdout_copy.contents(), "abc\r\n");
}

TEST(Console, AnOverlongMessageIsCutAt511Characters) {
  CapturedConsole out(true, 25, 80);
  std::string value(2000, 'x');
  // The cut falls on the formatted text, codes included, and not on the visible characters.
  out.console.cprint("\3R%s", value.c_str());
  // The code takes two of the 511 bytes.
  EXPECT_EQ(out.stdout_copy.contents(), std::string(509, 'x'));
}

}  // namespace
