# Sourced by the test scripts. `stage NAME COMMAND...` runs COMMAND and, when
# STAGE_TIMES names a file (scripts/test.sh sets it), appends NAME and the
# seconds it took; `print_stages FILE [TITLE]` prints such a file as a table
# with the total.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  if [ -n "${STAGE_TIMES:-}" ]; then
    printf '%s\t%d\t%s\n' "$name" $((SECONDS - start)) "$([ $status = 0 ] || echo failed)" \
      >>"$STAGE_TIMES"
  fi
  return $status
}

print_stages() {
  [ -s "$1" ] || return 0
  printf '\n%-36s %7s  %s\n' stage seconds "${2:-}"
  awk -F'\t' '{ printf "%-36s %7d %s\n", $1, $2, $3; total += $2 }
              END { printf "%-36s %7d\n", "total", total }' "$1"
}
