"""Volume, its listings and its files."""

from __future__ import annotations

import errno
import io
import posixpath
import weakref

from . import _pelidor

DamageError = _pelidor.DamageError
DirEntry = _pelidor.DirEntry


def open(name, *, salvage=False, replay=True, mapfile=None):
    """Opens partition ``name`` (as places() names it, or an image or device) read-only.

    ``salvage``: serve the tree from the sound leaves a scan of the partition
    finds (slower to open; reads what a damaged tree no longer reaches).
    ``replay``: lay the journal's committed transactions over the disk in
    memory (never on the disk). ``mapfile``: the rescue mapfile of an image
    copied off a failing disk; the bytes it does not mark rescued fail to read
    (DamageError) instead of reading as data (None: PELIDOR_MAPFILE, as for
    every program). FileNotFoundError when nothing has that
    name, OSError (EINVAL) when it is no ReiserFS partition, DamageError when
    its file system does not open.
    """
    return Volume(_pelidor.VolumeHandle(name, salvage, replay, mapfile))


class Volume:
    """One opened partition. A context manager: closing it frees everything
    (its open files and listings too); a closed volume raises ValueError.
    Safe to use from several threads at once."""

    def __init__(self, handle):
        self._handle = handle
        self._children = weakref.WeakSet()

    def __enter__(self):
        self._check()
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else repr(self._handle.name)
        return f"<pelidor.Volume {state}>"

    @property
    def closed(self) -> bool:
        return self._handle.closed

    @property
    def name(self) -> str:
        return self._handle.name

    def close(self) -> None:
        for child in list(self._children):
            child.close()
        self._handle.close()

    def _check(self):
        if self._handle.closed:
            raise ValueError("I/O operation on a closed volume")

    def scandir(self, path="/"):
        """An iterator of DirEntry for directory ``path`` ("." and ".." left
        out), as os.scandir; DamageError at the end of a listing that
        damage cut short, after every entry before it."""
        iterator = _Scandir(self, _pelidor.Listing(self._handle, path))
        self._children.add(iterator)
        return iterator

    def listdir(self, path="/"):
        """The names in directory ``path``, as os.listdir."""
        with self.scandir(path) as entries:
            return [entry.name for entry in entries]

    def stat(self, path, *, follow_symlinks=True):
        """An os.stat_result for ``path``, following symbolic links."""
        return self._handle.stat(path, follow_symlinks)

    def lstat(self, path):
        """As stat(), without following a symbolic link at the end."""
        return self._handle.stat(path, False)

    def readlink(self, path):
        """A symbolic link's target (OSError EINVAL for anything else)."""
        return self._handle.readlink(path)

    def listxattr(self, path, *, follow_symlinks=True):
        """The names of ``path``'s extended attributes ("user.x", "system.posix_acl_access")."""
        return self._handle.listxattr(path, follow_symlinks)

    def getxattr(self, path, attribute, *, follow_symlinks=True):
        """The value of an extended attribute (OSError ENODATA when there is none);
        POSIX ACLs in the Linux xattr form."""
        return self._handle.getxattr(path, attribute, follow_symlinks)

    @property
    def hashes(self) -> _reports.HashReport:
        from . import _reports  # on first use: a reader of files never pays for its imports
        return _reports.HashReport(**self._handle.hashes())

    @property
    def replay_report(self) -> _reports.ReplayReport:
        from . import _reports
        return _reports.ReplayReport(**self._handle.replay_report())

    @property
    def salvage_report(self) -> _reports.SalvageReport:
        from . import _reports
        return _reports.SalvageReport(**self._handle.salvage_report())

    def open(self, path):
        """Regular file ``path`` as a seekable binary file (a raw io object;
        wrap it in io.BufferedReader for buffering). IsADirectoryError for a
        directory."""
        file = File(_pelidor.FileHandle(self._handle, path), path)
        self._children.add(file)
        return file

    def read_files(self, files, buffer, *, onerror=None):
        """Reads regular files ``files`` (paths or DirEntry, any iterable),
        one after another, into ``buffer`` (a writable buffer, reused):
        an iterator of ``(file, offset, piece)``, ``file`` the object given,
        ``piece`` a memoryview of the bytes at ``offset``, valid until the
        next step. Each file's pieces come together and in order, the first
        at offset 0 (an empty file gives one empty piece); a file may come
        in several (always when it is larger than the buffer).

        For many small files this is the fast way: the GIL is let go once
        per buffer-full instead of once per file, so threads each with their
        own buffer read side by side. A file that cannot be read raises at
        its place (what open() or a read would raise, after the bytes before
        damage); without ``onerror`` that ends the loop, with it
        ``onerror(error)`` is called and the next file follows. A context
        manager: closing it gives the buffer back (the iterator holds it
        until the end).
        """
        reads = _pelidor.FileReads(self._handle, files, buffer, onerror)
        self._children.add(reads)
        return reads

    def walk(self, top="/", topdown=True, onerror=None, followlinks=False):
        """As os.walk: (dirpath, dirnames, filenames) for every directory.

        Unlike os.walk, nothing is passed over silently: without ``onerror``
        a directory that does not list, or whose listing damage cut short,
        raises (DamageError for damage). With it, ``onerror(error)`` is called
        and the entries read before the damage are still yielded; so is it
        for each entry whose object cannot be read (DamageError naming it;
        without ``onerror`` such names are given among the filenames and their
        stat() raises).
        """
        stack = [top]
        while stack:
            top = stack.pop()
            if isinstance(top, tuple):
                yield top
                continue
            entries = []
            try:
                with self.scandir(top) as iterator:
                    for entry in iterator:
                        entries.append(entry)
            except OSError as error:
                if onerror is None:
                    raise
                onerror(error)
                if not entries:
                    continue
            dirs, nondirs, links, below = [], [], set(), []
            for entry in entries:
                if entry.unreadable and onerror is not None:
                    onerror(DamageError(errno.EIO, "damaged: its object cannot be read", entry.path))
                is_dir = entry.is_dir()
                (dirs if is_dir else nondirs).append(entry.name)
                if entry.is_symlink():
                    links.add(entry.name)
                if is_dir and not topdown and (followlinks or entry.name not in links):
                    below.append(entry.path)
            if topdown:
                yield top, dirs, nondirs
                for name in reversed(dirs):
                    if followlinks or name not in links:
                        stack.append(posixpath.join(top, name))
            else:
                stack.append((top, dirs, nondirs))
                stack.extend(reversed(below))


