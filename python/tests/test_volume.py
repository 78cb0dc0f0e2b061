"""The binding against the kernel-written fixtures and their manifests, its
errors, damage, and threads reading side by side."""

import errno
import hashlib
import io
import json
import os
import stat
import subprocess
import threading

import pytest

import pelidor
from conftest import (FSTAB_STAT_OFFSET, HASH_LIMIT, TEA_DIR2000_LEAF, damaged_copy, fixture, image_descriptors,
                      manifest, root_block)

KINDS = {"f": stat.S_IFREG, "d": stat.S_IFDIR, "l": stat.S_IFLNK, "c": stat.S_IFCHR, "b": stat.S_IFBLK,
         "p": stat.S_IFIFO, "s": stat.S_IFSOCK}

IMAGES = [("sample.img", "sample.manifest"), ("shapes-3.6.img", "shapes-3.6.manifest"),
          ("shapes-3.5.img", "shapes-3.5.manifest"), ("xattr-3.6.img", "xattr-3.6.manifest"),
          ("disk-mbr.img#5", "disk-mbr.p5.manifest"), ("disk-gpt.img#3", "disk-gpt.p3.manifest")]


def file_sha256(volume, path, size):
    digest = hashlib.sha256()
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    with volume.open(path) as f:
        if size > HASH_LIMIT:
            return None
        while True:
            count = f.readinto(view)
            if count == 0:
                break
            digest.update(view[:count])
    return digest.hexdigest()


@pytest.mark.parametrize("image,listing", IMAGES, ids=[i for i, _ in IMAGES])
def test_every_entry_equals_the_manifest(image, listing):
    expected = manifest(listing)
    name = fixture(image.split("#")[0]) + ("#" + image.split("#")[1] if "#" in image else "")
    with pelidor.open(name) as volume:
        seen = {"/"}
        for path, want in expected.items():
            st = volume.lstat(path)
            assert (stat.S_IFMT(st.st_mode), st.st_mode, st.st_nlink) == (KINDS[want["type"]], want["mode"],
                                                                          want["nlink"]), path
            if want["type"] in "fd":
                assert st.st_size == want["size"], path
            if want["type"] == "l":
                assert volume.readlink(path) == want["target"], path
            if want["type"] == "f":
                got = file_sha256(volume, path, want["size"])
                assert got in (want["sha256"], None), path
            if want["type"] == "d":
                entries = list(volume.scandir(path))
                prefix = path.rstrip("/") + "/"
                assert sorted(e.name for e in entries) == sorted(
                    p[len(prefix):] for p in expected
                    if p != path and p.startswith(prefix) and "/" not in p[len(prefix):]), path
                for entry in entries:
                    assert entry.path == prefix + entry.name
                    assert not entry.unreadable
                    # The stat that came with the listing is the lookup's.
                    assert entry.stat(follow_symlinks=False) == volume.lstat(entry.path), entry.path
                    assert entry.is_symlink() == (expected[entry.path]["type"] == "l")
                    seen.add(entry.path)
        assert seen == set(expected)


def test_walk_gives_every_directory_and_file():
    expected = manifest("shapes-3.6.manifest")
    with pelidor.open(fixture("shapes-3.6.img")) as volume:
        walked = set()
        for top, dirs, files in volume.walk("/"):
            for name in dirs + files:
                walked.add(os.path.join(top, name))
        assert walked | {"/"} == set(expected)
        bottom_up = [top for top, _, _ in volume.walk("/deep", topdown=False)]
        assert bottom_up[-1] == "/deep" and bottom_up[0].endswith("level60")


def test_big_and_sparse_files_read_at_their_ends():
    expected = manifest("shapes-3.6.manifest")
    with pelidor.open(fixture("shapes-3.6.img")) as volume:
        with volume.open("/big/sparse-5GiB") as f:
            assert f.size == expected["/big/sparse-5GiB"]["size"]
            f.seek(-1, io.SEEK_END)
            assert len(f.read(10)) == 1 and f.read(10) == b""
            f.seek(3 << 30)
            assert f.read(4096) == bytes(4096)  # a hole
        with io.BufferedReader(volume.open("/etc/fstab")) as f:
            assert f.readline().startswith(b"# /etc/fstab")
            f.seek(0)
            assert hashlib.sha256(f.read()).hexdigest() == expected["/etc/fstab"]["sha256"]
            assert f.tell() == expected["/etc/fstab"]["size"]


