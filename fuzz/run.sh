#!/bin/sh
# Builds a fuzz target with clang-14 (libFuzzer, AddressSanitizer, UBSan) and runs it.
# Usage: fuzz/run.sh [TARGET [RUNS]]   TARGET: url (the default), bridge or update;
# RUNS: 3000000. Needs clang-14, libclang-rt-14-dev, libidn2-dev and libsodium-dev. Not part of
# CI. Each target keeps its corpus in fuzz/out/TARGET/corpus; crashing inputs are written to
# fuzz/out/TARGET/.
set -eu
target=${1:-url}
runs=${2:-3000000}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$here/out/$target"
mkdir -p "$out/corpus"
src="$root/src"

case "$target" in
  url)
    sources="$src/shell/url.cpp $src/shell/utf8.cpp"
    max_len=256
    ;;
  bridge)
    sources="$src/shell/bridge_message.cpp $src/shell/url.cpp $src/shell/utf8.cpp
             $src/shell/command_args.cpp $src/shell/events.cpp $src/shell/semver.cpp
             $src/lib/commands.cpp"
    max_len=4096
    ;;
  update)
    sources="$src/shell/minisign.cpp $src/shell/update_manifest.cpp $src/shell/updater.cpp
             $src/shell/replace_file.cpp $src/shell/semver.cpp"
    max_len=4096
    ;;
  *)
    echo "usage: fuzz/run.sh [url|bridge|update] [RUNS]" >&2
    exit 2
    ;;
esac

# shellcheck disable=SC2086  # the source list is split on purpose
clang++-14 -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$here/${target}_fuzz.cpp" $sources -lidn2 -lsodium -o "$out/${target}_fuzz"

# Seed an empty corpus: the shared URL test inputs, calls as the bridge script writes them
# (the first byte 1 puts the key and a token in front), or for the update parsers the test
# key's signatures and public key, a trusted comment and a manifest (the first byte picks the
# parser).
if [ -z "$(ls -A "$out/corpus")" ]; then
  python3 - "$target" "$root/tests/data/wpt-url/urltestdata.json" "$out/corpus" <<'PY'
import base64, json, os, sys
target, data, corpus = sys.argv[1:]
if target == "url":
    seeds = [x["input"].encode("utf-8", "surrogatepass")
             for x in json.load(open(data)) if isinstance(x, dict)]
elif target == "update":
    keys = os.path.join(os.path.dirname(os.path.dirname(data)), "update-key")
    signed = os.path.join(keys, "signed")
    sigs = [open(os.path.join(signed, n), "rb").read()
            for n in sorted(os.listdir(signed)) if n.endswith(".minisig")]
    entry = {"url": "https://a.example/x.AppImage",
             "signature": base64.b64encode(open(os.path.join(signed, "prehashed.minisig"),
                                                "rb").read()).decode()}
    manifest = {"version": "1.0.51", "notes": "n", "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {"linux-x86_64": entry, "linux-aarch64": {"url": "http://a"}}}
    seeds = [bytes([0]) + sig for sig in sigs]
    seeds += [bytes([1]) + open(os.path.join(keys, "test.pub"), "rb").read(),
              bytes([2]) + b"timestamp:1 file:x version:1.0.51",
              bytes([3]) + json.dumps(manifest).encode()]
else:
    calls = [
        ["https://a.example/", "ping", {"nonce": "abc"}],
        ["https://a.example/", "ping", {"nonce": "\ud800"}],
        ["https://a.example/", "titlebar_page", {"marker": 255, "row": 2.5}],
        ["https://a.example/", "titlebar_zones", {"zones": [[1, 2, 3, 4, 5]]}],
        ["https://a.example/", "push_live", {"live": True}],
        ["https://a.example/", "download_reveal", {"id": "x"}],
        ["u", "plugin:event|emit_to", {"target": {"kind": "Window", "label": "main"}}],
        ["u", "plugin:image|new", {"rgba": [1, 2, 3, 4], "width": 1, "height": 1}],
        ["u", "x", [[[[[[[[["deep"]]]]]]]]]],
        ["u", "x", None],
    ]
    seeds = []
    for choice in (0x01, 0x81, 0x41, 0x00):
        for call in calls:
            text = json.dumps(call, separators=(",", ":"))
            seeds.append(bytes([choice]) + text.encode("utf-8", "surrogatepass"))
for i, seed in enumerate(seeds):
    with open(f"{corpus}/seed{i:04d}", "wb") as f:
        f.write(seed)
PY
fi

cd "$out"
exec "./${target}_fuzz" -runs="$runs" -max_len="$max_len" -artifact_prefix="$out/" "$out/corpus"
