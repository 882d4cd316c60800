"""`python -m quorvex_lab`: the same command line as `quorvex-lab`."""

import sys

from quorvex_lab.cli import main

sys.exit(main())
