// The online histogram, QELAXOnlineHistogramData: a stream of values
// summarised in at most a fixed number of bins, each a location and a
// count, without keeping the values.
//
// A value joins the bin at exactly its location or becomes a bin of its
// own; when the histogram is full, the two adjacent bins that lie closest
// together (the leftmost pair among equal gaps) are first merged into one
// bin at their count-weighted mean. Two histograms merge by the same rule
// (mergeBins). Estimates read the bins as a trapezoid-shaped density
// (estimatedCountBetween, uniformBoundaries). This is the bin-merging
// scheme of the streaming histogram of Ben-Haim and Tom-Tov.
//
// The working bins live in an ordered map (not serialized); the location
// and count arrays are what is copied out of it (getBins, finishIteration,
// reduceBins, mergeBins) and what is serialized, copied and merged between
// processes. Beside the map the histogram keeps the gaps between adjacent
// bins in an ordered set, so the pair to merge is found without walking
// all bins; map and gap set reuse their nodes, so a full histogram adds
// values without allocating.
//
// Counts are 32-bit: a bin, or a sum of bins, that would count more than
// 2^31 - 1 values stops the run with a failed assertion instead of
// wrapping. A value that is not a number has no place among ordered bins
// and is not added.
//
// User: the kernel data, which sets 1000 bins, adds the kernel values it
// samples and copies the bins out, and merges two processes' location and
// count arrays through a temporary histogram. It is an algorithm data
// object so that it can be created, copied and serialized like one; of the
// algorithm operations it implements finishIteration, merge and
// needsUpdateWithoutDataScan.
#ifndef QELAX_ONLINE_HISTOGRAM_H
#define QELAX_ONLINE_HISTOGRAM_H

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"
#include "qelax_simple_algorithm_data.h"

