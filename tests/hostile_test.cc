// Hostile trees and bad command lines, through the built programs: names
// that must never change a command text, links, pipes and sockets that must
// never be followed or opened, entries that vanish or change kind during the
// walk, unreadable directories, a very deep tree and a very wide one.
#include <cstring>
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "help_text.h"
#include "lock_holder.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::kNobody;
using testing_support::quoted;
using testing_support::shell;
using testing_support::snapshot;
using testing_support::Snapshot;
using testing_support::TempTree;

constexpr const char* kDebianArj = "/usr/bin/arj";
constexpr int kHung = -2;

struct Outcome {
  int status = -1;  // kHung when it had to be killed
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the run's peak resident size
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
  // Where the programs run from: the build tree, or copies in the tree's own
  // bin/ for a run as another user, who may not reach the build tree.
  std::string programs() const { return programs_.empty() ? testing_support::bin_dir() : programs_; }
  void use_copied_programs() {
    programs_ = at("bin");
    std::filesystem::create_directories(programs_);
    for (const char* name : {"zelvo", "command", "pkzip", "arj"})
      std::filesystem::copy_file(testing_support::bin_dir() + "/" + name, programs_ + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
  }

  std::string recorder(bool pass_on, const std::string& actions = "") const {
    const std::string log = quoted(at("rec/log"));
    const std::string interpreter = std::filesystem::absolute(programs() + "/command");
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
  // With descriptors, the soft and hard limits on open descriptors that the
  // run starts with (0: as the tests have them).
  Outcome zelvo(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            uid_t uid = static_cast<uid_t>(-1), std::pair<rlim_t, rlim_t> descriptors = {0, 0}) const {
    std::vector<std::string> full_env{"ZELVO_DRIVES=C=" + tree_.path()};
    full_env.insert(full_env.end(), env.begin(), env.end());
    std::vector<std::string> entries = testing_support::environment_with(full_env);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = programs() + "/zelvo";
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
      const struct rlimit limit{descriptors.first, descriptors.second};
      if (descriptors.first != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    for (int waited = 0; wait4(pid, &wstatus, WNOHANG, &usage) == 0; ++waited) {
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
    run.max_rss_kib = usage.ru_maxrss;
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
  // commented have new bytes (their mode and attributes stay, and their time
  // when time_kept).
  void expect_unchanged_but(const Snapshot& before, const Snapshot& after, const std::set<std::string>& commented,
                            const std::string& prefix, bool time_kept = true) const {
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
        if (time_kept) {
          EXPECT_EQ(it->second.mtime_ns, entry.mtime_ns);
        }
        EXPECT_EQ(it->second.xattrs, entry.xattrs);
      } else {
        EXPECT_EQ(it->second, entry);
      }
    }
    EXPECT_EQ(after.size(), before.size());
  }

  std::string programs_;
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
  // "&" is a DOS name character: the interpreter takes it as part of a word.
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

  run = zelvo({"/F:CMT.TXT", "/P", "(C:\\D\\AMP)"}, {recorder(true)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(logged(), (std::vector<std::string>{"arj c c:\\d\\amp\\&lead.arj -zCMT.TXT  >nul",
                                                "pkzip -z c:\\d\\amp\\a&b.zip <CMT.TXT  >nul"}));
  for (const char* name : {"d/amp/a&b.zip", "d/amp/&lead.arj"}) {
    EXPECT_NE(comment(name).find("new comment"), std::string::npos) << name;
    EXPECT_TRUE(archive_tests_ok(name)) << name;
    commented.insert(name);
  }
  expect_unchanged_but(before, snapshot(at("d")), commented, "d/");
}

TEST_F(Hostile, LinksPipesAndSocketsAreNeitherFollowedNorOpened) {
  zip("d/real.zip");
  zip("out/o.zip");
  arj("out/inner/i.arj");
  mkdirs("d/sub");
  ASSERT_EQ(symlink(".", at("d/loop").c_str()), 0);
  ASSERT_EQ(symlink("l2", at("d/l1").c_str()), 0);
  ASSERT_EQ(symlink("l1", at("d/l2").c_str()), 0);
  ASSERT_EQ(symlink("..", at("d/sub/up").c_str()), 0);
  ASSERT_EQ(symlink(at("out").c_str(), at("d/outdir").c_str()), 0);
  ASSERT_EQ(symlink(at("out/o.zip").c_str(), at("d/link.zip").c_str()), 0);
  ASSERT_EQ(mkfifo(at("d/fifo.zip").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = at("d/sock.zip");
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Snapshot before = snapshot(tree_.path() + "/d"), outside = snapshot(at("out"));

  Outcome run = zelvo({"/F:CMT.TXT", "/S", "/M", "/R", "(C:\\D", "C:\\D\\FIFO.ZIP", "C:\\D\\LINK.ZIP", "C:\\D\\L1)"},
                      {recorder(true)});
  close(sock);
  EXPECT_EQ(run.status, 4) << run.err;  // the three entries that are no directory
  EXPECT_EQ(run.out, "Commenting file: c:\\d\\real.zip (Archive type: ZIP)\r\n"
                     "Not processing c:\\d\\fifo.zip, isn't a directory.\r\n"
                     "Not processing c:\\d\\link.zip, isn't a directory.\r\n"
                     "Not processing c:\\d\\l1, isn't a directory.\r\n");
  EXPECT_EQ(logged(), (std::vector<std::string>{"pkzip -z c:\\d\\real.zip <CMT.TXT  >nul"}));
  expect_unchanged_but(before, snapshot(at("d")), {"real.zip"}, "", false);
  expect_unchanged_but(outside, snapshot(at("out")), {}, "");
  EXPECT_EQ(zip_comment("d/real.zip"), "new comment\r\n");
}

TEST_F(Hostile, DirectoriesWithoutPermission) {
  // Mode 0300 cannot be listed, 0600 listed but not searched, 0 neither.
  const std::vector<std::pair<std::string, mode_t>> locked = {{"noread", 0300}, {"nosearch", 0600}, {"none", 0}};
  zip("d/open.zip");
  for (const auto& [name, mode] : locked) zip("d/" + name + "/in.zip");
  if (geteuid() == 0) use_copied_programs();
  std::string comspec = recorder(true);
  for (const auto& [name, mode] : locked) chmod(at("d/" + name).c_str(), mode);
  const Snapshot before = snapshot(at("d"));

  // Permission bits do not stop root, so the locked directories are also
  // walked as another user when the tests run as root.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(shell("chown -R 65534:65534 " + quoted(tree_.path()) + "; echo $?"), "0\n");
    chmod(tree_.path().c_str(), 0755);
  }
  Outcome run = zelvo({"/F:CMT.TXT", "/S", "/M", "(C:\\D", "C:\\D\\NONE)"}, {comspec},
                      root ? kNobody : static_cast<uid_t>(-1));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Commenting file: c:\\d\\open.zip (Archive type: ZIP)\r\n");
  EXPECT_EQ(logged(), (std::vector<std::string>{"pkzip -z c:\\d\\open.zip <CMT.TXT  >nul"}));
  // The screen is silent about them; standard error names each one.
  std::string unreadable;
  for (const char* dir : {"none", "noread", "nosearch", "none"})
    unreadable += std::string("zelvo: c:\\d\\") + dir + ": cannot read this directory: Permission denied\r\n";
  EXPECT_EQ(run.err, unreadable + "zelvo: 1 archive commented, 0 already the same, 0 not commented; 0 files passed "
                                  "over by the guard; 0 list entries passed over.\r\n");
  Snapshot after = snapshot(at("d"));
  for (auto& [path, entry] : after)
    if (path != "open.zip") {
      EXPECT_EQ(entry, before.at(path)) << path;
    }
  for (const auto& [name, mode] : locked) EXPECT_EQ(before.count(name + "/in.zip"), 1u) << name;

  if (!root) return;
  // As root: every archive is commented once and the modes stay.
  unlink(at("rec/log").c_str());
  run = zelvo({"/D", "/S", "(C:\\D)"}, {comspec});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(logged().size(), 4u);
  std::set<std::string> commented{"open.zip"};
  for (const auto& [name, mode] : locked) {
    commented.insert(name + "/in.zip");
    EXPECT_EQ(zip_comment("d/" + name + "/in.zip"), "") << name;
  }
  expect_unchanged_but(after, snapshot(at("d")), commented, "", false);
}

TEST_F(Hostile, EntriesThatVanishOrChangeKindDuringTheWalk) {
  // Searched in name order: sub1, sub2, sub3, then a, b, c, e, f. The
  // command for sub1's archive removes sub2 and turns sub3 into a link out of
  // the tree; the one for a removes c; the one for b turns e into a pipe and
  // f into a link to an archive out of the tree.
  for (const char* f : {"d/a.zip", "d/b.zip", "d/c.zip", "d/e.zip", "d/f.zip", "d/sub1/x.zip", "d/sub2/y.zip",
                        "d/sub3/w.zip", "out/o.zip"})
    zip(f);
  const std::string d = quoted(at("d")), out = quoted(at("out"));
  std::string comspec = recorder(true, "case \"$2\" in\n"
                                       "  *x.zip*) rm -r " + d + "/sub2 " + d + "/sub3 && ln -s " + out + " " + d + "/sub3 ;;\n"
                                       "  *a.zip*) rm " + d + "/c.zip ;;\n"
                                       "  *b.zip*) rm " + d + "/e.zip " + d + "/f.zip && mkfifo " + d + "/e.zip && ln -s " +
                                       out + "/o.zip " + d + "/f.zip ;;\n"
                                       "esac");
  const Snapshot outside = snapshot(at("out"));
  Outcome run = zelvo({"/F:CMT.TXT", "/S", "/P", "(C:\\D)"}, {comspec});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(logged(), (std::vector<std::string>{"pkzip -z c:\\d\\sub1\\x.zip <CMT.TXT  >nul",
                                                "pkzip -z c:\\d\\a.zip <CMT.TXT  >nul",
                                                "pkzip -z c:\\d\\b.zip <CMT.TXT  >nul"}));
  for (const char* f : {"d/a.zip", "d/b.zip", "d/sub1/x.zip"}) EXPECT_EQ(zip_comment(f), "new comment\r\n") << f;
  expect_unchanged_but(outside, snapshot(at("out")), {}, "");
  struct stat st;
  EXPECT_EQ(lstat(at("d/e.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Hostile, ATreeTwoHundredLevelsDeep) {
  // Archives at every tenth level. The walk goes below the 79-character DOS
  // path; a command over 123 characters cannot run (from level 48 on), so
  // those archives stay as they are and the run ends with status 4.
  std::string level = "d";
  std::vector<std::string> archives{"d/top.zip"};
  for (int depth = 1; depth <= 200; ++depth) {
    level += "/a";
    if (depth % 10 == 0) archives.push_back(level + "/z.zip");
  }
  mkdirs(level);
  for (const std::string& a : archives) zip(a);
  std::string comspec = recorder(true);
  Outcome run = zelvo({"/D", "/S", "/M", "(C:\\D)"}, {comspec});
  EXPECT_EQ(run.status, 4) << run.err;
  std::size_t shown = 0;
  for (std::size_t at_ = 0; (at_ = run.out.find("Commenting file: ", at_)) != std::string::npos; ++at_) ++shown;
  EXPECT_EQ(shown, archives.size());
  std::string deepest = "c:\\d";
  for (int i = 0; i < 200; ++i) deepest += "\\a";
  EXPECT_NE(run.out.find("Commenting file: " + deepest + "\\z.zip (Archive type: ZIP)\r\n"), std::string::npos);
  EXPECT_EQ(logged().size(), 5u);  // top.zip and levels 10 to 40
  for (std::size_t i = 0; i < archives.size(); ++i)
    EXPECT_EQ(zip_comment(archives[i]), i <= 4 ? "" : "old zip comment") << i;

  // As list entries: 37 levels make 78 characters, 38 make 80.
  std::string formed = "C:\\D", too_long;
  for (int i = 0; i < 37; ++i) formed += "\\A";
  too_long = formed + "\\A";
  run = zelvo({"/D", "/M", "(" + formed, too_long + ")"}, {comspec});
  EXPECT_EQ(run.status, 4) << run.err;  // the entry passed over
  std::string shown_too_long = too_long;
  for (char& c : shown_too_long) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(run.out, "Not processing " + shown_too_long + ", its full path can't be formed.\r\n");
}

TEST_F(Hostile, ATreeDeeperThanTheDescriptorsAllowIsWalkedToTheBottom) {
  // 300 levels, with as few descriptors as 100: one held per level would
  // run out a third of the way down.
  std::string level = "d";
  for (int depth = 1; depth <= 300; ++depth) level += "/a";
  mkdirs(level);
  zip(level + "/z.zip");
  zip("d/top.zip");
  std::string deepest = "c:\\d";
  for (int i = 0; i < 300; ++i) deepest += "\\a";
  const std::string comspec = recorder(true);
  const std::pair<rlim_t, rlim_t> limits[] = {{100, 100}, {100, 4096}};
  for (const auto& limit : limits) {
    Outcome run = zelvo({"/D", "/S", "/M", "(C:\\D)"}, {comspec}, static_cast<uid_t>(-1), limit);
    // The deepest line is cut at the message buffer's 511 characters.
    const std::string what = std::to_string(limit.first) + ":" + std::to_string(limit.second);
    EXPECT_EQ(run.out.rfind("Commenting file: " + deepest.substr(0, 400), 0), 0u) << what;
    EXPECT_NE(run.out.find("\r\nCommenting file: c:\\d\\top.zip (Archive type: ZIP)\r\n"), std::string::npos) << what;
    EXPECT_EQ(run.err.find("cannot read"), std::string::npos) << what;
  }
}

TEST_F(Hostile, AChainOfLongNamesFarBeyondTheHostPathLimitCostsItsDepthOnce) {
  // Directories of 255-byte names, so that the host path of the deepest is
  // about 100 times PATH_MAX: only descriptors reach it. A layer that kept
  // each level's whole path (on the host or in DOS) would need the square of
  // the depth: about 300 MB at 1,500 levels. An archive near the top is
  // commented; the deepest one is shown and named as too long to run. Run
  // as root, the chain is the work of an unprivileged uploader who owns
  // the directory.
  const std::string name(255, 'a');
  const bool root = geteuid() == 0;
  auto chain = [&](const std::string& top, int levels) {
    mkdirs(top);
    zip(top + "/near/z.zip");
    if (root) {
      ASSERT_EQ(chown(at(top).c_str(), kNobody, kNobody), 0);
    }
    const pid_t builder = fork();
    ASSERT_GE(builder, 0);
    if (builder == 0) {
      // The directory is opened first: the tree above it is root's alone.
      int fd = ::open(at(top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
      for (int i = 0; i < levels && fd >= 0; ++i) {
        if (mkdirat(fd, name.c_str(), 0755) != 0) _exit(3);
        const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = below;
      }
      const int file = fd < 0 ? -1 : openat(fd, "z.zip", O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0644);
      if (file < 0 || write(file, zip_bytes_->data(), zip_bytes_->size()) != static_cast<ssize_t>(zip_bytes_->size()))
        _exit(4);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(builder, &status, 0), builder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the uploader could not build the chain: " << status;
  };
  struct Case {
    const char* top;
    int levels;
  } cases[] = {{"short", 150}, {"long", 1500}};
  long peak[2] = {0, 0};
  for (std::size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.top);
    chain(c.top, c.levels);
    std::string deepest = std::string("c:\\") + c.top;
    for (int level = 0; level < c.levels; ++level) deepest += "\\aaaaaa~1";
    deepest += "\\z.zip";
    Outcome run = zelvo({"/D", "/S", "/M", std::string("(C:\\") + c.top + ")"}, {recorder(true)});
    EXPECT_EQ(run.status, 4) << run.err.substr(0, 300);
    EXPECT_EQ(zip_comment(std::string(c.top) + "/near/z.zip"), "") << "the archive near the top is commented";
    // The screen line is cut at the message buffer's size; standard error
    // names the path by its first 40 characters and its last 57.
    EXPECT_NE(run.out.find("Commenting file: " + deepest.substr(0, 400)), std::string::npos);
    const std::string shortened = deepest.substr(0, 40) + "..." + deepest.substr(deepest.size() - 57);
    EXPECT_NE(run.err.find("zelvo: " + shortened + ": the archiver command is "), std::string::npos)
        << run.err.substr(0, 300);
    EXPECT_EQ(run.err.find("cannot read"), std::string::npos);
    peak[i] = run.max_rss_kib;
  }
  // A generous bound: the depth's own cost (a search, a descriptor and a
  // name a level) is far below it, the square of it far above.
  EXPECT_LT(peak[1] - peak[0], 64 * 1024) << peak[0] << " KiB at 150 levels, " << peak[1] << " KiB at 1,500";
}

TEST_F(Hostile, ADirectoryOfAHundredThousandFiles) {
  // Half 8.3 names, half long names that all need aliases of one stem.
  mkdirs("d/big");
  const std::string big = at("d/big");
  for (int i = 0; i < 100000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, i % 2 == 0 ? "f%05d" : "long file name %05d.txt", i);
    int fd = ::open((big + "/" + name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  zip("d/big/a.zip");
  zip("d/big/long archive name.zip");
  arj("d/big/z.arj");
  const Snapshot before = snapshot(at("d"));
  // Listed directly, without /S, so that it is searched once.
  Outcome run = zelvo({"/F:CMT.TXT", "(C:\\D\\BIG)"}, {recorder(false)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(logged(), (std::vector<std::string>{"pkzip -z c:\\d\\big\\a.zip <CMT.TXT  >nul",
                                                "pkzip -z c:\\d\\big\\longar~1.zip <CMT.TXT  >nul",
                                                "arj c c:\\d\\big\\z.arj -zCMT.TXT  >nul"}));
  expect_unchanged_but(before, snapshot(at("d")), {}, "");
}

TEST_F(Hostile, BadCommandLines) {
  zip("d/one.zip");
  mkdirs("e");
  const std::string comspec = recorder(false);
  const std::string in_limit = "/D (C:\\D" + std::string(245, ' ') + ")";  // 254 characters
  auto repeat = [](const std::string& text, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(text);
    return out;
  };
  auto with = [](std::vector<std::string> front, const std::vector<std::string>& middle,
                 const std::vector<std::string>& back) {
    front.insert(front.end(), middle.begin(), middle.end());
    front.insert(front.end(), back.begin(), back.end());
    return front;
  };
  const std::string not_dir_e = "Not processing c:\\x, isn't a directory.\r\n";
  std::string many_not_dirs;
  for (int i = 0; i < 122; ++i) many_not_dirs += not_dir_e;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;     // the copy; checked when not null
    std::size_t commands;  // archiver commands run
  };
  const Case cases[] = {
      {"254 characters in one argument", {in_limit}, 0, "", 1},
      {"255 characters in one argument", {in_limit + " "}, 1, testing_support::kInvalidCopy, 0},
      // "/D" and "(C:\D" and 122 of "X" and ")": 2+1+4+122*2+1 = 252 characters.
      // Entries passed over end the run with status 4.
      {"many arguments within the limit", with({"/D", "(C:\\D"}, repeat("X", 122), {")"}), 4,
       many_not_dirs, 1},
      {"many arguments over the limit", with({"/D", "(C:\\D"}, repeat("X", 124), {")"}), 1,
       testing_support::kInvalidCopy, 0},
      {"thousands of empty arguments", with({"/D", "(C:\\D"}, repeat("", 3000), {")"}), 1,
       testing_support::kInvalidCopy, 0},
      {"thousands of long arguments", repeat(std::string(1000, 'A'), 2000), 1, testing_support::kInvalidCopy, 0},
      {"an entry repeated is walked each time", {"/D", "(C:\\D C:\\D c:\\d\\ C:\\D\\..\\D)"}, 0, "", 4},
      {"empty arguments around", {"", "/D", "", "(C:\\D)", ""}, 0, "", 1},
      {"empty arguments only", {"", "", ""}, 2, testing_support::kNoListCopy, 0},
      {"empty entries are the current directory", {"/D", "(C:\\E", "", ")"}, 0, "", 0},
      {"no opening parenthesis", {"/D", "C:\\D)"}, 2, testing_support::kNoListCopy, 0},
      {"no closing parenthesis", {"/D", "(C:\\D"}, 0, "", 1},
      {"doubled parentheses", {"/D", "((C:\\D))"}, 4, "Not processing c:\\(c:\\d, isn't a directory.\r\n", 0},
      {"closing before opening", {"/D", ")C:\\D("}, 2, testing_support::kNoListCopy, 0},
      {"bytes above 0x7F in an entry", {"/D", "(C:\\\xe9T\xff\x80)"},
       4, "Not processing c:\\\xe9t\xff\x80, isn't a directory.\r\n", 0},
      {"bytes above 0x7F in a switch", {"/\xe9", "(C:\\D)"}, 1, testing_support::kInvalidCopy, 0},
      // A 0x03 in a value acts as a colour code in the message: the code
      // and the byte after it are not shown, even the lead of the message's
      // own next code.
      {"0x03 in an entry", {"/D", "(C:\\A\x03RB", "C:\\D\x03)"}, 4,
       "Not processing c:\\ab, isn't a directory.\r\nNot processing c:\\dR, isn't a directory.\r\n", 0},
      {"0x03 in the comment file name", {"/F:\x03R", "(C:\\D)"}, 5, "", 0},
      {"escape bytes in an entry", {"/D", "(C:\\\x1b[2J)"}, 4, "Not processing c:\\\x1b[2j, isn't a directory.\r\n",
       0},
      {"a dash where a switch would be", {"-D", "(C:\\D)"}, 3, testing_support::kNothingCopy, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(at("rec/log").c_str());
    Outcome run = zelvo(c.args, {comspec});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(logged().size(), c.commands);
  }
}

}  // namespace
