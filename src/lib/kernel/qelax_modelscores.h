// Score statistics of candidate models.
//
// After a model has finished a mining mode, the model base (qelax_model.h)
// asks it for one QELAXModelScores per candidate model and selects the
// candidate with the smallest summed fit. A score keeps, on each of three
// score channels, the running statistics of per-record loss values: their
// count, their sum and the sum of squared deviations from their mean, so
// that statistics gathered in different processes, channels or sub-models
// pool exactly (Welford update, pairwise pooling).
//
// QELAXModelScore is the plain three-double record; models that keep arrays
// of records (one per boosting stage) serialize them as object bodies.
// QELAXModelScores is never serialized: it lives inside one process only,
// and its read, postRead and write stop the run.
#ifndef QELAX_MODELSCORES_H
#define QELAX_MODELSCORES_H

#include <cstdint>

#include "qelax_object.h"

// The statistics of one set of values: count, sum, summed squared deviation.
class QELAXModelScore {
 public:
  QELAX_RECORD_DECLARE()
  QELAX_MEMBER_KEY(ivPts)
  QELAX_MEMBER_KEY(ivFit)
  QELAX_MEMBER_KEY(ivVar)

  QELAXModelScore() : ivPts(0.0), ivFit(0.0), ivVar(0.0) {}
  QELAXModelScore(const QELAXModelScore& other) = default;
  QELAXModelScore& operator=(const QELAXModelScore& other) = default;
  // A move leaves the source empty.
  QELAXModelScore(QELAXModelScore&& other) noexcept
      : ivPts(other.ivPts), ivFit(other.ivFit), ivVar(other.ivVar) {
    other.ivPts = other.ivFit = other.ivVar = 0.0;
  }
  QELAXModelScore& operator=(QELAXModelScore&& other) noexcept {
    if (this != &other) {
      ivPts = other.ivPts;
      ivFit = other.ivFit;
      ivVar = other.ivVar;
      other.ivPts = other.ivFit = other.ivVar = 0.0;
    }
    return *this;
  }

  // Pools the statistics (points, fit, var) of another set of values into
  // this record. A set with fewer than 1.0 points changes nothing; an empty
  // record takes the other set as it is.
  void merge(double points, double fit, double var);
  void merge(const QELAXModelScore& other) { merge(other.ivPts, other.ivFit, other.ivVar); }
  // Adds one value (running update of the squared deviations).
  void addValue(double value);

  double getPts() const { return ivPts; }
  double getFit() const { return ivFit; }
  double getVar() const { return ivVar; }

  // Object-body members, in the order ivPts, ivFit, ivVar; an absent member
  // keeps its value.
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  void read(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL);

  double ivPts;
  double ivFit;
  double ivVar;
};

// The scores of one candidate model on the score channels 0, 1 and 2.
class QELAXModelScores : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXModelScores, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelScores)

 public:
  enum { kNumScoreChannels = 3 };

  QELAXModelScores();

  // Scores exist only inside one process: these stop the run with
  // "Function/Feature not yet implemented" after the parent's step.
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  // Nothing of its own.
  void reset(QELAX_ENV_DECL) override;

  // Pools another set's statistics into score channel `channel`.
  void update(int32_t channel, double points, double fit, double var);
  // Adds one value to score channel `channel`.
  void addValue(int32_t channel, double value);
  // Adds the other's parameter count, then pools channels 0, 1 and 2.
  void merge(const QELAXModelScores& other);

  double getPts(int32_t channel) const { return scoreAt(channel).getPts(); }
  double getFit(int32_t channel) const { return scoreAt(channel).getFit(); }
  double getVar(int32_t channel) const { return scoreAt(channel).getVar(); }
  const QELAXModelScore& getScore(int32_t channel) const { return scoreAt(channel); }

  // The size of the candidate model (its number of parameters).
  int32_t getNumParameters() const { return ivNumParameters; }
  void setNumParameters(int32_t n) { ivNumParameters = n; }

 private:
  void copyFromPrimitive(const QELAXModelScores& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelScores& other, QELAX_ENV_DECL);
  // The record of a channel; a channel outside 0 to 2 is an assertion
  // failure rather than a stray memory access.
  const QELAXModelScore& scoreAt(int32_t channel) const;
  QELAXModelScore& scoreAt(int32_t channel);

  int32_t ivNumParameters;
  QELAXModelScore ivScores[kNumScoreChannels];
};

#endif
