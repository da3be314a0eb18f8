#!/usr/bin/env bash
# The leak check sees a leak of our own code that runs through GLib: under the options and the
# suppressions the window tests run with, LeakSanitizer reports exactly the probe's two leaks (a
# g_strdup and a g_object_new from its own function), and nothing for the same program that frees them.
#   leak_check_test.sh <leak probe>
set -uo pipefail
probe=$1
failed=0

report=$("$probe" 2>&1)
status=$?
if [[ $status -eq 0 ]]; then
  echo "the probe's leaks ended it with 0: LeakSanitizer reported nothing"
  failed=1
fi
for allocator in g_strdup g_object_new; do
  # The allocator's frame, then the probe's own function further down the same stack.
  if ! awk -v allocator="$allocator" '
      /^(Direct|Indirect) leak/ { seen = 0 }
      $0 ~ (" in " allocator " ") { seen = 1 }
      seen && / in .*make_and_drop/ { found = 1 }
      END { exit !found }' <<<"$report"; then
    echo "no leak reported from $allocator in the probe's own code"
    failed=1
  fi
done
if ! grep -q "leaked in 2 allocation(s)" <<<"$report"; then
  echo "LeakSanitizer did not report exactly the probe's two leaks"
  failed=1
fi

clean=$("$probe" --clean 2>&1)
if [[ $? -ne 0 ]] || grep -q "LeakSanitizer" <<<"$clean"; then
  echo "the probe reported leaks with nothing of its own left:"
  echo "$clean"
  failed=1
fi

[[ $failed -eq 0 ]] || { echo "--- the probe's report:"; echo "$report"; }
exit $failed
