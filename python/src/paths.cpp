/*
 * Turns Python path arguments into raw bytes and back, and walks such bytes through a volume from
 * its root. The two conversions call into Python and need the GIL, while the walk touches C++ data
 * alone, so a caller converts first and drops the lock afterwards. The walk keeps a stack of
 * components still to visit, and a followed symbolic link puts its target's components on top of
 * that stack.
 */
#include "paths.h"

#include <vector>

namespace py = pybind11;

namespace pelidor::python {
namespace {

constexpr int kMaxLinks = 40;  // as Linux's path walk allows

// Pushes the components of `path` on `pending` so that the first comes off first.
void PushComponents(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty parts are dropped: "/a//b/" gives a and b, and "/" gives nothing.
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

}  // namespace

std::string PathBytes(const py::object& path) {
  py::object fs = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!fs) throw py::error_already_set();
  if (PyBytes_Check(fs.ptr())) return std::string(PyBytes_AS_STRING(fs.ptr()), PyBytes_GET_SIZE(fs.ptr()));
  py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fs.ptr()));
  if (!encoded) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(encoded.ptr()), PyBytes_GET_SIZE(encoded.ptr()));
}

bool WantsBytes(const py::object& path) {
  py::object fs = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!fs) throw py::error_already_set();
  return PyBytes_Check(fs.ptr());
}

py::object AsCallerKind(std::string_view bytes, bool asBytes) {
  if (asBytes) return py::bytes(bytes.data(), bytes.size());
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

Resolved Resolve(const Volume& volume, const ObjectStat& root, std::string_view path, bool followLast) {
  Resolved out;
  std::vector<std::string> pending;
  PushComponents(path, pending);
  ObjectStat current = root;
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (!current.IsDirectory()) {
      out.stat = Error::NotDirectory;
      return out;
    }
    Result<ObjectStat> next = volume.LookupIn(current, name);
    if (!next) {
      out.stat = next.error();
      return out;
    }
    // With components left, the link is followed whatever `followLast` says.
    if (next->IsSymlink() && (!pending.empty() || followLast)) {
      // The 40th link still passes and the 41st ends the walk, leaving `stat` at its default
      // NotFound.
      if (++links > kMaxLinks) {
        out.tooManyLinks = true;
        return out;
      }
      Result<std::string> target = volume.ReadLink(*next);
      if (!target) {
        out.stat = target.error();
        return out;
      }
      // Without this an empty target would push nothing and resolve to the link's own directory.
      if (target->empty()) {
        out.stat = Error::NotFound;
        return out;
      }
      // A relative target goes on from the link's directory, as the kernel's walk does.
      if (target->front() == '/') current = root;
      PushComponents(*target, pending);
      continue;
    }
    current = *next;
  }
  // An empty path or "/" never enters the loop and gives the root itself.
  out.stat = current;
  return out;
}

}  // namespace pelidor::python
