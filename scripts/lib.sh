# Shared by the scripts in this folder; each sources it first:
#   . "$(dirname "$0")/lib.sh"
# It sets bash's strict mode and moves to the top of the source tree.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The script's own name, for its messages.
script_name=$(basename "$0")
# Parallel build and test jobs.
jobs=${PELIDOR_JOBS:-$(nproc)}
# The version CMakeLists.txt gives the project.
version=$(sed -n 's/^project(pelidor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() {
  echo "$script_name: FAIL: $*" >&2
  exit 1
}

# Whether a command can run as root: as root itself, or through sudo when
# it asks for no password.
can_run_as_root() {
  [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }
}
# Runs a command as root (see can_run_as_root).
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
# apt-get as root, asking nothing.
apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" </dev/null
}
