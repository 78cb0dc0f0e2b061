"""Batch work over many images on a Dask cluster: ``python3 -m pelidor.batch``.

    python3 -m pelidor.batch inventory IMAGES... --out DIR [--workers N | --scheduler ADDRESS]
    python3 -m pelidor.batch extract IMAGES... --out DIR

Each image is one task; workers open the images by path (nothing of an
image goes through the scheduler) and write their outputs into DIR
themselves, so DIR and the images must be at the same paths on every
worker. A rerun skips the images whose outputs are complete.
"""
