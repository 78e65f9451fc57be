// The real DOS layer over the host file system.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "dos/directory_sync.h"
#include "dos/held_directory.h"
#include "dos/file_identity.h"
#include "dos/services.h"

namespace dos {

class HostServices : public Services {
 public:
  // The drives, and the host directory that gives the current drive and
  // directory (the drive whose host directory holds it, longest match).
  HostServices(std::map<char, std::string> drives, std::string host_cwd);
  ~HostServices() override;

  // From ZELVO_DRIVES (read_drive_table) and the process's current
  // directory. A table that cannot be used gives no drive at all, so that
  // nothing resolves; problem, when given, receives why (empty when usable).
  // Every program checks it before it does anything.
  static std::unique_ptr<HostServices> from_environment(std::string* problem = nullptr);

  int find_first(const char* pattern, unsigned mask, FindRecord& record) override;
  int find_first_directory(const char* pattern, unsigned mask, FindRecord& record) override;
  int find_next(FindRecord& record) override;
  bool full_path(char* dest, const char* path, std::size_t limit) override;
  bool get_attributes(const char* path, unsigned& attributes) override;
  bool set_attributes(const char* path, unsigned attributes) override;
  Handle open(const char* path, const char* mode) override;
  long read(Handle handle, void* buffer, std::size_t count) override;
  void close(Handle handle) override;
  bool get_file_time(Handle handle, FileStamp& stamp) override;
  bool set_file_time(Handle handle, const FileStamp& stamp) override;
  std::unique_ptr<FileInHand> take_file(const char* path, std::string& why) override;
  std::optional<unsigned> glance_at_presented(const char* path, void* head, std::size_t count, long& got) override;

  // The host path of a DOS path (any form full_path accepts; a part may also
  // be a host entry's own long name). With allow_new the last part may also
  // name an entry that no search shows (a link to a file, a pipe, a device)
  // in any case, or nothing: it then names a new entry, spelt in lower case.
  // Nothing when the path cannot be resolved.
  std::optional<std::string> host_path(const char* path, bool allow_new = false);

  // True when path is taken in the current directory of its drive and that
  // directory cannot be read (the host's current directory was removed, or
  // lies outside every drive): the path then resolves to nothing.
  bool current_directory_unreadable(const char* path);

  // Where a DOS path's last part lives on the host, for programs that open
  // or replace the entry themselves: the directory that holds it, opened
  // for reading, so that it can be locked and synced (the caller closes
  // dir_fd; -1, with errno, when it cannot be opened), and its host name
  // there. Nothing when the path cannot be resolved or names a drive root;
  // with allow_new the last part need not exist, as for host_path.
  struct EntryPlace {
    int dir_fd = -1;
    std::string name;
    std::string host_path;
    // True while the directory is still where it was reached: the parts
    // resolved without following a link still lead to it from the
    // directory above them (see HeldDirectory::still_where_reached).
    std::function<bool()> still_where_reached;
  };
  // With parts_beneath, that many parts at the end of the path are
  // resolved without following a link (as zelvo's walk reached them). With
  // a last_host_name (one part: no "/", not "." or ".."), the last part is
  // taken to be that host entry, and its directory is not listed to find
  // which entry the DOS name stands for: for a caller that checks the
  // entry's identity before it uses it.
  std::optional<EntryPlace> entry_place(const char* path, bool allow_new = false, std::size_t parts_beneath = 0,
                                        std::string_view last_host_name = {});

  // The file a command about to run is meant for: the file in hand, else
  // the regular file that the last search presented. Its device and inode,
  // and how many parts at the end of its DOS path lie below the directory
  // reached as typed; nothing when there is no such file.
  struct PresentedFile {
    FileIdentity identity;
    std::size_t parts_beneath = 0;
    std::string host_name;  // its name in its directory
    int locked_fd = -1;  // a descriptor of it whose lock is held, to hand on
    bool tried_again = false;  // an archiver that finds it in use says so (kArchiveRetryVariable)
    bool dry_run = false;      // the archiver only checks (kDryRunVariable)
    // The directory that holds it, readable, handed on with it so that the
    // archiver resolves no part of the path (kArchiveDirVariable); null when
    // the archiver is to find it by name.
    std::shared_ptr<HeldDirectory> dir;
  };
  std::optional<PresentedFile> presented_file() const;
  // What the archiver run for the file in hand reported about the file
  // that it made in its place (see kArchiveReportVariable), and the
  // descriptor of that file that came with it (-1: none), which this takes
  // over: kept for the file in hand, if any, and its directory synced later
  // (see sync_directories).
  // meant_for: the file that the command was run for (its identity), to
  // which a report about some other file is put down.
  void archiver_said(std::string_view report, int made_fd, std::optional<FileIdentity> meant_for = std::nullopt);

  // Syncs the directory in which an archiver last replaced a file, whose
  // sync it left to this process (kDirectorySyncVariable; the others are
  // synced as the archivers move on to other directories). Returns the
  // directories that could not be synced since the last call, each
  // "HOST_PATH: why": their archives' new names may not survive a crash.
  std::vector<std::string> sync_directories();

  // How many times this object has listed a host directory.
  std::uint64_t directory_listings() const;

 private:
  // host_cwd is canonical already: getcwd's answer.
  struct CanonicalCwd {};
  HostServices(std::map<char, std::string> drives, std::string host_cwd, CanonicalCwd);

  struct Impl;
  friend class HostFileInHand;
  // find_first and find_first_directory.
  int find(const char* pattern, unsigned mask, bool directories_only, FindRecord& record);
  // The steps of find (host_search.cc).
  struct Search;
  // The only way to the layer's state. Every call that takes a name enters
  // through enter(), which counts it, so that the entry a search has just
  // presented can be told from one presented before another call
  // (presented.h); what takes no name goes through look().
  class Gate {
   public:
    explicit Gate(std::unique_ptr<Impl> impl);
    ~Gate();
    Impl& enter();
    const Impl& look() const { return *impl_; }

   private:
    std::unique_ptr<Impl> impl_;
  };
  Gate gate_;
  // The directory in which an archiver last replaced a file, synced once.
  DirectorySync directory_sync_;
};

// The folder of the bundled interpreter and archivers: beside this program,
// else ../libexec/zelvo from it. Empty when neither holds the interpreter.
std::string bundled_tools_dir();

}  // namespace dos
