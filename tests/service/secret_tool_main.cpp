// Runs data protection in a process of its own, so tests can run it as
// another user:
//   secret_tool protect TEXT OUT   writes Protect(TEXT) to OUT
//   secret_tool unprotect IN       prints Unprotect(contents of IN)
//   secret_tool save-session DIR ACCESS   saves a guest session in DIR
//   secret_tool load-session DIR   prints the access token of DIR's session
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/service/guest.h"
#include "core/service/session.h"
#include "core/platform/platform.h"

int main(int argc, char** argv) {
  using namespace torvan;
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "protect" && argc == 4) {
    auto blob = platform::Protect(argv[2]);
    if (!blob) {
      std::cerr << blob.Err().Message() << "\n";
      return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << *blob;
    return out ? 0 : 1;
  }
  if (cmd == "unprotect" && argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    auto plain = platform::Unprotect(s.str());
    if (!plain) {
      std::cerr << plain.Err().Message() << "\n";
      return 1;
    }
    std::cout << *plain;
    return 0;
  }
  if (cmd == "save-session" && argc == 4) {
    SaveSession(argv[2], std::make_shared<const Tokens>(Tokens{.Access = argv[3]}));
    return 0;
  }
  if (cmd == "load-session" && argc == 3) {
    TokensPtr t = LoadSession(argv[2]);
    if (!t) return 1;
    std::cout << t->Access;
    return 0;
  }
  std::cerr << "usage: secret_tool protect TEXT OUT | unprotect IN | save-session DIR ACCESS | load-session DIR\n";
  return 2;
}
