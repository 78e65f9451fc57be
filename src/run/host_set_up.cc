#include "run/host_set_up.h"

#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "arj/arj_comment.h"
#include "command/command_text.h"
#include "common/device_name.h"
#include "common/typed_name.h"
#include "dos/command_runner.h"
#include "pkzip/zip_end_record.h"
#include "run/advice.h"

namespace run {

namespace {

// The comment file as the ZIP archiver's command text hands it on: the
// input redirection of that text. Empty, with why, when the text does not
// read as one command with an input redirection.
std::string name_the_archivers_read(const char* comment_file, std::string& why) {
  char text[archive::kCommandSize];
  if (!archive::build_archiver_command(archive::ARCHIVE_ZIP, "C:\\A.ZIP", comment_file, text, sizeof text)) {
    why = "the name is too long";
    return std::string();
  }
  command::CommandText command;
  why = command::parse_command_text(text, command);
  if (!why.empty()) return std::string();
  // The ARJ command takes the name as one word after -z: a blank inside it
  // would split it there, and the ZIP command would take its first word.
  if (command.words.size() != 3 || !command.input) {
    why = "the name holds a blank, so the archivers would read only its first word";
    return std::string();
  }
  return command.input->name;
}

std::string current_directory(dos::HostServices& services) {
  char path[256];
  if (!services.full_path(path, "", sizeof path)) return "the current directory";
  return path;
}

}  // namespace

std::string HostSetUp::problem(const RunOptions& options) {
  if (!drives_problem_.empty()) return drives_problem_;
  if (std::string problem = comment_file_problem(options); !problem.empty()) return problem;
  std::string no_interpreter;
  dos::interpreter_for_commands(services_, no_interpreter);
  return no_interpreter;
}

std::string HostSetUp::comment_file_problem(const RunOptions& options) {
  if (options.comment_file[0] == '\0') return std::string();
  std::string typed = shown(options.comment_file);
  typed.erase(typed.find_last_not_of(' ') + 1);
  typed.erase(0, typed.find_first_not_of(' '));
  if (typed.empty()) return "/F names no comment file";
  std::string why;
  std::string name = name_the_archivers_read(options.comment_file, why);
  if (name.empty()) return "the comment file '" + typed + "' cannot be handed to the archivers: " + why;
  // NUL gives an empty comment; other devices are the archivers' to judge.
  if (tools::device_of(name) != tools::Device::kNone) return std::string();
  int fd = tools::open_typed_file(services_, name.c_str(), why);
  name = shown(name);
  if (fd < 0 && why == tools::kCurrentDirectoryUnreadable)
    return "cannot read the comment file " + name + ": " + why + " (it lies on no drive, or is gone)";
  if (fd < 0)
    return "cannot read the comment file " + name + " (looked up from " + current_directory(services_) +
           ", as the archivers will): " + why;
  struct stat st;
  const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!sized) return std::string();
  comment_size_ = static_cast<std::uint64_t>(st.st_size);
  if (*comment_size_ > zip::kMaxComment)
    return "the comment file " + name + " is " + std::to_string(*comment_size_) +
           " bytes, too long for both archivers (a ZIP comment holds at most 65,535 bytes, an ARJ comment 2,043)";
  return std::string();
}

std::string HostSetUp::arj_refuses_comment() const {
  if (!comment_size_ || *comment_size_ <= arj::kMaxComment) return "";
  return "the comment file is " + std::to_string(*comment_size_) +
         " bytes, over the 2,043 bytes that an ARJ comment holds: no ARJ archive is commented";
}

}  // namespace run
