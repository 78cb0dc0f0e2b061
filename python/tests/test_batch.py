"""python3 -m pelidor.batch on a local cluster of 2 worker processes: the
outputs equal the manifests, damage is reported, a killed worker or a
killed run costs no finished image and leaves no corrupt output."""

import glob
import hashlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tarfile
import time

import pytest

from conftest import FSTAB_STAT_OFFSET, damaged_copy, fixture, manifest

KINDS = {"f", "d", "l", "c", "b", "p", "s"}


def batch(*args, wait=True):
    command = [sys.executable, "-m", "pelidor.batch", *args]
    if not wait:
        # A session of its own, so that the run and its cluster die together.
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def lines(path):
    with open(path, encoding="utf-8") as f:
        return {record["path"]: record for record in map(json.loads, f)}


def xattr_listing():
    names = {}
    with open(fixture("xattr-3.6.xattrs"), encoding="utf-8") as f:
        for line in f:
            path, name, _, _ = line.rstrip("\n").split("\t")
            names.setdefault(path, set()).add(name)
    return names


def assert_equals_manifest(jsonl, listing, damaged=(), xattrs=None):
    records = lines(jsonl)
    expected = manifest(listing)
    assert set(records) == set(expected)
    for path, want in expected.items():
        got = records[path]
        if path in damaged:
            assert got["damage"] and got["sha256"] is None, path
            continue
        assert got["damage"] is None, path
        assert (got["type"], got["mode"]) == (want["type"], want["mode"]), path
        if want["type"] in "fd":
            assert got["size"] == want["size"], path
        assert got["sha256"] == want["sha256"] and got["target"] == want["target"], path
        assert isinstance(got["uid"], int) and isinstance(got["mtime_ns"], int), path
        if xattrs is not None:
            assert set(got["xattrs"]) == xattrs.get(path, set()), path
    return records


def test_four_images_one_damaged_on_two_workers(tmp_path):
    (tmp_path / "other").mkdir()
    damaged = damaged_copy(tmp_path / "other", "sample.img", offset=FSTAB_STAT_OFFSET, data=b"\xff" * 12)
    os.rename(damaged, tmp_path / "other" / "sample.img")
    images = [fixture("sample.img"), fixture("xattr-3.6.img"), fixture("disk-mbr.img") + "#5",
              str(tmp_path / "other" / "sample.img")]
    out = tmp_path / "out"
    run = batch("inventory", *images, "--out", str(out), "--workers", "2")
    assert run.returncode == 1, run.stderr  # one image held damage
    assert "damaged" in run.stderr and "4/4 images" in run.stderr

    # Two images named sample.img: numbered subfolders, in the order given.
    assert_equals_manifest(out / "1" / "sample.img.jsonl", "sample.manifest")
    assert_equals_manifest(out / "xattr-3.6.img.jsonl", "xattr-3.6.manifest", xattrs=xattr_listing())
    assert_equals_manifest(out / "disk-mbr.img#5.jsonl", "disk-mbr.p5.manifest")
    assert_equals_manifest(out / "2" / "sample.img.jsonl", "sample.manifest", damaged={"/etc/fstab"})

    summaries = {p: json.loads(p.read_text()) for p in out.rglob("*.summary.json")}
    assert len(summaries) == 4
    for path, summary in summaries.items():
        jsonl = pathlib.Path(str(path).replace(".summary.json", ".jsonl"))
        assert summary["entries"] == len(lines(jsonl)) and summary["output_bytes"] == jsonl.stat().st_size
        assert summary["journal"]["transactions"] == 0
    damaged_summary = summaries[out / "2" / "sample.img.summary.json"]
    assert (damaged_summary["status"], damaged_summary["damaged_entries"]) == ("damaged", 1)
    assert summaries[out / "1" / "sample.img.summary.json"]["bytes"] == sum(
        w["size"] for w in manifest("sample.manifest").values() if w["type"] == "f")


def test_failures_and_usage(tmp_path):
    run = batch("inventory", fixture("sample.img") + ".missing", fixture("sample.img"), "--out", str(tmp_path),
                "--workers", "1")
    assert run.returncode == 1
    failed = json.loads((tmp_path / "sample.img.missing.summary.json").read_text())
    assert failed["status"] == "failed" and "FileNotFoundError" in failed["error"]
    assert json.loads((tmp_path / "sample.img.summary.json").read_text())["status"] == "done"
    assert batch("inventory", fixture("sample.img")).returncode == 2
    assert batch("inventory", "--out", str(tmp_path)).returncode == 2
    assert batch("nothing", fixture("sample.img"), "--out", str(tmp_path)).returncode == 2


