// Leaks on purpose, so that a test can show that the sanitized build's leak
// checker is live and its reports reach the tests.
#include <cstdlib>

int main() {
  void* volatile lost = std::malloc(64);
  lost = nullptr;
  return lost == nullptr ? 0 : 1;
}
