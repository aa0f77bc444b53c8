# cga_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the group analysis of cga.xml on friends.bin, on
# 2 processes; its output in cga.log, its report in cga_report.xml. It prints as dif_run.sh does.
processes=${1:-2} params=${2:-cga.xml} data=${3:-friends.bin}
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/lib/job.sh" || exit 1
processes_given
needed
none_given "the run's log" cga.log
made_anew cga.log
run cga.log "$processes" "$params" cga_report.xml
finish $? cga.log