def test_extract_writes_one_tar_per_image(tmp_path):
    run = batch("extract", fixture("sample.img"), fixture("disk-mbr.img") + "#5", "--out", str(tmp_path),
                "--workers", "2")
    assert run.returncode == 0, run.stderr
    for tar_name, listing in (("sample.img.tar", "sample.manifest"), ("disk-mbr.img#5.tar", "disk-mbr.p5.manifest")):
        with tarfile.open(tmp_path / tar_name) as tar:
            members = {"/" + m.name.lstrip("./"): m for m in tar.getmembers()}
            for path, want in manifest(listing).items():
                if want["type"] == "f":
                    data = tar.extractfile(members[path]).read()
                    assert hashlib.sha256(data).hexdigest() == want["sha256"], path


SLOW = "shapes-3.6.img"  # seconds of hashing: long enough to be caught in the middle


def wait_for(condition, what, timeout=120):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    pytest.fail("timed out waiting for " + what)


def holder_of(pattern):
    """The pid of the process with a file matching `pattern` open (the worker writing it)."""
    for fd in glob.glob("/proc/[0-9]*/fd/*"):
        try:
            if glob.fnmatch.fnmatch(os.readlink(fd), pattern):
                return int(fd.split("/")[2])
        except OSError:
            continue
    return None


def process_tree(pid):
    tree, grown = {pid}, True
    while grown:
        grown = False
        for stat_file in glob.glob("/proc/[0-9]*/stat"):
            try:
                fields = open(stat_file).read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            child, parent = int(stat_file.split("/")[2]), int(fields[1])
            if parent in tree and child not in tree:
                tree.add(child)
                grown = True
    return tree


def listening_addresses(pids):
    """The local addresses of the TCP sockets `pids` listen on, as hex from /proc/net."""
    inodes = set()
    for pid in pids:
        for fd in glob.glob(f"/proc/{pid}/fd/*"):
            try:
                link = os.readlink(fd)
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[3] == "0A" and cols[9] in inodes:  # LISTEN
                    found.append(cols[1].split(":")[0])
    return found


LOOPBACK = {"0100007F", "00000000000000000000000001000000"}


def images_with_a_slow_one():
    return [fixture("sample.img"), fixture("xattr-3.6.img"), fixture("disk-mbr.img") + "#5", fixture(SLOW)]


def finished(out):
    return {p.name: p.stat().st_mtime_ns for p in out.iterdir() if not p.name.startswith(".")}


def test_a_killed_worker_costs_nothing_finished(tmp_path):
    out = tmp_path / "out"
    run = batch("inventory", *images_with_a_slow_one(), "--out", str(out), "--workers", "2", wait=False)
    try:
        wait_for(lambda: (out / "sample.img.summary.json").exists(), "a finished image")
        worker = wait_for(lambda: holder_of(f"{out}/.{SLOW}.jsonl.part-*"), "the slow image's worker")
        os.kill(worker, signal.SIGKILL)
        _, err = run.communicate(timeout=300)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    assert run.returncode == 0, err  # the image was tried again on a new worker
    assert_equals_manifest(out / f"{SLOW}.jsonl", "shapes-3.6.manifest")
    assert not [p for p in out.iterdir() if p.name.startswith(".")]  # no temporary file left

    before = finished(out)
    rerun = batch("inventory", *images_with_a_slow_one(), "--out", str(out), "--workers", "2")
    assert rerun.returncode == 0 and "4 skipped" in rerun.stderr, rerun.stderr
    assert finished(out) == before


def test_a_killed_run_resumes_without_redoing_finished_images(tmp_path):
    out = tmp_path / "out"
    run = batch("inventory", *images_with_a_slow_one(), "--out", str(out), "--workers", "2", wait=False)
    try:
        wait_for(lambda: len(list(out.glob("*.summary.json"))) == 3, "the three quick images")
        wait_for(lambda: holder_of(f"{out}/.{SLOW}.jsonl.part-*"), "the slow image in the middle")
        # The scheduler, the nannies and the workers listen on loopback only.
        addresses = listening_addresses(process_tree(run.pid))
        assert addresses and set(addresses) <= LOOPBACK, addresses
    finally:
        os.killpg(run.pid, signal.SIGKILL)
        run.communicate()
    before = finished(out)
    assert f"{SLOW}.summary.json" not in before and f"{SLOW}.jsonl" not in before

    rerun = batch("inventory", *images_with_a_slow_one(), "--out", str(out), "--workers", "2")
    assert rerun.returncode == 0 and "3 skipped" in rerun.stderr and "1 done" in rerun.stderr, rerun.stderr
    after = finished(out)
    assert {name: after[name] for name in before} == before
    assert_equals_manifest(out / f"{SLOW}.jsonl", "shapes-3.6.manifest")
    assert not [p for p in out.iterdir() if p.name.startswith(".")]


def test_an_existing_cluster_given_by_its_scheduler(tmp_path):
    from distributed import LocalCluster
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        run = batch("inventory", fixture("sample.img"), "--out", str(tmp_path), "--scheduler",
                    cluster.scheduler_address)
    assert run.returncode == 0, run.stderr
    assert_equals_manifest(tmp_path / "sample.img.jsonl", "sample.manifest")
