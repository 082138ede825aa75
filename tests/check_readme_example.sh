#!/usr/bin/env bash
# The README shows the example as a C code block; it must be the compiled file,
# byte for byte, so that what a reader copies is what CI builds.
set -euo pipefail
readme=$1 example=$2

shown=$(awk '/^```c$/ {inside = 1; next} inside && /^```$/ {exit} inside {print}' "$readme")
if [ -z "$shown" ]; then
  echo "$readme has no \`\`\`c code block"
  exit 1
fi
if ! diff -u "$example" <(printf '%s\n' "$shown"); then
  echo "the code block of $readme differs from $example"
  exit 1
fi
echo "the code block of $readme is $example"
