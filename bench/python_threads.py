#!/usr/bin/python3
"""Files per second of the Python package over the corpus, one thread against N.

    bench/python_threads.py [--library PATH] [--corpus DIR] [--threads N] [--rounds R] [--side S]

Every picture under the corpus (../shared/corpus by default) is scaled in memory to an S x S
centred square (utilgif.scale_bytes); a picture the library refuses counts as a file done, as it
took its call. The corpus goes through once per round on a pool of 1 thread, then on a pool of N;
the table gives the best round of each. ctypes lets go of the interpreter lock during each call,
so N threads should come near N times one.
"""

import argparse
import concurrent.futures
import os
import pathlib
import sys
import time

here = pathlib.Path(__file__).resolve().parent
root = here.parent


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--library", default=os.environ.get("UTILGIF_LIBRARY", str(root / "build/release/lib/libUtilGif.so")))
    ap.add_argument("--corpus", default=str(root.parent / "shared/corpus"))
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--side", type=int, default=64)
    args = ap.parse_args()

    os.environ["UTILGIF_LIBRARY"] = args.library
    sys.path.insert(0, str(root / "python"))
    import utilgif

    files = [p.read_bytes() for p in sorted(pathlib.Path(args.corpus).rglob("*"))
             if p.is_file() and p.suffix.lower() in (".gif", ".bmp", ".jpg", ".jpeg")]
    if not files:
        sys.exit(f"no pictures under {args.corpus}")

    def job(data):
        try:
            utilgif.scale_bytes(data, args.side, args.side, whole_picture=False)
            return True
        except utilgif.UtilGifError:
            return False

    def best(threads):
        times = []
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(job, files))  # warm-up: page cache, allocator
            for _ in range(args.rounds):
                t0 = time.perf_counter()
                done = sum(pool.map(job, files))
                times.append(time.perf_counter() - t0)
        return min(times), done

    one, done = best(1)
    many, _ = best(args.threads)
    print(f"{len(files)} pictures ({done} scaled, the rest refused), {args.side}x{args.side} centred square, "
          f"best of {args.rounds} rounds")
    print(f"{'threads':>8} {'seconds':>9} {'files/s':>9} {'speed-up':>9}")
    print(f"{1:>8} {one:>9.3f} {len(files) / one:>9.1f} {1.0:>9.2f}")
    print(f"{args.threads:>8} {many:>9.3f} {len(files) / many:>9.1f} {one / many:>9.2f}")


if __name__ == "__main__":
    main()
