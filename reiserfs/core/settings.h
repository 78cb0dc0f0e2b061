// The library's settings from the environment. Each takes documented values
// only; set but empty counts as unset. Anything else is named once per
// process on standard error, with the values accepted, and the default is
// used: a setting that silently does something else would mislead.
#pragma once

#include <cstdint>
#include <optional>

namespace pelidor {

// 1, 0, yes, no, true, false, on, off (any case); nullopt: unset, or a value
// that was refused.
std::optional<bool> SwitchSetting(const char* name);

// A decimal number within [low, high]; nullopt: unset or refused.
std::optional<uint64_t> NumberSetting(const char* name, uint64_t low, uint64_t high);

// Writes "pelidor: NAME=VALUE is not understood (ACCEPTED); the default is
// used" to standard error, the first time only for each `name`.
void RefuseSetting(const char* name, const char* value, const char* accepted);

}  // namespace pelidor
