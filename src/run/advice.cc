#include "run/advice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace run {

namespace {

constexpr std::size_t kFullPathLimit = 80;  // as the walk forms its paths
constexpr std::size_t kCommandPathLimit = 256;
// With these bits in the mask a hidden or system entry or a directory counts as existing too, so
// it is not reported as naming nothing.
constexpr unsigned kAnyEntry = dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM;

void say(dos::TextStream& errors, const std::string& text) { errors.put_line("zelvo: " + text); }

// The entry's full path, as the walk forms it; empty when it cannot be formed.
std::string full_path(dos::Services& dos, const std::string& entry) {
  char path[kFullPathLimit];
  if (!dos.full_path(path, entry.c_str(), sizeof path)) return std::string();
  return path;
}

bool names_an_entry(dos::Services& dos, const std::string& path) {
  dos::FindRecord record;
  return !path.empty() && dos.find_first(path.c_str(), kAnyEntry, record) == 0;
}

bool on_unmapped_drive(dos::Services& dos, const std::string& entry) {
  // Only a capital letter before the colon is looked at; an entry without a drive, or with a small
  // letter, is never reported here.
  if (entry.size() < 2 || entry[1] != ':' || entry[0] < 'A' || entry[0] > 'Z') return false;
  char root[] = {entry[0], ':', '\\', '\0'};
  char path[kFullPathLimit];
  // The root is asked for, not the entry itself, so that a long or odd path after the drive cannot
  // pass for a missing drive.
  return !dos.full_path(path, root, sizeof path);
}

// From entries[i] on: when entries[i] names nothing and it joined by blanks
// with the next one or more names something, the number of entries joined
// and what they name; else 0.
std::size_t split_name(dos::Services& dos, const std::vector<std::string>& entries, std::size_t i,
                       std::string& named) {
  if (entries[i].empty() || names_an_entry(dos, full_path(dos, entries[i]))) return 0;
  std::string joined = entries[i];
  // An empty entry ends the joining, as the pieces are put together with exactly one blank. For
  // "MY", "OLD", "ZIPS" the tries are "MY OLD" and then "MY OLD ZIPS"; if the second exists the
  // result is 3. After a result of 0, named may still hold the last failed try.
  for (std::size_t j = i + 1; j < entries.size() && !entries[j].empty(); ++j) {
    joined += " " + entries[j];
    named = full_path(dos, joined);
    if (names_an_entry(dos, named)) return j - i + 1;
  }
  return 0;
}

// The second parenthesised group in the option text, up to its ")" or the
// end; empty when there is none.
std::string second_list(const char* option_text) {
  const char* open = std::strchr(option_text, '(');
  if (open == nullptr) return std::string();
  const char* close = std::strchr(open, ')');
  return close == nullptr ? std::string(open) : std::string(open, close + 1);
}

// Text as one bash word, in single quotes.
std::string bash_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// How to add a drive for letter to the user's own table, as a line that
// pastes into bash: to the table in ZELVO_DRIVES when there is one, else
// to the table that zelvo takes without one (C: the host root).
std::string add_drive_hint(char letter) {
  const std::string item = std::string(1, letter) + "=/host/directory";
  if (std::getenv("ZELVO_DRIVES") != nullptr) return "export ZELVO_DRIVES=\"$ZELVO_DRIVES;" + item + "\"";
  return "export ZELVO_DRIVES='C=/;" + item + "'";
}

}  // namespace

void explain_invalid_line(int argc, const char* const* argv, dos::Services& dos, dos::TextStream& errors) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.size() < 3 || word[0] != '/' || (word[1] != 'F' && word[1] != 'f')) continue;
    const std::string name = word.substr(word[2] == ':' ? 3 : 2);
    if (name.find('/') == std::string::npos) continue;
    char path[kCommandPathLimit];
    std::string instead;
    if (dos.full_path(path, name.c_str(), sizeof path)) {
      instead = path;
    } else {
      // No drive holds it: the same path in DOS form, on a drive to be mapped.
      instead = name;
      for (char& c : instead) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (instead.size() < 2 || instead[1] != ':') instead = "C:" + instead;
    }
    // The DOS path as one bash word, in quotes, so that it pastes as shown.
    if (instead.find('\'') == std::string::npos)
      say(errors, shown(word) + ": a \"/\" starts a switch, so a comment file name cannot hold one; give it as a DOS "
                  "path with backslashes, such as '/F:" + shown(instead) + "'");
    else
      say(errors, shown(word) + ": a \"/\" starts a switch, so a comment file name cannot hold one; give it as a DOS "
                  "path with backslashes, such as " + bash_quoted("/F:" + shown(instead)));
    return;
  }
}

