// What README.md and the man page tell a user to type, pasted into bash and
// zsh and run through the built programs on a real tree, and what they say
// of names, checked on one.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "job_fixture.h"
#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;
using testing_support::source_file;
using Lines = std::vector<std::string>;

Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& line) {
  std::size_t start = line.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : line.substr(start);
}

bool can_render_man_page() { return access("/usr/bin/groff", X_OK) == 0; }

// The man page as man shows it, without bold or underlining.
std::string rendered_man_page() {
  return shell("groff -man -Tutf8 -P-cbou " + quoted(std::string(ZELVO_SOURCE_DIR) + "/doc/zelvo.1") + " 2>/dev/null");
}

// The command lines given as examples to run: the README's code lines and
// the man page's EXAMPLES that start with "zelvo ".
Lines runnable_examples() {
  Lines examples;
  for (const std::string& line : lines_of(source_file("README.md")))
    if (line.starts_with("    zelvo ")) examples.push_back(trimmed(line));
  bool in_examples = false;
  for (const std::string& line : lines_of(rendered_man_page())) {
    if (!line.empty() && line[0] != ' ') in_examples = line == "EXAMPLES";
    if (in_examples && trimmed(line).starts_with("zelvo ")) examples.push_back(trimmed(line));
  }
  return examples;
}

class Docs : public testing_support::JobFixture {
 protected:
  // A tree in which every example finds what it names: C:\DL with a
  // subdirectory "My Files", D:\FILES, and CMT.TXT at the root of C:.
  void SetUp() override {
    JobFixture::SetUp();
    make_zip("c/dl/a.zip");
    make_zip("c/dl/My Files/b.zip");
    make_arj("d/files/c.arj");
    tree_.write("c/CMT.TXT", "pasted comment");
  }

  // Runs a line in the shell from C:\, with zelvo on the PATH and both
  // drives in the tree; what it printed, standard error included.
  std::string paste(const std::string& shell_path, const std::string& line, int& status) {
    return shell("cd " + quoted(at("c")) + " && env PATH=" + quoted(testing_support::bin_dir()) +
                     ":\"$PATH\" ZELVO_DRIVES=" + quoted("C=" + at("c") + ";D=" + at("d")) + " " + shell_path +
                     " -c " + quoted(line),
                 &status, true);
  }

  void examples_paste_into(const std::string& shell_path) {
    if (!can_render_man_page()) GTEST_SKIP() << "groff is needed to read the man page";
    const Lines examples = runnable_examples();
    ASSERT_GE(examples.size(), 2u) << "the README and the man page give examples";
    for (const std::string& example : examples) {
      int status = -1;
      std::string out = paste(shell_path, example, status);
      EXPECT_EQ(status, 0) << example << "\n" << out;
      // Nothing but progress lines, what a dry run would do and the closing
      // count: no shell error, no entry it could not use, nothing refused.
      for (std::string line : lines_of(out)) {
        if (line.ends_with("\r")) line.pop_back();
        const bool would = line.starts_with("zelvo: ") && (line.find(": would be commented") != std::string::npos ||
                                                           line.ends_with(": it would be left as it is"));
        EXPECT_TRUE(line.starts_with("Commenting file: ") || would ||
                    (line.starts_with("zelvo: ") && line.ends_with(" 0 not commented; 0 files passed over by the guard; "
                                                                   "0 list entries passed over.")))
            << example << "\n" << out;
      }
    }
    EXPECT_EQ(zip_comment("c/dl/a.zip"), "pasted comment");
    EXPECT_NE(arj_comment("d/files/c.arj").find("pasted comment"), std::string::npos);
  }
};

TEST_F(Docs, ExamplesPasteIntoBash) { examples_paste_into("/bin/bash"); }

TEST_F(Docs, ExamplesPasteIntoZsh) {
  if (access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
  examples_paste_into("/usr/bin/zsh");
}

// Every zelvo command shown, in running text too, quotes its list.
TEST_F(Docs, EveryCommandShownQuotesItsList) {
  if (!can_render_man_page()) GTEST_SKIP() << "groff is needed to read the man page";
  Lines shown;
  const std::string readme = source_file("README.md");
  for (std::size_t open = readme.find('`'); open != std::string::npos; open = readme.find('`', open + 1)) {
    std::size_t close = readme.find('`', open + 1);
    if (close == std::string::npos) break;
    shown.push_back(readme.substr(open + 1, close - open - 1));
    open = close;
  }
  for (const std::string& line : lines_of(readme)) shown.push_back(trimmed(line));
  for (const std::string& line : lines_of(rendered_man_page())) shown.push_back(trimmed(line));
  int commands = 0;
  for (const std::string& text : shown) {
    if (!text.starts_with("zelvo /")) continue;
    ++commands;
    for (std::size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1))
      EXPECT_TRUE(at > 0 && text[at - 1] == '\'') << text;
  }
  EXPECT_GT(commands, 3);
}

