// A name as the system calls take it: zero-terminated, copied onto the
// stack when it fits a file name's length (every name in a listing does),
// so that looking an entry up by name allocates nothing.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace dos {

class CName {
 public:
  explicit CName(std::string_view name) {
    if (name.size() < sizeof small_) {
      std::memcpy(small_, name.data(), name.size());
      small_[name.size()] = '\0';
      text_ = small_;
    } else {
      large_.assign(name);
      text_ = large_.c_str();
    }
  }
  CName(const CName&) = delete;
  CName& operator=(const CName&) = delete;

  const char* c_str() const { return text_; }

 private:
  char small_[256];
  std::string large_;
  const char* text_;
};

}  // namespace dos
