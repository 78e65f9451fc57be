/*
 * Converts file identities to and from text and reads the one-line reports built on them. The
 * report parsers first drop the line's end, then split off a closing word or split at a blank, and
 * leave the numbers to parse_identity, whose strictness rejects leftover text.
 */
#include "dos/file_identity.h"

#include <charconv>

namespace dos {

std::string format_identity(const FileIdentity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

std::optional<FileIdentity> parse_identity(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits, std::uint64_t& value) {
    if (digits.empty()) return false;
    // A number beyond 64 bits gives an error instead of wrapping around.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  FileIdentity identity;
  if (!number(text.substr(0, colon), identity.device) || !number(text.substr(colon + 1), identity.inode))
    return std::nullopt;
  return identity;
}

namespace {

// The result still points into the caller's buffer.
std::string_view without_end(std::string_view report) {
  while (!report.empty() && (report.back() == '\n' || report.back() == '\0')) report.remove_suffix(1);
  return report;
}

}  // namespace

std::optional<FileIdentity> parse_busy_report(std::string_view report) {
  report = without_end(report);
  constexpr std::string_view kBusy = " busy";
  if (!report.ends_with(kBusy)) return std::nullopt;
  // "8:12 busy" and a newline give device 8, inode 12.
  return parse_identity(report.substr(0, report.size() - kBusy.size()));
}

std::optional<std::pair<FileIdentity, bool>> parse_check_report(std::string_view report) {
  report = without_end(report);
  // Each word includes its blank, so "8:12 same" leaves exactly "8:12", paired with false.
  for (const auto& [word, would] : {std::pair<std::string_view, bool>{" would", true}, {" same", false}})
    if (report.ends_with(word))
      if (std::optional<FileIdentity> id = parse_identity(report.substr(0, report.size() - word.size())))
        return std::pair{*id, would};
  return std::nullopt;
}

std::optional<Replacement> parse_report(std::string_view report) {
  report = without_end(report);
  // "8:12 8:40" gives 8:12 as given and 8:40 as made. A second blank would land in the latter half
  // and fail there, as "busy" does.
  const std::size_t blank = report.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::optional<FileIdentity> given = parse_identity(report.substr(0, blank));
  std::optional<FileIdentity> made = parse_identity(report.substr(blank + 1));
  if (!given || !made) return std::nullopt;
  return Replacement{*given, *made};
}

}  // namespace dos
