// zelvo over the directory of a real Samba share: attributes set by an SMB
// client (smbclient setmode) guard the files as the client shows them, and
// a run with /R /P leaves every file's attributes and create time, as the
// client reads them, as they were.
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"
#include "samba_server.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;

class SambaShare : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(at("share").c_str(), 0755);
    mkdir(at("smb").c_str(), 0700);
    if (setxattr(at("share").c_str(), "user.probe", "1", 1, 0) != 0)
      GTEST_SKIP() << "the temporary directory's file system keeps no user extended attributes";
    removexattr(at("share").c_str(), "user.probe");
    server_ = std::make_unique<testing_support::SambaServer>(at("share"), at("smb"));
    if (!server_->started()) GTEST_SKIP() << "no Samba server: " << server_->reason();
  }

  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // A run over the share's directory that gives each archive comment.
  testing_support::ProgramRun zelvo(const std::string& comment, const std::vector<std::string>& switches) const {
    tree_.write("cmt.txt", comment + "\r\n");
    std::vector<std::string> args = {"/F:C:\\CMT.TXT"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("(C:\\SHARE)");
    return testing_support::run_program_binary("zelvo", args, testing_support::Stdout::kFile, tree_.path(),
                                               {"ZELVO_DRIVES=C=" + tree_.path()});
  }

  // The attributes and create time that the client reads.
  std::string client_view(const std::string& name) const {
    std::string out = server_->client("allinfo " + name), view;
    for (const char* field : {"attributes:", "create_time:"}) {
      const std::size_t from = out.find(field);
      view += from == std::string::npos ? std::string("no ") + field : out.substr(from, out.find('\n', from) - from);
      view += "; ";
    }
    return view;
  }

  // What the test compares of a file: as the client sees it, and on the host.
  struct Facts {
    std::string view;
    std::string value;
    mode_t mode;
    timespec modified;
    std::string comment;
  };
  Facts facts(const std::string& name) const {
    struct stat st {};
    stat(at("share/" + name).c_str(), &st);
    return {client_view(name), testing_support::dos_attrib_value(at("share/" + name)), st.st_mode & 07777, st.st_mtim,
            comment_through_share(name)};
  }

  // The archive's comment as read through the share, without CRs.
  std::string comment_through_share(const std::string& name) const {
    const std::string copy = at("got-" + name);
    server_->client("get " + name + " " + copy);
    const bool arj = name.substr(name.size() - 4) == ".arj";
    std::string comment = shell(arj ? "/usr/bin/arj v " + quoted(copy) + " | sed -n '/^Archive created/,/^Sequence/{//!p}'"
                     : "unzip -z " + quoted(copy) + " | tail -n +2");
    std::erase(comment, '\r');
    return comment;
  }

  testing_support::TempTree tree_;
  std::unique_ptr<testing_support::SambaServer> server_;
};

struct Stored {
  std::string name;
  std::string setmode;  // as given to smbclient
  mode_t mode;
  std::string guard;  // what zelvo reports without /R, "" when it comments the file
};

const Stored kFiles[] = {
    {"plain.zip", "+a", 0644, ""},  // stored by Samba, with its create time
    {"ro.zip", "+r", 0644, "read-only "},
    {"hid.zip", "+h", 0644, "hidden "},
    {"both.zip", "+r", 0444, "read-only "},  // read-only in the mode and in the attribute word
    {"rohid.arj", "+rh", 0644, "read-only hidden "},
};

TEST_F(SambaShare, AttributesSetByAClientGuardTheFilesAndComeBackWhole) {
  shell("cd " + quoted(at("share")) + " && echo member > m.txt && for a in plain ro hid both; do zip -q -X $a.zip m.txt" +
        " && echo old | zip -q -z $a.zip; done && /usr/bin/arj a -y rohid.arj m.txt >/dev/null && rm m.txt");
  std::vector<Facts> before;
  for (const Stored& f : kFiles) {
    server_->client("setmode " + f.name + " " + f.setmode);
    chmod(at("share/" + f.name).c_str(), f.mode);
    before.push_back(facts(f.name));
    ASSERT_EQ(before.back().view.find("no "), std::string::npos) << f.name << ": " << before.back().view;
  }
  // The client sees what setmode set, whatever the mode says.
  EXPECT_EQ(before[1].view.substr(0, 16), "attributes: R (1") << before[1].view;
  EXPECT_NE(before[1].value, "<none>");

  auto run = zelvo("first comment", {});
  EXPECT_EQ(run.status, 0) << run.stdout_bytes << run.stderr_bytes;
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    const Stored& f = kFiles[i];
    const std::string report =
        "NOT commenting file: c:\\share\\" + f.name + ".\r\n  File has attributes: " + f.guard + "\r\n";
    EXPECT_EQ(run.stdout_bytes.find(report) != std::string::npos, !f.guard.empty()) << f.name << run.stdout_bytes;
    const Facts after = facts(f.name);
    if (f.guard.empty()) {
      EXPECT_EQ(after.comment, "first comment\n") << f.name;
      before[i] = after;
    } else {
      EXPECT_EQ(after.comment, before[i].comment) << f.name;
      EXPECT_EQ(after.view, before[i].view) << f.name;
    }
  }

  // The archivers, run by hand, refuse what the client made read-only.
  const std::string bin = testing_support::bin_dir();
  for (const std::string& command : {quoted(bin + "/pkzip") + " -z 'C:\\SHARE\\RO.ZIP' <cmt.txt",
                                     quoted(bin + "/arj") + " c 'C:\\SHARE\\ROHID.ARJ' '-zC:\\CMT.TXT'"}) {
    int status = 0;
    const std::string said =
        shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " + command, &status, true);
    EXPECT_NE(status, 0) << command;
    EXPECT_NE(said.find("is read-only"), std::string::npos) << command << ": " << said;
  }
  EXPECT_EQ(facts("ro.zip").comment, before[1].comment);
  EXPECT_EQ(facts("rohid.arj").comment, before[4].comment);

  run = zelvo("second comment", {"/R", "/P"});
  EXPECT_EQ(run.status, 0) << run.stdout_bytes << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes, "");
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    const Stored& f = kFiles[i];
    const Facts after = facts(f.name);
    EXPECT_EQ(after.comment, "second comment\n") << f.name;
    EXPECT_EQ(after.view, before[i].view) << f.name;
    EXPECT_EQ(after.value, before[i].value) << f.name;
    EXPECT_EQ(after.mode, before[i].mode) << f.name;
    EXPECT_EQ(after.modified.tv_sec, before[i].modified.tv_sec) << f.name;
    EXPECT_EQ(after.modified.tv_nsec, before[i].modified.tv_nsec) << f.name;
  }
}

}  // namespace
