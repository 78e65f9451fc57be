// Hostile trees and bad command lines, through the built programs: names
// that must never change a command text, links, pipes and sockets that must
// never be followed or opened, entries that vanish or change kind during the
// walk, unreadable directories, a very deep tree and a very wide one.
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <regex>
#include <set>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "help_text.h"
#include "program_runner.h"
#include "shell.h"

extern char** environ;

namespace {

using testing_support::quoted;
using testing_support::shell;
using testing_support::TempTree;

constexpr const char* kDebianArj = "/usr/bin/arj";
constexpr uid_t kNobody = 65534;
constexpr int kHung = -2;

// What a test compares of one host entry: never its change time, and of a
// directory neither its time nor its bytes (archivers add and rename files).
struct Entry {
  std::string kind;
  mode_t mode = 0;
  std::int64_t mtime_ns = 0;
  std::string xattrs;
  std::string bytes;  // contents of a file, target of a link
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

std::string all_xattrs(const std::string& path) {
  char names[4096];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  std::string out;
  for (ssize_t at = 0; at < n;) {
    std::string name = names + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[256];
    ssize_t v = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    out += name + "=" + std::string(value, v < 0 ? 0 : static_cast<std::size_t>(v)) + ";";
  }
  return out;
}

// Every entry below dir, links not followed, by path relative to dir.
void snapshot_into(const std::string& dir, const std::string& relative, Snapshot& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry e;
    e.mode = st.st_mode;
    e.xattrs = all_xattrs(path);
    if (!S_ISDIR(st.st_mode)) e.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      e.kind = "file";
      if (st.st_size > 0) e.bytes = testing_support::file_bytes(path);
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = "link";
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      e.bytes.assign(target, n < 0 ? 0 : static_cast<std::size_t>(n));
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = "dir";
      snapshot_into(path, rel, out);
    } else {
      e.kind = "other";
    }
    out[rel] = e;
  }
}

Snapshot snapshot(const std::string& dir) {
  Snapshot out;
  snapshot_into(dir, "", out);
  return out;
}