def test_attributes_equal_the_kernel_listing():
    with open(fixture("xattr-3.6.xattrs"), encoding="utf-8") as lines:
        listing = {}
        for line in lines:
            path, name, length, sha256 = line.rstrip("\n").split("\t")
            listing.setdefault(path, {})[name] = (int(length), sha256)
    with pelidor.open(fixture("xattr-3.6.img")) as volume:
        for path, attributes in listing.items():
            assert sorted(volume.listxattr(path, follow_symlinks=False)) == sorted(attributes), path
            for name, (length, sha256) in attributes.items():
                value = volume.getxattr(path, name, follow_symlinks=False)
                assert (len(value), hashlib.sha256(value).hexdigest()) == (length, sha256), (path, name)
        with pytest.raises(OSError) as error:
            volume.getxattr("/", "user.none")
        assert error.value.errno == errno.ENODATA


def test_names_follow_os_conventions_for_str_and_bytes():
    with pelidor.open(fixture("shapes-3.6.img")) as volume:
        as_str = volume.listdir("/names")
        as_bytes = volume.listdir(b"/names")
        assert sorted(os.fsencode(n) for n in as_str) == sorted(as_bytes)
        assert all(isinstance(n, bytes) for n in as_bytes)
        assert "café" in as_str
        assert volume.stat("/names/café/menu.txt") == volume.stat(b"/names/caf\xc3\xa9/menu.txt")
        assert volume.readlink(b"/special/symlink") == b"../sizes/size-100"
        # Symbolic links are followed on the way and, for stat, at the end.
        assert volume.stat("/special/symlink").st_size == 100
        assert volume.stat("/special/abs-symlink") == volume.stat("/etc/fstab")
        assert stat.S_ISLNK(volume.lstat("/special/abs-symlink").st_mode)
        entry = next(e for e in volume.scandir("/special") if e.name == "abs-symlink")
        assert entry.is_file() and not entry.is_file(follow_symlinks=False)
        for call in (lambda: entry.is_dir(True), lambda: entry.is_file(follow=False)):
            with pytest.raises(TypeError):  # follow_symlinks is keyword-only, as for os.DirEntry
                call()
        st = volume.stat("/special/chardev", follow_symlinks=False)
        assert (os.major(st.st_rdev), os.minor(st.st_rdev)) == (1, 3)
        assert st.st_mtime_ns == st.st_mtime * 10**9 and st.st_blocks >= 0


ERRORS = [
    ("stat", ("/no/such",), FileNotFoundError, errno.ENOENT),
    ("stat", ("/etc/fstab/below",), NotADirectoryError, errno.ENOTDIR),
    ("listdir", ("/etc/fstab",), NotADirectoryError, errno.ENOTDIR),
    ("open", ("/etc",), IsADirectoryError, errno.EISDIR),
    ("open", ("/missing",), FileNotFoundError, errno.ENOENT),
    ("readlink", ("/etc/fstab",), OSError, errno.EINVAL),
]


@pytest.mark.parametrize("method,args,kind,code", ERRORS, ids=[f"{m}{a}" for m, a, _, _ in ERRORS])
def test_errors_are_the_os_exceptions(method, args, kind, code):
    with pelidor.open(fixture("sample.img")) as volume:
        with pytest.raises(kind) as error:
            getattr(volume, method)(*args)
        assert error.value.errno == code and error.value.filename == args[0]
        assert not isinstance(error.value, pelidor.DamageError)


def test_opening_what_is_no_reiserfs_partition():
    with pytest.raises(FileNotFoundError):
        pelidor.open(fixture("sample.img") + ".missing")
    with pytest.raises(OSError) as error:
        pelidor.open(fixture("disk-mbr.img") + "#1")  # ext2
    assert error.value.errno == errno.EINVAL and "not a ReiserFS" in str(error.value)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads what it is denied")
def test_an_image_the_system_refuses(tmp_path):
    image = tmp_path / "locked.img"
    image.write_bytes(open(fixture("sample.img"), "rb").read())
    image.chmod(0)
    with pytest.raises(PermissionError):
        pelidor.open(str(image))


def test_a_closed_volume_refuses_every_call_and_frees_everything():
    image = os.path.realpath(fixture("sample.img"))
    volume = pelidor.open(image)
    f = volume.open("/etc/fstab")
    listing = volume.scandir("/etc")
    entry = next(listing)
    assert image_descriptors(image)
    with volume:
        pass
    assert volume.closed and f.closed
    # What was handed out keeps nothing of it open.
    assert image_descriptors(image) == []
    assert entry.stat(follow_symlinks=False).st_ino
    for call in (lambda: volume.stat("/"), lambda: volume.listdir("/"), lambda: volume.open("/etc/fstab"),
                 lambda: volume.readlink("/x"), lambda: volume.hashes, lambda: f.read(), lambda: f.readinto(bytearray(9)),
                 lambda: next(listing), lambda: volume.open(entry)):
        with pytest.raises(ValueError):
            call()


