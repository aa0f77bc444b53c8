# dif_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the DIF run of dif.xml on calls.bin, on 2
# processes; its output in dif.log, its report in dif_report.xml.
mpiexec -n "${1:-2}" nuvexec "${2:-dif.xml}" "${3:-calls.bin}" dif_report.xml > dif.log
status=$?
echo "exit status $status"
grep -E '^(Warning|Error);' dif.log || [ $status != 0 ] || echo "no warning, no error"
exit $status
