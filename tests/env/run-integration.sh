#!/bin/bash
# run-integration.sh [with-desktop options] -- TEST.py [unittest args]
# run-integration.sh [with-desktop options] -- PROGRAM [args]
#
# Runs one integration test file (or a test program) in a desktop of its own (Xvfb, window manager, private bus:
# with-desktop.sh) and in private mount and network namespaces that trust a throw-away test
# CA and resolve the test server's host name, and another host of its site, to a loopback of
# their own (with-test-trust.sh).
# The test starts the fixture server on 127.0.0.1:443 inside, then the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
desktop_opts=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do desktop_opts+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: run-integration.sh [with-desktop options] -- TEST.py" >&2; exit 125; }

pki=$(mktemp -d "${TMPDIR:-/tmp}/corvenda-pki.XXXXXX")
trap 'rm -rf "$pki"' EXIT
hosts="${TEST_SERVER_HOST:-app.corvenda.test} ${TEST_SIBLING_HOST:-other.corvenda.test}"
# shellcheck disable=SC2086  # one argument per host
"$here/make-test-ca.sh" "$pki" $hosts
{ cat /etc/hosts; echo "127.0.0.1 $hosts"; } >"$pki/hosts"
export TEST_PKI_DIR="$pki"

runner=()
[[ "$1" == *.py ]] && runner=(/usr/bin/python3)

"$here/with-desktop.sh" "${desktop_opts[@]}" -- \
  "$here/with-test-trust.sh" --net "$pki/bundle.pem" "$pki/hosts" -- \
  "${runner[@]}" "$@"
