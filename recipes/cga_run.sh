# cga_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the group analysis of cga.xml on friends.bin, on
# 2 processes; its output in cga.log, its report in cga_report.xml. It prints as dif_run.sh does.
exec {err}>&2 || err=2; stop() { echo "stopped by SIG$1: nothing run" >&$err; exit $((128+$2)); }
trap 'stop HUP 1' HUP; trap 'stop INT 2' INT; trap 'stop QUIT 3' QUIT; trap 'stop TERM 15' TERM
set +m; shopt -s lastpipe
# run_step.py beside the script's real path (both commands of the pipe done: 0 0; the path
# absolute), which then does it all, in this process: the stops held (blocked) as it starts
here= && realpath -z -- "${BASH_SOURCE[0]}" | IFS= read -r -d '' here
[ "${PIPESTATUS[*]}${here::1}" = "0 0/" ] || exit
exec /usr/bin/env --block-signal=HUP,INT,QUIT,TERM python3 -S -B "${here%/*}/lib/run_step.py" \
  "$here" "${0##*/}" "$@" {err}>&-
