#!/bin/sh
# The installed systemd units: `cmake --install` of the runtime component
# into a temporary prefix writes them with that prefix's program paths, and
# systemd-analyze finds nothing to complain about. Skipped (77) without
# systemd-analyze.
#
#   zritunits.sh BUILD_DIR CMAKE
set -eu
build=$1
cmake=$2
command -v systemd-analyze >/dev/null 2>&1 || { echo "no systemd-analyze: skipped"; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zrunits.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --prefix "$tmp" --component runtime >/dev/null
units=$tmp/lib/systemd/system
fail() { echo "zritunits: $*" >&2; exit 1; }
[ -f "$units/zrsfwhost@.service" ] && [ -f "$units/zrnames.service" ] || fail "units not installed into $units"
grep -qx "Type=notify" "$units/zrsfwhost@.service" || fail "zrsfwhost@.service is not Type=notify"
grep -qx "Restart=on-failure" "$units/zrsfwhost@.service" || fail "zrsfwhost@.service is not restarted on failure"
grep -q "^ExecStart=$tmp/bin/zrsfwhost .*--config /etc/zrsfw/%i.conf\$" "$units/zrsfwhost@.service" ||
  fail "zrsfwhost@.service does not start the installed host on /etc/zrsfw/%i.conf"
grep -q "^StateDirectory=zrnames\$" "$units/zrnames.service" || fail "zrnames.service keeps no data folder"
# An instance of the template, as systemd-analyze verifies instances only.
cp "$units/zrsfwhost@.service" "$tmp/zrsfwhost@panel.service"
out=$(systemd-analyze verify --man=no "$units/zrnames.service" "$tmp/zrsfwhost@panel.service" 2>&1) ||
  fail "systemd-analyze verify failed: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "units verified"
