// Sets (or unsets) environment variables for one test, and restores what
// they were when the scope ends. Windows has no setenv; there an empty value
// unsets, which the library's settings treat alike (set but empty is unset).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelidor::test {

#if defined(_WIN32)
inline void SetEnv(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }
inline void UnsetEnv(const std::string& name) { ::_putenv_s(name.c_str(), ""); }
#else
inline void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
inline void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // One variable for the scope: set to `value`, or unset when it is null.
  ScopedEnv(const std::string& name, const char* value) {
    if (value != nullptr) Set(name, value);
    else Unset(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) SetEnv(it->first, *it->second);
      else UnsetEnv(it->first);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& Set(const std::string& name, const std::string& value) {
    Save(name);
    SetEnv(name, value);
    return *this;
  }
  ScopedEnv& Unset(const std::string& name) {
    Save(name);
    UnsetEnv(name);
    return *this;
  }

 private:
  void Save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace pelidor::test
