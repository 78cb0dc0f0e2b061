"""pelidor as an fsspec file system: protocol "pelidor", over one partition.

    fs = fsspec.filesystem("pelidor", image="disk.img#2")
    pandas.read_csv("pelidor:///srv/data.csv", storage_options={"image": "disk.img#2"})

Read-only: every method that would write raises PermissionError. Damage is
never passed over: a listing cut short raises pelidor.DamageError from ls,
walk, find and get alike.
"""

from __future__ import annotations

import errno
import io
import os
import stat as stat_module

from fsspec import AbstractFileSystem

import pelidor


def _read_only(*args, **kwargs):
    raise PermissionError(errno.EROFS, "the pelidor file system is read-only")


class PelidorFileSystem(AbstractFileSystem):
    """One ReiserFS partition, read-only, through fsspec.

    ``image``: the partition as pelidor.open takes it ("disk.img#2",
    "/dev/sdb1"); ``salvage`` and ``replay`` as pelidor.open has them.
    """

    protocol = "pelidor"
    root_marker = "/"

    def __init__(self, image, salvage=False, replay=True, **kwargs):
        super().__init__(**kwargs)
        self.image = image
        self.volume = pelidor.open(image, salvage=salvage, replay=replay)

    @classmethod
    def _strip_protocol(cls, path):
        if isinstance(path, list):
            return [cls._strip_protocol(p) for p in path]
        path = os.fspath(path)
        if path.startswith("pelidor://"):
            path = path[len("pelidor://"):]
        path = "/" + path.lstrip("/")
        return path.rstrip("/") or "/"

    def _details(self, path, st):
        info = {"name": path, "size": st.st_size, "mode": st.st_mode, "uid": st.st_uid, "gid": st.st_gid,
                "mtime": st.st_mtime, "ino": st.st_ino, "nlink": st.st_nlink, "islink": False}
        if stat_module.S_ISLNK(st.st_mode):
            info["islink"] = True
            info["destination"] = self.volume.readlink(path)
            try:
                st = self.volume.stat(path)
                info["size"] = st.st_size
            except OSError:
                st = None  # a dangling link stands for nothing
        if st is not None and stat_module.S_ISDIR(st.st_mode):
            info["type"] = "directory"
        elif st is not None and stat_module.S_ISREG(st.st_mode):
            info["type"] = "file"
        else:
            info["type"] = "other"
        return info

    def info(self, path, **kwargs):
        path = self._strip_protocol(path)
        return self._details(path, self.volume.lstat(path))

    def ls(self, path, detail=True, **kwargs):
        path = self._strip_protocol(path)
        st = self.volume.lstat(path)
        if not stat_module.S_ISDIR(self.volume.stat(path).st_mode if stat_module.S_ISLNK(st.st_mode) else st.st_mode):
            entries = [self._details(path, st)]
        else:
            prefix = path.rstrip("/") + "/"
            with self.volume.scandir(path) as listing:
                entries = [self._details(prefix + entry.name, entry.stat(follow_symlinks=False))
                           for entry in listing]
        return entries if detail else [entry["name"] for entry in entries]

    def walk(self, path, maxdepth=None, topdown=True, **kwargs):
        # fsspec's own walk passes over a listing that fails; damage must not be.
        detail = kwargs.pop("detail", False)
        path = self._strip_protocol(path)
        try:
            listing = self.ls(path, detail=True)
        except FileNotFoundError:
            return
        dirs, files = {}, {}
        for info in listing:
            name = info["name"].rsplit("/", 1)[-1]
            if info["name"] == path and info["type"] != "directory":
                files[""] = info
            elif info["type"] == "directory" and not info["islink"]:
                dirs[name] = info
            else:
                files[name] = info
        if topdown:
            yield path, (dirs if detail else list(dirs)), (files if detail else list(files))
        if maxdepth is None or maxdepth > 1:
            for name in dirs:
                yield from self.walk(path.rstrip("/") + "/" + name, None if maxdepth is None else maxdepth - 1,
                                     topdown, detail=detail)
        if not topdown:
            yield path, (dirs if detail else list(dirs)), (files if detail else list(files))

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None, **kwargs):
        if mode != "rb":
            raise PermissionError(errno.EROFS, f"the pelidor file system is read-only (mode {mode!r})", path)
        raw = self.volume.open(self._strip_protocol(path))
        return io.BufferedReader(raw, buffer_size=block_size or io.DEFAULT_BUFFER_SIZE)

    def cat_file(self, path, start=None, end=None, **kwargs):
        with self.volume.open(self._strip_protocol(path)) as f:
            size = f.size
            start = 0 if start is None else (start if start >= 0 else max(size + start, 0))
            end = size if end is None else (end if end >= 0 else max(size + end, 0))
            f.seek(start)
            data = bytearray()
            while len(data) < end - start:
                chunk = f.read(end - start - len(data))
                if not chunk:
                    break
                data += chunk
            return bytes(data)

    def modified(self, path):
        import datetime
        return datetime.datetime.fromtimestamp(self.volume.stat(self._strip_protocol(path)).st_mtime,
                                               tz=datetime.timezone.utc)

    # Everything that would write.
    mkdir = makedirs = rmdir = rm_file = _rm = rm = cp_file = copy = mv = move = rename = _read_only
    put_file = put = pipe_file = pipe = touch = setxattrs = upload = _read_only
