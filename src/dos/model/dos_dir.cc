#include "dos/dos_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dos/names.h"

namespace dos {

namespace {

// The word with each byte a to z made A to Z, every other byte as it was.
std::uint64_t upper_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  const std::uint64_t low7 = w & (0x7F * kOnes);
  const std::uint64_t from_a = low7 + (0x80 - 'a') * kOnes;  // high bit: low7 >= 'a'
  const std::uint64_t past_z = low7 + (0x7F - 'z') * kOnes;  // high bit: low7 > 'z'
  return w ^ ((from_a & ~past_z & ~w & kHigh) >> 2);
}

// Up to eight bytes from p as one word, zeros after the end.
std::uint64_t word_at(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  for (std::size_t k = 0; k < n; ++k) w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  return w;
}

// Whether text[0, n), each word passed through fold, is other[0, n):
// compared a word at a time, the last word overlapping the one before.
template <class Fold>
bool same_words(const char* text, const char* other, std::size_t n, Fold fold) {
  if (n < 8) return fold(word_at(text, n)) == word_at(other, n);
  for (std::size_t at = 0; at + 8 < n; at += 8)
    if (fold(word_at(text + at, 8)) != word_at(other + at, 8)) return false;
  return fold(word_at(text + n - 8, 8)) == word_at(other + n - 8, 8);
}

bool same_bytes(const char* a, const char* b, std::size_t n) {
  return same_words(a, b, n, [](std::uint64_t w) { return w; });
}

// text[0, n) against a branch's text, without regard to case: the lower
// and upper forms first, as the walk spells its paths one way or the other.
bool same_prefix(std::string_view text, const std::string& upper, const std::string& lower, std::size_t n) {
  if (text.size() < n) return false;
  if (same_bytes(text.data(), lower.data(), n) || same_bytes(text.data(), upper.data(), n)) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (upper_char(text[i]) != upper[i]) return false;
  return true;
}

bool same_name(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() && same_words(text.data(), upper.data(), text.size(),
                                                    [](std::uint64_t w) { return upper_word(w); });
}

}  // namespace

std::string DosDir::text() const {
  std::string out = branch_->upper.substr(0, end_);
  if (depth_ == 0) out.push_back('\\');
  return out;
}

char DosDir::drive() const { return branch_->upper[0]; }

std::string_view DosDir::name() const {
  if (depth_ == 0) return {};
  const std::size_t start = parent_->end_ + 1;
  return std::string_view(branch_->upper).substr(start, end_ - start);
}

bool DosDir::prefix_is(std::string_view text) const {
  return same_prefix(text, branch_->upper, branch_->lower, end_);
}

bool DosDir::is(std::string_view text) const {
  if (depth_ == 0) return text.size() == 3 && text[2] == '\\' && prefix_is(text);
  return text.size() == end_ && prefix_is(text);
}

bool DosDir::is_entry(std::string_view text, std::string_view name) const {
  return text.size() == end_ + 1 + name.size() && text[end_] == '\\' && prefix_is(text) &&
         same_name(text.substr(end_ + 1), name);
}

std::shared_ptr<const DosDir> DosDirs::root(char drive) {
  drive = upper_char(drive);
  for (const auto& r : roots_)
    if (r->drive() == drive) return r;
  const char text[2] = {drive, ':'};
  auto root = std::shared_ptr<DosDir>(new DosDir);
  root->branch_ = add_branch(std::string_view(text, 2), lower_ascii(std::string_view(text, 2)), {}, {}, 0);
  root->end_ = 2;
  root->branch_->at_depth.push_back(root);
  root->branch_->ends.push_back(2);
  roots_.push_back(root);
  return root;
}

std::shared_ptr<DosDir::Branch> DosDirs::add_branch(std::string_view upper, std::string_view lower,
                                                   const std::vector<std::weak_ptr<const DosDir>>& at_depth,
                                                   const std::vector<std::size_t>& ends, std::size_t depth) {
  if (branches_.size() >= sweep_at_) {
    std::erase_if(branches_, [](const std::weak_ptr<DosDir::Branch>& b) { return b.expired(); });
    sweep_at_ = std::max<std::size_t>(8, 2 * branches_.size());
  }
  auto branch = std::make_shared<DosDir::Branch>();
  branch->upper = upper;
  branch->lower = lower;
  branch->at_depth.assign(at_depth.begin(), at_depth.begin() + static_cast<std::ptrdiff_t>(depth));
  branch->ends.assign(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(depth));
  branches_.push_back(branch);
  return branch;
}

