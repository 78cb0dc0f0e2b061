// pelidor._pelidor: the compiled part of the pelidor package. The package's
// Python modules build the public API (Volume, File, walk) on it.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>

#include "errors.h"
#include "file_reads.h"
#include "volume_handle.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pelidor::python {
namespace {

// DirEntry.is_dir and is_file as plain C methods: a walk calls them once or
// twice for every entry, and pybind11's handling of the keyword argument
// costs twice what the rest of the call does.
template <bool (DirEntry::*Test)(bool) const>
PyObject* TypeTest(PyObject* self, PyObject* const* args, Py_ssize_t positional, PyObject* keywords) {
  // The interpreter calls this function directly, without pybind11's wrapper, so no C++ exception
  // may leave it. Each one caught becomes a pending Python error, which the null return at the end
  // signals.
  try {
    // The count leaves out self, so is_dir() arrives with 0 and is_dir(False) with 1, which is
    // refused.
    if (positional != 0) {
      PyErr_SetString(PyExc_TypeError, "follow_symlinks is a keyword argument");
      return nullptr;
    }
    bool follow = true;
    // A call without keywords passes a null tuple; the loop is then skipped and links are
    // followed.
    const Py_ssize_t count = keywords == nullptr ? 0 : PyTuple_GET_SIZE(keywords);
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* name = PyTuple_GET_ITEM(keywords, i);
      if (PyUnicode_CompareWithASCIIString(name, "follow_symlinks") != 0) {
        PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument", name);
        return nullptr;
      }
      // Keyword values come after the positional ones in args; as there are none of those here,
      // args[i] belongs to name i. Any object is judged by its truth, so follow_symlinks=0 means
      // False. A negative result means the truth test itself raised, and that error is already
      // set.
      const int truth = PyObject_IsTrue(args[i]);
      if (truth < 0) return nullptr;
      follow = truth != 0;
    }
    return PyBool_FromLong((py::handle(self).cast<const DirEntry&>().*Test)(follow));
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    // Has to stay the last handler: the exceptions caught above derive from std::exception too,
    // and would all turn into RuntimeError here.
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

// Completes `method` and hangs it on the type as a method descriptor. The descriptor keeps a
// pointer to `method` rather than a copy, so `method` must live as long as the type; the two
// passed in are globals for that reason.
template <bool (DirEntry::*Test)(bool) const>
void DefineTypeTest(py::object& type, PyMethodDef& method) {
  // The function's real signature has four parameters, unlike PyCFunction's two, hence the cast.
  // The flags on the next line tell the interpreter how to call it and must match TypeTest.
  method.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&TypeTest<Test>));
  method.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  PyObject* descriptor = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type.ptr()), &method);
  if (descriptor == nullptr) throw py::error_already_set();
  // The descriptor is a new reference: stealing it drops ours once the type holds its own.
  type.attr(method.ml_name) = py::reinterpret_steal<py::object>(descriptor);
}

// Not const, because the null function and zero flags are filled in by DefineTypeTest when the
// module is initialised.
PyMethodDef isDir{"is_dir", nullptr, 0,
                  "is_dir(*, follow_symlinks=True): whether the entry is a directory (following a symbolic link "
                  "unless follow_symlinks is False)."};
PyMethodDef isFile{"is_file", nullptr, 0,
                   "is_file(*, follow_symlinks=True): whether the entry is a regular file (following a symbolic "
                   "link unless follow_symlinks is False)."};

}  // namespace