class _Scandir:
    """What Volume.scandir returns: an iterator and a context manager."""

    def __init__(self, volume, listing):
        self._volume = volume
        self._listing = listing
        self._chunk = iter(())

    def __iter__(self):
        return self

    def __next__(self):
        for entry in self._chunk:
            return entry
        self._volume._check()
        if self._listing is None:
            raise StopIteration
        chunk = self._listing.next()
        if not chunk:
            self._listing = None
            raise StopIteration
        self._chunk = iter(chunk)
        return next(self._chunk)

    def close(self):
        self._listing = None
        self._chunk = iter(())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class File(io.RawIOBase):
    """A regular file of a Volume, read-only and seekable. readinto() reads
    straight into the caller's buffer; every read runs without the GIL. A
    read that meets damage returns the bytes before it, and the next read
    raises DamageError."""

    def __init__(self, handle, name):
        super().__init__()
        self._file = handle
        self.name = name
        # The calls a reader makes per block go straight to the compiled part.
        self.readinto = handle.readinto
        self.readall = handle.readall
        self.seek = handle.seek
        self.tell = handle.tell

    @property
    def size(self) -> int:
        return self._file.size

    def readable(self):
        return True

    def seekable(self):
        return True

    def read(self, size=-1):
        return self._file.read(-1 if size is None else size)

    def close(self):
        if not self.closed:
            self._file.close()
        super().close()
