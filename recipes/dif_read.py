"""dif_read.py [RESULTS.csv]: the ten nodes with the most energy in energies.csv, in the CSV's own
ids, with their energy, in-degree and out-degree."""
import sys
import numpy as np

name = sys.argv[1] if len(sys.argv) > 1 else "energies.csv"
try:
    with open(name, "rb") as f:
        r = np.genfromtxt(f, delimiter=",", names=True, dtype=None, ndmin=1)
except OSError as error:
    sys.exit(f"{name}: {error.strerror}")
node = r["Number"].astype(np.int64) - 1        # back to the CSV's own ids
for i in np.argsort(-r["DA_DiffusedEnergy"], kind="stable")[:10]:
    print(node[i], r["DA_DiffusedEnergy"][i], r["InDegree"][i], r["OutDegree"][i])