PYBIND11_MODULE(_pelidor, m) {
  m.doc() = "The compiled part of pelidor: use the pelidor package instead.";
  // Comes first so that the exception type exists before anything bound below can raise it.
  DefineDamageError(m);

  m.def("places", &Places, "images"_a = py::none(),
        "The facts of every ReiserFS partition found, as dicts (pelidor.places() wraps them).");

  // Registered ahead of Listing and FileHandle, whose constructors take a VolumeHandle, so that
  // their generated signatures show the Python name.
  py::class_<VolumeHandle>(m, "VolumeHandle", "An opened partition (pelidor.Volume wraps it).")
      .def(py::init<const py::object&, bool, bool, const py::object&>(), "name"_a, "salvage"_a, "replay"_a,
           "mapfile"_a)
      .def("close", &VolumeHandle::Close)
      .def_property_readonly("closed", &VolumeHandle::Closed)
      .def_property_readonly("name", &VolumeHandle::Name)
      .def("stat", &VolumeHandle::Stat, "path"_a, "follow_symlinks"_a)
      .def("readlink", &VolumeHandle::ReadLink, "path"_a)
      .def("listxattr", &VolumeHandle::ListXattr, "path"_a, "follow_symlinks"_a)
      .def("getxattr", &VolumeHandle::GetXattr, "path"_a, "attribute"_a, "follow_symlinks"_a)
      .def("hashes", &VolumeHandle::Hashes)
      .def("replay_report", &VolumeHandle::ReplayReport)
      .def("salvage_report", &VolumeHandle::SalvageReport);

  // No constructor is bound, so Python code cannot create an entry itself; it only receives them
  // from the library.
  py::class_<DirEntry> dirEntry(m, "DirEntry",
                                "One entry of a directory, as os.DirEntry: its stat data came with the listing, so "
                                "stat() needs no second lookup (except to follow a symbolic link).");
  dirEntry.def_property_readonly("name", &DirEntry::Name, "The entry's name (str, or bytes when listed by bytes path).")
      .def_property_readonly("path", &DirEntry::Path, "The directory's path joined with the name.")
      .def_property_readonly("unreadable", &DirEntry::Unreadable,
                             "True when the name is on disk but its object cannot be read (damage): is_dir() and "
                             "is_file() are then False and stat() raises DamageError.")
      .def("is_symlink", &DirEntry::IsSymlink)
      .def("inode", &DirEntry::Inode, "The object id.")
      .def("stat", &DirEntry::Stat, py::kw_only(), "follow_symlinks"_a = true,
           "An os.stat_result; DamageError for an unreadable entry.")
      .def("__fspath__", &DirEntry::Path)
      .def("__repr__", [](const DirEntry& entry) { return "<pelidor.DirEntry " + py::repr(entry.Name()).cast<std::string>() + ">"; });
  // These two bypass dirEntry.def and need the type object to exist already. Each PyMethodDef must
  // be paired with its own test, as the attribute name comes from the definition and not from the
  // template argument.
  DefineTypeTest<&DirEntry::IsDir>(dirEntry, isDir);
  DefineTypeTest<&DirEntry::IsFile>(dirEntry, isFile);

  // next is an ordinary method, not __next__: the end is an empty list instead of StopIteration,
  // so a caller must test for it.
  py::class_<Listing>(m, "Listing", "A directory listing taken in chunks.")
      .def(py::init<const VolumeHandle&, const py::object&>(), "volume"_a, "path"_a)
      .def("next", &Listing::Next, "The next entries; [] at the end; DamageError when the listing ended on damage.");

  py::class_<FileHandle>(m, "FileHandle", "A regular file and its position (pelidor.File wraps it).")
      .def(py::init<const VolumeHandle&, const py::object&>(), "volume"_a, "path"_a)
      .def_property_readonly("size", &FileHandle::Size)
      .def_property_readonly("path", &FileHandle::Path)
      .def("readinto", &FileHandle::ReadInto, "buffer"_a,
           "Reads into `buffer` without a copy and returns the count (0 at the end of the file).")
      .def("read", &FileHandle::Read, "size"_a = -1,
           "Up to `size` bytes (all that is left when negative or omitted); b'' at the end of the file.")
      .def("readall", &FileHandle::ReadAll, "All that is left.")
      .def("seek", &FileHandle::Seek, "offset"_a, "whence"_a = 0, "Moves the position; returns it.")
      .def("tell", &FileHandle::Tell, "The position.")
      .def("close", &FileHandle::Close);

  // FileReads takes its volume as a plain object and casts it to VolumeHandle when constructed,
  // which relies on that class being registered above.
  DefineFileReads(m);
}

}  // namespace pelidor::python
