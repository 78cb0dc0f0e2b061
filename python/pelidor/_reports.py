"""What a Volume reports about its open: hashes, journal replay, salvage."""

from __future__ import annotations

import dataclasses
from typing import Optional


@dataclasses.dataclass(frozen=True)
class HashReport:
    """The directory hash the super block records and the one the names show."""

    recorded: str  # "r5", "tea", "rupasov" or "unknown"
    recorded_code: int  # the super block's word as it stands
    detected: Optional[str]  # None: the names examined did not decide
    used: Optional[str]  # what lookups go by; None: name by name


@dataclasses.dataclass(frozen=True)
class ReplayReport:
    """What the journal replay did at open (all zero when replay was off)."""

    transactions: int
    blocks: int
    ended_normally: bool
    end_reason: str
    end_block: int
    fell_back: bool  # the replayed tree did not open: the disk is read as last written
    # Committed transactions not replayed (replay off; 0 with it on); None:
    # unknown, the journal's walk failed.
    unreplayed: Optional[int]


@dataclasses.dataclass(frozen=True)
class SalvageReport:
    """What a salvage open found (active False on a normal open)."""

    active: bool
    blocks_scanned: int
    blocks_unreadable: int
    journal_blocks_skipped: int
    bitmaps_trusted: bool
    leaves_reached: int
    children_damaged: int
    candidates: int
    leaves_indexed: int
    lost_spans: int
    incomplete: bool
    lost_found_name: Optional[str]
    objects_placed: int
    lines: list  # the report as `pelidor` prints it
