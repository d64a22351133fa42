#!/bin/sh
# Runs the agent host once and checks both its exit status and its output.
# Usage: smoke.sh <expected exit status> <extended regular expression over the joined output> <command>...
expected=$1
pattern=$2
shift 2
out=$("$@" 2>&1)
code=$?
printf '%s\n' "$out"
if [ "$code" -ne "$expected" ]; then
  echo "smoke: exit status $code, expected $expected"
  exit 1
fi
if ! printf '%s\n' "$out" | tr '\n' ' ' | grep -Eq "$pattern"; then
  echo "smoke: the output does not match: $pattern"
  exit 1
fi
