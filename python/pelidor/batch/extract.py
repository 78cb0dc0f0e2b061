"""One image as a tar, as a worker makes it: `pelidor tar` writes the
archive (attributes and ACLs included), then the summary."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import time

from .outputs import AtomicFile, write_summary


def tool_path() -> str:
    """The pelidor tool beside this package (the build's or the installed
    one), else the one on PATH."""
    from .. import _where
    tool = _where.TOOL
    if tool and not os.path.isabs(tool):
        tool = os.path.normpath(os.path.join(os.path.dirname(_where.__file__), tool))
    if tool and os.access(tool, os.X_OK):
        return tool
    return shutil.which("pelidor") or "pelidor"


def extract_image(image: str, stem: str, salvage: bool = False, given=None) -> dict:
    """Writes STEM.tar and then STEM.summary.json for `image`; returns the summary."""
    started = time.time()
    summary = {"image": os.path.abspath(image), "given": given or image,
               "task": "extract", "status": "done", "error": None,
               "messages": [], "output": os.path.basename(stem) + ".tar", "output_bytes": 0,
               "worker": socket.gethostname()}
    try:
        with AtomicFile(stem + ".tar", "wb") as out:
            command = [tool_path(), "tar", "-q"] + (["--salvage"] if salvage else []) + [image]
            run = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            summary["messages"] = run.stderr.decode("utf-8", "replace").splitlines()
            if run.returncode == 1 and os.fstat(out.fileno()).st_size > 0:
                summary["status"] = "damaged"  # written, with what could not be read named
            elif run.returncode != 0:
                raise OSError(f"pelidor tar exited with status {run.returncode}")
        summary["output_bytes"] = os.path.getsize(stem + ".tar")
    except OSError as error:
        summary.update(status="failed", error=str(error))
    summary["seconds"] = round(time.time() - started, 3)
    write_summary(stem + ".summary.json", summary)
    return summary
