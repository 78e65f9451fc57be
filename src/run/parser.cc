/*
 * Turns the program's arguments into an option record and a queue of directory entries. The
 * arguments are joined into one upper-case text, the parenthesised list is taken out of it, and
 * what stood on either side is put back together and scanned for switches. The list is queued only
 * after the switches have proved valid, and check_options then decides whether the run goes on.
 */
#include "run/parser.h"

#include <cstring>

namespace run {

namespace {

constexpr char kSwitchLead = '/';

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Zero doubles as the mark of an unknown letter. Letters match as capitals only, because
// join_arguments has already raised the text.
std::uint8_t bit_for_switch(char c) {
  switch (c) {
    case '?': return OPT_HELP;
    case 'D': return OPT_DELETE;
    case 'M': return OPT_MONITOR;
    case 'P': return OPT_PRESERVE_TIME;
    case 'R': return OPT_ATTRIB_FILES;
    case 'S': return OPT_SUBDIRS;
    default: return 0;
  }
}

// Cuts the list text into entries at every single space, appending each,
// empty ones included, to the queue.
void cut_entries(char* list_text, PathQueue& queue) {
  char entry_text[kWorkTextSize];
  const char* rest = list_text;
  // A space that ends the text leaves no entry behind it: "A" and three spaces give "A", "" and
  // "". An empty text gives no entry.
  while (*rest != '\0') {
    std::size_t length = std::strcspn(rest, " ");
    std::memcpy(entry_text, rest, length);
    entry_text[length] = '\0';
    queue_append(queue, entry_text);
    rest += length;
    if (*rest == ' ') ++rest;
  }
}

}  // namespace

bool join_arguments(RunOptions& options, int argc, const char* const* argv) {
  std::memset(options.command_line, 0, sizeof options.command_line);
  std::size_t length = 0;
  for (int i = 1; i < argc; ++i) {
    std::size_t part = std::strlen(argv[i]);
    std::size_t needed = part + (i + 1 < argc ? 1 : 0);
    // The separating space is counted as well, so at least one zero byte is left to end the text.
    if (length + needed > kOptionTextSize - 1) {
      std::memset(options.command_line, 0, sizeof options.command_line);
      return false;
    }
    std::memcpy(options.command_line + length, argv[i], part);
    length += part;
    if (i + 1 < argc) options.command_line[length++] = ' ';
  }
  for (std::size_t i = 0; i < length; ++i) options.command_line[i] = upper_ascii(options.command_line[i]);
  return true;
}

void split_at(char* text, char c, char* out) {
  char* found = std::strchr(text, c);
  if (found == nullptr) {
    out[0] = '\0';
    return;
  }
  std::size_t tail = std::strlen(found + 1);
  std::memcpy(out, found + 1, tail + 1);
  *found = '\0';
}

bool scan_switches(const char* text, RunOptions& options) {
  const std::size_t length = std::strlen(text);
  std::size_t i = 0;
  while (i < length) {
    if (text[i] != kSwitchLead) {
      ++i;
      continue;
    }
    const char letter = text[i + 1];  // the terminating zero when at the end
    if (letter == 'F') {
      // The name runs up to the next slash, spaces included: "/F:CMT.TXT /S" stores "CMT.TXT " and
      // scanning resumes at "/S".
      std::size_t start = i + 2;
      if (text[start] == ':') ++start;
      std::size_t end = start;
      while (end < length && text[end] != kSwitchLead) ++end;
      std::memcpy(options.comment_file, text + start, end - start);
      options.comment_file[end - start] = '\0';
      i = end;
      continue;
    }
    const std::uint8_t bit = bit_for_switch(letter);
    // A slash at the very end of the text stops here, before the byte beyond the terminating zero
    // is read.
    if (bit == 0) return false;
    const char sign = text[i + 2];
    if (sign == '-')
      options.flags = static_cast<std::uint8_t>(options.flags & ~bit);
    else
      options.flags = static_cast<std::uint8_t>(options.flags | bit);
    i += 2;
    // In "/D/S" the character after the letter is the next switch's slash, so only a real sign is
    // stepped over.
    if (sign == '+' || sign == '-') ++i;
  }
  return true;
}

RunEnd parse_command_line(Program& program, int argc, const char* const* argv) {
  RunOptions& options = program.options;
  char list_text[kWorkTextSize] = {};
  char rest_text[kWorkTextSize] = {};
  bool valid = join_arguments(options, argc, argv);
  if (valid) {
    split_at(options.command_line, '(', list_text);
    // "/D (A B) /S" ends up as "/D " in command_line, "A B" in list_text and " /S" in rest_text,
    // so switches count on both sides of the list.
    split_at(list_text, ')', rest_text);
    std::strcat(options.command_line, rest_text);  // both parts came from one 254-character text
    valid = scan_switches(options.command_line, options);
  }
  if (!valid) {
    program.console.cprintln("\3RInvalid command line.");
    show_help(program.console);
    return STATUS_INVALID;
  }
  options.dir_list = queue_create();
  cut_entries(list_text, *options.dir_list);
  return check_options(program);
}

}  // namespace run
