/*
 * Gives each failure kind a fixed English phrase, returned as a string literal that callers never
 * free.
 */
#include "core/result.h"

namespace pelidor {

const char* ErrorText(Error error) {
  switch (error) {
    case Error::Corrupt: return "damaged structure";
    case Error::OutOfRange: return "outside the partition";
    case Error::Unsupported: return "not supported";
    case Error::Io: return "read error";
    case Error::NotFound: return "not found";
    case Error::NotDirectory: return "not a directory";
    case Error::NotRegular: return "not a regular file";
    case Error::NotSymlink: return "not a symbolic link";
    case Error::Loop: return "directory loop";
    case Error::NoMemory: return "out of memory";
    case Error::Invalid: return "invalid argument";
    case Error::Denied: return "permission denied";
  }
  // Reached only by a value that is none of the named kinds, since each of those returns above.
  return "unknown error";
}

}  // namespace pelidor
