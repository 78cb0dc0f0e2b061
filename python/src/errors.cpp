/*
 * Turns a failure and the caller's own path object into a pending Python exception, thrown through
 * C++ as error_already_set. The errno and damage helpers meet in RaiseOfType, and Raise chooses
 * between them by Error value; only NoMemory leaves as std::bad_alloc instead. DefineDamageError
 * has to run first, because it fills the type pointer that the damage path calls. All of this
 * touches Python objects, so the GIL must be held.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace py = pybind11;

namespace pelidor::python {
namespace {

PyObject* damageError = nullptr;

[[noreturn]] void RaiseOfType(PyObject* type, int code, const std::string& text, const py::object& path) {
  // OSError(errno, strerror, filename) picks the subclass for the errno
  // itself when `type` is OSError; DamageError keeps its own type.
  py::object error = py::reinterpret_borrow<py::object>(type)(code, text, path);
  // The type is read from the finished object: for ENOENT, calling OSError yields a
  // FileNotFoundError. The error must be set before the throw, since error_already_set picks up
  // the pending one.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace

void DefineDamageError(py::module_& module) {
  damageError = PyErr_NewExceptionWithDoc(
      "pelidor.DamageError",
      "The disk is damaged or failed a read where the named path lies (errno EIO).\n\n"
      "What is sound elsewhere on the disk still reads.",
      PyExc_OSError, nullptr);
  if (damageError == nullptr) throw py::error_already_set();
  // Borrowing adds a reference for the module, so damageError keeps its own.
  module.add_object("DamageError", py::reinterpret_borrow<py::object>(damageError));
}

void RaiseOsError(int code, const std::string& text, const py::object& path) {
  RaiseOfType(PyExc_OSError, code, text, path);
}

void RaiseErrno(int code, const py::object& path) { RaiseOsError(code, std::strerror(code), path); }

void RaiseDamage(const py::object& path, const std::string& why) { RaiseOfType(damageError, EIO, why, path); }

void Raise(Error error, const py::object& path) {
  // Cases need no break, as each ends in a throw or a call that never returns.
  switch (error) {
    case Error::NotFound: RaiseErrno(ENOENT, path);
    case Error::NotDirectory: RaiseErrno(ENOTDIR, path);
    case Error::Denied: RaiseErrno(EACCES, path);
    case Error::NotSymlink:
    case Error::Invalid: RaiseErrno(EINVAL, path);
    case Error::Unsupported: RaiseErrno(EOPNOTSUPP, path);
    case Error::NoMemory: throw std::bad_alloc();
    case Error::NotRegular:
      // Only an open of something that is no regular file gets here; the
      // caller raises IsADirectoryError for directories itself.
      RaiseErrno(EINVAL, path);
    case Error::Io: RaiseDamage(path, "read error on the disk");
    case Error::OutOfRange: RaiseDamage(path, "cut short: the partition ends before the data it refers to");
    case Error::Corrupt:
    case Error::Loop: RaiseDamage(path, std::string("damaged: ") + ErrorText(error));
  }
  RaiseDamage(path, ErrorText(error));
}

}  // namespace pelidor::python
