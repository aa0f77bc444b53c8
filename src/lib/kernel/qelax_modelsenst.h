// Model sensitivity: how strongly a trained model's prediction depends on
// each of its explanatory input fields, measured over one pass of the
// validation data.
//
// For every record and every measured field, QELAXModelSensitivity replaces
// that field's value alone by a random draw from the field's own value
// distribution, evaluates the model again on channel 1 and records the
// squared change of the predicted value (the model's "Predicted_" output of
// its first target). The seed of the draw is the record's value hash, so
// every process draws the same replacement for the same record and field.
// Per field it keeps the running mean and the number of records; partial
// results of the processes merge as count-weighted means, and at the end of
// the pass the master divides the means by their sum so that the
// sensitivities of all fields add up to 1.
//
// The run control creates it on the master in the evaluation pass that also
// feeds the lift data, links it to the model output pair
// (qelax_modeloutput.h) and the data point, begins its scan, ships it in the
// scan request, calls its record update for every record of every share,
// merges the workers' results into it by serial number and ends the scan.
#ifndef QELAX_MODELSENST_H
#define QELAX_MODELSENST_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_multiscan.h"

class QELAXDataPoint;
class QELAXField;
class QELAXModel;
class QELAXModelOutputPair;
class QELAXObjReader;
class QELAXObjWriter;

class QELAXModelSensitivity : public QELAXMultiScan {
  QELAX_OBJECT_DECLARE(QELAXModelSensitivity, QELAXMultiScan)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelSensitivity)
  QELAX_CHAIN_READ_WRITE(QELAXModelSensitivity)

 public:
  QELAX_MEMBER_KEY(ivSenstFields)
  QELAX_MEMBER_KEY(ivSenstValVec)
  QELAX_MEMBER_KEY(ivSenstPoints)

  // No scan in progress, no links, no fields.
  QELAXModelSensitivity();
  // Releases the three arrays (not the linked objects).
  ~QELAXModelSensitivity() override;

  // Null links, empty arrays, then the multi-scan's reset.
  void reset(QELAX_ENV_DECL) override;

  // Data-scan operations.
  // Count-weighted means of both parts. The other must measure as many
  // fields (an assertion otherwise); a field that neither part has counted
  // keeps the value 0.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  bool hasScanResult() const override { return true; }
  // While scanning: the record update, respectively the fatal channel
  // update; null otherwise.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // Multi-pass scan operations.
  // Builds the list of measured fields: the data point's fields of the
  // model's used fields of usage 2 and 3. Always true.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Divides the values by their sum when it is positive (traces the sum;
  // traces two records at level BASIC when it is not). Always true.
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;

  // The record update: one baseline and one evaluation per measured field,
  // each on channel 1 whatever the channel argument.
  static void updateRecord(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL);

  // Links (not owned).
  void setOutputPair(QELAXModelOutputPair* pair) { ivOutputPairPtr = pair; }
  void setDataPoint(QELAXDataPoint* dataPoint) { ivDataPointPtr = dataPoint; }
  QELAXModelOutputPair* getOutputPair() const { return ivOutputPairPtr; }
  QELAXDataPoint* getDataPoint() const { return ivDataPointPtr; }
  // The model of the linked pair (null without pair or model).
  QELAXModel* getModel() const;

  // The measured fields, 1-based.
  int32_t getNumSenstFields() const { return ivSenstFields.getSize(); }
  QELAXField* getSenstField(int32_t i) const { return ivSenstFields[i]; }
  double getSensitivity(int32_t i) const { return ivSenstValVec[i]; }
  double getSenstPoints(int32_t i) const { return ivSenstPoints[i]; }

  // One running-mean step of field i with the squared change x.
  void addSquaredChange(int32_t i, double x) {
    const double count = ivSenstPoints[i];
    ivSenstValVec[i] = (ivSenstValVec[i] * count + x) / (count + 1.0);
    ivSenstPoints[i] = count + 1.0;
  }

 private:
  void copyFromPrimitive(const QELAXModelSensitivity& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelSensitivity& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // The three arrays of a stream must have one length.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXArray<QELAXField*> ivSenstFields;
  QELAXArray<double> ivSenstValVec;
  QELAXArray<double> ivSenstPoints;
  // Links, not serialized, not owned.
  QELAXModelOutputPair* ivOutputPairPtr;
  QELAXDataPoint* ivDataPointPtr;
};

#endif
