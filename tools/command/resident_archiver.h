// One of the bundled archivers kept running for the whole run, which takes
// each archive of its kind over a socket in place of a program start (see
// common/resident.h): what the command would have done, started anew.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "dos/services.h"
#include "dos/termination.h"

namespace command {

class ResidentArchiver {
 public:
  // program: the bundled archiver's host file; environment: what every
  // command inherits (no handed variable); ignored: the signals that a
  // started program gets back at their default.
  ResidentArchiver(std::string program, std::vector<std::string> environment, std::vector<int> ignored);
  ~ResidentArchiver();
  ResidentArchiver(const ResidentArchiver&) = delete;
  ResidentArchiver& operator=(const ResidentArchiver&) = delete;

  const std::string& program() const { return program_; }

  // Runs words (the program's name as typed, then its arguments) with
  // input and output as its standard streams (-1: this process's), the
  // handed variables among environment, and the descriptors passed that
  // they name, passing stop signals on meanwhile; started on first need,
  // and anew after one that ended. Its result as the command's, an
  // archiver that died counting as a program that was ended by its signal;
  // nothing, with errno, when it could not be started.
  // With keep_errors, what it writes on standard error is kept, and given
  // in errors, instead of written.
  std::optional<dos::CommandResult> run(const std::vector<std::string>& words, int input, int output,
                                        const std::vector<std::string>& environment, const std::vector<int>& passed,
                                        dos::StopsPassedOn& stops, bool keep_errors, std::string& errors);

  // The same in two steps, so that others run meanwhile: begin hands the
  // archive over (false, with errno, when it could not), and finish waits
  // for its end. Busy from the one to the other.
  bool begin(const std::vector<std::string>& words, int input, int output, const std::vector<std::string>& environment,
             const std::vector<int>& passed, bool keep_errors);
  std::optional<dos::CommandResult> finish(dos::StopsPassedOn& stops, std::string& errors);
  bool busy() const { return busy_; }
  // The socket on which its reply comes (readable, or closed, once it has
  // ended the archive in hand).
  int socket() const { return socket_; }
  // The socket pair on which it reports each archive, kept for the run
  // (this process's end first); nothing when none could be made.
  const int* report_pair();

 private:
  bool start();
  void stop();
  bool send(const std::vector<std::string>& words, int input, int output, const std::vector<std::string>& environment,
            const std::vector<int>& passed, int errors_fd);
  // What the archive in hand wrote on standard error, and the file that
  // keeps it emptied for the next.
  std::string take_errors();

  std::string program_;
  std::vector<std::string> environment_;
  std::vector<int> ignored_;
  pid_t pid_ = -1;
  int socket_ = -1;
  bool busy_ = false;
  bool keeping_errors_ = false;
  int errors_fd_ = -1;  // a file in memory, written only at its end
  int report_[2] = {-1, -1};
};

}  // namespace command
