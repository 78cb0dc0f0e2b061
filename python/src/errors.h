// Library failures as the exceptions Python's own os module raises, and
// damage as pelidor.DamageError.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "core/result.h"

namespace pelidor::python {

// Creates pelidor.DamageError (an OSError) in `module`.
void DefineDamageError(pybind11::module_& module);

// Raises, for `error` met at `path` (the path as the caller gave it): the
// OSError subclass with the errno os would set, DamageError (EIO) for a
// damaged or unreadable disk. Never returns.
[[noreturn]] void Raise(Error error, const pybind11::object& path);

// DamageError naming `path` with `why`. Never returns.
[[noreturn]] void RaiseDamage(const pybind11::object& path, const std::string& why);

// OSError (the subclass for `code`) with strerror's text naming `path`. Never returns.
[[noreturn]] void RaiseErrno(int code, const pybind11::object& path);
// The same with `text` of our own.
[[noreturn]] void RaiseOsError(int code, const std::string& text, const pybind11::object& path);

}  // namespace pelidor::python
