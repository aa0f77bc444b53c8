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
// The working bins (not serialized) lie in ascending order in blocks of at
// most 64, each block knowing its smallest gap to the next bin, so a value
// costs a search of the blocks and of one block, and the pair to merge is
// found among the blocks' minima without walking all bins; a full
// histogram adds values without allocating. The location and count arrays
// are what is copied out of the bins (getBins, finishIteration,
// reduceBins, mergeBins) and what is serialized, copied and merged between
// processes.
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

#include <cstddef>
#include <cstdint>
#include <map>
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
  // The working bins' place in the member numbering; they are never written.
  QELAX_MEMBER_KEY(ivHistogram)

  QELAXOnlineHistogramData() : ivNumberOfBins(0), ivBinCount(0) {}
  ~QELAXOnlineHistogramData() override {}
  QELAXOnlineHistogramData(const QELAXOnlineHistogramData&) = delete;
  QELAXOnlineHistogramData& operator=(const QELAXOnlineHistogramData&) = delete;

  // Frees both arrays, then the base's reset; the working bins stay.
  void reset(QELAX_ENV_DECL) override;

  // --- algorithm operations --------------------------------------------------
  // Copies the working bins into the arrays (as getBins); true.
  bool finishIteration(QELAX_ENV_DECL) override;
  // Unless other is this histogram: mergeBins of this histogram's arrays
  // with the other's, the result in this histogram's arrays.
  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override;
  bool needsUpdateWithoutDataScan() const override { return true; }

  // --- own operations ----------------------------------------------------------
  // One value: the bin at exactly its location counts one more; otherwise,
  // when there are ivNumberOfBins bins or more, the closest pair is
  // merged first and the value becomes a bin of count 1 (or counts one more
  // in the merged bin, should that land on it). Needs at least 2 bins.
  virtual void addSample(double value, QELAX_ENV_DECL);
  // Bins A and bins B merged: A's bins (a location repeated within A keeps
  // its later count), B's counts added at equal locations, then closest
  // pairs merged down to ivNumberOfBins bins; the result replaces A's two
  // arrays. The working bins are the workspace.
  virtual void mergeBins(QELAXArray<double>& locationsA, QELAXArray<int32_t>& countsA,
                         const QELAXArray<double>& locationsB,
                         const QELAXArray<int32_t>& countsB, QELAX_ENV_DECL);
  // Merges the adjacent pair with the smallest gap (the leftmost on ties)
  // into one bin at the count-weighted mean. Needs at least 2 bins.
  virtual void mergeClosestBins(QELAX_ENV_DECL);

  // The most bins the histogram keeps; empties the working bins. At least 2.
  void setNumberOfBins(int32_t n);
  int32_t getNumberOfBins() const { return ivNumberOfBins; }
  // Both arrays sized to the number of bins (capacity kept when larger),
  // cell i the i-th bin in ascending order of location.
  void getBins(QELAXArray<double>& locations, QELAXArray<int32_t>& counts, QELAX_ENV_DECL) const;
  // Merges closest pairs while there are more than ivNumberOfBins bins,
  // then copies the bins into the arrays.
  void reduceBins(QELAX_ENV_DECL);
  // The working bins become the bins of all the given pairs of arrays
  // (counts at equal locations added), copied into the arrays; no
  // reduction.
  void mergeBinSets(const QELAXArray<QELAXArray<double>>& locationSets,
                    const QELAXArray<QELAXArray<int32_t>>& countSets, QELAX_ENV_DECL);
  // The estimated number of values between a and b, from the arrays (the
  // trapezoid rule over the bins); 0 for a > b or a range beside all bins.
  double estimatedCountBetween(double a, double b) const;
  // The counts of the working bins whose location x satisfies a <= x < b.
  uint32_t countInRange(double a, double b) const;
  // The sum of ivBinCounts[first..last]; 0 when last < first.
  int32_t countBins(int32_t first, int32_t last) const;
  // The sum of the working bins' counts.
  uint32_t totalCount() const;
  // ivNumberOfBins boundaries that cut the arrays' bins into parts of equal
  // estimated count (an end bin that alone holds too much pins a boundary
  // to its location). The arrays must hold the working bins, at least one.
  void uniformBoundaries(QELAXArray<double>& out, QELAX_ENV_DECL) const;
  // The arrays on standard output: the locations, then the counts, each
  // value followed by four blanks, each list by a line end.
  void printBins(QELAX_ENV_DECL) const;
  // The same for the working bins.
  void printHistogram(QELAX_ENV_DECL) const;

  // The number of working bins.
  int32_t getMapBinCount() const { return static_cast<int32_t>(ivBinCount); }
  const QELAXArray<double>& getBinLocations() const { return ivBinLocations; }
  const QELAXArray<int32_t>& getBinCounts() const { return ivBinCounts; }

 private:
  static constexpr int32_t kBlockBins = 64;
  // Adjacent bins in ascending order of location (the cells beyond size
  // are never read, so a new block leaves them as they are).
  struct BinBlock {
    BinBlock() : size(0) {}
    int32_t size;
    double locations[kBlockBins];
    int32_t counts[kBlockBins];
  };
  // A bin's place.
  struct BinAt {
    size_t block;
    int32_t index;
  };

  void copyFromPrimitive(const QELAXOnlineHistogramData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXOnlineHistogramData& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // Empties the bins.
  void clearBins();
  // A new empty block at place b; the block at b goes.
  void addBlock(size_t b);
  void dropBlock(size_t b);
  // The place of the first bin not before location (the end of the last
  // block when every bin is); true when that bin lies at location.
  bool findBin(double location, BinAt& at) const;
  // A new bin at a place that keeps the order (a full block splits first).
  void insertBin(BinAt at, double location, int32_t count);
  // Removes a bin (an emptied block goes, a small one takes in the next),
  // leaving the blocks' gaps to the caller; eraseBin updates them.
  void removeBin(BinAt at);
  void eraseBin(BinAt at);
  // The smallest gap of block b; of block b and the one before it.
  void updateClosest(size_t b);
  void updateAround(size_t b);
  // Adds count to the bin at location, making the bin when there is none.
  void addToBin(double location, int32_t count);
  // The bins of a pair of arrays (checked to agree in length) whose
  // location is a number into bins: a location already there gets the
  // count (add false) or adds it.
  static void putBins(std::map<double, int32_t>& bins, const QELAXArray<double>& locations,
                      const QELAXArray<int32_t>& counts, bool add);
  // The working bins become the given ones.
  void loadBins(const std::map<double, int32_t>& bins);

  int32_t ivNumberOfBins;
  // The working bins and their number. Per block the left bin of the
  // smallest gap that starts in it (the last bin's gap reaching the next
  // block's first), the leftmost of equal gaps, -1 when none starts there;
  // and that gap (kept apart from the blocks, so that they are compared
  // in one short walk).
  std::vector<BinBlock> ivHistogram;
  int64_t ivBinCount;
  std::vector<int32_t> ivClosest;
  std::vector<double> ivClosestGap;
  // The bins as last copied out of the working bins (1-based, parallel).
  QELAXArray<double> ivBinLocations;
  QELAXArray<int32_t> ivBinCounts;
};

// A new histogram, charged to the environment.
QELAXObjPtr<QELAXOnlineHistogramData> createOnlineHistogramData(QELAX_ENV_DECL);

#endif
