#!/bin/sh
# cga_fixed.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: groups that do not depend on the number of
# processes. From cga.xml it makes cga_kernel.xml, which writes the kernel's edges on one process
# (kernel_worker_0.csv, results kernelrun_1.*.csv), and cga_fixed.xml, which reads them back on 4
# processes (results fixed_1.*.csv); each step runs only when the one before it succeeded (a run:
# when it completed). It prints one exit status for both runs (the first run's that failed, else
# 0), then as dif_run.sh does for both logs.
""":"
# sh or bash runs the lines up to the exec, Python the rest (to it, these lines are a string).
# The exec hands the script itself to Python through env, which holds (blocks) the stops from the
# start, so that none is lost as the interpreter starts; an env that cannot is said first.
/usr/bin/env --block-signal=HUP --version >/dev/null 2>&1 || {
  found=$(/usr/bin/env --version 2>/dev/null | { read -r line; echo "$line"; })
  echo "${0##*/} needs env with --block-signal (GNU coreutils 8.31 or later); /usr/bin/env" \
    "here is ${found:-one that does not say its version}: nothing run" >&2
  exit 1
}
exec /usr/bin/env --block-signal=HUP,INT,QUIT,TERM python3 -S -B "${BASH_SOURCE:-$0}" \
  "${0##*/}" "$@"
"""
import os
import sys

# The kit's library beside this file's real path (a link to the script works; a copy elsewhere
# cannot find it), read by the Python that env found: an older one is said (new_enough).
sys.path[0] = os.path.join(sys.path[0], "lib")
try:
    import new_enough  # noqa: F401
except ImportError:
    sys.exit("%s: the kit's library is expected in %s, beside the script: run the kit's own "
             "script, a link to it, or a copy in its folder: nothing run"
             % (os.path.basename(sys.argv[0]), sys.path[0]))
import run_step  # noqa: E402

run_step.start("cga_fixed.sh")
