#include <cstdio>

int main() {
  std::puts("dorvelanth dev");
  return 0;
}
