#!/bin/sh
# The build tree's programs and libraries find their libraries only where
# they mean to: no RUNPATH or RPATH of theirs has an empty entry (which the
# loader takes for the current directory), and the shell, the host and
# zrsfwcheck started from a folder holding a marker library named like an
# adapter library ("get evil") load none of it.
#
#   zritrunpath.sh BUILD_DIR MARKER_LIBRARY
set -eu
build=$1
marker=$2
fail() { echo "zritrunpath: $*" >&2; exit 1; }

for f in "$build"/bin/* "$build"/lib/*.so*; do
  [ -f "$f" ] || continue
  path=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [ -n "$path" ] || continue
  case ":$path:" in
    *::*) fail "$f searches the current folder: its RUNPATH is '$path'" ;;
  esac
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zrrunpath.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for name in libevil.so evil.so; do
  cp "$marker" "$tmp/$name"
done
module=$build/lib/libzrtlcorvelservice.so
cd "$tmp"
ZRMARKER_FILE=$tmp/loaded ZRTRC_FILE=/dev/null "$build/bin/zrsfwhost" --info "$module" >/dev/null 2>&1 || true
ZRMARKER_FILE=$tmp/loaded ZRTRC_FILE=/dev/null "$build/bin/zrsfwcheck" evil >/dev/null 2>&1 || true
ZRMARKER_FILE=$tmp/loaded ZRTRC_FILE=/dev/null "$build/bin/zrsfwclient" -c "get evil Nobody" "$module" \
  >/dev/null 2>&1 || true
[ ! -e "$tmp/loaded" ] || fail "a program started in $tmp loaded a library from there: $(cat "$tmp/loaded")"
echo "no empty RUNPATH entry; nothing loaded from the current folder"
