/*
 * Compares a path text with one presented file's DOS path, which is joined on the first comparison
 * and kept for later ones.
 */
#include "dos/presented.h"

#include <cstring>

#include "dos/names.h"

namespace dos {

PresentedPath::PresentedPath(std::string_view dos_dir, std::string_view name) : dos_dir_(dos_dir), name_(name) {}

bool PresentedPath::matches(std::string_view text) {
  if (full_.empty()) {
    full_ = dos_dir_;
    if (full_.empty() || full_.back() != '\\') full_.push_back('\\');
    full_ += name_;
    full_lower_ = lower_ascii(full_);
  }
  if (text.size() != full_.size()) return false;
  if (std::memcmp(text.data(), full_lower_.data(), text.size()) == 0) return true;
  // Only text is folded here, so full_ must already be in upper case for its letters to match.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (upper_char(text[i]) != full_[i]) return false;
  return true;
}

bool rememberable(std::string_view dos_name) { return !dos_name.empty() && dos_name[0] != '.'; }

}  // namespace dos
