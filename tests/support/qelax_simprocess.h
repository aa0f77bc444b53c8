// Simulated processes for the tests of models trained over several
// processes within one test program: a process keeps its run objects (data
// point, field-name map, model, outputs, evaluation holders) in an
// environment of its own; a pass is split in contiguous blocks over a
// master and its workers, which exchange the real request and result
// streams, and the results merge up the binomial tree in the order of the
// run control. Used by the kernel's model tests (linear regression, feature
// transform, residual models, boosting stages, losses).
#ifndef QELAX_SIMPROCESS_H
#define QELAX_SIMPROCESS_H

#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_fieldio.h"
#include "qelax_liftdata.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_numfield.h"
#include "qelax_scanrequest.h"

// A column of a simulated data point: its name and field type.
struct QELAXSimColumn {
  const char* name;
  int32_t type;
};

// A new data point with a field per column (categorical or numeric, by the
// column's type; any type with `name` and `type` members will do) and a
// map over it.
template <class Column>
void qelaxSimBuildPoint(const std::vector<Column>& columns, QELAXObjPtr<QELAXDataPoint>& point,
                        QELAXObjPtr<QELAXFieldNameMap>& map, QELAXEnv*& env) {
  QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
  for (const Column& c : columns) {
    const QELAXSymbol name(c.name);
    QELAXObjPtr<QELAXField> field;
    if (c.type == QELAXField::kCategorical) {
      QELAXOwnPtr<QELAXCatField> site(env, __FILE__, __LINE__, "");
      field.reset(site.adoptNew(new (std::nothrow) QELAXCatField(name, name, env)).release());
    } else {
      QELAXOwnPtr<QELAXNumField> site(env, __FILE__, __LINE__, "");
      field.reset(site.adoptNew(new (std::nothrow) QELAXNumField(name, name, env)).release());
    }
    point->addField(field, env);
  }
  QELAX_NEW_OBJECT(QELAXFieldNameMap, map, env);
  map->setDataPoint(point.get(), env);
}

// One process's run objects in an environment of its own, released with
// the process (or before, by release()). A test adds its own records,
// loading and feeding.
struct QELAXSimProcess {
  QELAXSimProcess() : env(&ivEnv) {}
  ~QELAXSimProcess() { release(); }
  QELAXSimProcess(const QELAXSimProcess&) = delete;
  QELAXSimProcess& operator=(const QELAXSimProcess&) = delete;

  void enter() { QELAXEnv::activate(env); }
  void release() {
    if (released) return;
    released = true;
    enter();
    outputs.reset(env);
    sensitivity.reset(env);
    lift.reset(env);
    pair.reset(env);
    model.reset(env);
    map.reset(env);
    point.reset(env);
    QELAXEnv::deactivate(env);
  }

  // The data point of the columns and a map over it.
  template <class Column>
  void buildPoint(const std::vector<Column>& columns) {
    enter();
    qelaxSimBuildPoint(columns, point, map, env);
  }

  QELAXField* field(const char* name) const { return point->getFieldByName(QELAXSymbol(name)); }
  QELAXField* mapped(const std::string& name) const {
    return map->getField(QELAXSymbol(name.c_str()));
  }

  void beginFieldScans() {
    enter();
    for (int32_t i = 1; i <= point->getNumFields(); ++i) point->getField(i)->beginDataScan(env);
  }
  void endFieldScans() {
    enter();
    for (int32_t i = 1; i <= point->getNumFields(); ++i) point->getField(i)->endDataScan(env);
  }

  // The model's result fields in a collection of their own.
  void makeOutputs() {
    enter();
    outputs.reset(env);
    QELAX_NEW_OBJECT(QELAXModelOutputs, outputs, env);
    outputs->setFieldNameMap(map.get());
    model->createOutputFieldsPrimitive(*outputs, env);
  }

  QELAXScanRequest::EvaluationHolders evaluation() { return {pair, lift, sensitivity}; }

  QELAXEnv ivEnv;
  QELAXEnv* env;
  bool released = false;
  QELAXObjPtr<QELAXDataPoint> point;
  QELAXObjPtr<QELAXFieldNameMap> map;
  QELAXObjPtr<QELAXModel> model;
  QELAXObjPtr<QELAXModelOutputs> outputs;
  QELAXObjPtr<QELAXModelOutputPair> pair;
  QELAXObjPtr<QELAXLiftData> lift;
  QELAXObjPtr<QELAXModelSensitivity> sensitivity;
};

// The master's request of a pass, as the bytes it ships to its workers.
template <class Process>
std::string qelaxSimRequest(Process& master, int32_t purpose) {
  std::stringstream request(std::ios::in | std::ios::out | std::ios::binary);
  QELAXScanRequest::write(request, *master.env, purpose, master.point, master.model,
                          master.evaluation(), master.env);
  return request.str();
}

// Merges the result streams of the processes (own[rank]; rank 0 is the
// master, rank r the worker r) up the binomial tree and reads the outcome
// into the master's objects. A single process has nothing to merge. Any
// process type with enter(), env and map will do.
template <class Process>
void qelaxSimMergeResults(Process& master, std::vector<std::unique_ptr<Process>>& workers,
                          std::vector<std::string>& own) {
  const int32_t processes = int32_t(own.size());
  if (processes == 1) return;
  // At distance d, rank r (a multiple of 2d) takes in r + d.
  for (int32_t d = 1; d < processes; d *= 2) {
    for (int32_t r = 0; r + d < processes; r += 2 * d) {
      Process& at = r == 0 ? master : *workers[size_t(r - 1)];
      at.enter();
      std::stringstream received(own[size_t(r + d)],
                                 std::ios::in | std::ios::out | std::ios::binary);
      std::stringstream mine(own[size_t(r)], std::ios::in | std::ios::out | std::ios::binary);
      QELAXScanRequest::mergeResults(received, mine, at.map.get(), at.env);
      own[size_t(r)] = mine.str();
    }
  }
  master.enter();
  std::stringstream merged(own[0], std::ios::in | std::ios::out | std::ios::binary);
  QELAXScanRequest::readResults(merged, master.map.get(), master.env);
}

// One pass over rows [0, numRows) split in contiguous blocks over the
// master and the workers (the last taking the remainder): every worker
// reads the request through read(worker, stream) (which checks what it
// read), feeds its block through feed(process, first, last) and writes its
// results of the purpose; the master feeds its own block; the results merge
// up the tree into the master. Beginning and ending the scans is the
// caller's.
template <class Process, class Read, class Feed>
void qelaxSimSplitPass(Process& master, std::vector<std::unique_ptr<Process>>& workers,
                       const std::string& request, int32_t purpose, int32_t numRows, Read read,
                       Feed feed) {
  const int32_t processes = int32_t(workers.size()) + 1;
  const int32_t block = numRows / processes;
  std::vector<std::string> own(static_cast<size_t>(processes));
  for (int32_t rank = 1; rank < processes; ++rank) {
    Process& w = *workers[size_t(rank - 1)];
    w.enter();
    std::stringstream in(request, std::ios::in | std::ios::out | std::ios::binary);
    read(w, in);
    feed(w, rank * block, rank == processes - 1 ? numRows : (rank + 1) * block);
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    QELAXScanRequest::writeResults(out, purpose, w.point, w.model, w.evaluation(), w.env);
    own[size_t(rank)] = out.str();
  }
  feed(master, 0, processes == 1 ? numRows : block);
  qelaxSimMergeResults(master, workers, own);
}

#endif