std::shared_ptr<const DosDir> DosDirs::below(const std::shared_ptr<const DosDir>& parent, std::string_view name) {
  const std::size_t depth = parent->depth_ + 1;
  auto taken_by = [&](const DosDir::Branch& b) -> std::shared_ptr<const DosDir> {
    return b.at_depth.size() > depth ? b.at_depth[depth].lock() : nullptr;
  };
  // The branch of the parent, or another branch through the parent, whose
  // place at this depth is free or already this very directory.
  std::shared_ptr<DosDir::Branch> branch = parent->branch_;
  std::shared_ptr<const DosDir> there = taken_by(*branch);
  if (there && there->name() != name) {
    branch = nullptr;
    for (const auto& weak : branches_) {
      std::shared_ptr<DosDir::Branch> b = weak.lock();
      if (!b || b->at_depth.size() < depth || b->at_depth[depth - 1].lock() != parent) continue;
      there = taken_by(*b);
      if (there && there->name() != name) continue;
      branch = b;
      break;
    }
  }
  if (branch && there) return there;
  if (!branch) {
    // Every place below the parent is held by another directory: a branch
    // of its own, with a copy of the parent's text.
    const DosDir::Branch& from = *parent->branch_;
    branch = add_branch(std::string_view(from.upper).substr(0, parent->end_),
                        std::string_view(from.lower).substr(0, parent->end_), from.at_depth, from.ends, depth);
  }
  // What lies past the parent on this branch is held by nobody: cut back.
  branch->upper.resize(parent->end_);
  branch->lower.resize(parent->end_);
  branch->at_depth.resize(depth);
  branch->ends.resize(depth);
  branch->upper.push_back('\\');
  branch->upper.append(name);
  branch->lower.push_back('\\');
  branch->lower.append(lower_ascii(name));
  auto dir = std::shared_ptr<DosDir>(new DosDir);
  dir->branch_ = branch;
  dir->parent_ = parent;
  dir->end_ = branch->upper.size();
  dir->depth_ = depth;
  branch->at_depth.push_back(dir);
  branch->ends.push_back(dir->end_);
  return dir;
}

std::shared_ptr<const DosDir> DosDirs::find(std::string_view text) const {
  if (text.size() == 3 && text[1] == ':' && text[2] == '\\') {
    for (const auto& r : roots_)
      if (r->is(text)) return r;
    return nullptr;
  }
  for (const auto& weak : branches_) {
    std::shared_ptr<DosDir::Branch> b = weak.lock();
    if (!b) continue;
    auto at = std::lower_bound(b->ends.begin(), b->ends.end(), text.size());
    if (at == b->ends.end() || *at != text.size()) continue;
    std::shared_ptr<const DosDir> dir = b->at_depth[static_cast<std::size_t>(at - b->ends.begin())].lock();
    if (dir && dir->is(text)) return dir;
  }
  return nullptr;
}

std::pair<std::shared_ptr<const DosDir>, std::size_t> DosDirs::deepest_held(char drive,
                                                                            const std::vector<std::string>& parts,
                                                                            std::size_t count) const {
  std::pair<std::shared_ptr<const DosDir>, std::size_t> best{nullptr, 0};
  for (const auto& weak : branches_) {
    std::shared_ptr<DosDir::Branch> b = weak.lock();
    if (!b || b->upper[0] != drive) continue;
    for (std::size_t depth = 0; depth <= count && depth < b->ends.size(); ++depth) {
      if (depth > 0) {
        const std::size_t start = b->ends[depth - 1] + 1;
        if (!same_name(parts[depth - 1], std::string_view(b->upper).substr(start, b->ends[depth] - start))) break;
      }
      if (depth < best.second || (best.first && depth == best.second)) continue;
      std::shared_ptr<const DosDir> dir = b->at_depth[depth].lock();
      if (dir && !dir->search.expired()) best = {dir, depth};
    }
  }
  return best;
}

}  // namespace dos
