/*
 * Turns one command text into an exit status. The run_command variants and start_command all go
 * through run, which prepares the text and then hands it to a resident archiver or starts the
 * program and waits. A command handed over with a ticket stays in running_ until finish_command
 * takes it out, and its archiver counts as busy for that time. first_to_end only picks which
 * ticket to finish next, so the order is start, choose, finish.
 */
#include "command/direct_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>

#include "command/prepare.h"
#include "common/fail.h"
#include "dos/command_runner.h"
#include "dos/entry_io.h"
#include "dos/program_start.h"
#include "dos/termination.h"

namespace command {

namespace {

dos::CommandResult ran_with(int status) {
  dos::CommandResult result;
  result.status = status;
  return result;
}

// The interpreter's message: written, or kept in errors (in text mode, as
// written) when errors is not null; the status it ends with.
int interpreter_fails(int status, const std::string& message, std::string* errors) {
  if (errors == nullptr) return tools::fail("command", status, message);
  *errors += "command: " + message + "\r\n";
  return status;
}

}  // namespace

DirectCommandRunner::DirectCommandRunner(dos::HostServices& walk)
    : dos::HostCommandRunner(walk), typed_(dos::HostServices::from_environment()) {}

ResidentArchiver* DirectCommandRunner::resident_for(const std::string& program) {
  const std::string bundled = dos::bundled_tools_dir();
  // The whole path is compared, so a pkzip found elsewhere on PATH is started as an ordinary
  // program.
  if (bundled.empty() || (program != bundled + "/pkzip" && program != bundled + "/arj")) return nullptr;
  unsigned of_kind = 0;
  for (const auto& resident : residents_)
    if (resident->program() == program) {
      if (!resident->busy()) return resident.get();
      ++of_kind;
    }
  // Never more of a kind than commands run side by side; the caller
  // finishes one before it starts one more.
  if (of_kind >= side_by_side_) return nullptr;
  residents_.push_back(std::make_unique<ResidentArchiver>(program, command_environment(std::nullopt), ignored_signals()));
  return residents_.back().get();
}

dos::CommandResult DirectCommandRunner::run(const char* text, std::string* errors,
                                            std::optional<std::uint64_t>* ticket) {
  if (errors != nullptr) errors->clear();
  // The qualified call reaches the base class's version; an unqualified one would come back here
  // through the override without end. errors stays empty and ticket unset on this path.
  if (std::getenv("COMSPEC") != nullptr) return HostCommandRunner::run_command(text);
  if (std::optional<dos::CommandResult> refused = too_long(text)) return *refused;
  // The bundled interpreter must be there, as a DOS machine always has the
  // one it booted with.
  dos::CommandResult result;
  if (find_interpreter(result).empty()) return result;
  // prepared owns the opened redirections and closes them when run returns, so they must be sent
  // or inherited before that.
  Prepared prepared = prepare_command(*typed_, text);
  if (!prepared.problem.empty()) return ran_with(interpreter_fails(prepared.status, prepared.problem, errors));
  std::optional<dos::CommandResult> ran;
  if (ResidentArchiver* resident = resident_for(prepared.program)) {
    if (ticket != nullptr) {
      // The handover must outlive this call, because finish_command takes the report from it;
      // hence it moves into running_ below. If begin fails, ran stays empty and the failure is
      // reported at the end with status 127.
      std::unique_ptr<Handover> handover = hand_over(true, resident->report_pair());
      if (resident->begin(prepared.words, prepared.input, prepared.output, handover->environment, handover->passed,
                          true)) {
        handover->handed();
        *ticket = next_ticket_++;
        running_.emplace(**ticket, Running{resident, std::move(handover), prepared.words[0]});
        // This status says nothing about the command yet; the set ticket tells the caller to get
        // the real one from finish_command.
        return result;
      }
    } else {
      std::string kept;
      ran = hand_and_wait([&](const std::vector<std::string>& environment, const std::vector<int>& passed,
                              dos::StopsPassedOn& stops) {
        return resident->run(prepared.words, prepared.input, prepared.output, environment, passed, stops,
                             errors != nullptr, kept);
      }, true, resident->report_pair());
      if (errors != nullptr) *errors += kept;
    }
  } else {
    // No ticket is given out here, even when one was asked for: the command has ended by the time
    // run returns.
    ran = start_and_wait(prepared.program, [&](const std::vector<std::string>& environment,
                                               const std::vector<int>& passed) {
      return dos::start_program(prepared.program, prepared.words, environment, prepared.input, prepared.output,
                                ignored_signals(), passed);
    });
  }
  if (!ran)
    return ran_with(
        interpreter_fails(kNoProgram, "cannot run " + prepared.words[0] + ": " + std::strerror(errno), errors));
  return *ran;
}

dos::CommandResult DirectCommandRunner::run_command(const char* text) { return run(text, nullptr, nullptr); }

dos::CommandResult DirectCommandRunner::run_command_keeping_errors(const char* text, std::string& errors) {
  return run(text, &errors, nullptr);
}

dos::CommandRunner::Started DirectCommandRunner::start_command(const char* text) {
  Started started;
  // With one command at a time no ticket is asked for, so done is already final when this returns.
  if (side_by_side_ > 1) started.done = run(text, &started.errors, &started.ticket);
  else started.done = run(text, &started.errors, nullptr);
  return started;
}

// tickets must not be empty, since the first one is the answer when nothing better is known. The
// place of a socket in sockets is the place of its ticket in tickets.
std::uint64_t DirectCommandRunner::first_to_end(const std::vector<std::uint64_t>& tickets) {
  std::vector<pollfd> sockets;
  for (std::uint64_t ticket : tickets) {
    const auto it = running_.find(ticket);
    if (it == running_.end()) return ticket;  // finish_command says so
    sockets.push_back(pollfd{it->second.archiver->socket(), POLLIN, 0});
  }
  // The signals that end a run are held back meanwhile: one that comes
  // ends the wait, and finish_command passes it on to the archiver.
  dos::close_set_aside();
  for (;;) {
    // The wait goes in slices of 50 ms because a signal held back need not interrupt poll; after
    // each slice one_waits is asked.
    const int ready = poll(sockets.data(), sockets.size(), 50);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    if (dos::DeferTermination::one_waits()) return tickets.front();
  }
  for (std::size_t i = 0; i < sockets.size(); ++i)
    if (sockets[i].revents != 0) return tickets[i];
  return tickets.front();
}

dos::CommandResult DirectCommandRunner::finish_command(std::uint64_t ticket, std::string& errors) {
  errors.clear();
  const auto it = running_.find(ticket);
  if (it == running_.end()) return CommandRunner::finish_command(ticket, errors);
  Running running = std::move(it->second);
  // Taken out before the wait, so a ticket can be finished only once, whatever the outcome.
  running_.erase(it);
  std::optional<dos::CommandResult> ran;
  {
    // A stop signal that comes while it is waited for goes on to it.
    dos::StopsPassedOn stops(ignored_signals());
    ran = running.archiver->finish(stops, errors);
  }
  if (!ran) {
    dos::CommandResult result;
    result.status = interpreter_fails(kNoProgram, "cannot run " + running.name + ": " +
                                                      std::strerror(errno), &errors);
    return result;
  }
  // Reached only when the archiver gave a result, be it a reply or the status it died with.
  take_report(*running.handover);
  return *ran;
}

}  // namespace command
