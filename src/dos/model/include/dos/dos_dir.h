// The DOS paths of the directories that searches hold, kept so that a tree
// as deep as it may be costs the length of its deepest path once, not once
// for each level.
//
// What is kept, and when it is still true:
// - A DosDir is one directory's full DOS path in upper case, as a part below
//   its parent's DosDir. Its text lives in a branch: one string that the
//   directories of one chain (a root, a directory below it, one below that)
//   share, each knowing where its own path ends in it.
// - A branch only grows at its end, and is cut back only past directories
//   that nobody holds any more (a DosDir keeps its parent, so once the one
//   below a point is gone, all deeper ones are). A directory that would
//   need a place that a live one holds starts a branch of its own with a
//   copy of its parent's text: two branches side by side cost two paths.
// - A text is compared with a DosDir as a whole, without regard to case,
//   so a path spelt any other way ("." parts, "/", long names) is no match.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct FindState;

class DosDir {
 public:
  // "C:\" for a root, else "C:\PART\PART".
  std::string text() const;
  // The number of parts below the root (0 for a root).
  std::size_t depth() const { return depth_; }
  char drive() const;
  // The last part (empty for a root).
  std::string_view name() const;
  // Whether text is this directory's full path, without regard to case.
  bool is(std::string_view text) const;
  // Whether text is this directory's full path, a backslash and name.
  bool is_entry(std::string_view text, std::string_view name) const;

  // The search that holds this directory open, when one does.
  mutable std::weak_ptr<const FindState> search;

 private:
  friend class DosDirs;
  struct Branch {
    std::string upper;
    std::string lower;
    std::vector<std::weak_ptr<const DosDir>> at_depth;  // the directory of each depth on this branch
    std::vector<std::size_t> ends;                      // where each one's text ends
  };
  bool prefix_is(std::string_view text) const;  // text starts with this path
  std::shared_ptr<Branch> branch_;
  std::shared_ptr<const DosDir> parent_;
  std::size_t end_ = 0;  // the text is branch_->upper[0, end_): "C:" for a root
  std::size_t depth_ = 0;
};

// The DosDirs of one layer: the roots and the branches that live ones use.
class DosDirs {
 public:
  std::shared_ptr<const DosDir> root(char drive);
  // The directory name (a DOS name in upper case) below parent.
  std::shared_ptr<const DosDir> below(const std::shared_ptr<const DosDir>& parent, std::string_view name);
  // The live directory whose full path text is, without regard to case.
  std::shared_ptr<const DosDir> find(std::string_view text) const;
  // Of the first count of parts below drive's root, the deepest directory
  // alive whose search still holds it (the root counts, at 0 parts), and
  // how many parts it covers; null when none does.
  std::pair<std::shared_ptr<const DosDir>, std::size_t> deepest_held(char drive, const std::vector<std::string>& parts,
                                                                      std::size_t count) const;

 private:
  std::shared_ptr<DosDir::Branch> add_branch(std::string_view upper, std::string_view lower,
                                             const std::vector<std::weak_ptr<const DosDir>>& at_depth,
                                             const std::vector<std::size_t>& ends, std::size_t depth);
  std::vector<std::shared_ptr<const DosDir>> roots_;
  std::vector<std::weak_ptr<DosDir::Branch>> branches_;
  std::size_t sweep_at_ = 8;
};

}  // namespace dos
