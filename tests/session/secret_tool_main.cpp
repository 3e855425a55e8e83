// Runs data protection in a process of its own, so tests can run it as
// another user:
//   secret_tool protect TEXT OUT   writes Protect(TEXT) to OUT
//   secret_tool unprotect IN       prints Unprotect(contents of IN)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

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
  std::cerr << "usage: secret_tool protect TEXT OUT | unprotect IN\n";
  return 2;
}