def test_an_unreadable_entry_is_listed_and_raises_alone(tmp_path):
    image = damaged_copy(tmp_path, "sample.img", offset=FSTAB_STAT_OFFSET, data=b"\xff" * 12)
    with pelidor.open(image) as volume:
        entries = {e.name: e for e in volume.scandir("/etc")}
        assert entries["fstab"].unreadable and not entries["fstab"].is_file()
        assert not entries["hostname"].unreadable
        with pytest.raises(pelidor.DamageError) as error:
            entries["fstab"].stat()
        assert error.value.errno == errno.EIO and error.value.filename == "/etc/fstab"
        with pytest.raises(pelidor.DamageError):
            volume.stat("/etc/fstab")
        want = manifest("sample.manifest")["/etc/hostname"]["sha256"]
        assert hashlib.sha256(volume.open("/etc/hostname").read()).hexdigest() == want
        reports = []
        list(volume.walk("/", onerror=reports.append))
        assert [r.filename for r in reports] == ["/etc/fstab"]


def test_a_listing_cut_short_by_damage(tmp_path):
    image = damaged_copy(tmp_path, "tea-3.6.img", block=TEA_DIR2000_LEAF)
    with pelidor.open(image) as volume:
        got = []
        with pytest.raises(pelidor.DamageError) as error:
            for entry in volume.scandir("/dir2000"):
                got.append(entry.name)
        assert isinstance(error.value, OSError) and error.value.errno == errno.EIO
        assert error.value.filename == "/dir2000" and 0 < len(got) < 2000
        with pytest.raises(pelidor.DamageError):
            volume.listdir("/dir2000")
        with pytest.raises(pelidor.DamageError):
            for _ in volume.walk("/"):
                pass
        reports, walked = [], {}
        for top, dirs, files in volume.walk("/", onerror=reports.append):
            walked[top] = files
        assert [r.filename for r in reports] == ["/dir2000"]
        assert sorted(walked["/dir2000"]) == sorted(got)
        assert "stdio.h" in walked["/usr/include"]


def test_a_lost_root_fails_the_open_and_salvage_reads_it(tmp_path):
    image = damaged_copy(tmp_path, "sample.img", block=root_block("sample.img"))
    with pytest.raises(pelidor.DamageError) as error:
        pelidor.open(image)
    assert error.value.errno == errno.EIO and "salvage=True" in str(error.value)
    expected = manifest("sample.manifest")
    with pelidor.open(image, salvage=True) as volume:
        assert volume.salvage_report.active and volume.salvage_report.lines
        for path, want in expected.items():
            if want["type"] == "f":
                assert file_sha256(volume, path, want["size"]) == want["sha256"], path


def test_replay_off_shows_the_disk_as_it_stands():
    with pelidor.open(fixture("journal-small.img")) as volume:
        assert volume.replay_report.transactions == 15 and "new-dir" in volume.listdir("/")
    with pelidor.open(fixture("journal-small.img"), replay=False) as volume:
        report = volume.replay_report
        assert (report.transactions, report.unreplayed) == (0, 15) and "new-dir" not in volume.listdir("/")


def test_threads_read_side_by_side():
    expected = manifest("shapes-3.6.manifest")
    files = ["/big/20MiB", "/usr/include/stdio.h", "/sizes/size-65553", "/etc/fstab"]
    results, errors = {}, []
    with pelidor.open(fixture("shapes-3.6.img")) as volume:
        def read(index):
            try:
                for path in files[index:] + files[:index]:
                    results[(index, path)] = file_sha256(volume, path, 0)
            except Exception as error:  # reported below
                errors.append(error)
        threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not errors
    assert all(results[(i, p)] == expected[p]["sha256"] for i in range(4) for p in files)


