// The envelope of every service reply ("ok", "error", "code"): any text gives
// the members that a JSON reader finds, each of its kind, or none at all.
#include <nlohmann/json.hpp>

#include "check.h"
#include "core/service/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  using torvan::fuzz::Check;
  const std::string text(torvan::fuzz::Text(data, size));
  const torvan::Envelope env = torvan::DecodeEnvelope(text);
  // OK has three states: unset, false and true. A reply of {"ok": false} therefore does not count
  // as none.
  const bool none = !env.OK && env.Error.empty() && env.Code.empty();

  // With exceptions off, unreadable text gives a discarded value, which is no object and so must
  // decode to none.
  const json doc = json::parse(text, nullptr, false);
  bool fits = doc.is_object();
  if (fits) {
    for (const char* key : {"ok", "error", "code"}) {
      const auto it = doc.find(key);
      if (it == doc.end() || it->is_null()) continue;
      // One member of the wrong kind spoils the whole envelope: {"ok": true, "error": 5} must not
      // even yield its "ok".
      fits = fits && (key[0] == 'o' ? it->is_boolean() : it->is_string());
    }
  }
  if (!fits) {
    Check(none, "a body that is no envelope has none of its members");
    return 0;
  }
  auto member = [&](const char* key) {
    const auto it = doc.find(key);
    return it == doc.end() || it->is_null() ? json() : *it;
  };
  // The kinds were checked above, so get cannot throw here on a member that is not null.
  const json ok = member("ok");
  Check(ok.is_null() ? !env.OK : env.OK && *env.OK == ok.get<bool>(), "\"ok\" is the reply's");
  const json error = member("error");
  Check(error.is_null() ? env.Error.empty() : env.Error == error.get<std::string>(), "\"error\" is the reply's");
  const json code = member("code");
  Check(code.is_null() ? env.Code.empty() : env.Code == code.get<std::string>(), "\"code\" is the reply's");
  return 0;
}
