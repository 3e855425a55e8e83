// The automator's clip look-up reply: any text gives the clips reported ready
// or an error, and the ready ones are exactly the members of "found" whose
// "status" is the text "ready", as a JSON reader sees them.
#include <nlohmann/json.hpp>

#include "check.h"
#include "core/store/automation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  using torvan::fuzz::Check;
  const std::string_view text = torvan::fuzz::Text(data, size);
  const auto ready = torvan::SourceLookupReady(text);
  if (!ready) {
    Check(!ready.Err().Message().empty(), "a refused look-up says why");
    return 0;
  }
  const json doc = json::parse(text, nullptr, false);
  Check(doc.is_object(), "a look-up comes from an object");
  const auto found = doc.find("found");
  if (found == doc.end() || found->is_null()) {
    Check(ready->empty(), "without \"found\" nothing is ready");
    return 0;
  }
  Check(found->is_object(), "\"found\" is an object");
  std::size_t want = 0;
  for (auto it = found->begin(); it != found->end(); ++it) {
    if (it->is_null()) continue;
    Check(it->is_object(), "every entry is an object or null");
    for (const char* key : {"status", "version_id"}) {
      const auto m = it->find(key);
      if (m == it->end() || m->is_null()) continue;
      Check(key[0] == 's' ? m->is_string() : m->is_number_integer(), "an entry's members are of their kind");
    }
    const bool isReady = it->contains("status") && it->at("status") == "ready";
    Check(ready->count(it.key()) == (isReady ? 1u : 0u), "a clip is ready exactly when its status says so");
    want += isReady ? 1 : 0;
  }
  Check(ready->size() == want, "only the entries of \"found\" are ready");
  return 0;
}
