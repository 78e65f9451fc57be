// The entry that a search presented last. The walk asks about that very
// file next (its attributes, its time, its first bytes), by its full DOS
// path, so the layer answers from what the search found instead of
// resolving the path part by part again.
//
// What is remembered, and when it is still true:
// - The fact is "full DOS path D\N names host entry H of host directory X",
//   where N is the DOS name that the search gave H from its own snapshot of
//   X. It is true by construction for as long as it is kept: the entry the
//   walk means by that path is the one that was presented.
// - It is replaced by the next entry that a search presents, and answers
//   only a text that is exactly D\N without regard to case (the walk
//   lower-cases it). Any other spelling of the same path ("." parts, a long
//   name, "/" separators) is resolved afresh.
// - Nothing else about H is remembered here: what H is now (a file, a
//   directory, a link that replaced it, nothing) is looked up by the name H
//   in X when it is used, following a link only where the search that
//   presented H did (a path named exactly). So a name that has vanished or
//   become a link since a listing is seen as it is now, and passed over.
// - The attributes that the search gave H answer a search for D\N made by
//   the very next call of the layer: nothing can have been learnt in
//   between. Any other call in between, and any later search, looks at H
//   afresh.
// - "." and "..", and a root, are never remembered.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dos/dos_dir.h"

namespace dos {

// The full DOS path of the presented entry and the test of a typed text
// against it. Pure.
class PresentedPath {
 public:
  // dir is the directory searched, name the entry's DOS name.
  PresentedPath(std::shared_ptr<const DosDir> dir, std::string_view name) : dir_(std::move(dir)), name_(name) {}
  // The same path put in its place: a walk presents entry after entry of
  // one directory, whose share of it is kept.
  void assign(const std::shared_ptr<const DosDir>& dir, std::string_view name) {
    if (dir_ != dir) dir_ = dir;
    name_.assign(name);
  }
  // True when text is exactly that full path, without regard to case.
  bool matches(std::string_view text) const { return dir_->is_entry(text, name_); }
  const std::string& name() const { return name_; }
  const std::shared_ptr<const DosDir>& dir() const { return dir_; }

 private:
  std::shared_ptr<const DosDir> dir_;
  std::string name_;
};

// Whether a search result may be remembered: not "." or "..", not a root.
bool rememberable(std::string_view dos_name);

}  // namespace dos
