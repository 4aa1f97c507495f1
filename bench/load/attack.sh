#!/usr/bin/env bash
# Starts the built server on a throwaway MariaDB and Redis and replays attacks
# against it (bench/load/attacks.py: one function per attack), printing for
# each the server's peak memory, peak threads, processor use and the latency
# of an unrelated GET during the attack.
#
#   bench/load/attack.sh [ATTACK...]      (default: every attack)
#
# VD_BUILD_DIR picks the server: the folder holding the `verdane` to run
# (a folder with a link named verdane to another build's binary will do).
# BENCH_TLS=1 serves HTTPS, and the attackers speak TLS. BENCH_MAX_CONNECTIONS
# sets the server's MaxConnections.
#
# The outside services the attacks need are stand-ins that attacks.py serves
# on 127.0.0.1: a routing service (HERE and OpenRouteService) and two peers
# registered with the server that accept and never answer. Run as root, the
# server runs as `nobody`, so that a task limit set on it counts its threads alone.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/server.sh"
[ -x "$BUILD_DIR/verdane" ] || { echo "build first: scripts/setup" >&2; exit 1; }

SERVICES_PORT="$(free_port)"; PEER1_PORT="$(free_port)"; PEER2_PORT="$(free_port)"
services="http://127.0.0.1:$SERVICES_PORT"
BENCH_SERVICES_JSON="{\"HereSettings\":{\"RoutingBaseURL\":\"$services\",\"RoutingAPIKey\":\"k\",\
\"TileBaseURL\":\"$services\",\"TileAPIKey\":\"k\"},\"OpenRouteServiceSettings\":{\"BaseURL\":\"$services\",\"APIKey\":\"k\"}}"
# 127.0.5.1 stands for a reverse proxy in front of the server.
BENCH_SERVER_SETTINGS='"TrustedProxies":["127.0.5.1"]'
if [ "$(id -u)" = 0 ]; then BENCH_SERVER_USER=nobody; fi
start_bench_server

# The user the session attacks sign in as, this server's federation identity and the two silent peers.
server_command() { (cd "$WORK" && as_server "$BUILD_DIR/verdane" "$@" >/dev/null 2>&1); }
server_command user create --username attacker --email attacker@bench.lv --password benchpw \
  --firstname A --lastname B --role system_user
server_command user create --username colleague --email colleague@bench.lv --password benchpw \
  --firstname C --lastname D --role system_user
server_command federation create
server_command federation add --server "http://127.0.0.1:$PEER1_PORT/" --token silent1
server_command federation add --server "http://127.0.0.1:$PEER2_PORT/" --token silent2
# A partner peer's federation token, and 300 accounts with an API token each (1-50 the office; attacks.py's
# account_token says what the others are for).
mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot bench -e "
INSERT INTO federation_access_tokens (id, token, revoked, created_at, updated_at, deleted_at)
  VALUES ('partnerfed0000000000000000000001', 'benchpartnertoken', 0, 2, 2, 0);
INSERT INTO users (id, email, role, username, name, lastname, timezone, created)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 300)
  SELECT CONCAT('benchoffice', n), CONCAT('o', n, '@bench.lv'), 'system_user', CONCAT('office', n), 'O', 'U', '{}', 1
  FROM seq;
INSERT INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 300)
  SELECT CONCAT('benchoffice', n), CONCAT('benchofficetoken', LPAD(n, 6, '0')), CONCAT('benchoffice', n), '', 0, 1, 1, 0
  FROM seq;"
/usr/bin/python3 "$(dirname "$0")/attacks.py" --port "$PORT" --pid "$SERVER_PID" \
  --email attacker@bench.lv --password benchpw --services-port "$SERVICES_PORT" \
  --peer-ports "$PEER1_PORT,$PEER2_PORT" ${BENCH_TLS:+--tls} "$@"
