# Sourced by the other scripts: the tools the project needs and the Python 3.8
# it is built for (PYTHON, else a working python3.8 on PATH, else pyenv's).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

need_packages=()
command -v cmake >/dev/null 2>&1 || need_packages+=(cmake)
command -v g++ >/dev/null 2>&1 || need_packages+=(g++)
command -v make >/dev/null 2>&1 || need_packages+=(make)
if [ "${VORNLEX_NEED_VALGRIND:-0}" = 1 ] && ! command -v valgrind >/dev/null 2>&1; then
  need_packages+=(valgrind)
fi
if ((${#need_packages[@]})); then
  echo "installing: ${need_packages[*]}" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
fi

works_as_38() { "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 8))' >/dev/null 2>&1; }

if [ -z "${PYTHON:-}" ]; then
  if command -v python3.8 >/dev/null 2>&1 && works_as_38 python3.8; then
    PYTHON=$(command -v python3.8)
  elif command -v pyenv >/dev/null 2>&1; then
    v=$(pyenv versions --bare | grep -E '^3\.8\.[0-9]+$' | sort -t. -k3 -n | tail -n 1 || true)
    [ -n "$v" ] && PYTHON="$(pyenv prefix "$v")/bin/python3.8"
  fi
fi
if [ -z "${PYTHON:-}" ] || ! works_as_38 "$PYTHON"; then
  echo "No Python 3.8 found: set PYTHON to its interpreter" >&2
  exit 1
fi
export PYTHON

# Configures and builds one tree: build_tree DIR [cmake options...]
build_tree() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DPYTHON="$PYTHON" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" >/dev/null
}
