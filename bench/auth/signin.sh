#!/usr/bin/env bash
# Sign-in storm and session-gate load on throwaway MariaDB and Redis.
#
#   bench/auth/signin.sh [-c CONNECTIONS] [-d SECONDS]
#
# Creates 64 users sharing one bcrypt hash at the server's cost, signs all of
# them in at once (timing the storm, and one plain request made during it),
# then runs wrk on GET /api/auth/session with one user's session cookie.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

CONNS=64
SECS=10
USERS=64
while getopts "c:d:" opt; do
  case $opt in
    c) CONNS=$OPTARG ;;
    d) SECS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services auth

# One user made by the command (bcrypt at the server's cost), then copies of it.
(cd "$WORK" && "$BUILD_DIR/verdane" user create --username u0 --email u0@bench.lv --password benchpw \
  --firstname B --lastname U --role system_user 2>/dev/null)
for i in $(seq 1 $((USERS - 1))); do
  bench_sql "INSERT INTO users SELECT MD5('u$i'), 'u$i@bench.lv', role, password, 'u$i', 'u$i', name, lastname, quota,
       photo, timezone, mfa_active, mfa_secret, created, deactivated_at FROM users WHERE username = 'u0'"
done

start_server
echo "== $USERS sign-ins at once"
start=$(date +%s.%N)
PIDS=()
for i in $(seq 0 $((USERS - 1))); do
  curl -s -o /dev/null -w "%{http_code}\n" -c "$BASE/cookies.$i" -H 'Content-Type: application/json' \
    -d "{\"email\":\"u$i@bench.lv\",\"password\":\"benchpw\"}" "$URL/api/auth/login" >"$BASE/status.$i" &
  PIDS+=($!)
done
sleep 0.5
echo "GET / during the storm: $(curl -s -o /dev/null -w '%{http_code} in %{time_total}s' "$URL/")"
wait "${PIDS[@]}"
end=$(date +%s.%N)
echo "statuses: $(cat "$BASE"/status.* | sort | uniq -c | tr -s ' \n' ' ')"
echo "storm took $(python3 -c "print(round($end - $start, 2))") s"

COOKIE="$(awk '$6 == "VDAUTH" {print $7}' "$BASE/cookies.0")"
[ -n "$COOKIE" ] || { echo "no session cookie" >&2; exit 1; }
echo "== GET /api/auth/session with a session cookie ($CONNS connections, ${SECS}s)"
wrk -t "$(nproc)" -c "$CONNS" -d "${SECS}s" --latency -H "Cookie: VDAUTH=$COOKIE" "$URL/api/auth/session"
