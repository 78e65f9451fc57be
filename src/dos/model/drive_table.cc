/*
 * Turns a drive list such as "C=/;D=/data" into a map from upper-case letters to host directories.
 * read_drive_table splits the text at semicolons and checks each item's spelling first, then
 * whether its letter is taken, then the directory on the host. The first problem ends the reading
 * with an empty map and a message, so a caller never gets half a table.
 */
#include "dos/drive_table.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "dos/names.h"

namespace dos {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Why one item cannot be read; empty when it can.
std::string item_problem(std::string_view item) {
  // front() needs a non-empty item; read_drive_table skips empty ones before calling.
  if (item.front() == ' ' || item.front() == '\t') return quoted(item) + " begins with a blank";
  std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) return quoted(item) + " has no '='";
  std::string_view letter = item.substr(0, equals);
  std::string_view dir = item.substr(equals + 1);
  // Tested ahead of the general letter check, which would also refuse "D:" but with a less exact
  // message.
  if (letter.size() == 2 && is_letter(letter[0]) && letter[1] == ':')
    return quoted(item) + ": the drive letter takes no colon before the '='";
  if (!letter.empty() && (letter.back() == ' ' || letter.back() == '\t'))
    return quoted(item) + " has a blank before the '='";
  if (letter.size() != 1 || !is_letter(letter[0])) return quoted(item) + " does not begin with one drive letter and '='";
  if (dir.empty()) return quoted(item) + " maps the letter to nothing";
  if (dir.front() == ' ' || dir.front() == '\t') return quoted(item) + " has a blank after the '='";
  if (dir.front() != '/') return quoted(item) + ": " + quoted(dir) + " is not an absolute host directory";
  // "C=/x:D=/y": a list in the form of PATH.
  for (std::size_t i = 0; i + 2 < dir.size(); ++i)
    if (dir[i] == ':' && is_letter(dir[i + 1]) && dir[i + 2] == '=')
      return quoted(item) + " joins items with ':'; they are separated by ';'";
  return std::string();
}

std::string directory_problem(const std::string& item, const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return quoted(item) + ": " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return quoted(item) + ": " + dir + " is not a directory";
  return std::string();
}

DriveTable refused(const std::string& why) {
  return DriveTable{{}, std::string("ZELVO_DRIVES: ") + why + "; expected " + kDriveTableForm};
}

}  // namespace

DriveTable read_drive_table(const char* zelvo_drives) {
  DriveTable table;
  // Null gives the default drive, whereas an empty string skips the loop and is refused below.
  if (zelvo_drives == nullptr) {
    table.drives['C'] = "/";
    return table;
  }
  std::string_view text = zelvo_drives;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (item.empty()) continue;
    if (std::string why = item_problem(item); !why.empty()) return refused(why);
    const char letter = upper_char(item[0]);
    // The spelling check has proved one letter and '=', so the path starts at index 2. Trailing
    // slashes are dropped but the root keeps its one: "/a/" becomes "/a", "//" becomes "/".
    std::string dir(item.substr(2));
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (table.drives.count(letter) != 0) return refused(std::string("drive ") + letter + ": is given twice");
    if (std::string why = directory_problem(std::string(item), dir); !why.empty()) return refused(why);
    table.drives[letter] = dir;
  }
  if (table.drives.empty()) return refused("no drive is given");
  return table;
}

}  // namespace dos
