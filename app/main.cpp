#include <cstdio>

int main() {
  std::puts("Torvan Dedud Cut: the desktop window is not built yet; the core library and its tests are.");
  return 0;
}
