// The whole program with the kernel data as the algorithm of "CGA": runs
// the control's real master and worker loops over the kernel data's two
// passes under mpiexec, before the group analysis exists.
//
// The object installed is a probe: a kernel data that, on the master,
// prints the merged histogram of pass 1 ("KERNELPROBE BIN <location>
// <count>" lines, locations with 17 digits) before the threshold step and
// the threshold after it ("KERNELPROBE THRESHOLD <value>"), so that a test
// can hold both against a model of the processes' split. Each block of
// lines leaves the process in one write, as the program's report lines do:
// under mpiexec the lines of other processes must not land inside it.
// Everything else is the kernel data as the code-8 opener makes it.
#include <cstdio>
#include <string>

#include "qelax_entry.h"
#include "qelax_kernel_data.h"
#include "qelax_object.h"
#include "qelax_simple_algorithm.h"
#include "qelax_stdout.h"

namespace {

// A line of the probe, printed as printf prints it.
template <class... Values>
void appendLine(std::string& text, const char* format, Values... values) {
  char line[128];
  std::snprintf(line, sizeof(line), format, values...);
  text += line;
}

}  // namespace

class QELAXKernelDataProbe : public QELAXKernelData {
  QELAX_OBJECT_DECLARE(QELAXKernelDataProbe, QELAXKernelData)

 public:
  bool endDataScan(QELAX_ENV_DECL) override {
    const bool firstPass = getDataStatus() == InitKernelObject || getDataStatus() == InputMySamples;
    if (firstPass) {
      const QELAXArray<double>& locations = getKernelHistogramLocations();
      const QELAXArray<int32_t>& counts = getKernelHistogramCounts();
      std::string text;
      appendLine(text, "KERNELPROBE HISTOGRAM %d\n", int(locations.getSize()));
      for (int32_t i = 1; i <= locations.getSize() && i <= counts.getSize(); ++i) {
        appendLine(text, "KERNELPROBE BIN %.17g %d\n", locations[i], int(counts[i]));
      }
      qelaxWriteWholeText(text);
    }
    const bool done = QELAXKernelData::endDataScan(QELAX_ENV);
    if (firstPass) {
      std::string text;
      appendLine(text, "KERNELPROBE THRESHOLD %.17g\n", getSparsityThreshold());
      qelaxWriteWholeText(text);
    }
    return done;
  }
};

QELAX_OBJECT_IMPLEMENT(QELAXKernelDataProbe)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXKernelDataProbe)

namespace {

void openProbe(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out, QELAXXMLTag* parameters,
               QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXKernelDataProbe> data;
  QELAX_NEW_OBJECT(QELAXKernelDataProbe, data, QELAX_ENV);
  data->open(parameters, QELAX_ENV);
  out = std::move(data);
}

}  // namespace

int main(int argc, char** argv) {
  registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kCGA, &openProbe);
  return qelaxRunProgram(argc, argv);
}
