#!/usr/bin/env bash
# A win64 prefix runs on the 64-bit loader alone, whatever a script calls:
# Debian's "wine" and "wine-stable" start the 32-bit loader where it can run
# (and fail where it cannot), and its winepath and regedit go through
# "wine-stable". Here those names, first on the caller's path, are stand-ins
# that note any call and fail; a script run in the prefix calls "wine",
# "winepath" and "regedit", and each must reach the 64-bit loader.
#
#   wine_run_loaders_test.sh WINE_RUN PREFIX
set -uo pipefail
runner=$1
prefix=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
mkdir -p "$scratch/stubs"
for name in wine wine-stable wine64 wine64-stable; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$name" "$scratch" >"$scratch/stubs/$name"
  chmod +x "$scratch/stubs/$name"
done
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\OstrevanLoaderTest]\n"Seen"="yes"\n' >"$scratch/key.reg"
cat >"$scratch/script.sh" <<'SCRIPT'
#!/usr/bin/env bash
echo "arch $(wine cmd /c echo %PROCESSOR_ARCHITECTURE% 2>/dev/null | tr -d '\r')"
echo "path $(winepath -w /tmp 2>/dev/null)"
regedit /S "$(winepath -w "$1" 2>/dev/null)" >/dev/null 2>&1
echo "key $(wine reg query 'HKCU\Software\OstrevanLoaderTest' /v Seen 2>/dev/null | tr -d '\r' |
  awk '$1 == "Seen" { print $3 }')"
wine reg delete 'HKCU\Software\OstrevanLoaderTest' /f >/dev/null 2>&1
SCRIPT
chmod +x "$scratch/script.sh"
out=$(PATH=$scratch/stubs:$PATH "$runner" --prefix "$prefix" --arch win64 --in-session \
  "$scratch/script.sh" "$scratch/key.reg" 2>&1)
check "wine starts the 64-bit command interpreter" "arch AMD64" "$(grep '^arch ' <<<"$out")"
check "winepath answers" 'path Z:\tmp' "$(grep '^path ' <<<"$out")"
check "regedit wrote the key" "key yes" "$(grep '^key ' <<<"$out")"
check "no call reached a stand-in for Debian's wrappers" "" "$(cat "$scratch/calls" 2>/dev/null)"
exit $failed
