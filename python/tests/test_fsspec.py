"""The fsspec file system over the fixtures: ls, info, open, find, get equal
the manifests; writes refused; damage raised."""

import hashlib
import os
import pathlib
import subprocess
import sys

import fsspec
import pytest

import pelidor
from conftest import TEA_DIR2000_LEAF, damaged_copy, fixture, manifest

TYPES = {"f": "file", "d": "directory"}


@pytest.fixture(scope="module")
def shapes():
    return fsspec.filesystem("pelidor", image=fixture("shapes-3.6.img"), skip_instance_cache=True)


def test_the_protocol_is_found_through_the_entry_point_alone():
    # A fresh interpreter that never imports pelidor itself: the dist-info's
    # fsspec.specs entry point is all fsspec goes by.
    code = ("import fsspec; fs = fsspec.filesystem('pelidor', image=%r); "
            "print(type(fs).__module__, fs.cat('/etc/hostname').decode())" % fixture("sample.img"))
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert out.startswith("pelidor.fsspec ")


def test_ls_and_info_equal_the_manifest(shapes):
    expected = manifest("shapes-3.6.manifest")
    for path, want in expected.items():
        info = shapes.info(path)
        assert info["name"] == path and info["mode"] == want["mode"], path
        if want["type"] in TYPES:
            assert info["type"] == TYPES[want["type"]] and info["size"] == want["size"], path
        if want["type"] == "l":
            assert info["islink"] and info["destination"] == want["target"], path
        if want["type"] == "d":
            children = {p for p in expected if p != path and os.path.dirname(p) == path}
            assert set(shapes.ls(path, detail=False)) == children, path
    assert shapes.ls("/etc/fstab") == [shapes.info("/etc/fstab")]
    with pytest.raises(FileNotFoundError):
        shapes.info("/no/such")


def test_find_and_get_carry_off_the_manifest(tmp_path):
    expected = manifest("sample.manifest")
    fs = fsspec.filesystem("pelidor", image=fixture("sample.img"))
    files = {p for p, want in expected.items() if want["type"] != "d"}
    assert set(fs.find("/")) == files
    assert set(fs.find("/", withdirs=True)) == set(expected) - {"/"}
    fs.get("/", str(tmp_path / "copy"), recursive=True)
    for path, want in expected.items():
        local = tmp_path / "copy" / path.lstrip("/")
        if want["type"] == "f":
            assert hashlib.sha256(local.read_bytes()).hexdigest() == want["sha256"], path
        elif want["type"] == "d":
            assert local.is_dir(), path


def test_open_reads_a_file_out_of_an_image():
    image = fixture("sample.img")
    want = manifest("sample.manifest")["/etc/passwd"]
    with fsspec.open("pelidor:///etc/passwd", "rb", image=image) as f:
        assert hashlib.sha256(f.read()).hexdigest() == want["sha256"]
    fs = fsspec.filesystem("pelidor", image=image)
    assert fs.cat_file("/etc/passwd", start=0, end=5) == fs.cat("/etc/passwd")[:5]
    with fs.open("/etc/passwd", "r") as text:
        assert text.readline().startswith("root:")
    pandas = pytest.importorskip("pandas")
    table = pandas.read_csv("pelidor:///etc/passwd", sep=":", header=None, storage_options={"image": image})
    assert table.iloc[0, 0] == "root" and len(table) == fs.cat("/etc/passwd").count(b"\n")


WRITES = [("open", ("/new", "wb")), ("open", ("/etc/fstab", "ab")), ("mkdir", ("/d",)), ("makedirs", ("/a/b",)),
          ("rm", ("/etc/fstab",)), ("rmdir", ("/var/log",)), ("touch", ("/etc/fstab",)),
          ("mv", ("/etc/fstab", "/x")), ("cp_file", ("/etc/fstab", "/x")), ("pipe", ("/x", b"data")),
          ("put", ("/etc/hosts", "/x"))]


@pytest.mark.parametrize("method,args", WRITES, ids=[m + str(a[1:] or "") for m, a in WRITES])
def test_every_write_is_refused(method, args):
    fs = fsspec.filesystem("pelidor", image=fixture("sample.img"))
    with pytest.raises(PermissionError):
        getattr(fs, method)(*args)
    assert "x" not in fs.ls("/", detail=False)


def test_damage_is_raised_not_passed_over(tmp_path):
    fs = fsspec.filesystem("pelidor", image=damaged_copy(tmp_path, "tea-3.6.img", block=TEA_DIR2000_LEAF))
    for call in (lambda: fs.ls("/dir2000"), lambda: fs.find("/"), lambda: list(fs.walk("/")),
                 lambda: fs.get("/dir2000", str(tmp_path / "out"), recursive=True)):
        with pytest.raises(pelidor.DamageError):
            call()
