/*
 * Reads switches and whole numbers from environment variables, giving nullopt when the caller
 * should keep its default. Both parsers pass over an unset or empty variable silently and hand a
 * value they cannot accept to one reporter, which remembers the names it has told of.
 */
#include "core/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace pelidor {
namespace {

std::string Lower(const char* text) {
  std::string lower(text);
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

void RefuseSetting(const char* name, const char* value, const char* accepted) {
  static std::mutex mutex;
  static std::set<std::string> told;
  std::lock_guard lock(mutex);
  // Keyed by name alone, so a second bad value of the same variable stays quiet.
  if (!told.insert(name).second) return;
  std::fprintf(stderr, "pelidor: %s=%s is not understood (%s); the default is used\n", name, value, accepted);
}

std::optional<bool> SwitchSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return std::nullopt;
  const std::string v = Lower(value);
  if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
  if (v == "0" || v == "no" || v == "false" || v == "off") return false;
  RefuseSetting(name, value, "1, 0, yes, no, true, false, on or off");
  return std::nullopt;
}

std::optional<uint64_t> NumberSetting(const char* name, uint64_t low, uint64_t high) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return std::nullopt;
  uint64_t number = 0;
  bool ok = true;
  for (const char* p = value; *p != 0 && ok; ++p) {
    // Digits only: a sign, space or "0x" is refused. The bound is tested before multiplying, so
    // number * 10 + 9 cannot wrap.
    if (*p < '0' || *p > '9' || number > (UINT64_MAX - 9) / 10) {
      ok = false;
    } else {
      number = number * 10 + static_cast<uint64_t>(*p - '0');
    }
  }
  if (ok && number >= low && number <= high) return number;
  const std::string accepted = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  RefuseSetting(name, value, accepted.c_str());
  return std::nullopt;
}

}  // namespace pelidor
