"""Writes pairs (x, round(x, 2)) as little-endian doubles for round2_test.

Run at build time, so the cases come from the Python that the module runs
under. Usage: python3 make_round2_cases.py OUTPUT [COUNT]
"""

import math
import random
import struct
import sys


def cases(count):
    rng = random.Random(20240601)
    unpack = struct.Struct("<d").unpack
    pack64 = struct.Struct("<Q").pack
    for k in range(count):
        kind = k % 5
        if kind == 0:
            # Any bit pattern: every exponent, subnormals, both signs.
            x = unpack(pack64(rng.getrandbits(64)))[0]
        elif kind == 1:
            # Full mantissas over the magnitudes where rounding matters.
            x = math.ldexp(rng.getrandbits(53) | 1 << 52, rng.randint(-70, -6))
        elif kind == 2:
            # Three decimals: about half of them sit next to a tie.
            x = rng.randrange(-10**rng.randint(1, 17), 10**rng.randint(1, 17)) / 1000
        elif kind == 3:
            # Exact ties (odd eighths) and their neighbours at every scale below 2**46.
            x = (2 * rng.getrandbits(rng.randint(1, 48)) + 1) / 8
            x = [x, math.nextafter(x, 0.0), math.nextafter(x, math.inf)][rng.randrange(3)]
        else:
            # Around 2**46, where rounding stops changing anything.
            x = math.ldexp(1.0, 46) + rng.uniform(-2000.0, 2000.0) * rng.choice((1e-3, 1, 1e6))
        if kind != 0 and rng.getrandbits(1):
            x = -x
        if math.isnan(x):
            continue
        yield x, round(x, 2)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2_000_000
    pair = struct.Struct("<dd").pack
    with open(out, "wb") as f:
        f.write(b"".join(pair(x, r) for x, r in cases(count)))


if __name__ == "__main__":
    main()
