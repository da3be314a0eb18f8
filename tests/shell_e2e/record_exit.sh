#!/bin/sh
# Started by WebDriver in the program's place: runs $FENNOW_E2E_PROGRAM with the driver's arguments
# and appends how it ended to $FENNOW_E2E_EXIT_LOG (the status, or 128 + the signal that ended it).
"$FENNOW_E2E_PROGRAM" "$@"
echo "$?" >>"$FENNOW_E2E_EXIT_LOG"
