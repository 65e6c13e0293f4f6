#!/bin/sh
# Builds the URL fuzz target with clang-14 (libFuzzer, AddressSanitizer, UBSan) and runs it.
# Usage: fuzz/run.sh [runs]   (default 3000000). Needs clang-14 and libclang-rt-14-dev.
# Not part of CI. Crashing inputs are written to fuzz/out/.
set -eu
runs=${1:-3000000}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$here/out"
mkdir -p "$out/corpus"

clang++-14 -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$here/url_fuzz.cpp" "$root/src/shell/url.cpp" -o "$out/url_fuzz"

# Seed the corpus with the shared URL test inputs, one file each.
if [ -z "$(ls -A "$out/corpus")" ]; then
  python3 - "$root/tests/data/wpt-url/urltestdata.json" "$out/corpus" <<'PY'
import json, sys
for i, item in enumerate(x for x in json.load(open(sys.argv[1])) if isinstance(x, dict)):
    with open(f"{sys.argv[2]}/seed{i:04d}", "wb") as f:
        f.write(item["input"].encode("utf-8", "surrogatepass"))
PY
fi

cd "$out"
exec ./url_fuzz -runs="$runs" -max_len=256 -artifact_prefix="$out/" "$out/corpus"
