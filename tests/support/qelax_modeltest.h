// Test helpers for the model framework: a minimal concrete field, and
// write/read of any value through the binary and the text stream with a
// field-name map registered in the reader (so that field references
// resolve). Include in exactly one source file of a test binary: it
// defines the test field's type record.
#ifndef QELAX_MODELTEST_H
#define QELAX_MODELTEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "qelax_ascstream.h"
#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_objrw.h"
#include "qelax_streamtest.h"

// A numeric field without a distribution; it remembers the last sample
// flag it was given (-1: never set).
class QELAXModelTestField : public QELAXField {
  QELAX_OBJECT_DECLARE(QELAXModelTestField, QELAXField)

 public:
  QELAXModelTestField() : ivSampleFlag(-1) {}

  int32_t getDistributionSize() const override { return 0; }
  void setSampleFlag(int32_t flag) override { ivSampleFlag = flag; }
  bool computeValue() override { return true; }
  void resetValue() override {}
  void updateDistribution(uint32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void beginDataScan(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void endDataScan(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  int32_t getCatIndex(const QELAXSymbol&) const override { return 0; }
  int32_t getBinIndex(double) const override { return isMissing() ? -1 : 1; }
  const QELAXSymbol& getCategoryValue(int32_t) const override { return qelaxEmptyStr; }
  bool hasValueProducer() const override { return false; }
  void setRandomValue(uint32_t) override {}
  bool hasScanResult() const override { return true; }

  int32_t ivSampleFlag;
};

QELAX_OBJECT_IMPLEMENT(QELAXModelTestField)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXModelTestField)

// A new numeric test field of the given name (its hash cached).
inline QELAXObjPtr<QELAXField> qelaxMakeTestField(const char* name, QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXField> field;
  QELAX_NEW_OBJECT(QELAXModelTestField, field, QELAX_ENV);
  field->ivName = QELAXSymbol(name);
  field->ivAlias = QELAXSymbol(name);
  field->ivFieldType = QELAXField::kNumeric;
  return field;
}

// The two stream forms.
enum class QELAXTestForm { kBinary, kAscii };

inline const char* qelaxFormName(QELAXTestForm form) {
  return form == QELAXTestForm::kBinary ? "binary" : "ascii";
}

// Writes a value in the given form (writer mode 0 unless given).
template <class T>
std::string qelaxWriteForm(QELAXTestForm form, const T& value, int32_t mode = 0) {
  std::ostringstream out;
  QELAXEnv* env = nullptr;
  if (form == QELAXTestForm::kBinary) {
    QELStreamBlobWriter blob(out);
    QELAXBinObjWriter writer(mode, blob);
    qelaxWrite(writer, value, env);
  } else {
    out.precision(17);
    QELAXAsciiStreamWriter writer(out, mode);
    qelaxWrite(writer, value, env);
  }
  return out.str();
}

// Reads a value back with the map registered in the reader (none when
// null).
template <class T>
void qelaxReadForm(QELAXTestForm form, const std::string& data, T& value,
                   QELAXFieldNameMap* map) {
  std::istringstream in(data);
  QELAXEnv* env = nullptr;
  if (form == QELAXTestForm::kBinary) {
    QELStreamBlobReader blob(in);
    QELAXBinObjReader reader(blob);
    if (map != nullptr) map->registerBackPtr(reader, env);
    qelaxRead(reader, value, env);
  } else {
    QELAXAsciiStreamReader reader(in);
    if (map != nullptr) map->registerBackPtr(reader, env);
    qelaxRead(reader, value, env);
  }
}

#endif
