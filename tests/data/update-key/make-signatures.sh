#!/bin/sh
# Regenerates the signed fixtures in signed/ with the real minisign tool: a small package
# signed by the test key (prehashed and legacy), by another key, and with trusted comments
# that state another version, two versions or none. The unit tests read these files.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/signed"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'pretend package 1.0.51\n' >"$out/package.bin"
minisign -G -W -p "$tmp/other.pub" -s "$tmp/other.key" </dev/null >/dev/null
sign() {  # sign KEY OUTPUT COMMENT [extra options]
  key=$1 output=$2 comment=$3
  shift 3
  minisign -S "$@" -s "$key" -m "$out/package.bin" -t "$comment" -x "$out/$output" </dev/null >/dev/null
}
sign "$here/test.key" prehashed.minisig "version:1.0.51"
sign "$here/test.key" legacy.minisig "version:1.0.51 file:package.bin" -l
sign "$tmp/other.key" other-key.minisig "version:1.0.51"
sign "$here/test.key" other-version.minisig "version:1.0.52"
sign "$here/test.key" two-versions.minisig "version:1.0.51 version:1.0.51"
sign "$here/test.key" no-version.minisig "timestamp:1700000000 file:package.bin"
sign "$here/test.key" version-prefix.minisig "release-version:1.0.51 version:1.0.51"
