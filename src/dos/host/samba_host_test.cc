// Samba's binary user.DOSATTRIB through the DOS layer on real files: Samba's
// own packer makes the blobs, and its unpacker reads back what the layer
// wrote.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "files.h"
#include "program_runner.h"
#include "samba_oracle.h"

namespace {

using testing_support::TempTree;

class SambaBlob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testing_support::samba_unavailable(); !why.empty()) GTEST_SKIP() << why;
    mkdir(host("dl").c_str(), 0755);
    if (setxattr(host("dl").c_str(), "user.probe", "1", 1, 0) != 0)
      GTEST_SKIP() << "the temporary directory's file system keeps no user extended attributes";
  }

  std::string host(const std::string& relative) const { return tree_.path() + "/" + relative; }
  dos::HostServices services() const { return dos::HostServices({{'C', tree_.path()}}, tree_.path()); }
  std::string value(const std::string& relative) const { return testing_support::dos_attrib_value(host(relative)); }

  TempTree tree_;
};

TEST_F(SambaBlob, EachVersionIsReadChangedInItsWordAndPutBackExactly) {
  const std::vector<int> versions = testing_support::samba_versions();
  ASSERT_FALSE(versions.empty()) << "Samba knows no DOSATTRIB version";
  struct Case {
    unsigned word;  // as Samba stores it
    mode_t mode;
    unsigned attributes;  // as the layer reports them
    unsigned changed;     // the attributes the layer is asked for
    unsigned changed_word;
    // After set_attributes gives the attributes back, knowing nothing of
    // the first state: from the attributes alone, read-only goes back to
    // one place. (The file in hand puts back both exactly.)
    mode_t mode_after_set;
  } cases[] = {
      {0x22, 0644, 0x22, 0x20, 0x20, 0644},        // hidden
      {0x26, 0444, 0x27, 0x01, 0x00, 0444},        // read-only by its mode; a shorter attrib_hex where there is one
      {0x2023, 0644, 0x23, 0x04, 0x2004, 0644},    // read-only in the word; its other bits stay as Samba stored them
      {0x21, 0444, 0x21, 0x20, 0x20, 0644},        // read-only by both, cleared from both
      {0x21, 0644, 0x21, 0x01, 0x01, 0644},        // read-only in the word only, and it stays there
      {0x02, 0644, 0x02, 0x22, 0x22, 0644},        // a longer attrib_hex where there is one
      {0x00, 0644, 0x00, 0x00, 0x00, 0644},        // nothing stored, and nothing to change
  };
  for (int version : versions) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string where = "version " + std::to_string(version) + ", case " + std::to_string(i);
      const std::string name = "dl/v" + std::to_string(version) + "c" + std::to_string(i) + ".zip";
      tree_.write(name, "PK");
      const std::string blob = testing_support::samba_set_blob(host(name), version, c.word);
      ASSERT_FALSE(blob.empty()) << where;
      chmod(host(name).c_str(), c.mode);
      const std::string dos_name = "c:\\dl\\v" + std::to_string(version) + "c" + std::to_string(i) + ".zip";

      dos::HostServices dos = services();
      unsigned attributes = 0;
      ASSERT_TRUE(dos.get_attributes(dos_name.c_str(), attributes)) << where;
      EXPECT_EQ(attributes, c.attributes) << where;
      dos::FindRecord found;
      ASSERT_EQ(dos.find_first(dos_name.c_str(), 0x27, found), 0) << where;
      EXPECT_EQ(found.attrib, c.attributes) << where;
      EXPECT_EQ(dos.find_first(dos_name.c_str(), 0, found) == 0, (c.attributes & 0x06) == 0) << where;

      ASSERT_TRUE(dos.set_attributes(dos_name.c_str(), c.changed)) << where;
      EXPECT_EQ(testing_support::samba_check_blob(host(name), blob, c.changed_word), "") << where;
      ASSERT_TRUE(dos.get_attributes(dos_name.c_str(), attributes)) << where;
      EXPECT_EQ(attributes, c.changed) << where;
      // It changes the word of the blob it finds, and putting the bits back
      // gives Samba's own bytes.
      ASSERT_TRUE(dos.set_attributes(dos_name.c_str(), c.attributes)) << where;
      EXPECT_EQ(value(name), blob) << where;
      struct stat st;
      stat(host(name).c_str(), &st);
      EXPECT_EQ(st.st_mode & 07777, c.mode_after_set) << where;

      // The file in hand clears everything and puts back the blob byte for
      // byte and the mode bit for bit.
      chmod(host(name).c_str(), c.mode);
      std::string why;
      std::unique_ptr<dos::FileInHand> file = dos.take_file(dos_name.c_str(), why);
      ASSERT_TRUE(file) << where << ": " << why;
      ASSERT_EQ(file->clear_attributes(), "") << where;
      EXPECT_EQ(file->attributes(), 0u) << where;
      stat(host(name).c_str(), &st);
      EXPECT_EQ(st.st_mode & 07777, 0644u) << where;
      EXPECT_EQ(file->put_back(), "") << where;
      EXPECT_EQ(value(name), blob) << where;
      stat(host(name).c_str(), &st);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << where;
    }
  }
}

