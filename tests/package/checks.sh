# The package tests' checks: each prints its verdict, failures do not stop
# the run, and summary prints the closing count and gives the exit status.
passed=0
failed=0
skipped=0

# check WHAT COMMAND...: passes when COMMAND succeeds.
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

# check_same WHAT EXPECTED ACTUAL: passes when the two texts are equal, else
# shows both.
check_same() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
    echo "ok: $1"
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
    echo "  expected: ${2//$'\n'/$'\n'            }"
    echo "  actual:   ${3//$'\n'/$'\n'            }"
  fi
}

skip() {
  skipped=$((skipped + 1))
  echo "skipped: $1"
}

summary() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
