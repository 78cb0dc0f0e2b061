// Sets (or with nullptr unsets) an environment variable for a scope.
// Windows has no setenv; there an empty value unsets, which the library's
// settings treat alike.
#pragma once

#include <cstdlib>

namespace pelidor::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { Set(name, value); }
  ~ScopedEnv() { Set(name_, nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  static void Set(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
#endif
  }

 private:
  const char* name_;
};

}  // namespace pelidor::test
