"""Runs one task per image on a Dask cluster (an existing one, or a local one
started for the run) and shows the progress."""

from __future__ import annotations

import os
import sys
import time

from .outputs import complete_summary, output_stems


def _local_cluster(workers: int):
    from distributed import Nanny, Scheduler, SpecCluster
    # Worker processes (a nanny each, which starts another when one dies),
    # one thread each: each image's reads and hashing run apart. Everything
    # listens on loopback only, the HTTP servers every node keeps included;
    # no dashboard.
    loopback = {"host": "127.0.0.1", "dashboard": False, "dashboard_address": "127.0.0.1:0"}
    scheduler = {"cls": Scheduler, "options": dict(loopback, port=0)}
    worker = {"cls": Nanny, "options": dict(loopback, nthreads=1, silence_logs=40)}
    return SpecCluster(scheduler=scheduler, workers={i: worker for i in range(workers)}, worker=worker,
                       silence_logs=40)


class Progress:
    """One line on a terminal, redrawn as images finish; nothing otherwise."""

    def __init__(self, task: str, total: int, stream=sys.stderr):
        self.task, self.total, self.stream = task, total, stream
        self.tty = stream.isatty()
        self.counts = {"done": 0, "damaged": 0, "failed": 0, "skipped": 0}
        self.started = time.time()

    def add(self, status: str):
        self.counts[status] += 1
        if self.tty:
            self.stream.write("\r\x1b[K" + self.line())
            self.stream.flush()

    def line(self) -> str:
        finished = sum(self.counts.values())
        parts = ", ".join(f"{n} {k}" for k, n in self.counts.items() if n)
        return f"{self.task}: {finished}/{self.total} images ({parts or 'none yet'}), {time.time() - self.started:.0f} s"

    def finish(self):
        if self.tty:
            self.stream.write("\r\x1b[K")
        self.stream.write(self.line() + "\n")
        self.stream.flush()


def run(task: str, images: list[str], out_dir: str, scheduler=None, workers: int = 2, salvage: bool = False,
        stream=sys.stderr) -> int:
    """Runs `task` ("inventory" or "extract") over `images`; the exit status:
    0 when every image read without damage, 1 when any failed or held damage."""
    from distributed import Client, as_completed
    if task == "inventory":
        from .inventory import inventory_image as work
        suffix = ".jsonl"
    else:
        from .extract import extract_image as work
        suffix = ".tar"
    # Workers elsewhere have other working folders: they get absolute paths.
    stems = output_stems(images, os.path.abspath(out_dir))
    progress = Progress(task, len(images), stream)
    results = {}
    pending = []
    for image, stem in zip(images, stems):
        summary = complete_summary(stem, image, suffix)
        if summary is not None:
            results[stem] = summary
            progress.add("skipped")
        else:
            pending.append((image, stem))
    if pending:
        cluster = None if scheduler else _local_cluster(workers)
        try:
            with Client(scheduler or cluster) as client:
                futures = {client.submit(work, os.path.abspath(image), stem, salvage, given=image,
                                         key=f"pelidor-{task}-{index}-{stem}", pure=False, retries=1): (image, stem)
                           for index, (image, stem) in enumerate(pending)}
                for future in as_completed(futures):
                    image, stem = futures[future]
                    try:
                        summary = future.result()
                    except Exception as error:  # the task itself died (a worker lost once too often)
                        summary = {"image": image, "status": "failed", "error": f"{type(error).__name__}: {error}"}
                    results[stem] = summary
                    progress.add(summary["status"])
                    if summary["status"] != "done":
                        stream.write(f"{image}: {summary['status']}"
                                     + (f": {summary['error']}" if summary.get("error") else "") + "\n")
        finally:
            if cluster is not None:
                cluster.close()
    progress.finish()
    return 0 if all(s.get("status") == "done" for s in results.values()) else 1
