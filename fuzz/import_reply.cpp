// The service's answer to a timeline import, decoded as the client decodes
// it: any text gives a reply or an error; a reply comes only from an object,
// its counts are the whole numbers of the text, and its texts are those of
// the text.
#include <limits>

#include <nlohmann/json.hpp>

#include "check.h"
#include "core/service/client.h"
#include "core/store/timeline_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  using torvan::fuzz::Check;
  const std::string text(torvan::fuzz::Text(data, size));
  torvan::ImportReply reply;
  const torvan::Error err = torvan::ReplyTarget(&reply).Decode(text);
  if (err) {
    Check(!err.Message().empty(), "a refused reply says why");
    return 0;
  }
  const json doc = json::parse(text, nullptr, false);
  Check(doc.is_object(), "an import reply comes from an object");
  auto number = [&](const char* key, std::int64_t got) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return Check(got == 0, "a missing count is 0");
    Check(it->is_number_integer(), "a count comes from a whole number");
    if (it->is_number_unsigned()) {
      Check(it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()),
            "a count fits 64 bits");
    }
    Check(got == it->get<std::int64_t>(), "a count is the number of the text");
  };
  number("project_id", reply.ProjectID);
  number("clips", reply.Clips);
  number("cutaways", reply.Cutaways);
  const auto url = doc.find("url");
  Check(url == doc.end() || url->is_null() ? reply.URL.empty() : *url == reply.URL, "the address is the text's");
  const auto warnings = doc.find("warnings");
  if (warnings == doc.end() || warnings->is_null()) {
    Check(reply.Warnings.empty(), "no warnings without a list");
  } else {
    Check(warnings->is_array() && warnings->size() == reply.Warnings.size(), "one warning per element");
    for (std::size_t i = 0; i < reply.Warnings.size(); ++i) {
      const json& w = (*warnings)[i];
      Check(w.is_null() ? reply.Warnings[i].empty() : w == reply.Warnings[i], "a warning is its element's text");
    }
  }
  return 0;
}
