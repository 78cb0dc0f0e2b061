"""One image's inventory, as a worker runs it: every entry as a JSON line,
then the summary."""

from __future__ import annotations

import hashlib
import json
import os
import socket
import stat
import time

import pelidor
from .outputs import AtomicFile, write_summary

TYPES = {stat.S_IFREG: "f", stat.S_IFDIR: "d", stat.S_IFLNK: "l", stat.S_IFCHR: "c", stat.S_IFBLK: "b",
         stat.S_IFIFO: "p", stat.S_IFSOCK: "s"}
CHUNK = 1 << 20


def _sha256(volume, target, buffer):
    digest = hashlib.sha256()
    view = memoryview(buffer)
    with volume.open(target) as f:
        while True:
            count = f.readinto(view)
            if count == 0:
                return digest.hexdigest()
            digest.update(view[:count])


def _record(volume, target, path, st, buffer, damage=None):
    """The JSON object of one entry (`target`: its DirEntry, which reads
    without a second lookup, or its path); what could not be read goes into
    "damage"."""
    problems = [damage] if damage else []
    record = {"path": path, "type": None, "mode": None, "uid": None, "gid": None, "size": None, "mtime_ns": None,
              "sha256": None, "target": None, "xattrs": [], "damage": None}
    if st is None:
        problems.insert(0, "its object cannot be read")
    else:
        kind = TYPES.get(stat.S_IFMT(st.st_mode))
        record.update(type=kind, mode=st.st_mode, uid=st.st_uid, gid=st.st_gid, size=st.st_size,
                      mtime_ns=st.st_mtime_ns)
        try:
            if kind == "f":
                record["sha256"] = _sha256(volume, target, buffer)
            elif kind == "l":
                record["target"] = volume.readlink(target)
        except OSError as error:
            problems.append(error.strerror or str(error))
        try:
            record["xattrs"] = volume.listxattr(target, follow_symlinks=False)
        except OSError as error:
            problems.append("attributes: " + (error.strerror or str(error)))
    if problems:
        record["damage"] = "; ".join(problems)
    return record


def _entries(volume, buffer, top="/"):
    """Every entry of the tree at `top`, depth first; a directory's own line
    follows its listing, so that damage met there is on it."""
    stack = [(top, top, volume.lstat(top))]
    while stack:
        target, path, st = stack.pop()
        children, damage = [], None
        try:
            with volume.scandir(target) as listing:
                children = list(listing)
        except OSError as error:
            damage = "the listing is incomplete: " + (error.strerror or str(error))
        yield _record(volume, target, path, st, buffer, damage)
        below = []
        for entry in children:
            if entry.unreadable:
                yield _record(volume, entry, entry.path, None, buffer)
                continue
            entry_stat = entry.stat(follow_symlinks=False)
            if stat.S_ISDIR(entry_stat.st_mode):
                below.append((entry, entry.path, entry_stat))
            else:
                yield _record(volume, entry, entry.path, entry_stat, buffer)
        stack.extend(reversed(below))


def inventory_image(image: str, stem: str, salvage: bool = False, given=None) -> dict:
    """Writes STEM.jsonl and then STEM.summary.json for `image`; returns the
    summary. Never raises for the image's own problems: a failed open or
    damage is the summary's to tell."""
    started = time.time()
    summary = {"image": os.path.abspath(image), "given": given or image,
               "task": "inventory", "status": "done",
               "error": None, "entries": 0, "bytes": 0, "damaged_entries": 0, "journal": None, "salvage": None,
               "output": os.path.basename(stem) + ".jsonl", "output_bytes": 0, "worker": socket.gethostname()}
    try:
        with pelidor.open(image, salvage=salvage) as volume:
            summary["journal"] = vars(volume.replay_report)
            summary["salvage"] = vars(volume.salvage_report) if salvage else None
            buffer = bytearray(CHUNK)
            with AtomicFile(stem + ".jsonl") as out:
                for record in _entries(volume, buffer):
                    out.write(json.dumps(record, sort_keys=True) + "\n")
                    summary["entries"] += 1
                    if record["type"] == "f" and record["size"]:
                        summary["bytes"] += record["size"]
                    if record["damage"]:
                        summary["damaged_entries"] += 1
            summary["output_bytes"] = os.path.getsize(stem + ".jsonl")
            if summary["damaged_entries"]:
                summary["status"] = "damaged"
    except OSError as error:
        summary.update(status="failed", error=f"{type(error).__name__}: {error}")
    summary["seconds"] = round(time.time() - started, 3)
    write_summary(stem + ".summary.json", summary)
    return summary
