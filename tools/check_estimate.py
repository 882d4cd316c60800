"""Checks what `quorvex-lab estimate --json` wrote for 10**6 sessions: the
installed command ran and its interval is as narrow as that many give.

    python tools/check_estimate.py estimate.json
"""

import json
import sys

summary = json.load(open(sys.argv[1]))["summary"]
lo, hi = summary["success_ci"]
half = 100 * (hi - lo) / 2
print(f"quorvex-lab estimate: success {100 * summary['success_rate']:.2f} % +-{half:.3f} points")
if not half < 0.2:
    sys.exit("the interval of 10**6 sessions is not narrower than +-0.2 points")
