// The scan request and the scan results: what the byte streams of the
// master/worker exchange hold.
//
// Before every pass the master writes one request (binary object format,
// writer mode 0) that every worker decodes into its own holders:
//   EnvPtr        the run environment's members (its per-class objects)
//   ScanPurpose   0 training pass, 1 output pass, 2 lift and sensitivity pass
//   DatapointPtr  the data point (owned-object format)
//   Model               purpose 0: the model with its algorithm data object
//   ModelOutputPairPtr  purposes 1 and 2: the output pair (its result
//                       fields, then the trained model)
//   ModelSenstPtr       purposes 1 and 2: the model sensitivity (none in an
//                       output pass)
//   LiftDataPtr         purposes 1 and 2: the lift data with its curves
//                       (none in an output pass)
// Every data scan in the request writes its own serial number, which the
// worker's copy keeps as the number of the master's object it stands for.
// A worker drops the output pair it holds before it reads the next one,
// and links the sensitivity it reads to that pair and its data point.
//
// A job of one process has no worker to receive the request: the master
// then lets the objects write themselves into a writer that keeps nothing
// (so that what they trace while writing is traced as before) unless
// trace level ALL asks for the request's hash.
//
// After the pass each worker writes its results (writer mode 2): the
// ScanResult entries of every data-point field, then by purpose the
// model's (0), every result field's in the pair's order (1), or the
// sensitivity's and then the lift data's with its two curves (2). Two
// processes' result streams are merged entry by entry on the way up the
// process tree, and the master finally merges each entry into its own
// object of the same serial number.
//
// The master writes every item, so a request that lacks one (or holds no
// data point, model, output pair with a model, or in a lift and
// sensitivity pass no sensitivity or lift data) is a protocol error: a
// worker must never scan with objects left over from an earlier request.
//
// Users: the MPI layer (QELAXPControl's scan-request operations, which
// wrap these) and the control's master and worker loops.
#ifndef QELAX_SCANREQUEST_H
#define QELAX_SCANREQUEST_H

#include <cstdint>
#include <iosfwd>
#include <sstream>

#include "qelax_datascan.h"
#include "qelax_envdecl.h"
#include "qelax_memberkey.h"

class QELAXModel;
class QELAXDataPoint;
class QELAXFieldNameMap;
class QELAXLiftData;
class QELAXModelOutputPair;
class QELAXModelSensitivity;
class QELAXEnv;
class QELAXObjWriter;
template <class T>
class QELAXObjPtr;

class QELAXScanRequest {
 public:
  // Scan purposes.
  enum { kTrainingPass = 0, kOutputPass = 1, kLiftSensitivityPass = 2 };

  // The items' keys (named keys, built once).
  static const QELAXMemberKey& keyEnvPtr();
  static const QELAXMemberKey& keyScanPurpose();
  static const QELAXMemberKey& keyDatapointPtr();
  static const QELAXMemberKey& keyModel();
  static const QELAXMemberKey& keyModelOutputPairPtr();
  static const QELAXMemberKey& keyModelSenstPtr();
  static const QELAXMemberKey& keyLiftDataPtr();

  // The holders of the evaluation passes' objects (the control's).
  struct EvaluationHolders {
    QELAXObjPtr<QELAXModelOutputPair>& outputPair;
    QELAXObjPtr<QELAXLiftData>& liftData;
    QELAXObjPtr<QELAXModelSensitivity>& sensitivity;
  };

  // Writes the request for a pass of the purpose into the stream (appended
  // at its write position) and flushes it. runEnv is the environment whose
  // members travel. Purpose 0 writes the model, purposes 1 and 2 the
  // evaluation objects; any other purpose is an assertion failure.
  static void write(std::ostream& stream, QELAXEnv& runEnv, int32_t scanPurpose,
                    QELAXObjPtr<QELAXDataPoint>& dataPoint, QELAXObjPtr<QELAXModel>& model,
                    const EvaluationHolders& evaluation, QELAX_ENV_DECL);
  // The items of a request into any writer (write uses the binary one).
  static void writeItems(QELAXObjWriter& writer, QELAXEnv& runEnv, int32_t scanPurpose,
                         QELAXObjPtr<QELAXDataPoint>& dataPoint, QELAXObjPtr<QELAXModel>& model,
                         const EvaluationHolders& evaluation, QELAX_ENV_DECL);
  // Reads a request from the start of the stream into the worker's holders
  // (an object of the same type is reused) and answers its purpose. Makes
  // the field-name map when there is none and points it at the data point
  // read; gives the model (purpose 0) or the pair's model (purposes 1 and
  // 2) the data point, and the sensitivity the pair and the data point.
  // Missing items and unknown purposes are protocol errors.
  static int32_t read(std::istream& stream, QELAXEnv& runEnv,
                      QELAXObjPtr<QELAXDataPoint>& dataPoint,
                      QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                      QELAXObjPtr<QELAXModel>& model, const EvaluationHolders& evaluation,
                      QELAX_ENV_DECL);

  // Writes this process's results of a pass of the purpose into the stream
  // and flushes it.
  static void writeResults(std::ostream& stream, int32_t scanPurpose,
                           QELAXObjPtr<QELAXDataPoint>& dataPoint,
                           QELAXObjPtr<QELAXModel>& model, const EvaluationHolders& evaluation,
                           QELAX_ENV_DECL);
  // Merges a received result stream into the own one: an empty own stream
  // takes over the received bytes (the received stream is left empty);
  // otherwise both are merged entry by entry (the received object takes
  // the own one in) and the own stream is replaced by the merged entries
  // (the received stream is left empty). Both streams end rewound.
  static void mergeResults(std::stringstream& received, std::stringstream& own,
                           QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL);
  // Decodes the stream's entries: the first stream's are held as they are,
  // a later one's merged into the held ones (the stream's object taking the
  // held one in, as the merge of two streams does). The stream ends
  // rewound.
  static void holdResults(std::stringstream& stream, QELAXHeldScanResults& held, bool first,
                          QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL);
  // Merges every entry of the stream into this process's data scan of the
  // entry's serial number.
  static void readResults(std::istream& stream, QELAXFieldNameMap* fieldNameMap,
                          QELAX_ENV_DECL);
};

#endif
