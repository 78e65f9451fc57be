/*
 * Checks parse_command_text with two tables, one of texts it accepts and one of texts it refuses.
 * Accepted texts are compared by their words and by both redirections, which show flattens to
 * strings so that a row stays on one line. Refused texts are matched by a fragment of the returned
 * reason, so the rest of the wording can change freely.
 */
#include "command/command_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using command::CommandText;
using command::parse_command_text;
using tools::Device;

// A redirection as the table writes it: "" for none, else the sign and name,
// with "(dev)" after a device name.
std::string show(const std::optional<command::Redirection>& r, const char* sign) {
  if (!r) return "";
  // An append prints ">>" whatever sign is passed, so ">>log.txt" and ">log.txt" stay distinct in
  // the output column.
  std::string text = (r->append ? std::string(">>") : std::string(sign)) + r->name;
  return r->device == Device::kNone ? text : text + "(dev)";
}

TEST(CommandText, WordsAndRedirections) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
    const char* input;
    const char* output;
  };
  // Blanks around a sign are optional: in "prog a>out.txt b" the word a ends at ">", the name runs
  // to the next blank, and b is still an argument. An ampersand within a longer word is kept, so
  // ">&2" names a file "&2".
  const Case cases[] = {
      {"pkzip -z c:\\dl\\foo.zip <CMT.TXT >nul", {"pkzip", "-z", "c:\\dl\\foo.zip"}, "<CMT.TXT", ">nul(dev)"},
      {"pkzip -z c:\\dl\\foo.zip <CMT.TXT  >nul", {"pkzip", "-z", "c:\\dl\\foo.zip"}, "<CMT.TXT", ">nul(dev)"},
      {"pkzip -z c:\\dl\\foo.zip <nul >nul", {"pkzip", "-z", "c:\\dl\\foo.zip"}, "<nul(dev)", ">nul(dev)"},
      {"arj c c:\\dl\\foo.arj -zCMT.TXT >nul", {"arj", "c", "c:\\dl\\foo.arj", "-zCMT.TXT"}, "", ">nul(dev)"},
      {"arj c c:\\dl\\foo.arj -znul >nul", {"arj", "c", "c:\\dl\\foo.arj", "-znul"}, "", ">nul(dev)"},
      {"prog < in.txt > out.txt", {"prog"}, "<in.txt", ">out.txt"},
      {"prog >>log.txt", {"prog"}, "", ">>log.txt"},
      {"prog >> log.txt arg", {"prog", "arg"}, "", ">>log.txt"},
      {">out.txt prog a", {"prog", "a"}, "", ">out.txt"},
      {"prog a>out.txt b", {"prog", "a", "b"}, "", ">out.txt"},
      {"prog<in.txt", {"prog"}, "<in.txt", ""},
      {"pkzip -z c:\\dl\\r&d.zip <nul >nul", {"pkzip", "-z", "c:\\dl\\r&d.zip"}, "<nul(dev)", ">nul(dev)"},
      {"arj c c:\\&lead.arj -z&cmt.txt", {"arj", "c", "c:\\&lead.arj", "-z&cmt.txt"}, "", ""},
      {"prog >&2", {"prog"}, "", ">&2"},
      {"prog >NUL: <Con", {"prog"}, "<Con(dev)", ">NUL:(dev)"},
      {"prog >prn", {"prog"}, "", ">prn(dev)"},
      {"  prog\ta  \t b  ", {"prog", "a", "b"}, "", ""},
      {"prog %PATH% ^x 100%", {"prog", "%PATH%", "^x", "100%"}, "", ""},
      {"prog >c:\\dl\\nul.txt", {"prog"}, "", ">c:\\dl\\nul.txt(dev)"},
      {"prog >nullx", {"prog"}, "", ">nullx"},
  };
  for (const Case& c : cases) {
    CommandText parsed;
    // A refusal ends the whole test here, since the fields below would then hold nothing parsed;
    // the rows after it do not run.
    ASSERT_EQ(parse_command_text(c.text, parsed), "") << c.text;
    EXPECT_EQ(parsed.words, c.words) << c.text;
    EXPECT_EQ(show(parsed.input, "<"), c.input) << c.text;
    EXPECT_EQ(show(parsed.output, ">"), c.output) << c.text;
  }
}

TEST(CommandText, RefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the message
  };
  // In "prog >>>x" the first two signs are taken as ">>", and the third ends the name before it
  // starts. ">nul" parses as a redirection and fails only at the end, for want of a word.
  const Case cases[] = {
      {"", "no command"},
      {"   \t ", "no command"},
      {">nul", "no command"},
      {"dir | more", "pipes"},
      {"dir|more", "pipes"},
      {"a & b", "&"},
      {"a && b", "&"},
      {"a &", "&"},
      {"a >& b", "&"},
      {"prog \"quoted name\"", "quotes"},
      {"prog >", "\">\" without a file name"},
      {"prog > ", "\">\" without a file name"},
      {"prog <", "\"<\" without a file name"},
      {"prog >>", "\">>\" without a file name"},
      {"prog >>>x", "\">>\" without a file name"},
      {"prog > <x", "\">\" without a file name"},
      {"prog >|x", "pipes"},
      {"prog <a <b", "two input"},
      {"prog >a >>b", "two output"},
  };
  for (const Case& c : cases) {
    CommandText parsed;
    // An accepted text fails too: it returns an empty string, in which no reason is found.
    EXPECT_NE(parse_command_text(c.text, parsed).find(c.reason), std::string::npos) << c.text;
  }
}

}  // namespace
