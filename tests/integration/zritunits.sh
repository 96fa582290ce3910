#!/bin/sh
# The installed systemd units and logrotate snippet: `cmake --install` of
# the runtime component into a temporary prefix writes them with that
# prefix's program paths; systemd-analyze finds nothing to complain about
# and rates the host's, the web panel's and the naming service's exposure at
# most 2.5 (OK);
# logrotate reads the snippet. scripts/install-deps brings both tools.
#
#   zritunits.sh BUILD_DIR CMAKE
set -eu
build=$1
cmake=$2
for tool in systemd-analyze logrotate; do
  command -v $tool >/dev/null 2>&1 || { echo "zritunits: no $tool (scripts/install-deps installs it)" >&2; exit 1; }
done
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
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$units/zrsfwhost@.service" || fail "zrsfwhost@.service cannot be reloaded"
grep -q "^WatchdogSec=" "$units/zrsfwhost@.service" || fail "zrsfwhost@.service has no watchdog"
grep -q "^ExecStart=.* --wait-naming [0-9]" "$units/zrsfwhost@.service" ||
  fail "zrsfwhost@.service does not wait for its naming service"
# An instance of the template, as systemd-analyze verifies instances only.
cp "$units/zrsfwhost@.service" "$tmp/zrsfwhost@panel.service"
cp "$units/zrsfwweb@.service" "$tmp/zrsfwweb@panel.service"
grep -q "^ExecStart=$tmp/bin/zrsfwweb .*--url-file %t/zrsfwweb/%i/url " "$units/zrsfwweb@.service" ||
  fail "zrsfwweb@.service does not keep its URL out of the journal"
out=$(systemd-analyze verify --man=no "$units/zrnames.service" "$tmp/zrsfwhost@panel.service" \
  "$tmp/zrsfwweb@panel.service" 2>&1) ||
  fail "systemd-analyze verify failed: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
# Exposure levels are tenths: 25 is 2.5.
for unit in "$units/zrnames.service" "$tmp/zrsfwhost@panel.service" "$tmp/zrsfwweb@panel.service"; do
  score=$(systemd-analyze security --offline=yes --threshold=25 "$unit" 2>&1) ||
    fail "$(basename "$unit") is rated above 2.5: $(echo "$score" | tail -n 1)"
done
snippet=$tmp/etc/logrotate.d/zrsfwhost
[ -f "$snippet" ] || fail "no logrotate snippet at $snippet"
grep -q "^[[:space:]]*create 0640\$" "$snippet" || fail "the logrotate snippet does not make the new file"
out=$(logrotate --debug --state "$tmp/logrotate.state" "$snippet" 2>&1) || fail "logrotate refuses the snippet: $out"
echo "units and logrotate snippet verified"
