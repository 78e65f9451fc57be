// A command runner that records each command text instead of running it,
// and can act on the files meanwhile, as an archiver would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dos/services.h"

namespace testing_support {

class RecordingRunner : public dos::CommandRunner {
 public:
  dos::CommandResult run_command(const char* text) override {
    commands.emplace_back(text);
    if (during) during(text);
    return result;
  }

  std::vector<std::string> commands;
  std::function<void(const char*)> during;  // runs in place of the archiver
  dos::CommandResult result;                // what every run returns
};

}  // namespace testing_support
