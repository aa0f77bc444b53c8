"""Imported by every recipe first, before the rest of the kit: where the Python that runs it is
older than the kit needs (3.9), the step ends at once, nothing run, with one line that says so,
rather than with a traceback (3.6 and 3.7 cannot read the kit's code) or half way through a run
(3.8 has no os.waitstatus_to_exitcode: the run's results would be replaced, and the run not
recorded). It runs before the version is known, so that it is written for any Python, 2.7
among them (a `python3` that is Python 2)."""
import os
import sys

NEEDED = (3, 9)

if sys.version_info < NEEDED:
    sys.exit("%s needs Python %d.%d or later; python3 here is %d.%d.%d (%s): nothing run"
             % ((os.path.basename(sys.argv[0]),) + NEEDED + tuple(sys.version_info[:3])
                + (sys.executable,)))
