# dif_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the DIF run of dif.xml on calls.bin, on 2
# processes; its output in dif.log, its report in dif_report.xml. It prints its exit status (the
# run's; 1 for a run that ended with 0 but is not done: not every process printed its last line,
# or another program wrote its log), then the keys of dif.xml that the run did not read or whose
# numbers it cannot read, then the run's warnings and errors, or that there are none.
"exec" "/usr/bin/env" "--block-signal=HUP,INT,QUIT,TERM" "python3" "-S" "-B" "${BASH_SOURCE[0]}" \
  "${0##*/}" "$@"
# Bash runs the command above, its first: it hands over to Python, with the stops held (blocked)
# from the start, so that none is lost as it starts. Python runs this file from here on (to it,
# that command is a string); the folder it gives first is the one of this file's real path.
import os
import sys

sys.path[0] = os.path.join(sys.path[0], "lib")
import run_step  # noqa: E402

run_step.start()
