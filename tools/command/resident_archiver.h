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
  std::optional<dos::CommandResult> run(const std::vector<std::string>& words, int input, int output,
                                        const std::vector<std::string>& environment, const std::vector<int>& passed,
                                        dos::StopsPassedOn& stops);

 private:
  bool start();
  void stop();
  bool send(const std::vector<std::string>& words, int input, int output, const std::vector<std::string>& environment,
            const std::vector<int>& passed);

  std::string program_;
  std::vector<std::string> environment_;
  std::vector<int> ignored_;
  pid_t pid_ = -1;
  int socket_ = -1;
};

}  // namespace command
