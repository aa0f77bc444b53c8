# cga_fixed.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: groups that do not depend on the number of
# processes. From cga.xml it makes cga_kernel.xml, which writes the kernel's edges on one process
# (kernel_worker_0.csv, results kernelrun_1.*.csv), and cga_fixed.xml, which reads them back on 4
# processes (results fixed_1.*.csv); each step runs only when the one before it succeeded (a run:
# when it completed). It prints one exit status for both runs (the first run's that failed, else
# 0), then as dif_run.sh does for both logs.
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
