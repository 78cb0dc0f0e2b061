"""pelidor.places(): the partitions found, with the facts `pelidor list` gives."""

from __future__ import annotations

import dataclasses
import os
from typing import Iterable, Optional

from . import _pelidor


@dataclasses.dataclass(frozen=True)
class Journal:
    """What the journal replay did when the partition was opened."""

    transactions: int  # replayed in memory; 0 with ended_normally: clean
    blocks: int
    ended_normally: bool
    end_reason: str
    fell_back: bool  # the replayed tree did not open: read as last written
    unreplayed: Optional[int]  # replay off: committed transactions not replayed; None: unknown


@dataclasses.dataclass(frozen=True)
class Place:
    """One ReiserFS partition and what it is (the facts of `pelidor list --json`).

    When the partition or its file system did not open, ``error`` says why,
    and the facts nothing read are None (those of a super block that reads
    stay). ``opens`` is True when its tree opens (the root directory reads).
    """

    name: str
    # "sound", "journal damaged" (read as last written: the replayed tree did
    # not open), "tree damaged", "cut short", "read error", "super block
    # damaged"; None when the partition itself did not open.
    state: Optional[str]
    size: int
    error: Optional[str]
    opens: bool
    root_error: Optional[str]
    format: Optional[str]  # "3.5", "3.6" or "converted"
    block_size: Optional[int]
    label: Optional[str]
    uuid: Optional[str]
    hash_recorded: Optional[str]
    hash_detected: Optional[str]
    blocks: Optional[int]
    blocks_used: Optional[int]
    blocks_free: Optional[int]
    journal: Optional[Journal]


def places(images: Optional[Iterable[str | bytes | os.PathLike]] = None) -> list[Place]:
    """Every ReiserFS partition, with its facts.

    Without ``images``, the places detection looks at: those PELIDOR_DISKS
    names, or the machine's block devices. With them, the partitions inside
    each image or device (a whole disk's table is read). A named place that
    does not open is listed with ``error`` set.
    """
    if images is not None and isinstance(images, (str, bytes, os.PathLike)):
        images = [images]
    found = _pelidor.places(None if images is None else list(images))
    out = []
    for facts in found:
        journal = facts.pop("journal")
        out.append(Place(journal=Journal(**journal) if journal else None, **facts))
    return out