def test_places_give_what_pelidor_list_gives(tmp_path):
    from pelidor import _where
    images = [fixture("sample.img"), fixture("disk-mbr.img"), fixture("journal-small.img")]
    listed = json.loads(subprocess.run([_where.TOOL, "list", "--json"], check=True, capture_output=True,
                                       env=dict(os.environ, PELIDOR_DISKS=":".join(images))).stdout)
    places = pelidor.places(images)
    assert [p.name for p in places] == [entry["name"] for entry in listed]
    for place, entry in zip(places, listed):
        assert place.opens and place.error is None
        assert (place.size, place.format, place.block_size, place.label, place.uuid, place.hash_recorded,
                place.hash_detected, place.blocks, place.blocks_used, place.blocks_free) == (
            entry["size"], entry["format"], entry["blockSize"], entry["label"], entry["uuid"],
            entry["hashRecorded"], entry["hashDetected"], entry["blocks"], entry["blocksUsed"], entry["blocksFree"])
        assert (place.journal.transactions, place.journal.ended_normally, place.journal.unreplayed) == (
            entry["journal"]["transactions"], entry["journal"]["endedNormally"], entry["journal"]["unreplayed"])
        assert place.state == entry["state"] == "sound"
    # A damaged partition is listed with what its super block says.
    image = damaged_copy(tmp_path, "sample.img", block=root_block("sample.img"))
    entry = json.loads(subprocess.run([_where.TOOL, "list", "--json"], capture_output=True,
                                      env=dict(os.environ, PELIDOR_DISKS=image)).stdout)[0]
    place, = pelidor.places([image])
    assert not place.opens and place.error and place.journal is None
    assert (place.state, place.format, place.label, place.block_size, place.blocks, place.hash_detected) == (
        entry["state"], entry["format"], entry["label"], entry["blockSize"], entry["blocks"], entry["hashDetected"])
    missing = pelidor.places([fixture("sample.img") + ".missing"])
    assert len(missing) == 1 and not missing[0].opens and missing[0].error


# sample.img: the block holding /etc's listing (and /etc/fstab's stat data).
ETC_BLOCK = FSTAB_STAT_OFFSET // 4096


def test_bytes_a_mapfile_marks_unread_fail_as_damage(tmp_path, monkeypatch):
    size = os.path.getsize(fixture("sample.img"))
    start, end = ETC_BLOCK * 4096, (ETC_BLOCK + 1) * 4096
    mapfile = tmp_path / "sample.map"
    mapfile.write_text(f"# rescued\n0 +\n0 {start:#x} +\n{start:#x} 0x1000 -\n{end:#x} {size - end:#x} +\n")
    want = manifest("sample.manifest")["/usr/include/stdio.h"]["sha256"]
    with pelidor.open(fixture("sample.img"), mapfile=str(mapfile)) as volume:
        with pytest.raises(pelidor.DamageError) as error:
            volume.listdir("/etc")
        assert error.value.filename == "/etc"
        assert hashlib.sha256(volume.open("/usr/include/stdio.h").read()).hexdigest() == want
    with pelidor.open(fixture("sample.img")) as volume:
        assert "fstab" in volume.listdir("/etc")
    # PELIDOR_MAPFILE maps the one place PELIDOR_DISKS names, as for every program.
    monkeypatch.setenv("PELIDOR_MAPFILE", str(mapfile))
    with pytest.raises(ValueError):
        pelidor.open(fixture("sample.img"))
    monkeypatch.setenv("PELIDOR_DISKS", fixture("sample.img"))
    with pelidor.open(fixture("sample.img")) as volume:
        with pytest.raises(pelidor.DamageError):
            volume.listdir("/etc")
    from pelidor import _where
    listed = json.loads(subprocess.run([_where.TOOL, "list", "--json"], capture_output=True).stdout)
    assert [(p.name, p.state, p.opens) for p in pelidor.places()] == [(e["name"], e["state"], True) for e in listed]


def test_a_mapfile_that_does_not_read_is_refused(tmp_path):
    with pytest.raises(FileNotFoundError):
        pelidor.open(fixture("sample.img"), mapfile=str(tmp_path / "missing.map"))
    bad = tmp_path / "bad.map"
    bad.write_text("0 +\n0 16 +\n8 16 +\n")
    with pytest.raises(ValueError, match="line 3"):
        pelidor.open(fixture("sample.img"), mapfile=str(bad))


def test_the_stubs_name_the_public_api():
    import ast
    import pathlib
    tree = ast.parse(pathlib.Path(pelidor.__file__).with_suffix(".pyi").read_text())
    declared = {node.name: {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
                for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert {"open", "places"} <= functions
    for cls, methods in (("Volume", pelidor.Volume), ("File", pelidor.File), ("DirEntry", pelidor.DirEntry)):
        public = {name for name in dir(methods) if not name.startswith("_")}
        if cls == "File":
            public &= {"read", "readinto", "readall", "seek", "tell", "size"}
        assert public <= declared[cls], (cls, public - declared[cls])
