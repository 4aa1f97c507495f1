#!/usr/bin/env bash
# Starts the built server on a throwaway MariaDB and Redis and replays attacks
# against it (bench/load/attacks.py: one function per attack), printing for
# each the server's peak memory, peak threads, processor use and the latency
# of an unrelated GET during the attack.
#
#   bench/load/attack.sh [ATTACK...]      (default: every attack)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/server.sh"
[ -x "$BUILD_DIR/verdane" ] || { echo "build first: scripts/setup" >&2; exit 1; }

start_bench_server
# The user the websocket attack signs in as.
(cd "$WORK" && "$BUILD_DIR/verdane" user create --username attacker --email attacker@bench.lv --password benchpw \
  --firstname A --lastname B --role system_user >/dev/null 2>&1)
/usr/bin/python3 "$(dirname "$0")/attacks.py" --port "$PORT" --pid "$SERVER_PID" \
  --email attacker@bench.lv --password benchpw "$@"