// A dot file is hidden and treated under /R; a dot directory is hidden and
// /S never enters it; a name with a blank is reached by the alias that /M
// shows.
TEST_F(Docs, WhatTheyPromiseOfNamesHolds) {
  make_zip("c/dl/.old.zip");
  make_zip("c/dl/.git/in.zip");
  auto run = zelvo({"/D", "/S", "/M", "(C:\\C\\DL)"});
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes,
            "Commenting file: c:\\c\\dl\\myfile~1\\b.zip (Archive type: ZIP)\r\n"
            "NOT commenting file: c:\\c\\dl\\old~1.zip.\r\n  File has attributes: hidden \r\n"
            "Commenting file: c:\\c\\dl\\a.zip (Archive type: ZIP)\r\n");
  EXPECT_EQ(zip_comment("c/dl/.old.zip"), "old zip comment");
  EXPECT_EQ(zip_comment("c/dl/.git/in.zip"), "old zip comment");

  run = zelvo({"/D", "/R", "/M", "(C:\\C\\DL)"});
  EXPECT_EQ(run.stdout_bytes,
            "Commenting file: c:\\c\\dl\\old~1.zip (Archive type: ZIP)\r\n"
            "Commenting file: c:\\c\\dl\\a.zip (Archive type: ZIP)\r\n");
  EXPECT_EQ(zip_comment("c/dl/.old.zip"), "");
  // Still hidden by its name alone: no attribute was written.
  EXPECT_EQ(getxattr(at("c/dl/.old.zip").c_str(), "user.DOSATTRIB", nullptr, 0), -1);

  run = zelvo({"/F:C:\\C\\CMT.TXT", "/M", "(C:\\C\\DL\\MYFILE~1)"});
  EXPECT_EQ(run.stdout_bytes, "Commenting file: c:\\c\\dl\\myfile~1\\b.zip (Archive type: ZIP)\r\n");
  EXPECT_EQ(zip_comment("c/dl/My Files/b.zip"), "pasted comment");
}

}  // namespace

namespace {

// The string literals of the programs' own sources (tests left out), each
// unescaped, adjacent literals joined as the compiler joins them, colour
// codes dropped.
Lines program_literals() {
  Lines literals;
  for (const char* folder : {"src", "tools"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(ZELVO_SOURCE_DIR) + "/" + folder)) {
      const std::string path = entry.path().string();
      if (!(path.ends_with(".cc") || path.ends_with(".h")) || path.find("_test") != std::string::npos) continue;
      const std::string text = testing_support::file_bytes(path);
      std::string current;
      bool joining = false;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
          i = text.find('\n', i);
          if (i == std::string::npos) break;
          continue;
        }
        if (text[i] == '\'') {  // a character literal, '"' among them
          i = text.find('\'', i + (text[i + 1] == '\\' ? 3 : 2));
          if (i == std::string::npos) break;
          continue;
        }
        if (text[i] != '"') {
          if (joining && text[i] != ' ' && text[i] != '\n') {
            literals.push_back(current);
            current.clear();
            joining = false;
          }
          continue;
        }
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] != '\\') {
            current += text[i];
            continue;
          }
          char c = text[++i];
          if (c >= '0' && c <= '7') {
            int value = 0;
            for (int k = 0; k < 3 && text[i] >= '0' && text[i] <= '7'; ++k) value = value * 8 + (text[i++] - '0');
            --i;
            current += static_cast<char>(value);
          } else {
            current += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
          }
        }
        joining = true;
      }
      if (joining) literals.push_back(current);
    }
  }
  for (std::string& literal : literals) {
    std::string plain;
    for (std::size_t i = 0; i < literal.size(); ++i)
      if (literal[i] == '\3') ++i;
      else plain += literal[i];
    literal = plain;
  }
  return literals;
}

// The words that stand for what a message fills in, in both tables.
const std::regex kPlaceholder(
    R"(\b(PATH|NAME|N|M|X|REASON|TEXT|ENTRY|LETTER|HOSTPATH|FIXED|ENTRIES|COMMAND|WORD|WHY)\b|\.\.\.)");

// The messages that README's troubleshooting table quotes: the quoted texts
// of its first column, "\|" read as "|".
std::set<std::string> readme_messages() {
  std::set<std::string> messages;
  const std::string readme = source_file("README.md");
  std::size_t start = readme.find("## Troubleshooting");
  std::size_t end = readme.find("\n## ", start + 1);
  for (const std::string& line : lines_of(readme.substr(start, end - start))) {
    if (!line.starts_with("| `")) continue;
    std::string first;
    for (std::size_t i = 1; i < line.size() && line[i] != '|'; ++i) {
      if (line[i] == '\\' && line[i + 1] == '|') ++i;
      first += line[i];
    }
    for (std::size_t open = first.find('`'); open != std::string::npos; open = first.find('`', open + 1)) {
      std::size_t close = first.find('`', open + 1);
      messages.insert(first.substr(open + 1, close - open - 1));
      open = close;
    }
  }
  return messages;
}

