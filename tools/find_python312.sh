# Sourced by .ci/run and tools/windows.sh: sets PY312 to a CPython 3.12 of
# this machine (pyenv's, or python3.12 on the path), or to "" when none.
PY312=""
_pyenv_312=$( (command -v pyenv >/dev/null && pyenv prefix 3.12) 2>/dev/null || true)
for candidate in ${_pyenv_312:+"$_pyenv_312/bin/python3"} \
    "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3 "$(command -v python3.12 || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ] &&
        [ "$("$candidate" -c 'import sys; print(sys.version_info[:2] == (3, 12))')" = True ]; then
        PY312=$candidate
        break
    fi
done
unset _pyenv_312
