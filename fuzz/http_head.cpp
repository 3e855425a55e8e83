// The reply head as curl hands it over, line by line: the input's lines (each
// with its line feed) go through the header reader. The status is 0 or the three
// digits (100 to 999) of the last status line; the head is complete only after a blank
// line that follows a final status; fields are those after the last status
// line, trimmed, and Get finds the first of a name.
#include <cctype>

#include "check.h"
#include "core/service/http.h"

namespace {

// Without spaces or tabs at either end, nor line ends at the end.
bool Trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  return s.empty() || (!space(s.front()) && !space(s.back()) && s.back() != '\r' && s.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using torvan::fuzz::Check;
  const std::string_view text = torvan::fuzz::Text(data, size);
  torvan::http::ReplyHead head;
  long lastStatus = -1;  // of the last status line; -1: none yet
  bool blankAfter = false;
  std::size_t linesAfter = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    nl = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl;
    torvan::http::ReadHeaderLine(line, head);
    if (line.starts_with("HTTP/")) {
      lastStatus = 0;
      const auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        const std::string_view rest = line.substr(sp + 1);
        const bool three = rest.size() >= 3 && std::isdigit(static_cast<unsigned char>(rest[0])) &&
                           std::isdigit(static_cast<unsigned char>(rest[1])) &&
                           std::isdigit(static_cast<unsigned char>(rest[2]));
        const bool ends = three && (rest.size() == 3 || rest[3] == ' ' || rest[3] == '\r' || rest[3] == '\n');
        if (three && ends && rest[0] != '0') {
          lastStatus = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
        }
      }
      blankAfter = false;
      linesAfter = 0;
    } else {
      ++linesAfter;
      if (line.find_first_not_of(" \t\r\n") == std::string_view::npos && lastStatus >= 200) blankAfter = true;
    }
  }
  Check(head.Status == 0 || (head.Status >= 100 && head.Status <= 999), "a status is three digits");
  Check(head.Status == (lastStatus < 0 ? 0 : lastStatus), "the status is the last status line's");
  Check(head.Complete == blankAfter, "a head is complete after a blank line that follows a final status");
  Check(head.Fields.size() <= linesAfter, "fields come from the lines after the last status line");
  for (const auto& [name, value] : head.Fields) {
    Check(Trimmed(name) && Trimmed(value), "a field's name and value are trimmed");
    Check(head.Has(name), "a field is found by its name");
  }
  if (!head.Fields.empty()) {
    const auto& [name, value] = head.Fields.front();
    Check(head.Get(name) == value, "Get finds the first field of a name");
  }
  return 0;
}
