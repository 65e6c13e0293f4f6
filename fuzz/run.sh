#!/bin/sh
# Builds a fuzz target with clang-14 (libFuzzer, AddressSanitizer, UBSan) and runs it.
# Usage: fuzz/run.sh [url|update] [runs]   (default: url, 3000000 runs). Needs clang-14 and
# libclang-rt-14-dev. Not part of CI. Crashing inputs are written to fuzz/out/.
#   url     the URL parser and the form-data reader
#   update  the minisign signature and key parsers, the trusted comment, the release manifest
set -eu
target=url
case "${1:-}" in
  url|update) target=$1; shift ;;
esac
runs=${1:-3000000}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$here/out/$target"
mkdir -p "$out/corpus"

flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -I$root/src"

if [ "$target" = url ]; then
  # shellcheck disable=SC2086
  clang++-14 $flags "$here/url_fuzz.cpp" "$root/src/shell/url.cpp" -o "$out/fuzz"
  # Seed the corpus with the shared URL test inputs, one file each.
  if [ -z "$(ls -A "$out/corpus")" ]; then
    python3 - "$root/tests/data/wpt-url/urltestdata.json" "$out/corpus" <<'PY'
import json, sys
for i, item in enumerate(x for x in json.load(open(sys.argv[1])) if isinstance(x, dict)):
    with open(f"{sys.argv[2]}/seed{i:04d}", "wb") as f:
        f.write(item["input"].encode("utf-8", "surrogatepass"))
PY
  fi
  max_len=256
else
  # shellcheck disable=SC2086
  clang++-14 $flags "$here/update_fuzz.cpp" "$root/src/shell/minisign.cpp" \
    "$root/src/shell/update_manifest.cpp" "$root/src/shell/updater.cpp" \
    "$root/src/shell/replace_file.cpp" "$root/src/shell/semver.cpp" -lsodium -o "$out/fuzz"
  # Seeds: the signed fixtures (selector 0), the public key (1), a comment (2), a manifest (3).
  if [ -z "$(ls -A "$out/corpus")" ]; then
    keys="$root/tests/data/update-key"
    i=0
    for sig in "$keys"/signed/*.minisig; do
      { printf '\000'; cat "$sig"; } >"$out/corpus/sig$i"
      i=$((i + 1))
    done
    { printf '\001'; cat "$keys/test.pub"; } >"$out/corpus/key"
    printf '\002timestamp:1 version:1.0.51 file:x' >"$out/corpus/comment"
    sig64=$(base64 -w0 "$keys/signed/prehashed.minisig")
    printf '\003{"version":"1.0.51-rc.1+b","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://h/x","signature":"%s"},"linux-x86_64-apt":{"url":"https://h/y","signature":"%s"}}}' \
      "$sig64" "$sig64" >"$out/corpus/manifest"
  fi
  max_len=4096
fi

cd "$out"
exec ./fuzz -runs="$runs" -max_len="$max_len" -artifact_prefix="$out/" "$out/corpus"
