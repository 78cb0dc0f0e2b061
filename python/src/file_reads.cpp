#include "file_reads.h"

#include <algorithm>
#include <cstdint>

#include "errors.h"
#include "paths.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pelidor::python {
namespace {

// Files taken from the caller's iterator per buffer-full at most: enough
// that a buffer fills with the smallest files, few enough that a caller's
// generator is not drained far ahead of the reads.
constexpr size_t kMaxItems = 1024;

}  // namespace

FileReads::FileReads(const py::object& handle, const py::object& files, const py::object& buffer,
                     const py::object& onerror)
    : handle_(handle), handleRef_(&handle.cast<const VolumeHandle&>()), volume_(handleRef_->Get()), onerror_(onerror) {
  files_ = py::reinterpret_steal<py::object>(PyObject_GetIter(files.ptr()));
  if (!files_) throw py::error_already_set();
  // The pieces are slices of a byte view, whatever the buffer's item format.
  view_ = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(buffer.ptr()));
  if (!view_) throw py::error_already_set();
  view_ = view_.attr("cast")("B");
  // Held to the end: the buffer cannot be resized or freed under a read.
  if (PyObject_GetBuffer(buffer.ptr(), &buffer_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
    throw py::error_already_set();
  }
  held_ = true;
  if (buffer_.len == 0) {
    Release();
    throw py::value_error("read_files needs a buffer of at least one byte");
  }
}

void FileReads::Release() {
  if (held_) PyBuffer_Release(&buffer_);
  held_ = false;
  volume_.reset();  // a closed volume keeps nothing open for it
  view_ = py::object();
  files_ = py::object();
  items_.clear();
  pieces_.clear();
  next_ = 0;
}

void FileReads::Close() {
  closed_ = true;
  // A thread reading without the GIL still writes into the buffer: it
  // gives the buffer back itself when it is done.
  if (!busy_) Release();
}

void FileReads::Take() {
  while (!items_.empty() && items_.front().finished) items_.pop_front();
  uint64_t pending = 0;
  for (const Item& item : items_) {
    if (!item.resolve && item.resolved.stat) pending += item.resolved.stat->size - item.offset;
  }
  const auto capacity = static_cast<uint64_t>(buffer_.len);
  while (files_ && pending < capacity && items_.size() < kMaxItems) {
    PyObject* next = PyIter_Next(files_.ptr());
    if (next == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      files_ = py::object();
      break;
    }
    Item& item = items_.emplace_back();
    item.file = py::reinterpret_steal<py::object>(next);
    if (const DirEntry* entry = EntryWithoutLookup(*volume_, item.file, true)) {
      item.unreadable = entry->Unreadable();
      if (!item.unreadable) {
        item.resolved.stat = entry->StatData();
        pending += entry->StatData().size;
      }
      continue;
    }
    try {
      item.path = PathBytes(item.file);
      item.resolve = true;
    } catch (py::error_already_set&) {
      item.badPath = true;  // raises again in its turn, after the files before it
    }
  }
}

void FileReads::ReadMore(const Volume& volume, const ObjectStat& root) {
  volume.StartThreads();  // with the first read, as FileHandle's
  auto* out = static_cast<uint8_t*>(buffer_.buf);
  const auto capacity = static_cast<size_t>(buffer_.len);
  size_t used = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    if (item.finished) continue;
    if (!item.checked) {
      item.checked = true;
      if (item.resolve) item.resolved = Resolve(volume, root, item.path, true);
      item.resolve = false;
      if (item.badPath || item.unreadable || !item.resolved.stat || !item.resolved.stat->IsRegular()) {
        pieces_.push_back({i, 0, used, 0, Fault::Open});
        item.finished = true;
        continue;
      }
    }
    const ObjectStat& stat = *item.resolved.stat;
    if (item.offset >= stat.size) {  // an empty file: one piece of nothing
      pieces_.push_back({i, item.offset, used, 0});
      item.finished = true;
      continue;
    }
    if (used == capacity) break;
    while (item.offset < stat.size && used < capacity) {
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity - used, stat.size - item.offset));
      const Result<size_t> count = volume.ReadFile(stat, item.offset, out + used, wanted);
      if (!count || *count == 0) {
        // Nothing delivered before the file's end is damage, never the end.
        pieces_.push_back({i, item.offset, used, 0, count ? Fault::Short : Fault::Read,
                           count ? Error::Corrupt : count.error()});
        item.finished = true;
        break;
      }
      Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
      if (last != nullptr && last->item == i && last->fault == Fault::None && last->start + last->length == used) {
        last->length += *count;
      } else {
        pieces_.push_back({i, item.offset, used, *count});
      }
      used += *count;
      item.offset += *count;
    }
    if (item.offset >= stat.size) item.finished = true;
  }
}

