#include "command/command_text.h"

namespace command {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A character that ends a word, and what it means when it is not understood.
// "&" is a character of DOS names (R&D.ZIP) and so of words; only a word of
// nothing but "&" asks for a second command, which is refused.
bool ends_word(char c) { return is_blank(c) || c == '<' || c == '>' || c == '|' || c == '"'; }

bool only_ampersands(const std::string& word) { return word.find_first_not_of('&') == std::string::npos; }

std::string not_understood(char c) {
  if (c == '|') return "pipes (|) are not supported";
  if (c == '&') return "& is not supported: one command only";
  return "quotes (\") are not supported";
}

}  // namespace

std::string parse_command_text(std::string_view text, CommandText& command) {
  CommandText result;
  std::size_t at = 0;
  auto skip_blanks = [&] {
    while (at < text.size() && is_blank(text[at])) ++at;
  };
  auto take_word = [&] {
    std::size_t start = at;
    while (at < text.size() && !ends_word(text[at])) ++at;
    return std::string(text.substr(start, at - start));
  };
  for (skip_blanks(); at < text.size(); skip_blanks()) {
    char c = text[at];
    if (c == '|' || c == '"') return not_understood(c);
    if (c != '<' && c != '>') {
      result.words.push_back(take_word());
      if (only_ampersands(result.words.back())) return not_understood('&');
      continue;
    }
    Redirection redirection;
    redirection.append = text.substr(at, 2) == ">>";
    const std::string sign = c == '<' ? "<" : redirection.append ? ">>" : ">";
    at += sign.size();
    skip_blanks();
    redirection.name = take_word();
    if (!redirection.name.empty() && only_ampersands(redirection.name)) return not_understood('&');
    if (redirection.name.empty())
      return at < text.size() && !is_blank(text[at]) && text[at] != '<' && text[at] != '>'
                 ? not_understood(text[at])
                 : "\"" + sign + "\" without a file name";
    redirection.device = tools::device_of(redirection.name);
    std::optional<Redirection>& slot = c == '<' ? result.input : result.output;
    if (slot) return c == '<' ? "two input redirections" : "two output redirections";
    slot = std::move(redirection);
  }
  if (result.words.empty()) return "no command to run";
  command = std::move(result);
  return "";
}

}  // namespace command