class QELAXOnlineHistogramData : public QELAXSimpleAlgorithmAbstractData {
  QELAX_OBJECT_DECLARE(QELAXOnlineHistogramData, QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_COPY_TRANSFER(QELAXOnlineHistogramData)
  QELAX_CHAIN_READ(QELAXOnlineHistogramData)
  QELAX_CHAIN_WRITE(QELAXOnlineHistogramData)

 public:
  QELAX_MEMBER_KEY(ivNumberOfBins)
  QELAX_MEMBER_KEY(ivBinLocations)
  QELAX_MEMBER_KEY(ivBinCounts)
  // The bin map's place in the member numbering; the map is never written.
  QELAX_MEMBER_KEY(ivHistogram)

  QELAXOnlineHistogramData() : ivNumberOfBins(0) {}
  ~QELAXOnlineHistogramData() override {}
  QELAXOnlineHistogramData(const QELAXOnlineHistogramData&) = delete;
  QELAXOnlineHistogramData& operator=(const QELAXOnlineHistogramData&) = delete;

  // Frees both arrays, then the base's reset; the bin map stays.
  void reset(QELAX_ENV_DECL) override;

  // --- algorithm operations --------------------------------------------------
  // Copies the bin map into the arrays (as getBins); true.
  bool finishIteration(QELAX_ENV_DECL) override;
  // Unless other is this histogram: mergeBins of this histogram's arrays
  // with the other's, the result in this histogram's arrays.
  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override;
  bool needsUpdateWithoutDataScan() const override { return true; }

  // --- own operations ----------------------------------------------------------
  // One value: the bin at exactly its location counts one more; otherwise,
  // when the map holds ivNumberOfBins bins or more, the closest pair is
  // merged first and the value becomes a bin of count 1 (or counts one more
  // in the merged bin, should that land on it). Needs at least 2 bins.
  virtual void addSample(double value, QELAX_ENV_DECL);
  // Bins A and bins B merged: A's bins (a location repeated within A keeps
  // its later count), B's counts added at equal locations, then closest
  // pairs merged down to ivNumberOfBins bins; the result replaces A's two
  // arrays. The map is the workspace.
  virtual void mergeBins(QELAXArray<double>& locationsA, QELAXArray<int32_t>& countsA,
                         const QELAXArray<double>& locationsB,
                         const QELAXArray<int32_t>& countsB, QELAX_ENV_DECL);
  // Merges the adjacent pair with the smallest gap (the leftmost on ties)
  // into one bin at the count-weighted mean. Needs at least 2 bins.
  virtual void mergeClosestBins(QELAX_ENV_DECL);

  // The most bins the histogram keeps; empties the bin map. At least 2.
  void setNumberOfBins(int32_t n);
  int32_t getNumberOfBins() const { return ivNumberOfBins; }
  // Both arrays sized to the number of bins (capacity kept when larger),
  // cell i the i-th bin in ascending order of location.
  void getBins(QELAXArray<double>& locations, QELAXArray<int32_t>& counts, QELAX_ENV_DECL) const;
  // Merges closest pairs while the map holds more than ivNumberOfBins bins,
  // then copies the map into the arrays.
  void reduceBins(QELAX_ENV_DECL);
  // The map becomes the bins of all the given pairs of arrays (counts at
  // equal locations added), copied into the arrays; no reduction.
  void mergeBinSets(const QELAXArray<QELAXArray<double>>& locationSets,
                    const QELAXArray<QELAXArray<int32_t>>& countSets, QELAX_ENV_DECL);
  // The estimated number of values between a and b, from the arrays (the
  // trapezoid rule over the bins); 0 for a > b or a range beside all bins.
  double estimatedCountBetween(double a, double b) const;
  // The counts of the map's bins whose location x satisfies a <= x < b.
  uint32_t countInRange(double a, double b) const;
  // The sum of ivBinCounts[first..last]; 0 when last < first.
  int32_t countBins(int32_t first, int32_t last) const;
  // The sum of the map's counts.
  uint32_t totalCount() const;
  // ivNumberOfBins boundaries that cut the arrays' bins into parts of equal
  // estimated count (an end bin that alone holds too much pins a boundary
  // to its location). The arrays must hold the map's bins, at least one.
  void uniformBoundaries(QELAXArray<double>& out, QELAX_ENV_DECL) const;
  // The arrays on standard output: the locations, then the counts, each
  // value followed by four blanks, each list by a line end.
  void printBins(QELAX_ENV_DECL) const;
  // The same for the bin map.
  void printHistogram(QELAX_ENV_DECL) const;

  // The number of bins in the map.
  int32_t getMapBinCount() const { return static_cast<int32_t>(ivHistogram.size()); }
  const QELAXArray<double>& getBinLocations() const { return ivBinLocations; }
  const QELAXArray<int32_t>& getBinCounts() const { return ivBinCounts; }

 private:
  typedef std::map<double, int32_t> BinMap;
  // (gap to the next bin, location) of every bin but the last: the first
  // element is the pair mergeClosestBins takes.
  typedef std::pair<double, double> Gap;
  typedef std::set<Gap> GapSet;

  void copyFromPrimitive(const QELAXOnlineHistogramData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXOnlineHistogramData& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // Empties the map and the gap set.
  void clearBins();
  // Adds count to the bin at location, making the bin when there is none.
  void addToBin(double location, int32_t count);
  // Sets the bin at location to count (making it when there is none) while
  // the map is filled in bulk; the gaps are rebuilt afterwards.
  void putBin(double location, int32_t count, bool add);
  // putBin for every bin of a pair of arrays (checked to agree in length)
  // whose location is a number.
  void putBins(const QELAXArray<double>& locations, const QELAXArray<int32_t>& counts, bool add);
  void rebuildGaps();
  // A new bin after which the map is still in ascending order: its gaps.
  BinMap::iterator insertBin(BinMap::iterator hint, double location, int32_t count);
  void addGap(double left, double right);
  void eraseGap(double left, double right);

  int32_t ivNumberOfBins;
  // The working bins, ascending by location.
  BinMap ivHistogram;
  // The bins as last copied out of the map (1-based, parallel).
  QELAXArray<double> ivBinLocations;
  QELAXArray<int32_t> ivBinCounts;

  GapSet ivGaps;
  // Nodes of removed bins and gaps, reused by the next insertions.
  std::vector<BinMap::node_type> ivSpareBins;
  std::vector<GapSet::node_type> ivSpareGaps;
};

// A new histogram, charged to the environment.
QELAXObjPtr<QELAXOnlineHistogramData> createOnlineHistogramData(QELAX_ENV_DECL);

#endif
