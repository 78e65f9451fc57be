// A file as the host knows it, whatever its names, and how zelvo tells a
// command which file it means: the archivers get a DOS path, which a tree
// that changes during the run can make lead elsewhere, and write only to
// the file that bears this identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <sys/stat.h>

namespace dos {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file whose stat is st.
inline FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The environment variable that carries it to a command: "DEVICE:INODE" in
// decimal.
inline constexpr const char* kArchiveIdentityVariable = "ZELVO_ARCHIVE_ID";
// And the one that says how many parts at the end of the archive's DOS path
// lie below the listed directory, where no link was followed to reach it:
// a command resolves those without following any link either.
inline constexpr const char* kArchiveBeneathVariable = "ZELVO_ARCHIVE_BENEATH";
// And the one that gives the file's host name in its directory, so that a
// command need not list a directory to learn which entry a DOS name (an
// alias such as LONGAR~1.ZIP) stands for: the identity makes it safe to
// take.
inline constexpr const char* kArchiveNameVariable = "ZELVO_ARCHIVE_NAME";

// And the one that names a descriptor of that file, open for reading,
// through which zelvo holds the archive's lock for the command: the command
// takes the lock through it instead of waiting for it.
inline constexpr const char* kArchiveLockVariable = "ZELVO_ARCHIVE_LOCK";
// And the one that names a descriptor of the directory that holds it, as
// zelvo's walk holds it open: beside the identity and the host name, a
// command takes the archive's entry there and resolves no part of its path
// (zelvo has just checked that the directory is still where the walk
// reached it). Read-only: the command must not list it, as the walk may
// be listing it through the same descriptor.
inline constexpr const char* kArchiveDirVariable = "ZELVO_ARCHIVE_DIR";
// And the one that names a socket (a datagram one of a pair) on which an
// archiver that replaces the archive with a new file says so, once the new
// file bears the archive's name: "OLD NEW\n", the identities of the file it
// was given and of the file it made, with a descriptor of the new file
// passed along, whose lock the archiver holds, so that the new file stays
// locked until zelvo has put back what it saved.
inline constexpr const char* kArchiveReportVariable = "ZELVO_ARCHIVE_REPORT";
// Set ("1") beside it when zelvo will try the archive again later: an
// archiver that finds it in use by another process (open, leased, being
// written) then changes nothing and says only "ID busy\n" there, ID the
// identity of the file it was given, instead of an error.
inline constexpr const char* kArchiveRetryVariable = "ZELVO_ARCHIVE_RETRY";
// Set ("1") for a dry run: the interpreter runs only the bundled archivers,
// and those check everything and write nothing (not even what they would
// clear up), and say only "ID would" (the change would be made) or "ID
// same" (the comment is the one asked for already) on the report socket.
inline constexpr const char* kDryRunVariable = "ZELVO_DRY_RUN";
// Set ("1") beside it: once an archiver has reported there the file that it
// made, zelvo syncs the archive's directory itself, once for every archive
// replaced in that directory in a row, so the archiver need not.
inline constexpr const char* kDirectorySyncVariable = "ZELVO_SYNCS_DIRECTORY";

// Every variable above: what zelvo sets for one command, and so takes out
// of what a command would otherwise inherit.
inline constexpr const char* kHandedVariables[] = {
    kArchiveIdentityVariable, kArchiveBeneathVariable, kArchiveNameVariable, kArchiveLockVariable,
    kArchiveDirVariable,      kArchiveReportVariable,  kArchiveRetryVariable, kDryRunVariable,
    kDirectorySyncVariable,
};
// Those of them whose values name descriptors.
inline constexpr const char* kDescriptorVariables[] = {kArchiveReportVariable, kArchiveLockVariable,
                                                       kArchiveDirVariable};

// Whether entry ("NAME=value") sets one of variables.
template <typename Names>
bool sets_one_of(std::string_view entry, const Names& variables) {
  for (std::string_view variable : variables)
    if (entry.size() > variable.size() && entry.starts_with(variable) && entry[variable.size()] == '=') return true;
  return false;
}

std::string format_identity(const FileIdentity& identity);
// Nothing unless text is exactly two decimal numbers with a colon between.
std::optional<FileIdentity> parse_identity(std::string_view text);

// An archiver's report on kArchiveReportVariable's descriptor: the file it
// was given and the file it made. Nothing unless it has that form.
struct Replacement {
  FileIdentity given;
  FileIdentity made;
};
std::optional<Replacement> parse_report(std::string_view report);
// The file that an archiver said was in use ("ID busy"); nothing unless
// the report has that form.
std::optional<FileIdentity> parse_busy_report(std::string_view report);
// What an archiver in a dry run said it would do with the file it names:
// true "would" (change it), false "same"; nothing unless the report has
// that form.
std::optional<std::pair<FileIdentity, bool>> parse_check_report(std::string_view report);

}  // namespace dos