void FileReads::Fill() {
  pieces_.clear();
  next_ = 0;
  Take();
  if (items_.empty()) return;
  const VolumePtr volume = volume_;  // kept while the volume is closed under the read
  struct Busy {
    bool& flag;
    explicit Busy(bool& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
  } busy(busy_);
  py::gil_scoped_release unlocked;
  ReadMore(*volume->volume, volume->root);
}

void FileReads::RaiseFault(const Piece& piece, const Item& item) const {
  switch (piece.fault) {
    case Fault::Open:
      if (item.badPath) PathBytes(item.file);  // the TypeError it gave when taken
      if (item.unreadable) RaiseUnreadable(item.file.cast<const DirEntry&>());
      if (!item.resolved.stat) RaiseFor(item.resolved, item.file);
      CheckRegular(*item.resolved.stat, item.file);
      break;
    case Fault::Read: Raise(piece.error, item.file);
    case Fault::Short: RaiseShortFile(item.file);
    case Fault::None: break;
  }
  throw py::type_error("read_files: not a file's path");
}

py::tuple FileReads::Next() {
  if (busy_) throw py::value_error("read_files: the iterator is reading in another thread");
  for (;;) {
    if (handleRef_->Closed()) {
      Close();
      throw py::value_error("I/O operation on a closed volume");
    }
    if (closed_) {
      Release();  // when a close came during the read
      throw py::stop_iteration();
    }
    if (next_ < pieces_.size()) {
      const Piece& piece = pieces_[next_++];
      const Item& item = items_[piece.item];
      if (piece.fault != Fault::None) {
        if (onerror_.is_none()) RaiseFault(piece, item);
        try {
          RaiseFault(piece, item);
        } catch (py::error_already_set& error) {
          if (!error.matches(PyExc_OSError)) throw;
          onerror_(error.value());
        }
        continue;
      }
      const auto start = static_cast<Py_ssize_t>(piece.start);
      py::object slice = py::reinterpret_steal<py::object>(
          PySequence_GetSlice(view_.ptr(), start, start + static_cast<Py_ssize_t>(piece.length)));
      if (!slice) throw py::error_already_set();
      return py::make_tuple(item.file, piece.offset, std::move(slice));
    }
    while (!items_.empty() && items_.front().finished) items_.pop_front();
    if (items_.empty() && !files_) {
      Close();
      throw py::stop_iteration();
    }
    Fill();
  }
}

void DefineFileReads(py::module_& module) {
  py::class_<FileReads>(module, "FileReads",
                        "Files read in turn into one buffer (pelidor.Volume.read_files returns it).")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&>(), "volume"_a,
           "files"_a, "buffer"_a, "onerror"_a = py::none())
      .def("__iter__", [](const py::object& self) { return self; })
      .def("__next__", &FileReads::Next,
           "(file, offset, piece): the next stretch of a file, a memoryview into the buffer valid until the next "
           "call. A file that cannot be read raises in its turn (the iteration may go on after it), or is told to "
           "onerror when given.")
      .def("close", &FileReads::Close, "Ends the iteration and gives the buffer back.")
      .def("__enter__", [](const py::object& self) { return self; })
      .def("__exit__", [](FileReads& reads, const py::args&) { reads.Close(); });
}

}  // namespace pelidor::python
