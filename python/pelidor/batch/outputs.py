"""Where each image's outputs go, writing them so that a half-written one is
never taken for done, and telling a complete output from the rest."""

from __future__ import annotations

import glob
import json
import os
import uuid


def image_file_name(image: str) -> str:
    """The image's file name as given, the partition suffix included
    ("/data/disk.img#2" -> "disk.img#2")."""
    return os.path.basename(image.rstrip("/")) or image


def output_stems(images: list[str], out_dir: str) -> list[str]:
    """For each image, the path of its outputs without suffix: DIR/NAME, or
    DIR/K/NAME (K = 1, 2, ... in the order given) when several images have
    one name."""
    names = [image_file_name(image) for image in images]
    counts: dict[str, int] = {}
    for name in names:
        counts[name] = counts.get(name, 0) + 1
    seen: dict[str, int] = {}
    stems = []
    for name in names:
        if counts[name] == 1:
            stems.append(os.path.join(out_dir, name))
        else:
            seen[name] = seen.get(name, 0) + 1
            stems.append(os.path.join(out_dir, str(seen[name]), name))
    return stems


class AtomicFile:
    """A file written under a temporary name beside its place and renamed
    into it only when closed without an error (after fsync): the place holds
    either the previous file or the whole new one."""

    def __init__(self, path: str, mode: str = "w"):
        self.path = path
        directory, name = os.path.split(path)
        os.makedirs(directory or ".", exist_ok=True)
        # A temporary file an earlier, killed attempt left behind is no output.
        for stale in glob.glob(os.path.join(glob.escape(directory or "."), "." + glob.escape(name) + ".part-*")):
            os.unlink(stale)
        self.temporary = os.path.join(directory, f".{name}.part-{uuid.uuid4().hex}")
        self.file = open(self.temporary, mode, encoding=None if "b" in mode else "utf-8")

    def __enter__(self):
        return self.file

    def __exit__(self, kind, value, traceback):
        try:
            if kind is None:
                self.file.flush()
                os.fsync(self.file.fileno())
            self.file.close()
            if kind is None:
                os.replace(self.temporary, self.path)
        finally:
            if os.path.exists(self.temporary):
                os.unlink(self.temporary)


def write_summary(path: str, summary: dict) -> None:
    with AtomicFile(path) as f:
        json.dump(summary, f, indent=1, sort_keys=True)
        f.write("\n")


def complete_summary(stem: str, image: str, output_suffix: str):
    """The summary of a finished earlier run for `image` at `stem`, or None
    when its outputs are missing, incomplete, of another image, or when that
    run failed (a failure is tried again)."""
    try:
        with open(stem + ".summary.json", encoding="utf-8") as f:
            summary = json.load(f)
        if summary.get("image") != os.path.abspath(image) or summary.get("status") not in ("done", "damaged"):
            return None
        if os.path.getsize(stem + output_suffix) != summary.get("output_bytes"):
            return None
        return summary
    except (OSError, ValueError, AttributeError):
        return None
