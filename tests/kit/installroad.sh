#!/bin/sh
# The install road of the operator's manual ("## Installing"), run exactly
# as written, from a fresh clone of the repository (its last commit) into a
# scratch folder, with a scratch prefix for P. Then: every file the install wrote lies below
# the prefix, and the installed programs run from there without settings.
#
#   installroad.sh SOURCE_DIR
set -eu
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

git clone --quiet "$src" "$scratch/clone"
cd "$scratch/clone"
# The first indented block of the section, P standing for the prefix.
road=$(sed -n '/^## Installing/,/^## /p' doc/operator.md |
  awk '/^    / { inblock = 1; sub(/^    /, ""); print; next } inblock { exit }' |
  sed "s|=P\$|=$prefix|; s|=P |=$prefix |")
[ -n "$road" ] || { echo "no install commands under '## Installing' in doc/operator.md" >&2; exit 1; }
echo "$road"
CMAKE_BUILD_PARALLEL_LEVEL=6 bash -euo pipefail -c "$road"

fail=0
# Every installed file honours the prefix.
outside=$(grep -v "^$prefix/" build/install_manifest.txt || true)
if [ -n "$outside" ]; then
  echo "installed outside the prefix $prefix:" >&2
  echo "$outside" >&2
  fail=1
fi
# The installed programs carry a RUNPATH, never a DT_RPATH, which would come
# before LD_LIBRARY_PATH.
for program in "$prefix"/bin/*; do
  dynamic=$(readelf -d "$program")
  if echo "$dynamic" | grep -q '(RPATH)' || ! echo "$dynamic" | grep -q '(RUNPATH)'; then
    echo "$program: no RUNPATH, or a DT_RPATH:" >&2
    echo "$dynamic" | grep 'PATH' >&2
    fail=1
  fi
done
# The installed programs run without settings; the plug-ins are found in
# the plug-in folder.
unset LD_LIBRARY_PATH ZRHMI_AREA_APPL
export ZRTRC_FILE=/dev/null
lib=$prefix/lib
"$prefix/bin/zrsfwhost" --info "$lib/libzrtlcorvelservice.so.1" | grep -qx 'class: ZrTlCorvelService' ||
  { echo "the installed host cannot read the installed module" >&2; fail=1; }
check=$("$prefix/bin/zrsfwcheck" corvelsampleadapter | head -n 1)
[ "$check" = "corvelsampleadapter: adapter implementation library ($lib/zrsfw/libcorvelsampleadapter.so)" ] ||
  { echo "zrsfwcheck corvelsampleadapter: $check" >&2; fail=1; }
grep -q "^$lib/libzrtlcorvelservice.so.1 -lib corvelsample" "$prefix/etc/zrsfw/panel.conf" ||
  { echo "$prefix/etc/zrsfw/panel.conf does not name the installed module" >&2; fail=1; }
# A man page for every program, one for the configuration file.
for program in "$prefix"/bin/* zrsfwhost.conf; do
  name=$(basename "$program")
  [ -f "$prefix/share/man/man1/$name.1" ] || [ -f "$prefix/share/man/man5/$name.5" ] ||
    { echo "no man page of $name" >&2; fail=1; }
done
exit $fail