struct Outcome {
  int status = -1;  // kHung when it had to be killed
  std::string out;
  std::string err;
};

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Archives made once by Info-ZIP zip and Debian's arj, copied where needed.
    TempTree maker;
    maker.write("member.txt", "member\n");
    maker.write("comment.txt", "old arj comment");
    const std::string at = quoted(maker.path());
    shell("cd " + at + " && zip -q -X base.zip member.txt && printf 'old zip comment' | zip -q -z base.zip && " +
          kDebianArj + " a -y base.arj member.txt >/dev/null && " + kDebianArj +
          " c base.arj -zcomment.txt -y >/dev/null");
    zip_bytes_ = new std::string(maker.read("base.zip"));
    arj_bytes_ = new std::string(maker.read("base.arj"));
  }
  static void TearDownTestSuite() {
    delete zip_bytes_;
    delete arj_bytes_;
  }

  void SetUp() override {
    for (const char* tool : {"zip", "unzip", "python3"})
      ASSERT_EQ(shell(std::string("command -v ") + tool + " >/dev/null; echo $?"), "0\n") << tool << " is needed";
    ASSERT_EQ(access(kDebianArj, X_OK), 0) << "Debian's arj is needed";
    ASSERT_EQ(zip_bytes_->substr(0, 2), "PK");
    ASSERT_EQ(arj_bytes_->substr(0, 2), "\x60\xea");
    tree_.write("CMT.TXT", "new comment\r\n");
  }

  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }
  void zip(const std::string& relative) const { tree_.write(relative, *zip_bytes_); }
  void arj(const std::string& relative) const { tree_.write(relative, *arj_bytes_); }
  void mkdirs(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }

  std::string zip_comment(const std::string& relative) const {
    return shell("python3 -c 'import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)' " +
                 quoted(at(relative)));
  }
  // The comment lines as Debian's arj lists them.
  std::string arj_comment(const std::string& relative) const {
    std::string listing = shell(std::string(kDebianArj) + " v " + quoted(at(relative)));
    std::size_t start = listing.find('\n', listing.find("modified: ")) + 1;
    return listing.substr(start, listing.find("Sequence/Pathname") - start);
  }
  std::string comment(const std::string& relative) const {
    return relative.ends_with(".arj") ? arj_comment(relative) : zip_comment(relative);
  }
  bool archive_tests_ok(const std::string& relative) const {
    int status = 0;
    if (relative.ends_with(".arj"))
      shell(std::string(kDebianArj) + " t " + quoted(at(relative)) + " >/dev/null", &status);
    else
      shell("unzip -tqq " + quoted(at(relative)), &status);
    return status == 0;
  }

  // COMSPEC for the run: rec/record logs its arguments to rec/log, does what
  // actions says (shell text that may look at "$2", the command text), then
  // runs the bundled interpreter, or with pass_on false simply exits 0.
  std::string recorder(bool pass_on, const std::string& actions = "") const {
    const std::string log = quoted(at("rec/log"));
    const std::string interpreter = std::filesystem::absolute(testing_support::bin_dir() + "/command");
    tree_.write("rec/record", "#!/bin/sh\n"
                              "[ \"$#\" = 2 ] && [ \"$1\" = /c ] || echo \"BAD ARGUMENTS $#\" >>" + log + "\n"
                              "printf '%s\\n' \"$2\" >>" + log + "\n" + actions + "\n" +
                              (pass_on ? "exec " + quoted(interpreter) + " \"$@\"\n" : "exit 0\n"));
    chmod(at("rec/record").c_str(), 0755);
    unlink(at("rec/log").c_str());
    return "COMSPEC=" + at("rec/record");
  }
  // The command texts logged, one a line.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::string text = tree_.read("rec/log");
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // Runs zelvo in the tree with C: at the tree and no other drive, stdin
  // from /dev/null, as user uid when given. A run still going after 60 s is
  // killed and reported as kHung: a guard against hanging, not a speed goal.
  Outcome zelvo(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            uid_t uid = static_cast<uid_t>(-1)) const {
    std::vector<std::string> full_env{"ZELVO_DRIVES=C=" + tree_.path()};
    full_env.insert(full_env.end(), env.begin(), env.end());
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : full_env) replaced |= entry.substr(0, x.find('=') + 1) == x.substr(0, x.find('=') + 1);
      if (!replaced) entries.push_back(entry);
    }
    entries.insert(entries.end(), full_env.begin(), full_env.end());
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = testing_support::bin_dir() + "/zelvo";
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    char out_name[] = "/tmp/zelvo-out-XXXXXX";
    char err_name[] = "/tmp/zelvo-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    unlink(out_name);
    unlink(err_name);
    Outcome run;
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int in_fd = open("/dev/null", O_RDONLY);
      dup2(in_fd, 0);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      if (uid != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
        _exit(126);
      if (chdir(tree_.path().c_str()) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int wstatus = 0;
    for (int waited = 0; waitpid(pid, &wstatus, WNOHANG) == 0; ++waited) {
      if (waited == 6000) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        run.status = kHung;
        break;
      }
      usleep(10'000);
    }
    if (run.status != kHung && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    auto slurp = [](int fd) {
      std::string bytes;
      char buf[4096];
      lseek(fd, 0, SEEK_SET);
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
      close(fd);
      return bytes;
    };
    run.out = slurp(out_fd);
    run.err = slurp(err_fd);
    return run;
  }

  // Everything in before is in after unchanged, except that the archives in
  // commented have new bytes (and their mode, time and attributes stay).
  void expect_unchanged_but(const Snapshot& before, const Snapshot& after, const std::set<std::string>& commented,
                            const std::string& prefix) const {
    for (const auto& [path, entry] : before) {
      SCOPED_TRACE(path);
      auto it = after.find(path);
      if (it == after.end()) {
        ADD_FAILURE() << "gone";
        continue;
      }
      if (commented.count(prefix + path) != 0) {
        EXPECT_NE(it->second.bytes, entry.bytes);
        EXPECT_EQ(it->second.mode, entry.mode);
        EXPECT_EQ(it->second.mtime_ns, entry.mtime_ns);
        EXPECT_EQ(it->second.xattrs, entry.xattrs);
      } else {
        EXPECT_EQ(it->second, entry);
      }
    }
    EXPECT_EQ(after.size(), before.size());
  }

  static inline std::string* zip_bytes_ = nullptr;
  static inline std::string* arj_bytes_ = nullptr;
  TempTree tree_;
};

// A command text zelvo builds for an archive; the name part may hold only
// DOS name characters.
const std::regex kCommandShape(
    R"((pkzip -z c:\\[a-z0-9!#$%&'()@^_{}~`\\.-]+ <CMT\.TXT  >nul)|(arj c c:\\[a-z0-9!#$%&'()@^_{}~`\\.-]+ -zCMT\.TXT  >nul))");

TEST_F(Hostile, NamesNeverChangeTheCommandTextAndEachArchiveIsCommentedOnce) {
  const std::string long_name = std::string(251, 'L') + ".zip";  // 255 bytes
  const std::vector<std::string> archives = {
      "a b.zip", "it's.zip", "q\"uote.zip", "semi;colon.zip", "p|ipe.zip", "<lt>.zip", "gt>.arj",
      "dol$.zip", "$(touch x).arj", "back`id`q.zip", "new\nline.zip", "-dash.zip", "--help.arj",
      "bad\xff\xfe.zip", "\xc3\xa9t\xc3\xa9.arj", "CASE.ZIP", "case.zip", "Case.zip", ".dot.zip", "..dots.arj",
      "(par).zip", "%PATH%.zip", "nul.zip", "con", "x.zip.", " lead.zip", "tab\there.zip", long_name};
  const std::vector<std::string> plains = {"plain; rm -rf ~", "`reboot`.txt", "$(id).txt", "a|b>c<d.txt",
                                           "\x1b[2J.txt", "-rf", "CASE.TXT", "case.txt"};
  for (const std::string& name : archives) name.ends_with(".arj") ? arj("d/" + name) : zip("d/" + name);
  for (const std::string& name : plains) tree_.write("d/" + name, "plain text of " + name);
  // The bundled interpreter refuses "&", a DOS name character: an archive
  // named with it is left as it is and the run ends with status 4.
  zip("d/amp/a&b.zip");
  arj("d/amp/&lead.arj");
  const Snapshot before = snapshot(at("d"));

  // An interpreter that only records: the command texts, and nothing changes.
  Outcome run = zelvo({"/F:CMT.TXT", "/R", "/P", "(C:\\D)"}, {recorder(false)});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = logged();
  EXPECT_EQ(lines.size(), archives.size());
  std::set<std::string> distinct(lines.begin(), lines.end());
  EXPECT_EQ(distinct.size(), lines.size());
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kCommandShape)) << line;
  for (const char* expected : {"pkzip -z c:\\d\\it's.zip <CMT.TXT  >nul", "arj c c:\\d\\$(touc~1.arj -zCMT.TXT  >nul",
                               "pkzip -z c:\\d\\-dash.zip <CMT.TXT  >nul", "pkzip -z c:\\d\\(par).zip <CMT.TXT  >nul",
                               "pkzip -z c:\\d\\case.zip <CMT.TXT  >nul", "pkzip -z c:\\d\\nul.zip <CMT.TXT  >nul"})
    EXPECT_EQ(distinct.count(expected), 1u) << expected;
  expect_unchanged_but(before, snapshot(at("d")), {}, "");

  // Through the bundled interpreter: every archive gets the comment once.
  run = zelvo({"/F:CMT.TXT", "/R", "/P", "(C:\\D)"}, {recorder(true)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(logged(), lines);
  std::set<std::string> commented;
  for (const std::string& name : archives) {
    SCOPED_TRACE(name);
    commented.insert("d/" + name);
    EXPECT_NE(comment("d/" + name).find("new comment"), std::string::npos) << comment("d/" + name);
    EXPECT_TRUE(archive_tests_ok("d/" + name));
  }
  expect_unchanged_but(before, snapshot(at("d")), commented, "d/");

  run = zelvo({"/F:CMT.TXT", "(C:\\D\\AMP)"}, {recorder(true)});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(logged(), (std::vector<std::string>{"arj c c:\\d\\amp\\&lead.arj -zCMT.TXT  >nul",
                                                "pkzip -z c:\\d\\amp\\a&b.zip <CMT.TXT  >nul"}));
  EXPECT_NE(run.err.find("& is not supported"), std::string::npos) << run.err;
  expect_unchanged_but(before, snapshot(at("d")), commented, "d/");
}

}  // namespace
