# cga_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the group analysis of cga.xml on friends.bin, on
# 2 processes; its output in cga.log, its report in cga_report.xml. It prints as dif_run.sh does.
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