TEST_F(SambaBlob, AValueLongerThanAnyFirstGuessIsReadWhole) {
  const std::vector<int> versions = testing_support::samba_versions();
  if (std::find(versions.begin(), versions.end(), 2) == versions.end()) GTEST_SKIP() << "Samba knows no version 2";
  const std::string long_name(1000, 'n');
  struct Case {
    std::string value;  // empty: a version 2 blob with a long name
    unsigned word;
    mode_t mode;
    unsigned attributes;
  } cases[] = {
      {"", 0x22, 0644, 0x22},                                  // hidden
      {"", 0x21, 0644, 0x21},                                  // read-only in the word only
      {"", 0x27, 0444, 0x27},                                  // read-only by both
      {"0x2" + std::string(600, '\0'), 0x02, 0644, 0x02},      // text padded with zero bytes
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string name = "dl/long" + std::to_string(i) + ".zip";
    const std::string dos_name = "c:\\dl\\long" + std::to_string(i) + ".zip";
    tree_.write(name, "PK");
    std::string before = c.value;
    if (before.empty()) before = testing_support::samba_set_blob(host(name), 2, c.word, long_name);
    else ASSERT_EQ(setxattr(host(name).c_str(), "user.DOSATTRIB", before.data(), before.size(), 0), 0);
    ASSERT_GT(before.size(), 600u) << i;
    chmod(host(name).c_str(), c.mode);

    dos::HostServices dos = services();
    dos::FindRecord found;
    ASSERT_EQ(dos.find_first(dos_name.c_str(), 0x27, found), 0) << i;
    EXPECT_EQ(found.attrib, c.attributes) << i;
    EXPECT_EQ(dos.find_first(dos_name.c_str(), 0, found) == 0, (c.attributes & 0x06) == 0) << i;
    unsigned attributes = 0;
    ASSERT_TRUE(dos.get_attributes(dos_name.c_str(), attributes)) << i;
    EXPECT_EQ(attributes, c.attributes) << i;
    std::string why;
    std::unique_ptr<dos::FileInHand> file = dos.take_file(dos_name.c_str(), why);
    ASSERT_TRUE(file) << i << ": " << why;
    ASSERT_EQ(file->clear_attributes(), "") << i;
    EXPECT_EQ(file->attributes(), 0u) << i;
    EXPECT_EQ(file->put_back(), "") << i;
    EXPECT_EQ(value(name), before) << i;
    struct stat st;
    stat(host(name).c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << i;
  }
}

TEST_F(SambaBlob, ADirectoryKeepsItsBlob) {
  mkdir(host("dl/sub").c_str(), 0755);
  const std::string blob = testing_support::samba_set_blob(host("dl/sub"), testing_support::samba_versions().back(), 0x12);
  ASSERT_FALSE(blob.empty());
  dos::HostServices dos = services();
  for (unsigned mask : {0x10u, 0x12u}) {
    std::string found;
    dos::FindRecord r;
    for (int f = dos.find_first("c:\\dl\\*.*", mask, r); f == 0; f = dos.find_next(r))
      if (std::string(r.name) == "SUB") found = std::to_string(r.attrib);
    EXPECT_EQ(found, mask == 0x10 ? "" : "18") << "mask " << mask;
  }
  ASSERT_TRUE(dos.set_attributes("c:\\dl\\sub", 0x10));
  EXPECT_EQ(testing_support::samba_check_blob(host("dl/sub"), blob, 0x10), "");
  ASSERT_TRUE(dos.set_attributes("c:\\dl\\sub", 0x12));
  EXPECT_EQ(value("dl/sub"), blob);
}

}  // namespace
