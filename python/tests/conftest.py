"""Shared helpers: the fixture images the build expanded, their manifests,
and damaged copies of them."""

import os
import pathlib

import pytest

FIXTURES = pathlib.Path(os.environ.get("PELIDOR_FIXTURE_DIR", "fixtures"))

# Files larger than this are checked by size and by their first and last
# mebibytes only: the C++ suites hash them whole, and gigabytes of holes
# would cost the Python run minutes.
HASH_LIMIT = 64 << 20

# sample.img: the stat data of /etc/fstab (the tool's damage tests overwrite the same bytes).
FSTAB_STAT_OFFSET = 2208548
# tea-3.6.img: the leaf holding the second part of /dir2000's entries.
TEA_DIR2000_LEAF = 594


def fixture(name):
    path = FIXTURES / name
    if not path.exists():
        pytest.fail(f"fixture {path} missing: build the pelidor_fixtures target")
    return str(path)


def manifest(name):
    """The manifest's entries ("." and ".." left out), by path."""
    entries = {}
    with open(fixture(name), encoding="utf-8", errors="surrogateescape") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line:
                continue
            path, kind, mode, size, nlink, sha256, target = line.split("\t")
            if path.endswith("/.") or path.endswith("/.."):
                continue
            entries[path] = {"type": kind, "mode": int(mode, 8), "size": int(size), "nlink": int(nlink),
                             "sha256": None if sha256 == "-" else sha256, "target": None if target == "-" else target}
    return entries


def damaged_copy(tmp_path, name, block=None, offset=None, data=None, block_size=4096):
    """A copy of fixture `name` with block `block` zeroed or `data` written at `offset`."""
    image = bytearray(pathlib.Path(fixture(name)).read_bytes())
    if block is not None:
        image[block * block_size:(block + 1) * block_size] = bytes(block_size)
    if offset is not None:
        image[offset:offset + len(data)] = data
    out = tmp_path / ("damaged-" + name)
    out.write_bytes(image)
    return str(out)


def image_descriptors(image):
    """This process's descriptors open on `image`."""
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == image:
                found.append(fd)
        except OSError:
            pass
    return found


def root_block(name):
    """The root node's block number, from the super block (at 64 KiB)."""
    raw = pathlib.Path(fixture(name)).read_bytes()[65536 + 8:65536 + 12]
    return int.from_bytes(raw, "little")
