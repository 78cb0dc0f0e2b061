"""Volume.read_files against the manifests, its errors in their places, and
reads that let the GIL go while they stand inside the call."""

import errno
import hashlib
import json
import os
import pathlib
import subprocess
import sys

import pytest

import pelidor
import stalled_memory
from conftest import FSTAB_STAT_OFFSET, HASH_LIMIT, damaged_copy, fixture, image_descriptors, manifest


def pieces_by_file(reads, given=None):
    """{path: (sha256, pieces)} of an iteration, checking that each file's
    pieces come together, in order, from offset 0, each naming the object
    given for it."""
    out, last = {}, None
    given = None if given is None else {id(file) for file in given}
    for file, offset, piece in reads:
        assert given is None or id(file) in given, file
        key = os.fsdecode(os.fspath(file))
        if offset == 0:
            assert key not in out, key
            out[key] = [hashlib.sha256(), 0, 0]
        else:
            assert key == last and offset == out[key][1], (key, offset)
        out[key][0].update(piece)
        out[key][1] = offset + len(piece)
        out[key][2] += 1
        last = key
    return {key: (digest.hexdigest(), count) for key, (digest, _, count) in out.items()}


# An odd size, so that pieces end anywhere in a block.
@pytest.mark.parametrize("buffer_size", [5000, 1 << 20])
def test_every_file_equals_the_manifest(buffer_size):
    expected = manifest("shapes-3.6.manifest")
    files = sorted(p for p, want in expected.items() if want["type"] == "f" and want["size"] <= HASH_LIMIT)
    with pelidor.open(fixture("shapes-3.6.img")) as volume:
        # Paths as str and as bytes, and listed entries, which need no lookup.
        given = [os.fsencode(p) if i % 3 == 1 else p for i, p in enumerate(files)]
        entries = {e.path: e for e in volume.scandir("/sizes")}
        given = [entries.get(p, p) for p in given]
        got = pieces_by_file(volume.read_files(given, bytearray(buffer_size)), given)
    assert sorted(got) == sorted(os.fsdecode(p) for p in files)
    for path, (sha256, count) in got.items():
        want = expected[path]
        assert sha256 == want["sha256"], path
        assert count >= -(-want["size"] // buffer_size), path  # no piece larger than the buffer
    assert any(expected[path]["size"] == 0 for path in got)  # and the empty files gave their one piece


def test_a_file_that_fails_raises_in_its_place_and_onerror_goes_on(tmp_path):
    image = damaged_copy(tmp_path, "sample.img", offset=FSTAB_STAT_OFFSET, data=b"\xff" * 12)
    expected = manifest("sample.manifest")
    with pelidor.open(image) as volume:
        fstab = next(e for e in volume.scandir("/etc") if e.name == "fstab")
        assert fstab.unreadable
        files = ["/etc/hostname", "/missing", "/etc", fstab, "/etc/passwd/below", "/usr/include/stdio.h"]
        seen = []
        with pytest.raises(FileNotFoundError) as error:
            for file, _, _ in volume.read_files(files, bytearray(4096)):
                seen.append(file)
        assert seen == ["/etc/hostname"] and error.value.filename == "/missing"

        errors = []
        got = pieces_by_file(volume.read_files(files, bytearray(4096), onerror=errors.append))
        assert [(type(e), e.errno, e.filename) for e in errors] == [
            (FileNotFoundError, errno.ENOENT, "/missing"), (IsADirectoryError, errno.EISDIR, "/etc"),
            (pelidor.DamageError, errno.EIO, "/etc/fstab"), (NotADirectoryError, errno.ENOTDIR, "/etc/passwd/below")]
        assert {p: s for p, (s, _) in got.items()} == {p: expected[p]["sha256"]
                                                      for p in ("/etc/hostname", "/usr/include/stdio.h")}
        with pytest.raises(TypeError):
            list(volume.read_files(["/etc/hostname", 7], bytearray(4096)))


def unread_mapfile(tmp_path, image, ranges):
    """A rescue mapfile of `image` marking `ranges` ((start, length), block
    aligned, sorted) unread and the rest rescued."""
    size, lines, at = os.path.getsize(image), ["0 +"], 0
    for start, length in ranges:
        if start > at:
            lines.append(f"{at:#x} {start - at:#x} +")
        lines.append(f"{start:#x} {length:#x} -")
        at = start + length
    lines.append(f"{at:#x} {size - at:#x} +")
    path = tmp_path / "unread.map"
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def test_bytes_before_damage_come_then_the_error(tmp_path):
    image = fixture("sample.img")
    with pelidor.open(image) as volume:
        data = volume.open("/usr/include/stdio.h").read()
    # Every place on the disk holding the file's second block reads as unread.
    raw, block = pathlib.Path(image).read_bytes(), data[4096:8192]
    found, at = [], raw.find(block)
    while at >= 0:
        found.append((at, 4096))
        at = raw.find(block, at + 1)
    assert found and all(start % 4096 == 0 for start, _ in found)
    with pelidor.open(image, mapfile=unread_mapfile(tmp_path, image, found)) as volume:
        delivered = bytearray()
        with pytest.raises(pelidor.DamageError) as error:
            for _, _, piece in volume.read_files(["/usr/include/stdio.h", "/etc/hostname"], bytearray(1 << 16)):
                delivered += piece
        assert error.value.filename == "/usr/include/stdio.h"
        assert len(delivered) < len(data) and data.startswith(delivered)


def test_a_closed_volume_stops_its_reads_and_gives_the_buffer_back():
    image = os.path.realpath(fixture("sample.img"))
    volume = pelidor.open(image)
    buffer = bytearray(4096)
    reads = volume.read_files(["/etc/hostname", "/etc/passwd"], buffer)
    file, offset, piece = next(reads)
    assert (file, offset, bytes(piece)) == ("/etc/hostname", 0, bytes(buffer[:len(piece)]))
    with pytest.raises(BufferError):
        buffer.extend(b"x")  # held while the reads go on
    del piece
    volume.close()
    assert image_descriptors(image) == []  # the reads keep nothing of it open
    with pytest.raises(ValueError):
        next(reads)
    buffer.extend(b"x")
    with pytest.raises(ValueError):
        volume.read_files(["/etc/hostname"], buffer)


BAD_BUFFERS = [(b"read-only", (TypeError, BufferError)), (bytearray(), ValueError)]


@pytest.mark.parametrize("buffer,kind", BAD_BUFFERS, ids=["read-only", "empty"])
def test_a_buffer_it_cannot_fill_is_refused(buffer, kind):
    with pelidor.open(fixture("sample.img")) as volume:
        with pytest.raises(kind):
            volume.read_files(["/etc/hostname"], buffer)


@pytest.mark.skipif(stalled_memory.unavailable() is not None, reason=str(stalled_memory.unavailable()))
@pytest.mark.parametrize("kind", ["readinto", "read_files"])
def test_a_read_standing_in_the_call_lets_other_threads_run(kind):
    # The child's read stalls on its buffer's first write; the main thread
    # then reads and lists through the same volume, which needs the GIL.
    # A read holding the GIL hangs the child instead, which the timeout ends.
    first, second = "/usr/include/stdio.h", "/etc/fstab"
    child = subprocess.run([sys.executable, stalled_memory.__file__, fixture("sample.img"), kind, first, second, "/etc"],
                           capture_output=True, text=True, timeout=120, env=os.environ)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout)
    expected = manifest("sample.manifest")
    assert hashlib.sha256(bytes.fromhex(result["meanwhile"]["second"])).hexdigest() == expected[second]["sha256"]
    assert result["meanwhile"]["listed"] == sorted(p.rsplit("/", 1)[1] for p in expected
                                                   if p.startswith("/etc/") and p.count("/") == 2)
    with pelidor.open(fixture("sample.img")) as volume:
        whole = {path: volume.open(path).read() for path in (first, second)}
    if kind == "readinto":
        assert whole[first].startswith(bytes.fromhex(result["read"])) and result["read"]
    else:
        for path, pieces in result["read"].items():
            assert b"".join(bytes.fromhex(piece) for _, piece in pieces) == whole[path], path
        assert sorted(result["read"]) == sorted(whole)
