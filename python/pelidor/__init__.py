"""Read ReiserFS 3.5/3.6 partitions in disk images and block devices, read-only.

    import pelidor
    for place in pelidor.places(["disk.img"]):
        print(place.name, place.format, place.label)
    with pelidor.open("disk.img#2") as volume:
        for top, dirs, files in volume.walk("/"):
            ...
        with volume.open("/etc/fstab") as f:
            data = f.read()

Paths are str (decoded with the file-system encoding and surrogateescape,
as os decodes names) or bytes (names then come back as bytes). Errors are
the exceptions os raises (FileNotFoundError, NotADirectoryError,
IsADirectoryError, PermissionError), each with errno set; a damaged or
failing disk raises DamageError (an OSError with errno EIO) naming the
path. Nothing is ever written to a disk. Every read and every listing step
runs without the GIL, so threads read side by side.
"""

from ._pelidor import DamageError
from ._volume import DirEntry, File, Volume, open

__all__ = ["DamageError", "DirEntry", "File", "Place", "Volume", "open", "places"]


def __getattr__(name):
    # places() and its dataclasses load on first use: their imports would
    # cost a short-lived reader of files a good part of its time.
    if name in ("Place", "places"):
        from . import _places
        return getattr(_places, name)
    raise AttributeError(f"module 'pelidor' has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
