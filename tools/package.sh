#!/usr/bin/env bash
# Builds what ships and makes one ZIP per edition in build/packages/:
# Ostrevan-<version>-<edition>.zip (one folder: Ostrevan.exe, Krellix_div0.DLL,
# ReadMe.txt, LICENSE.txt and examples/) and its .sha256.
#
#   tools/package.sh [--out DIR] [PRESET...]     (default: every edition's preset)
#
# Each preset is one edition; an edition's name (x86, x64) names its
# preset. Its build folder is configured and built as needed, and only the
# shipped targets are built. CPack works in each build folder's
# cpack/; the packages folder (build/packages, or DIR) receives only the
# archives and their checksums.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=$root/build/packages
if [ "${1:-}" = --out ]; then
  [ $# -ge 2 ] || { echo "usage: tools/package.sh [--out DIR] [PRESET...]" >&2; exit 2; }
  mkdir -p "$2"
  out=$(cd "$2" && pwd)
  shift 2
fi
tools/setup.sh
# The editions asked for (all by default), each with its build folder.
editions=$(python3 tools/presets.py "$root" "$@")

mkdir -p "$out"
made=()
while read -r preset dir _; do
  echo "== $preset ($dir)"
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target Ostrevan krellix examples
  # CPack stages the files beside the archive it makes; only the archive and
  # its checksum go on to the packages folder, where every edition's meet.
  zip=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake").zip
  stage=$(sed -n 's/^set(CPACK_PACKAGE_DIRECTORY "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
  rm -f "$stage/$zip" "$stage/$zip.sha256"
  (cd "$dir" && cpack)
  cp "$stage/$zip" "$stage/$zip.sha256" "$out/"
  made+=("$zip")
done <<<"$editions"

echo
for zip in "${made[@]}"; do
  [ -f "$out/$zip" ] || { echo "package.sh: $out/$zip was not made" >&2; exit 1; }
  printf '%s  %s bytes  sha256 %s\n' "${out#"$root"/}/$zip" "$(stat -c %s "$out/$zip")" \
    "$(cut -d' ' -f1 "$out/$zip.sha256")"
done
