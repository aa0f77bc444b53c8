# cga_fixed.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: groups that do not depend on the number of
# processes. From cga.xml it makes cga_kernel.xml, which writes the kernel's edges on one process
# (kernel_worker_0.csv, results kernelrun_1.*.csv), and cga_fixed.xml, which reads them back on 4
# processes (results fixed_1.*.csv); each step runs only when the one before it succeeded (a run:
# when it completed). It prints one exit status for both runs (the first run's that failed, else
# 0), then as dif_run.sh does for both logs.
exec {err}>&2 || err=2; stop() { echo "stopped by SIG$1: nothing run" >&$err; exit $((128+$2)); }
trap 'stop HUP 1' HUP; trap 'stop INT 2' INT; trap 'stop QUIT 3' QUIT; trap 'stop TERM 15' TERM
set +m; shopt -s lastpipe
# run_step.py beside the script's real path (both commands of the pipe done: 0 0; the path
# absolute), which then does it all, in this process: the stops held (blocked) as it starts
here= && realpath -z -- "${BASH_SOURCE[0]}" | IFS= read -r -d '' here
[ "${PIPESTATUS[*]}${here::1}" = "0 0/" ] || exit
exec /usr/bin/env --block-signal=HUP,INT,QUIT,TERM python3 -S -B "${here%/*}/lib/run_step.py" \
  "$here" "${0##*/}" "$@" {err}>&-
