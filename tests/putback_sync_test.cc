// What zelvo puts back on an archive once its archiver is done (under /R
// the read-only and hidden bits it cleared, under /P the time it kept) is
// synced before zelvo opens the next archive: after a power cut only the
// archive in hand can have lost them. Seen with strace, whose -y names the
// file behind each descriptor.
#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;

// A guard against a hang, not a speed goal.
constexpr const char* kHangGuard = "timeout -s KILL 120 ";

struct Kind {
  const char* name;
  const char* file;        // host name in the run's directory
  mode_t mode;
  const char* dos_attrib;  // user.DOSATTRIB, or nullptr for none
  const char* switches;    // the run that treats it
};

// The read-only and hidden ones are cleared under /R and put back; the
// plain ones get only /P's kept time back.
const Kind kKinds[] = {
    {"ZipReadOnly", "ro.zip", 0444, nullptr, "/R /P"},  {"ZipHidden", "hidden.zip", 0644, "0x22", "/R /P"},
    {"ArjReadOnly", "ro.arj", 0444, nullptr, "/R /P"},  {"ArjHidden", "hidden.arj", 0644, "0x22", "/R /P"},
    {"ZipPlain", "plain.zip", 0644, nullptr, "/P"},     {"ArjPlain", "plain.arj", 0644, nullptr, "/P"},
};

// What must be back exactly after the run.
struct Kept {
  mode_t mode = 0;
  std::string dos_attrib;
  std::int64_t mtime_ns = 0;
  bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& k, std::ostream* out) {
  *out << "mode " << std::oct << k.mode << std::dec << ", user.DOSATTRIB " << k.dos_attrib << ", mtime " << k.mtime_ns;
}

Kept kept_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_mode & 07777, testing_support::dos_attrib_value(path),
          std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// One call of zelvo's own process in the trace.
struct Call {
  std::string name;
  std::string file;  // what -y showed for its first argument, "(deleted)" kept; empty if none
  std::string line;
};

// The calls of the traced program's own process (the first pid in the
// trace); a call cut by another process's is taken where it began.
std::vector<Call> calls_of_first_process(const std::string& trace) {
  std::vector<Call> calls;
  std::istringstream lines(trace);
  std::string first_pid;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    if (first_pid.empty()) first_pid = pid;
    // strace pads the pid to a column.
    const std::string rest = line.substr(std::min(line.size(), line.find_first_not_of(' ', space)));
    const std::size_t paren = rest.find('(');
    if (pid != first_pid || rest.starts_with("<...") || rest.starts_with("+++") || rest.starts_with("---") ||
        paren == std::string::npos)
      continue;
    Call call{rest.substr(0, paren), "", line};
    // "name(11</dir/file>" or "name(11</dir/#inode>(deleted)".
    const std::size_t digits_end = rest.find_first_not_of("0123456789", paren + 1);
    if (digits_end != std::string::npos && digits_end > paren + 1 && rest[digits_end] == '<') {
      const std::size_t close = rest.find('>', digits_end);
      if (close != std::string::npos) {
        call.file = rest.substr(digits_end + 1, close - digits_end - 1);
        if (rest.compare(close + 1, 9, "(deleted)") == 0) call.file += "(deleted)";
      }
    }
    calls.push_back(call);
  }
  return calls;
}

bool puts_back(const std::string& name) {
  for (const char* change : {"utimensat", "futimesat", "fchmod", "fchmodat", "fchown", "fsetxattr", "fremovexattr"})
    if (name == change) return true;
  return false;
}

