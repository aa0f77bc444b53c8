// Shared helpers of the tests of result fields, model outputs, the model
// output pair and model sensitivity: the data-scan tests' environment per
// test, a "master" and a "worker" data point whose fields (of the same
// names, different objects) are entered in a field-name map each, and
// object streams in both forms written and read in the test's environment
// with a given map registered in the reader.
#ifndef QELAX_OUTPUT_TESTKIT_H
#define QELAX_OUTPUT_TESTKIT_H

#include <new>
#include <sstream>
#include <string>

#include "qelax_ascstream.h"
#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_fieldio.h"
#include "qelax_numfield.h"
#include "qelax_scan_testkit.h"
#include "qelax_streamtest.h"

enum class QELAXOutputForm { kBinary, kAscii };

inline const char* qelaxOutputFormName(QELAXOutputForm form) {
  return form == QELAXOutputForm::kBinary ? "binary" : "ascii";
}

// One process's record: a data point that owns its fields and a map that
// knows them.
struct QELAXOutputProcess {
  QELAXDataPoint dataPoint;
  QELAXFieldNameMap map;

  // A new numeric (type 2) or categorical (type 1) field of that name.
  QELAXField* add(const char* name, int32_t type, QELAX_ENV_DECL) {
    QELAXObjPtr<QELAXField> field;
    const QELAXSymbol symbol(name);
    if (type == QELAXField::kCategorical) {
      QELAXOwnPtr<QELAXCatField> site(QELAX_ENV, __FILE__, __LINE__, "");
      field.reset(site.adoptNew(new (std::nothrow) QELAXCatField(symbol, symbol, QELAX_ENV)).release());
    } else {
      QELAXOwnPtr<QELAXNumField> site(QELAX_ENV, __FILE__, __LINE__, "");
      field.reset(site.adoptNew(new (std::nothrow) QELAXNumField(symbol, symbol, QELAX_ENV)).release());
    }
    QELAXField* made = field.get();
    if (!dataPoint.addField(field, QELAX_ENV)) return nullptr;
    map.addField(made, QELAX_ENV);
    return made;
  }
  QELAXField* field(const char* name) const { return dataPoint.getFieldByName(QELAXSymbol(name)); }
  void reset(QELAX_ENV_DECL) {
    map.reset(QELAX_ENV);
    dataPoint.reset(QELAX_ENV);
  }
};

class QELAXOutputTest : public QELAXScanEnvTest {
 protected:
  void TearDown() override {
    master.reset(env);
    worker.reset(env);
    QELAXScanEnvTest::TearDown();
  }

  // A value written with the templates in the given form and writer mode.
  template <class T>
  std::string write(QELAXOutputForm form, const T& value, int32_t mode = 0) {
    std::stringstream out;
    if (form == QELAXOutputForm::kBinary) {
      QELStreamBlobWriter blob(out);
      QELAXBinObjWriter writer(mode, blob);
      qelaxWrite(writer, value, env);
      writer.flush(env);
    } else {
      out.precision(17);
      QELAXAsciiStreamWriter writer(out, mode);
      qelaxWrite(writer, value, env);
      writer.flush(env);
    }
    return out.str();
  }

  // Reads a value back with the map registered in the reader (none when
  // null).
  template <class T>
  void read(QELAXOutputForm form, const std::string& data, T& value, QELAXFieldNameMap* map) {
    std::stringstream in(data);
    if (form == QELAXOutputForm::kBinary) {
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

  QELAXOutputProcess master;
  QELAXOutputProcess worker;
};

#endif
