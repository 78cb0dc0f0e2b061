// Many files read one after another into one caller's buffer, the GIL let
// go once per buffer-full rather than once per file: a reader of many small
// files otherwise spends more on handing the GIL from thread to thread than
// on the reads themselves.
#pragma once

#include <pybind11/pybind11.h>

#include <deque>
#include <string>
#include <vector>

#include "volume_handle.h"

namespace pelidor::python {

// The iterator pelidor.Volume.read_files returns: (file, offset, piece) for
// every stretch of each file in turn, `file` the object given, `piece` a
// memoryview into the buffer. A file that cannot be read raises in its
// place in the order (the iteration may go on after it), or, when
// `onerror` is given, is told to it and passed.
class FileReads {
 public:
  FileReads(const pybind11::object& handle, const pybind11::object& files, const pybind11::object& buffer,
            const pybind11::object& onerror);
  ~FileReads() { Release(); }
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  pybind11::tuple Next();
  // Ends the iteration and gives the buffer back (it can be resized again).
  void Close();

 private:
  struct Item {
    pybind11::object file;  // as the caller gave it
    std::string path;       // to resolve, unless the entry named its object
    bool resolve = false;   // `path` still to be looked up
    Resolved resolved;
    bool unreadable = false;  // a listed entry whose object cannot be read
    bool badPath = false;     // not a path at all: raises TypeError in its turn
    bool checked = false;     // resolved and found a regular file, or failed
    bool finished = false;
    uint64_t offset = 0;  // the next byte to read
  };
  enum class Fault { None, Open, Read, Short };
  struct Piece {
    size_t item;  // in items_
    uint64_t offset;
    size_t start, length;  // in the buffer
    Fault fault = Fault::None;
    Error error = Error::Io;
  };

  // Takes more files from the caller (with the GIL), then reads without it
  // until the buffer is full or the files taken are done.
  void Fill();
  void Take();
  void ReadMore(const Volume& volume, const ObjectStat& root);
  [[noreturn]] void RaiseFault(const Piece& piece, const Item& item) const;
  void Release();

  pybind11::object handle_;  // the VolumeHandle: a closed volume raises ValueError
  const VolumeHandle* handleRef_;
  VolumePtr volume_;
  pybind11::object onerror_;
  pybind11::object files_;  // the caller's iterator; none once it is exhausted
  pybind11::object view_;   // memoryview of the buffer as bytes; pieces are slices of it
  Py_buffer buffer_{};
  bool held_ = false;  // buffer_ holds the caller's buffer
  bool closed_ = false;
  bool busy_ = false;  // a thread is reading into the buffer without the GIL
  std::deque<Item> items_;
  std::vector<Piece> pieces_;
  size_t next_ = 0;  // the next piece to hand out
};

void DefineFileReads(pybind11::module_& module);

}  // namespace pelidor::python