// The man page renders without a warning from groff, and its source holds
// no control character (a form feed where \f was meant shows as stray
// letters).
TEST(DocsManPage, RendersWithoutWarningsFromPlainSource) {
  const std::string source = source_file("doc/zelvo.1");
  for (std::size_t i = 0; i < source.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(source[i]);
    EXPECT_FALSE(c < 0x20 && c != '\n') << "control byte " << int{c} << " at offset " << i;
  }
  if (!can_render_man_page()) GTEST_SKIP() << "groff is needed to render the man page";
  int status = -1;
  EXPECT_EQ(shell("groff -man -ww -z " + quoted(std::string(ZELVO_SOURCE_DIR) + "/doc/zelvo.1") + " 2>&1", &status), "");
  EXPECT_EQ(status, 0);
}

// The messages that the man page's DIAGNOSTICS quote: each line after .TP
// or .TQ, with the roff escapes read and italic words as placeholders.
std::set<std::string> man_page_messages() {
  std::set<std::string> messages;
  const std::string man = source_file("doc/zelvo.1");
  const Lines lines = lines_of(man.substr(man.find(".SH DIAGNOSTICS")));
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP" && lines[i] != ".TQ") continue;
    std::string text = lines[i + 1], message;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] != '\\') {
        message += text[k];
      } else if (text.compare(k, 3, "\\fB") == 0 || text.compare(k, 3, "\\fR") == 0 || text.compare(k, 3, "\\fI") == 0) {
        k += 2;
      } else if (text.compare(k, 4, "\\(aq") == 0) {
        message += '\'';
        k += 3;
      } else {
        message += text[++k];  // \\ and \-
      }
    }
    messages.insert(message);
  }
  return messages;
}

// The pieces of a message that the programs must hold as they stand: what
// is left between placeholders, quotes, ": ", "; " and " (", without the
// punctuation at their ends; pieces too short to tell anything are left out.
Lines pieces_of(const std::string& message) {
  std::string marked = std::regex_replace(message, kPlaceholder, "\1");
  for (const char* cut : {"\"", ": ", "; ", " ("})
    for (std::size_t at; (at = marked.find(cut)) != std::string::npos;) marked.replace(at, std::strlen(cut), "\1");
  Lines pieces;
  std::istringstream in(marked);
  for (std::string piece; std::getline(in, piece, '\1');) {
    std::size_t first = piece.find_first_not_of(" ,.:;()'");
    std::size_t last = piece.find_last_not_of(" ,.:;()'");
    if (first == std::string::npos || last - first + 1 < 4) continue;
    pieces.push_back(piece.substr(first, last - first + 1));
  }
  return pieces;
}

bool printed(const Lines& literals, const std::string& piece) {
  for (const std::string& literal : literals)
    if (literal.find(piece) != std::string::npos) return true;
  // A number that the program works out (a limit, a count) is no literal.
  std::string digits_out = std::regex_replace(piece, std::regex("[0-9][0-9,]*"), "\1");
  if (digits_out == piece) return false;
  std::istringstream in(digits_out);
  for (std::string part; std::getline(in, part, '\1');) {
    std::size_t first = part.find_first_not_of(" ,.:;()'");
    if (first == std::string::npos || part.size() - first < 4) continue;
    bool found = false;
    for (const std::string& literal : literals) found = found || literal.find(part.substr(first)) != std::string::npos;
    if (!found) return false;
  }
  return true;
}

// The troubleshooting tables of README and of the man page quote the same
// messages, and every piece of each is one that the programs print.
TEST(DocsMessages, TheTablesQuoteWhatTheProgramsPrint) {
  const std::set<std::string> readme = readme_messages();
  EXPECT_GT(readme.size(), 20u);
  EXPECT_EQ(readme, man_page_messages());
  const Lines literals = program_literals();
  for (const std::string& message : readme) {
    const Lines pieces = pieces_of(message);
    EXPECT_FALSE(pieces.empty()) << message;
    for (const std::string& piece : pieces) EXPECT_TRUE(printed(literals, piece)) << piece << "\n  in: " << message;
  }
  // What the check itself must catch: a message that no program prints.
  EXPECT_FALSE(printed(literals, "cannot find comment file"));
  EXPECT_FALSE(printed(literals, "cannot find"));
}

}  // namespace
