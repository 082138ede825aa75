#!/usr/bin/env bash
# Compares the dynamic symbols that a library defines with the functions that the
# public header declares. Both lists must be equal and, when a count is given, hold
# exactly that many functions.
set -euo pipefail
library=$1 header=$2 expected=${3:-}

exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | sort -u)
declared=$(grep -v '^#' "$header" | grep -oE 'KOVALINDER_API[^(]*\(' | sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u)

extra=$(comm -23 <(echo "$exported") <(echo "$declared"))
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
status=0
if [ -n "$extra" ]; then echo "exported but not declared:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
count=$(echo "$exported" | wc -l)
if [ -n "$expected" ] && [ "$count" -ne "$expected" ]; then
  echo "$count exports, not $expected"
  status=1
fi
[ $status -eq 0 ] && echo "$count exports, all declared"
exit $status