std::string shown(std::string text) {
  // The cast keeps bytes from 0x80 up as they are; where char is signed they would otherwise
  // compare below 0x20 and turn into "?".
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

namespace {

// What is likely wrong with entries[i] (and the entries after it that it
// takes in), said on errors; how many entries it took, at least one.
std::size_t say_what_is_wrong(dos::Services& dos, const std::vector<std::string>& entries, std::size_t i,
                              dos::TextStream& errors) {
  const std::string& entry = entries[i];
  if (on_unmapped_drive(dos, entry)) {
    say(errors, shown(entry) + ": no drive " + entry[0] + ": is mapped; map it in ZELVO_DRIVES: " +
                    add_drive_hint(entry[0]));
    return 1;
  }
  if (entry.find_first_of(";,") != std::string::npos) {
    std::string parts = entry;
    for (char& c : parts)
      if (c == ';' || c == ',') c = ' ';
    say(errors, shown(entry) + ": blanks separate the entries of the list, not \";\" or \",\"; type (" +
                    shown(parts) + ")");
    return 1;
  }
  if (entry.starts_with("\"")) {
    // Quotes hold nothing together: the words up to the closing one.
    std::string typed = entry;
    std::size_t j = i;
    while (!(typed.size() > 1 && typed.ends_with("\"")) && j + 1 < entries.size()) typed += " " + entries[++j];
    std::string name = typed.substr(1, typed.size() - (typed.size() > 1 && typed.ends_with("\"") ? 2 : 1));
    const std::string named = full_path(dos, name);
    say(errors, shown(typed) + ": quotes do not hold a name together; blanks separate the entries of the list" +
                    (names_an_entry(dos, named) ? ", so type " + named + " for it" : std::string()));
    return j - i + 1;
  }
  if (entry.find_first_of("*?") != std::string::npos) {
    dos::FindRecord record;
    const std::string path = full_path(dos, entry);
    if (!path.empty() && dos.find_first(path.c_str(), dos::ATTR_DIRECTORY, record) == 0 &&
        (record.attrib & dos::ATTR_DIRECTORY) != 0) {
      const std::string dir = path.substr(0, path.find_last_of('\\') + 1) + record.name;
      say(errors, shown(entry) + " holds a wildcard: it stands for " + dir +
                      ", the first directory that it matches, and only that one");
    }
    return 1;
  }
  std::string named;
  const std::size_t joined = split_name(dos, entries, i, named);
  if (joined == 0) return 1;
  std::string typed = entry;
  for (std::size_t j = 1; j < joined; ++j) typed += " " + entries[i + j];
  say(errors, shown(entry) + " names nothing, but \"" + shown(typed) + "\" is " + named +
                  ": blanks separate the entries of the list, so type " + named + " for it");
  return joined;
}

}  // namespace

void warn_about_list(const RunOptions& options, dos::Services& dos, dos::TextStream& errors) {
  std::vector<std::string> entries;
  for (const PathNode* node = options.dir_list ? options.dir_list->head : nullptr; node; node = node->next)
    entries.emplace_back(node->text);

  for (const std::string& entry : entries) {
    if (!entry.empty()) continue;
    std::string here = full_path(dos, "");
    say(errors, "the directory list holds an empty entry (two blanks in a row, or a blank next to a parenthesis): "
                "it means the current directory, " +
                    (here.empty() ? std::string("which cannot be read") : here));
    break;
  }
  for (std::size_t i = 0; i < entries.size();) i += say_what_is_wrong(dos, entries, i, errors);
  if (std::string second = second_list(options.command_line); !second.empty())
    say(errors, "only the first list in parentheses is walked; " + shown(second) + " is ignored");
}

std::vector<std::string> ignored_words(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
  // Every group in parentheses, each from its "(" to the first ")" after it
  // (or the end): the first is the list, and another one is said apart.
  std::vector<bool> grouped(text.size(), false);
  for (std::size_t open = text.find('('); open != std::string::npos; open = text.find('(', open)) {
    const std::size_t close = std::min(text.find(')', open), text.size() - 1);
    for (std::size_t i = open; i <= close; ++i) grouped[i] = true;
    open = close + 1;
  }
  auto in_list = [&](std::size_t i) { return grouped[i]; };
  std::vector<bool> ignored(text.size(), false);
  for (std::size_t i = 0; i < text.size();) {
    // A stray parenthesis is said apart, with the list.
    if (in_list(i) || text[i] == ' ' || text[i] == ')') {
      ++i;
    } else if (text[i] == '/') {
      const char letter = i + 1 < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))) : '\0';
      i += 2;
      if (letter == 'F') {
        while (i < text.size() && (text[i] != '/' || in_list(i))) ++i;
      } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
      }
    } else {
      ignored[i++] = true;
    }
  }
  std::vector<std::string> words;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    for (std::size_t i = start; i < end; ++i)
      if (ignored[i]) {
        words.push_back(text.substr(start, end - start));
        break;
      }
    start = end + 1;
  }
  return words;
}

}  // namespace run
