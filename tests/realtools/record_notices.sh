#!/usr/bin/env bash
# Records what the real flatpak writes on a pipe when it has something to
# tell: a new app's permissions, an update that widens a sandbox, an
# end-of-life runtime, an uninstall. The recordings feed the progress
# display's tests (src/progress/testdata/).
#
#   tests/realtools/record_notices.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/kel-record.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/scripts/sandbox" "$work/sb" >/dev/null
# shellcheck source=/dev/null
. "$work/sb/env"
export LC_ALL=C.UTF-8
# shellcheck source=flatpak_world.sh
. "$here/tests/realtools/flatpak_world.sh"
version=$(flatpak --version | awk '{print $2}')
record() {
  local name=$1
  shift
  "$@" >"$out/flatpak-$version-$name.out" 2>"$out/flatpak-$version-$name.err" || true
}
fw_app org.kel.Paint Paint stable 1.1 'shared=network;\nfilesystems=home;'
fw_update_repo
record install flatpak install -y --system sandbox app/org.kel.Paint/"$fw_arch"/stable
fw_app org.kel.Paint Paint stable 1.2 'shared=network;\nfilesystems=home;host;\ndevices=dri;'
fw_runtime_eol "org.kel.Platform 1.0 is no longer supported"
fw_update_repo
record update flatpak update -y --system
record uninstall flatpak uninstall -y --system app/org.kel.Paint/"$fw_arch"/stable
record unused flatpak uninstall --unused -y --system