class PutBackSync : public testing_support::JobFixture {
 protected:
  void make(const Kind& k, const std::string& relative, std::int64_t mtime_ns) {
    std::string(k.file).ends_with(".zip") ? make_zip(relative) : make_arj(relative);
    const std::string path = at(relative);
    if (k.dos_attrib != nullptr) {
      ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", k.dos_attrib, std::string(k.dos_attrib).size(), 0), 0);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {mtime_ns / 1'000'000'000, mtime_ns % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), k.mode), 0);
  }

  std::string comment_of(const std::string& relative) const {
    return relative.ends_with(".zip") ? zip_comment(relative) : arj_comment(relative);
  }
};

TEST_F(PutBackSync, WhatIsPutBackIsSyncedBeforeTheNextArchive) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  const std::string comment = "synced comment\r\n";
  tree_.write("CMT.TXT", comment);
  std::map<std::string, std::vector<Kind>> runs;
  for (const Kind& k : kKinds) runs[k.switches].push_back(k);
  int run_number = 0;
  for (const auto& [switches, kinds] : runs) {
    SCOPED_TRACE(switches);
    const std::string dir = "dl" + std::to_string(++run_number);
    std::map<std::string, Kept> before;
    std::int64_t mtime_ns = 1'234'567'890'123'456'789;
    for (const Kind& k : kinds) {
      make(k, dir + "/" + k.file, mtime_ns += 86'400'000'000'017);
      before[k.file] = kept_of(at(dir + "/" + k.file));
    }
    ASSERT_FALSE(HasFatalFailure());
    const std::string trace = at(dir + ".trace");
    int status = -1;
    const std::string said =
        shell("cd " + quoted(tree_.path()) + " && env -u COMSPEC ZELVO_DRIVES=C=" + quoted(tree_.path()) +
                  " ASAN_OPTIONS=detect_leaks=0 " + kHangGuard + "strace -f -qq -y -o " + quoted(trace) + " " +
                  quoted(testing_support::bin_dir() + "/zelvo") + " " + switches + " '/F:C:\\CMT.TXT' '(C:\\" +
                  dir + ")' </dev/null",
              &status, true);
    ASSERT_EQ(status, 0) << said;

    // Each archive's stretch of the run: from zelvo's first open of it up
    // to its first open of the next, in the order zelvo took them.
    const std::vector<Call> calls = calls_of_first_process(testing_support::file_bytes(trace));
    std::vector<std::pair<std::size_t, const Kind*>> starts;
    for (const Kind& k : kinds) {
      const std::string opened = "\"" + std::string(k.file) + "\"";
      const auto first = std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
        return (c.name == "openat" || c.name == "openat2") && c.line.find(opened) != std::string::npos;
      });
      ASSERT_NE(first, calls.end()) << "zelvo never opened " << k.file;
      starts.emplace_back(static_cast<std::size_t>(first - calls.begin()), &k);
    }
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const Kind& k = *starts[i].second;
      SCOPED_TRACE(k.name);
      const std::string path = at(dir + "/" + k.file);
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      // The file that bears the name now: opened by it, or the archiver's
      // unnamed copy (shown as "#inode", deleted) since linked under it.
      auto is_final = [&](const Call& c) {
        return c.file == path || c.file == at(dir) + "/#" + std::to_string(st.st_ino) + "(deleted)";
      };
      const std::size_t from = starts[i].first;
      const std::size_t to = i + 1 < starts.size() ? starts[i + 1].first : calls.size();
      std::size_t last_change = to, synced = to;
      for (std::size_t c = from; c < to; ++c) {
        if (!is_final(calls[c])) continue;
        if (puts_back(calls[c].name)) {
          last_change = c;
          synced = to;
        }
        if (calls[c].name == "fsync" && last_change != to && synced == to) synced = c;
      }
      std::string seen;
      for (std::size_t c = from; c < to; ++c)
        if (is_final(calls[c])) seen += calls[c].line + "\n";
      ASSERT_NE(last_change, to) << "nothing was put back on the file, of calls on it:\n" << seen;
      EXPECT_NE(synced, to) << "what was put back last is not synced before the next archive:\n"
                            << calls[last_change].line << "\nof calls on the file:\n"
                            << seen;
      EXPECT_EQ(comment_of(dir + "/" + k.file), comment);
      EXPECT_EQ(kept_of(path), before[k.file]);
    }
  }
}

}  // namespace
