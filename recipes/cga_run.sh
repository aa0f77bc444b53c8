# cga_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the group analysis of cga.xml on friends.bin, on
# 2 processes; its output in cga.log, its report in cga_report.xml.
mpiexec -n "${1:-2}" nuvexec "${2:-cga.xml}" "${3:-friends.bin}" cga_report.xml > cga.log
status=$?
echo "exit status $status"
grep -E '^(Warning|Error);' cga.log || [ $status != 0 ] || echo "no warning, no error"
exit $status
