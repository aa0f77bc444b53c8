"""Imported by every recipe first, before the rest of the kit: where the Python that runs it is
older than the kit needs (3.9), the step ends at once, nothing run, with one line that says so,
rather than with a traceback (3.6 and 3.7 cannot read the kit's code) or half way through a run
(3.8 has no os.waitstatus_to_exitcode: the run's results would be replaced, and the run not
recorded). Written, as the recipes' own files are, for Python 3.6 and later, as it runs before
the version is known."""
import os
import sys

NEEDED = (3, 9)

if sys.version_info < NEEDED:
    sys.exit("{} needs Python {}.{} or later; python3 here is {}.{}.{} ({}): nothing run".format(
        os.path.basename(sys.argv[0]), NEEDED[0], NEEDED[1], *sys.version_info[:3],
        sys.executable))
