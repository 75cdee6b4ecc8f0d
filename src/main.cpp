#include <cstdio>

int main() {
  std::puts("velmar: under construction");
  return 0;
}
