# Shared by the scripts: paths, packages, build and the private services.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${VD_BUILD_DIR:-$ROOT/build}"

PACKAGES=(build-essential cmake ninja-build ccache libboost-dev libboost-system-dev libboost-regex-dev
  nlohmann-json3-dev libmariadb-dev libhiredis-dev libcurl4-openssl-dev libssl-dev libcrypt-dev
  liboath-dev libqrencode-dev libpng-dev libfreetype-dev fonts-dejavu-core libpugixml-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev uap-core libyaml-cpp-dev libicu-dev libhowardhinnant-date-dev
  tzdata mariadb-server redis-server python3-aiosmtpd zbar-tools wrk openssl curl mold)

log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

link_runtime_files() {
  mkdir -p "$ROOT/fonts"
  local font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  [ -e "$ROOT/fonts/DejaVuSans.ttf" ] || ln -sf "$font" "$ROOT/fonts/DejaVuSans.ttf"
}

build() {  # build [target...]
  # ccache shares hits between clones of the project.
  export CCACHE_BASEDIR="$(dirname "$ROOT")" CCACHE_NOHASHDIR=1
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  local jobs
  jobs="${VD_JOBS:-$(nproc)}"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${VD_BUILD_TYPE:-Release}" \
    ${VD_CMAKE_ARGS:-} >/dev/null
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$BUILD_DIR" -j "$jobs" "${targets[@]}"
}

free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# db_user BASE USER PASSWORD: a database user of the server under BASE with
# every right, over TCP and the socket.
db_user() {
  mariadb --no-defaults --socket="$1/mysqld.sock" -uroot <<SQL
CREATE USER IF NOT EXISTS '$2'@'127.0.0.1' IDENTIFIED BY '$3';
CREATE USER IF NOT EXISTS '$2'@'localhost' IDENTIFIED BY '$3';
GRANT ALL ON *.* TO '$2'@'127.0.0.1';
GRANT ALL ON *.* TO '$2'@'localhost';
FLUSH PRIVILEGES;
SQL
}

# start_mariadb BASE PORT USER PASSWORD [OPTION...]: a private server with its
# data under BASE (OPTIONs added to its own); its pid goes to MARIADB_PID.
start_mariadb() {
  local base="$1" port="$2" user="$3" pass="$4"
  shift 4
  mkdir -p "$base/tmp"
  if [ ! -d "$base/db/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$base/db" --user=root \
      --auth-root-authentication-method=normal --skip-test-db >"$base/install.log" 2>&1
  fi
  mariadbd --no-defaults --datadir="$base/db" --user=root --socket="$base/mysqld.sock" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$base/mysqld.pid" \
    --log-error="$base/mysqld.err" --tmpdir="$base/tmp" --skip-name-resolve --innodb-buffer-pool-size=128M \
    --innodb-flush-log-at-trx-commit=2 --skip-log-bin \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci "$@" >/dev/null 2>&1 &
  MARIADB_PID=$!
  for _ in $(seq 1 100); do
    mariadb-admin --no-defaults --socket="$base/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.2
  done
  mariadb-admin --no-defaults --socket="$base/mysqld.sock" -uroot ping >/dev/null 2>&1 ||
    { log "MariaDB did not start; see $base/mysqld.err"; return 1; }
  db_user "$base" "$user" "$pass"
}

stop_mariadb() {
  local base="$1"
  if [ -S "$base/mysqld.sock" ]; then
    mariadb-admin --no-defaults --socket="$base/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
  fi
  # Fall back to the pid file when the socket is gone or shutdown did not answer.
  if [ -f "$base/mysqld.pid" ]; then
    local pid
    pid="$(cat "$base/mysqld.pid")"
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
  fi
}

# start_redis BASE PORT PASSWORD; its pid goes to REDIS_PID.
start_redis() {
  local base="$1" port="$2" pass="$3"
  mkdir -p "$base/redis"
  redis-server --bind 127.0.0.1 --port "$port" --requirepass "$pass" --daemonize yes \
    --dir "$base/redis" --pidfile "$base/redis.pid" --logfile "$base/redis.log" --save '' --appendonly no
  for _ in $(seq 1 50); do
    if redis-cli -p "$port" -a "$pass" --no-auth-warning ping >/dev/null 2>&1; then
      REDIS_PID="$(cat "$base/redis.pid")"
      return 0
    fi
    sleep 0.1
  done
  log "Redis did not start; see $base/redis.log"
  return 1
}

stop_redis() {
  local base="$1"
  [ -f "$base/redis.pid" ] && kill "$(cat "$base/redis.pid")" 2>/dev/null || true
}

# stop_pid PID NAME: SIGTERM (both servers shut down cleanly on it), then wait
# up to 30 s for the process to end.
stop_pid() {
  local pid="$1" name="$2"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  log "$name (pid $pid) did not stop within 30 s"
}
