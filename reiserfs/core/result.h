// Results that cannot be ignored inside the library, with named failure
// kinds so that callers and tests can tell why something was refused. The
// boundary layer turns them into -1 / 0 / null.
#pragma once

#include <cassert>
#include <cstdint>
#include <utility>
#include <variant>

#include "core/cxx_api.h"

namespace pelidor {

enum class Error : uint8_t {
  Corrupt,       // on-disk structure inconsistent (bad magic, order, bounds)
  OutOfRange,    // block or byte outside the partition or the source
  Unsupported,   // valid but not something this reader handles
  Io,            // the operating system failed a read
  NotFound,      // no such entry
  NotDirectory,  // a path component is not a directory
  NotRegular,    // not a regular file
  NotSymlink,    // not a symbolic link
  Loop,          // a directory reached other than through its own parent
  NoMemory,      // an allocation failed
  Invalid,       // a bad argument (closed handle, malformed name)
  Denied,        // the system refused access (permissions)
};

PELIDOR_CXX_API const char* ErrorText(Error error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, error) {}         // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  Error error() const {
    assert(!ok());
    return std::get<1>(state_);
  }
  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(error) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  Error error() const {
    assert(failed_);
    return error_;
  }

 private:
  bool failed_ = false;
  Error error_ = Error::Invalid;
};

using Status = Result<void>;

}  // namespace pelidor
