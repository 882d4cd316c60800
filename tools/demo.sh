#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs the modules,
# then runs the demo on the stand-in host (see demo/demo.py).
source "$(dirname "$0")/setup.sh"

echo "==> building and installing the modules into $VENV"
"$VPY" -m pip install -q --force-reinstall --no-deps "$ROOT"
cd "$ROOT"
"$VPY" demo/demo.py "$@"
