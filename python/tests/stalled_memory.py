"""Memory whose first write stands still until the test lets it go (Linux's
userfaultfd): a read into it stops inside the call, so that a test can see
what the other threads do meanwhile, with no clock involved.

Run as a program, it is the child test_reads.py starts: a read stands still
in one thread while the main thread reads and lists through the same
volume, which it can only do if the stalled read let the GIL go. Were the
GIL held, the child would hang (the test's timeout turns that into a
failure); it prints what each side read, as JSON.
"""

import ctypes
import fcntl
import json
import mmap
import os
import platform
import struct
import sys
import threading

_SYSCALL = {"x86_64": 323, "aarch64": 282}  # userfaultfd
_API = 0xAA
_MODE_MISSING = 1
_EVENT_PAGEFAULT = 0x12


def _iowr(number, size):
    return (3 << 30) | (size << 16) | (0xAA << 8) | number


_UFFDIO_API = _iowr(0x3F, 24)
_UFFDIO_REGISTER = _iowr(0x00, 32)
_UFFDIO_COPY = _iowr(0x03, 40)


def unavailable():
    """Why stalled memory cannot be made here, or None."""
    if platform.system() != "Linux" or platform.machine() not in _SYSCALL:
        return "userfaultfd is Linux on x86_64 or aarch64 only"
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.syscall(_SYSCALL[platform.machine()], os.O_CLOEXEC)
    if fd < 0:
        return "userfaultfd: " + os.strerror(ctypes.get_errno())
    os.close(fd)
    return None


class StalledMemory:
    """`pages` pages of anonymous memory; the first write into them waits
    in the kernel until release()."""

    def __init__(self, pages=1):
        self.size = pages * mmap.PAGESIZE
        self.memory = mmap.mmap(-1, self.size)  # untouched: no page is there yet
        self._anchor = ctypes.c_char.from_buffer(self.memory)
        self.address = ctypes.addressof(self._anchor)
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.syscall(_SYSCALL[platform.machine()], os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "userfaultfd")
        fcntl.ioctl(self.fd, _UFFDIO_API, bytearray(struct.pack("QQQ", _API, 0, 0)), True)
        fcntl.ioctl(self.fd, _UFFDIO_REGISTER,
                    bytearray(struct.pack("QQQQ", self.address, self.size, _MODE_MISSING, 0)), True)
        self._zeros = ctypes.create_string_buffer(self.size)

    def wait_for_write(self):
        """Blocks (without the GIL) until a thread stands in a write into the memory."""
        while True:
            message = os.read(self.fd, 32)
            if message[0] == _EVENT_PAGEFAULT:
                return

    def release(self):
        """Maps every page (zeros), which lets the waiting write go on."""
        copy = bytearray(struct.pack("QQQQq", self.address, ctypes.addressof(self._zeros), self.size, 0, 0))
        fcntl.ioctl(self.fd, _UFFDIO_COPY, copy, True)

    def close(self):
        os.close(self.fd)  # would also let a waiting write go on
        del self._anchor
        self.memory.close()


def _stalled(read, meanwhile):
    """read(buffer) in a thread, its buffer stalled; meanwhile() here while
    it stands; then the read goes on. Both results."""
    memory = StalledMemory()
    result = {}

    def reader():
        result["read"] = read(memoryview(memory.memory))

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        memory.wait_for_write()
        result["meanwhile"] = meanwhile()
        memory.release()
        thread.join()
    finally:
        memory.close()
    return result


def main(image, kind, first, second, directory):
    import pelidor
    with pelidor.open(image) as volume:
        def meanwhile():
            with volume.open(second) as f:
                data = f.read()
            return {"second": data.hex(), "listed": sorted(volume.listdir(directory))}

        if kind == "readinto":
            def read(buffer):
                with volume.open(first) as f:
                    count = f.readinto(buffer)
                    return bytes(buffer[:count]).hex()
        else:
            def read(buffer):
                pieces = {}
                for path, offset, piece in volume.read_files([first, second], buffer):
                    pieces.setdefault(path, []).append((offset, bytes(piece).hex()))
                return pieces
        print(json.dumps(_stalled(read, meanwhile)))


if __name__ == "__main__":
    main(*sys.argv[1:])
