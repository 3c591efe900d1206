#!/usr/bin/env bash
# A PostgreSQL + PostGIS cluster owned by the project, under .dorvelanth/<instance>/.
#
#   scripts/db.sh start   [local|test]  start (creating it if needed) and apply the migrations
#   scripts/db.sh stop    [local|test]
#   scripts/db.sh reset   [local|test]  stop, delete and start afresh
#   scripts/db.sh migrate [local|test]  apply migrations/*.sql not yet applied, in order
#   scripts/db.sh url     [local|test]  print the connection URL
#   scripts/db.sh psql    [local|test]  open psql on the main database
#
# "local" listens on 127.0.0.1:23432 (the program's default database URL) and keeps its data.
# "test" listens on 127.0.0.1:23433; the test suite creates one database per test from the
# template database "dorvelanth_template", which holds PostGIS and every migration.
# The server refuses to run as root, so as root it runs as the "postgres" user.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
cmd=${1:-start}
instance=${2:-local}
case "$instance" in
  local) PORT=${DV_LOCAL_PG_PORT:-23432} ;;
  test) PORT=${DV_TEST_PG_PORT:-23433} ;;
  *) echo "db.sh: unknown instance '$instance' (local or test)" >&2; exit 2 ;;
esac
DB=dorvelanth
ROLE=dorvelanth

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The data lives under the project; when the server's user cannot reach the project folder
# (a checkout under /root, say), it lives in /var/tmp and the project folder links to it.
BASE="$ROOT/.dorvelanth/$instance"
resolve_base() {
  mkdir -p "$ROOT/.dorvelanth"
  if [ -L "$BASE" ]; then return; fi
  if [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$ROOT/.dorvelanth"; then
    local alt="/var/tmp/dorvelanth-$(echo "$ROOT" | md5sum | cut -c1-8)-$instance"
    mkdir -p "$alt"
    rm -rf "$BASE"
    ln -s "$alt" "$BASE"
  fi
  mkdir -p "$BASE"
}

DATA="$BASE/data"
RUN="$BASE/run"
LOG="$BASE/server.log"
url() { echo "postgres://$ROLE@127.0.0.1:$PORT/$1?sslmode=disable"; }
psql_on() { local db=$1; shift; PGOPTIONS="-c client_min_messages=warning" "$PGBIN/../bin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U "$ROLE" -d "$db" "$@"; }
running() { as_pg "$PGBIN/pg_ctl" -D "$DATA" status >/dev/null 2>&1; }

create_cluster() {
  resolve_base
  mkdir -p "$DATA" "$RUN"
  [ "$(id -u)" -eq 0 ] && chown -R postgres:postgres "$(readlink -f "$BASE")"
  as_pg "$PGBIN/initdb" -D "$DATA" -U postgres --auth=trust --encoding=UTF8 --locale=C.UTF-8 >/dev/null
  cat >>"$DATA/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $PORT
unix_socket_directories = '$RUN'
fsync = off
full_page_writes = off
synchronous_commit = off
max_connections = 200
shared_buffers = 256MB
CONF
}

start() {
  resolve_base
  [ -f "$DATA/PG_VERSION" ] || create_cluster
  if ! running; then
    as_pg "$PGBIN/pg_ctl" -D "$DATA" -l "$LOG" -w -t 60 start >/dev/null
  fi
  local su=(-h 127.0.0.1 -p "$PORT" -U postgres)
  if ! "$PGBIN/psql" -X -tA "${su[@]}" -d postgres -c "SELECT 1 FROM pg_roles WHERE rolname='$ROLE'" | grep -q 1; then
    "$PGBIN/psql" -X -q "${su[@]}" -d postgres -c "CREATE ROLE $ROLE LOGIN SUPERUSER"
  fi
  local target=$DB
  [ "$instance" = test ] && target=dorvelanth_template
  if ! "$PGBIN/psql" -X -tA "${su[@]}" -d postgres -c "SELECT 1 FROM pg_database WHERE datname='$target'" | grep -q 1; then
    "$PGBIN/psql" -X -q "${su[@]}" -d postgres -c "CREATE DATABASE $target OWNER $ROLE"
  fi
  psql_on "$target" -c "CREATE EXTENSION IF NOT EXISTS postgis"
  migrate "$target"
  echo "db.sh: $instance database ready at $(url "$target")"
}

migrate() {
  local target=${1:-$DB}
  [ "$instance" = test ] && target=dorvelanth_template
  psql_on "$target" -c "CREATE TABLE IF NOT EXISTS public.dv_applied_migrations (file text PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())"
  shopt -s nullglob
  local f name
  for f in "$ROOT"/migrations/*.sql; do
    name=$(basename "$f")
    if psql_on "$target" -tA -c "SELECT 1 FROM public.dv_applied_migrations WHERE file = '$name'" | grep -q 1; then
      continue
    fi
    psql_on "$target" -1 -f "$f"
    psql_on "$target" -c "INSERT INTO public.dv_applied_migrations (file) VALUES ('$name')"
  done
}

stop() {
  resolve_base
  if [ -f "$DATA/PG_VERSION" ] && running; then
    as_pg "$PGBIN/pg_ctl" -D "$DATA" -m fast -w stop >/dev/null
  fi
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  reset) stop; resolve_base; rm -rf "$(readlink -f "$BASE")"/*; start ;;
  migrate) start >/dev/null; migrate ;;
  url) if [ "$instance" = test ]; then url postgres; else url "$DB"; fi ;;
  psql) shift 2 || true; psql_on "$DB" "$@" ;;
  *) echo "db.sh: unknown command '$cmd'" >&2; exit 2 ;;
esac
