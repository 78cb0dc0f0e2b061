"""python3 -m pelidor.batch: inventory or extract many images on a Dask cluster."""

import argparse
import sys

from .runner import run


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m pelidor.batch",
                                     description="Inventory or extract many ReiserFS images on a Dask cluster.")
    commands = parser.add_subparsers(dest="command", required=True)
    for name, text in (("inventory", "DIR/NAME.jsonl (one JSON object per entry) and DIR/NAME.summary.json"),
                       ("extract", "DIR/NAME.tar (by pelidor tar) and DIR/NAME.summary.json")):
        command = commands.add_parser(name, help="write " + text)
        command.add_argument("images", nargs="+", metavar="IMAGE",
                             help="an image, a device or a partition of one (disk.img#2)")
        command.add_argument("--out", required=True, metavar="DIR", help="where the outputs go")
        where = command.add_mutually_exclusive_group()
        where.add_argument("--scheduler", metavar="ADDRESS",
                           help="the Dask scheduler to run on (tcp://host:8786); workers must see IMAGES and DIR "
                                "at the same paths")
        where.add_argument("--workers", type=int, default=2, metavar="N",
                           help="start a local cluster of N worker processes on loopback (default 2)")
        command.add_argument("--salvage", action="store_true",
                             help="read each tree as a read-only scan of the partition finds it")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    return run(args.command, args.images, args.out, scheduler=args.scheduler, workers=args.workers,
               salvage=args.salvage)


if __name__ == "__main__":
    sys.exit(main())
