// Whole reads and writes on descriptors, retried over short transfers and
// interruptions. Each returns false with errno set on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// Reads exactly size bytes at offset into out (replacing its contents).
// Fails, with errno EIO, when the file ends first.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& out);

// Writes all of data at offset.
bool write_at(int fd, std::uint64_t offset, std::string_view data);

// Appends the stream's bytes to out until its end, or until stop (unless
// negative) has been read, or until out holds limit bytes.
bool read_stream(int fd, std::size_t limit, int stop, std::string& out);

// strerror(errno), for messages.
std::string errno_text();

}  // namespace tools
