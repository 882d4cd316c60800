#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs the modules
# when their sources changed since the last run, then runs the demo on the
# stand-in host (see demo/demo.py).
source "$(dirname "$0")/setup.sh"
cd "$ROOT"

# What goes into the installed package; the same text twice means the
# installed copy is still current.
sources() {
    { git ls-files -co --exclude-standard core include strategy installer lab quorvex_lab stubs \
        CMakeLists.txt pyproject.toml 2>/dev/null ||
        find core include strategy installer lab quorvex_lab stubs CMakeLists.txt pyproject.toml -type f; } |
        LC_ALL=C sort | while read -r f; do [ -f "$f" ] && sha1sum "$f"; done | sha1sum | cut -d' ' -f1
}
stamp=$VENV/.quorvex-sources
now=$(sources)
installed() {
    (cd / && "$VPY" -c 'import importlib.util as u, sys; sys.exit(not (u.find_spec("Quorvex") and u.find_spec("quorvex_lab._engine")))') 2>/dev/null
}
if [ "$(cat "$stamp" 2>/dev/null)" = "$now" ] && installed; then
    echo "==> the modules in $VENV are up to date"
else
    echo "==> building the modules and installing them into $VENV"
    echo "    (a few minutes on a first run; later runs rebuild only what changed, in build-demo/)"
    started=$SECONDS
    "$VPY" -m pip install -q --force-reinstall --no-deps --no-build-isolation \
        --config-settings=build-dir="$ROOT/build-demo" "$ROOT"
    echo "$now" >"$stamp"
    echo "    built and installed in $((SECONDS - started)) s"
fi
"$VPY" demo/demo.py "$@"
# The Lab's command line is installed with the package, in the environment only.
echo "Lab command: ${VENV#"$ROOT"/}/bin/quorvex-lab (quorvex-lab --help; or source ${VENV#"$ROOT"/}/bin/activate)"
