"""Shared pieces of the whole-process benchmarks: where things are, building
the programs, one timed run under /usr/bin/time -v, medians and tables."""

import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(BENCH_DIR)
BUILD = os.environ.get("PELIDOR_BENCH_BUILD", os.path.join(REPO, "build", "bench"))
CACHE = os.environ.get("PELIDOR_BENCH_CACHE", os.path.expanduser("~/.cache/pelidor-bench"))
IMAGE = os.path.join(CACHE, "bench.img")
MANIFEST = IMAGE + ".manifest"
TREE = os.environ.get("PELIDOR_BENCH_TREE", "/dev/shm/pelidor-bench-tree")

VERIFY = os.path.join(BUILD, "verify", "pelidor-verify")
DEMO = os.path.join(BUILD, "demo", "pelidor-demo")
EXTRACT = os.path.join(BUILD, "bench", "pelidor-bench-extract")


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def ensure_image():
    """Builds the bench image into the cache unless it is there already."""
    subprocess.run([os.path.join(BENCH_DIR, "bench-image")], check=True, stdout=subprocess.DEVNULL)


def ensure_tree():
    subprocess.run([os.path.join(BENCH_DIR, "tmpfs-tree")], check=True, stdout=subprocess.DEVNULL)


def ensure_build(*targets):
    """Builds `targets` into BUILD, unless PELIDOR_BENCH_PREBUILT is set: then
    BUILD is a build made elsewhere (an older commit's, to compare with) and
    is used as it is."""
    if os.environ.get("PELIDOR_BENCH_PREBUILT"):
        return
    subprocess.run([os.path.join(BENCH_DIR, "build")] + list(targets), check=True, stdout=subprocess.DEVNULL)


@dataclass
class Manifest:
    files: list  # (path, size) of every regular file, in walk order
    dirs: int


def read_manifest(path=MANIFEST):
    files, dirs = [], 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            name = cols[0].rsplit("/", 1)[-1]
            if name in (".", ".."):
                continue
            if cols[1] == "f":
                files.append((cols[0], int(cols[3])))
            elif cols[1] == "d":
                dirs += 1
    return Manifest(files, dirs)


@dataclass
class Run:
    wall: float  # seconds
    cpu: float   # user + system seconds, the children included
    rss: int     # peak resident set, KiB


def timed(argv, env=None, cwd=None, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    """One run under /usr/bin/time -v. Wall time is taken here (microsecond
    clock; time -v prints only centiseconds); CPU and peak RSS come from
    time -v. A failing command is an error: a benchmark of a failure
    measures nothing."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + list(argv),
                              env=full_env, cwd=cwd, stdin=stdin, stdout=stdout)
        wall = time.perf_counter() - start
        fields = {}
        for line in report.read().splitlines():
            key, _, value = line.strip().rpartition(": ")
            fields[key] = value
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} exited with {proc.returncode}")
    return Run(wall, float(fields["User time (seconds)"]) + float(fields["System time (seconds)"]),
               int(fields["Maximum resident set size (kbytes)"]))


def median_run(runs):
    return Run(statistics.median(r.wall for r in runs), statistics.median(r.cpu for r in runs),
               int(statistics.median(r.rss for r in runs)))


def evict(path=None):
    """Drops one file's pages from the page cache (the image by default):
    POSIX_FADV_DONTNEED on that file alone, never the machine's caches."""
    fd = os.open(path or IMAGE, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def cold(fn, path=None):
    """`fn` run with the image evicted from the page cache just before."""
    def run():
        evict(path)
        return fn()
    return run


def interleaved(cases, rounds, spreads=None, raw=None):
    """Runs every case once per round, in turn, so that drift of the machine
    hits all of them alike; returns the median of each case. `spreads`, when
    given, receives each case's (lowest, highest) wall time; `raw`, each
    case's runs in round order."""
    runs = {name: [] for name in cases}
    for i in range(rounds):
        for name, fn in cases.items():
            runs[name].append(fn())
        log(f"round {i + 1}/{rounds} done")
    if spreads is not None:
        for name, r in runs.items():
            spreads[name] = (min(x.wall for x in r), max(x.wall for x in r))
    if raw is not None:
        raw.update(runs)
    return {name: median_run(r) for name, r in runs.items()}


def baseline_program(build, *parts):
    """A program of an older build folder (`--baseline`), which must exist."""
    path = os.path.join(build, *parts)
    if not os.access(path, os.X_OK):
        sys.exit(f"{os.path.basename(sys.argv[0])}: no {path} in the baseline build")
    return path


def print_baseline(pairs, raw, build):
    """Today's build against the baseline timed in the same rounds: for each
    (label, today's case, the baseline's case), both medians and the ratio
    of each round's pair (median and range), which the machine's drift
    between rounds does not move."""
    rows = []
    for label, today, base in pairs:
        ratios = sorted(a.wall / b.wall for a, b in zip(raw[today], raw[base]))
        rows.append([label, f"{statistics.median(r.wall for r in raw[today]):.3f} s",
                     f"{statistics.median(r.wall for r in raw[base]):.3f} s",
                     f"{statistics.median(ratios):.2f} ({ratios[0]:.2f}-{ratios[-1]:.2f})"])
    print(f"\nToday's build ({BUILD}) against the baseline ({build}), in the same rounds:\n")
    print_table(["run", "today", "baseline", "today / baseline, per round"], rows)


def sample(items, count, seed):
    rng = random.Random(seed)
    return items if len(items) <= count else rng.sample(items, count)


def mib(kib):
    return kib / 1024.0


def print_table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")


def machine_line():
    stamp = time.strftime("%Y-%m-%d %H:%M %Z")
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    # Other work on the machine moves the figures more than anything else.
    load = os.getloadavg()[0]
    return f"{stamp}, {os.cpu_count()} cores ({model}), load average {load:.1f} at the start"


SECTOR = 512


def extents_of(path):
    """Byte extents of `path` in the image, or None when the list the peer
    gives does not add up to the file's size."""
    out = subprocess.run(["grub-fstest", IMAGE, "blocklist", path], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.strip()
    extents = []
    for item in out.split(","):
        whole = re.fullmatch(r"(\d+)\+(\d+)", item)
        part = re.fullmatch(r"(\d+)\[(\d+)-(\d+)\]", item)
        if whole:
            extents.append((int(whole[1]) * SECTOR, int(whole[2]) * SECTOR))
        elif part:
            extents.append((int(part[1]) * SECTOR + int(part[2]), int(part[3]) - int(part[2])))
        else:
            return None
    return extents
