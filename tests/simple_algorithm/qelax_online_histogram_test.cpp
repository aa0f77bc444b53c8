// The online histogram: adding values and merging closest bins (against
// the plain walk over all bins on random streams, and on grid values and
// their ulp neighbours across block starts), merging two bin sets, the
// estimates, its serialized form, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qelax_histogram_reference.h"
#include "qelax_modeltest.h"
#include "qelax_online_histogram.h"
#include "qelax_xmltag.h"

namespace {

typedef std::vector<std::pair<double, int32_t>> BinList;

class QELAXOnlineHistogramTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QELAXArray<double>* a : {&ivLocations, &ivOut}) a->reset(ivEnv);
    ivCounts.reset(ivEnv);
  }

  QELAXObjPtr<QELAXOnlineHistogramData> histogram(int32_t bins) {
    QELAXObjPtr<QELAXOnlineHistogramData> h = createOnlineHistogramData(ivEnv);
    h->setNumberOfBins(bins);
    return h;
  }

  // The map's bins, copied out.
  BinList binsOf(const QELAXOnlineHistogramData& h) {
    h.getBins(ivLocations, ivCounts, ivEnv);
    EXPECT_EQ(ivLocations.getSize(), ivCounts.getSize());
    BinList bins;
    for (int32_t i = 1; i <= ivLocations.getSize(); ++i) {
      bins.push_back({ivLocations[i], ivCounts[i]});
    }
    return bins;
  }

  static BinList arraysOf(const QELAXArray<double>& locations, const QELAXArray<int32_t>& counts) {
    BinList bins;
    for (int32_t i = 1; i <= locations.getSize(); ++i) bins.push_back({locations[i], counts[i]});
    return bins;
  }

  static BinList referenceBins(const QELAXReferenceHistogram& r) {
    BinList bins;
    for (const auto& bin : r.bins()) bins.push_back({bin.first, int32_t(bin.second)});
    return bins;
  }

  void setArrays(QELAXArray<double>& locations, QELAXArray<int32_t>& counts,
                 const BinList& bins) {
    locations.setSize(int32_t(bins.size()), ivEnv);
    counts.setSize(int32_t(bins.size()), ivEnv);
    for (size_t i = 0; i < bins.size(); ++i) {
      locations[int32_t(i) + 1] = bins[i].first;
      counts[int32_t(i) + 1] = bins[i].second;
    }
  }

  // A histogram whose arrays (and map) hold the given bins.
  QELAXObjPtr<QELAXOnlineHistogramData> withBins(const BinList& bins, int32_t numberOfBins) {
    QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(numberOfBins);
    QELAXArray<QELAXArray<double>> locations(1, ivEnv);
    QELAXArray<QELAXArray<int32_t>> counts(1, ivEnv);
    setArrays(locations[1], counts[1], bins);
    h->mergeBinSets(locations, counts, ivEnv);
    locations.reset(ivEnv);
    counts.reset(ivEnv);
    return h;
  }

  QELAXEnv* ivEnv = nullptr;
  QELAXArray<double> ivLocations;
  QELAXArray<int32_t> ivCounts;
  QELAXArray<double> ivOut;
};

const BinList kNone;

}  // namespace

// ---------------------------------------------------------------------------
// Adding values
// ---------------------------------------------------------------------------

TEST_F(QELAXOnlineHistogramTest, FullHistogramMergesTheClosestPairBeforeTheNewValue) {
  QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(3);
  for (double v : {1.0, 2.0, 10.0}) h->addSample(v, ivEnv);
  EXPECT_EQ(binsOf(*h), (BinList{{1.0, 1}, {2.0, 1}, {10.0, 1}}));
  h->addSample(11.0, ivEnv);
  EXPECT_EQ(binsOf(*h), (BinList{{1.5, 2}, {10.0, 1}, {11.0, 1}}));
  EXPECT_EQ(h->totalCount(), 4u);

  // A value at a bin's location joins it: no merge even when full.
  h->addSample(10.0, ivEnv);
  EXPECT_EQ(binsOf(*h), (BinList{{1.5, 2}, {10.0, 2}, {11.0, 1}}));
  QELAXObjPtr<QELAXOnlineHistogramData> twice = histogram(3);
  twice->addSample(4.0, ivEnv);
  twice->addSample(4.0, ivEnv);
  EXPECT_EQ(binsOf(*twice), (BinList{{4.0, 2}}));

  // Equal gaps: the leftmost pair.
  QELAXObjPtr<QELAXOnlineHistogramData> equal = histogram(3);
  for (double v : {3.0, 1.0, 2.0}) equal->addSample(v, ivEnv);
  equal->mergeClosestBins(ivEnv);
  EXPECT_EQ(binsOf(*equal), (BinList{{1.5, 2}, {3.0, 1}}));

  // Not a number is not added.
  equal->addSample(std::numeric_limits<double>::quiet_NaN(), ivEnv);
  EXPECT_EQ(binsOf(*equal), (BinList{{1.5, 2}, {3.0, 1}}));
}

TEST_F(QELAXOnlineHistogramTest, MergedBinLandingOnTheNewValueCountsIt) {
  // Full with 1, 3, 100: adding 2 merges (1, 3) into a bin at 2 first.
  QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(3);
  for (double v : {1.0, 3.0, 100.0}) h->addSample(v, ivEnv);
  h->addSample(2.0, ivEnv);
  EXPECT_EQ(binsOf(*h), (BinList{{2.0, 3}, {100.0, 1}}));
  EXPECT_EQ(h->totalCount(), 4u);
}

TEST_F(QELAXOnlineHistogramTest, RandomStreamsMatchTheWalkOverAllBins) {
  // Values on coarse grids make repeated values and many equal gaps; the
  // continuous ones make merged means everywhere.
  std::mt19937 random(20);
  std::uniform_int_distribution<int> small(0, 40);
  std::normal_distribution<double> normal(0.0, 3.0);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const std::vector<std::pair<int32_t, int32_t>> runs = {{2, 300}, {3, 400},  {5, 800},
                                                        {17, 2000}, {50, 3000}, {1000, 6000}};
  for (int kind = 0; kind < 3; ++kind) {
    for (const auto& run : runs) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", bins " + std::to_string(run.first));
      QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(run.first);
      QELAXReferenceHistogram reference(run.first);
      for (int32_t i = 0; i < run.second; ++i) {
        double v;
        if (kind == 0) {
          v = small(random) * 0.25;
        } else if (kind == 1) {
          v = std::round(normal(random) * 8.0) / 8.0;
        } else {
          v = uniform(random);
        }
        h->addSample(v, ivEnv);
        reference.add(v);
        if (i % 97 == 0 || i == run.second - 1) {
          ASSERT_EQ(binsOf(*h), referenceBins(reference)) << "after value " << i;
        }
      }
      EXPECT_LE(h->getMapBinCount(), run.first);
    }
  }
}

TEST_F(QELAXOnlineHistogramTest, StreamsThatMoveAndRefillTheBinsMatchTheWalkOverAllBins) {
  // Values that crowd one region and then another (bins pile up there and
  // are merged away again), with extremes: infinities, magnitudes whose
  // weighted sums overflow, 0 and -0, values beside a bin by one ulp.
  std::mt19937 random(31);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double kInf = std::numeric_limits<double>::infinity();
  for (int32_t bins : {2, 7, 64, 65, 300, 1000}) {
    SCOPED_TRACE(bins);
    QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(bins);
    QELAXReferenceHistogram reference(bins);
    std::vector<double> recent;
    for (int32_t i = 0; i < 20000; ++i) {
      const int phase = (i / 2500) % 4;
      const double u = unit(random);
      double v;
      if (u < 0.002) {
        v = u < 0.001 ? kInf : -kInf;
      } else if (u < 0.004) {
        v = (u < 0.003 ? 1.0 : -1.0) * 1e308;
      } else if (u < 0.01) {
        v = u < 0.007 ? 0.0 : -0.0;
      } else if (u < 0.05 && !recent.empty()) {
        v = std::nextafter(recent[size_t(i) % recent.size()], kInf);
      } else if (phase == 0) {
        v = unit(random);
      } else if (phase == 1) {
        v = 5.0 + unit(random) * 1e-6;
      } else if (phase == 2) {
        v = -100.0 + std::round(unit(random) * 50.0);
      } else {
        v = std::ldexp(unit(random), int(unit(random) * 60.0) - 30);
      }
      if (recent.size() < 64) {
        recent.push_back(v);
      } else {
        recent[size_t(i) % 64] = v;
      }
      h->addSample(v, ivEnv);
      reference.add(v);
      if (i % 61 == 0 || i == 19999) {
        ASSERT_EQ(binsOf(*h), referenceBins(reference)) << "after value " << i;
      }
    }
    EXPECT_EQ(h->getMapBinCount(), bins);
  }
}

TEST_F(QELAXOnlineHistogramTest, MeanBelowTheFirstBinOfABlockShrinksTheGapBeforeIt) {
  // The 65th bin splits the first block so that p opens the second one.
  // Six p and three q, one ulp apart, merge into a bin one ulp below p
  // (the weighted sum rounds down): the last gap of the first block
  // shrinks to just under G and is the smallest of all when 1.99 comes.
  const double kG = std::ldexp(1.0, -10);
  const double p = 1.4385183748529555;
  const double q = std::nextafter(p, 2.0);
  std::vector<double> values;
  for (int k = 0; k < 32; ++k) values.push_back(p - (32 - k) * kG);
  values.insert(values.end(), 6, p);
  values.insert(values.end(), 3, q);
  for (int j = 0; j <= 30; ++j) values.push_back(q + 2 * kG + 3 * j * kG);
  for (double v : {1.9, 1.95, 1.99}) values.push_back(v);

  QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(66);
  QELAXReferenceHistogram reference(66);
  for (size_t i = 0; i < values.size(); ++i) {
    h->addSample(values[i], ivEnv);
    reference.add(values[i]);
    ASSERT_EQ(binsOf(*h), referenceBins(reference)) << "after value " << i;
  }
  // 1.99 merged p - G with the bin just below p, not the first pair.
  const BinList bins = binsOf(*h);
  EXPECT_EQ(bins.front(), (std::pair<double, int32_t>(1.4072683748529555, 1)));
  EXPECT_EQ(bins[31].second, 10);
}

// ---------------------------------------------------------------------------
// Merging bin sets
// ---------------------------------------------------------------------------

TEST_F(QELAXOnlineHistogramTest, TwoBinSetsPoolEqualLocationsThenMergeDown) {
  const BinList a = {{1.0, 2}, {5.0, 1}};
  const BinList b = {{5.0, 3}, {9.0, 1}};
  const std::vector<std::pair<int32_t, BinList>> cases = {
      {3, {{1.0, 2}, {5.0, 4}, {9.0, 1}}},
      // (1, 5) and (5, 9) are equally far apart: the left pair merges.
      {2, {{22.0 / 6.0, 6}, {9.0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Through the histogram's merge of another histogram's arrays.
    QELAXObjPtr<QELAXOnlineHistogramData> mine = withBins(a, c.first);
    QELAXObjPtr<QELAXOnlineHistogramData> other = withBins(b, c.first);
    mine->merge(other.get(), ivEnv);
    EXPECT_EQ(arraysOf(mine->getBinLocations(), mine->getBinCounts()), c.second);
    EXPECT_EQ(arraysOf(other->getBinLocations(), other->getBinCounts()), b);
    // Merging with itself changes nothing.
    mine->merge(mine.get(), ivEnv);
    EXPECT_EQ(arraysOf(mine->getBinLocations(), mine->getBinCounts()), c.second);

    // Through a workspace histogram, as the kernel data merges its arrays.
    QELAXArray<double> locA, locB;
    QELAXArray<int32_t> cntA, cntB;
    setArrays(locA, cntA, a);
    setArrays(locB, cntB, b);
    QELAXObjPtr<QELAXOnlineHistogramData> work = histogram(c.first);
    work->mergeBins(locA, cntA, locB, cntB, ivEnv);
    EXPECT_EQ(arraysOf(locA, cntA), c.second);
    for (QELAXArray<double>* l : {&locA, &locB}) l->reset(ivEnv);
    for (QELAXArray<int32_t>* n : {&cntA, &cntB}) n->reset(ivEnv);
  }

  // Within the first set a repeated location keeps its later count.
  QELAXArray<double> loc;
  QELAXArray<int32_t> cnt;
  setArrays(loc, cnt, {{4.0, 7}, {4.0, 2}});
  QELAXObjPtr<QELAXOnlineHistogramData> work = histogram(5);
  work->mergeBins(loc, cnt, loc, cnt, ivEnv);
  EXPECT_EQ(arraysOf(loc, cnt), (BinList{{4.0, 11}}));
  loc.reset(ivEnv);
  cnt.reset(ivEnv);

  // An empty histogram's bins are two empty arrays.
  QELAXObjPtr<QELAXOnlineHistogramData> empty = histogram(4);
  EXPECT_EQ(binsOf(*empty), kNone);
  EXPECT_TRUE(empty->finishIteration(ivEnv));
  EXPECT_EQ(empty->getBinLocations().getSize(), 0);
}

TEST_F(QELAXOnlineHistogramTest, RandomBinSetMergesMatchTheWalkOverAllBins) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> location(0, 300);
  std::uniform_int_distribution<int> count(1, 50);
  for (int round = 0; round < 40; ++round) {
    BinList a, b;
    for (int i = 0; i < 150; ++i) a.push_back({location(random) * 0.5, count(random)});
    for (int i = 0; i < 150; ++i) b.push_back({location(random) * 0.5, count(random)});
    const int32_t bins = 2 + round * 3;
    QELAXReferenceHistogram reference(bins);
    reference.mergeBins(a, b);
    QELAXArray<double> locA, locB;
    QELAXArray<int32_t> cntA, cntB;
    setArrays(locA, cntA, a);
    setArrays(locB, cntB, b);
    QELAXObjPtr<QELAXOnlineHistogramData> work = histogram(bins);
    work->mergeBins(locA, cntA, locB, cntB, ivEnv);
    ASSERT_EQ(arraysOf(locA, cntA), referenceBins(reference)) << "round " << round;
    // The workspace keeps on adding values as the walk would.
    for (int i = 0; i < 200; ++i) {
      const double v = location(random) * 0.25;
      work->addSample(v, ivEnv);
      reference.add(v);
    }
    ASSERT_EQ(binsOf(*work), referenceBins(reference)) << "round " << round;
    for (QELAXArray<double>* l : {&locA, &locB}) l->reset(ivEnv);
    for (QELAXArray<int32_t>* n : {&cntA, &cntB}) n->reset(ivEnv);
  }
}

TEST_F(QELAXOnlineHistogramTest, GridValuesAndTheirUlpNeighboursMatchTheWalkOverAllBins) {
  // Episodes around one, two and many blocks of bins. Grid points a
  // power-of-two step apart from a base with a full mantissa lie exactly
  // the same gap apart (equal gaps everywhere); most have a neighbour one
  // ulp above or below, so the closest pairs are one ulp apart, and the
  // weighted means of their counts land on the pair or round beside it,
  // also at the first bin of a block. Distinct values far above force
  // merges until the grid is merged down. An episode starts from the grid
  // points added one by one (blocks as splits leave them) or from the
  // merge of the grid's and the neighbours' bin sets (blocks as a load of
  // bins leaves them).
  std::mt19937 random(48);
  const std::vector<std::pair<int32_t, int32_t>> runs = {
      {64, 40}, {65, 60}, {66, 120}, {128, 240}, {1000, 4}};  // bins, episodes
  int32_t differing = 0;
  for (const auto& run : runs) {
    const int32_t bins = run.first;
    for (int32_t episode = 0; episode < run.second; ++episode) {
      const bool load = episode % 2 == 1;
      const int32_t points = bins - int32_t(random() % 5);
      const double base = 1.0 + std::uniform_real_distribution<double>(0.0, 0.5)(random);
      const double step = std::ldexp(1.0, -(std::ilogb(double(points)) + 3));
      BinList grid, neighbours;
      for (int32_t k = 0; k < points; ++k) {
        const double g = base + k * step;
        grid.push_back({g, int32_t(1 + random() % 12)});
        if (random() % 10 < 7) {
          neighbours.push_back(
              {std::nextafter(g, random() % 4 == 0 ? 0.0 : 2.0), int32_t(1 + random() % 3)});
        }
      }
      QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(bins);
      QELAXReferenceHistogram reference(bins);
      std::vector<double> values;
      if (load) {
        QELAXArray<double> locA, locB;
        QELAXArray<int32_t> cntA, cntB;
        setArrays(locA, cntA, grid);
        setArrays(locB, cntB, neighbours);
        h->mergeBins(locA, cntA, locB, cntB, ivEnv);
        reference.mergeBins(grid, neighbours);
        const bool same = arraysOf(locA, cntA) == referenceBins(reference);
        for (QELAXArray<double>* l : {&locA, &locB}) l->reset(ivEnv);
        for (QELAXArray<int32_t>* n : {&cntA, &cntB}) n->reset(ivEnv);
        if (!same) {
          ADD_FAILURE() << bins << " bins, episode " << episode << ": the merge of the bin sets";
          ++differing;
          continue;
        }
      } else {
        for (const auto& bin : grid) values.insert(values.end(), size_t(bin.second), bin.first);
        std::shuffle(values.begin(), values.end(), random);
      }
      std::vector<double> near;
      for (const auto& bin : neighbours) near.insert(near.end(), size_t(bin.second), bin.first);
      std::shuffle(near.begin(), near.end(), random);
      double far = 4.0;
      for (double v : near) {
        values.push_back(v);
        if (random() % 3 == 0) {
          values.push_back(far);
          far += 0.125;
        }
      }
      for (int32_t i = 0; i < bins; ++i, far += 0.125) values.push_back(far);

      // Compared often: two disjoint pairs merged in the other order end
      // alike, so a wrong choice can leave no trace at the end.
      for (size_t i = 0; i < values.size(); ++i) {
        h->addSample(values[i], ivEnv);
        reference.add(values[i]);
        if ((i % 16 == 15 || i + 1 == values.size()) && binsOf(*h) != referenceBins(reference)) {
          ADD_FAILURE() << bins << " bins, episode " << episode << (load ? " (load)" : "")
                        << ": the bins differ after value " << i;
          ++differing;
          break;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

// ---------------------------------------------------------------------------
// Estimates
// ---------------------------------------------------------------------------

TEST_F(QELAXOnlineHistogramTest, EstimatedCountFollowsTheTrapezoids) {
  QELAXObjPtr<QELAXOnlineHistogramData> h = withBins({{1.0, 2}, {2.0, 4}, {3.0, 6}}, 10);
  const struct {
    double a, b, expected;
  } cases[] = {
      {0.0, 4.0, 12.0},    // everything: the total
      {1.0, 3.0, 12.0},    // 2/2 + 4 + 6/2 and the halves of the end bins
      {1.25, 1.75, 1.5},   // between two locations: heights 2.5 and 3.5 over 0.5
      {1.5, 2.5, 4.0},     // (4 - 2 * 0.5 / 2) * 0.5 + (4 + 2 * 0.5 / 2) * 0.5
      {2.0, 2.0, 0.0},     // an empty range at a location
      {2.5, 1.5, 0.0},     // a > b
      {3.0, 5.0, 0.0},     // from the last location on
      {-1.0, 1.0, 0.0},    // up to the first location
      {std::nan(""), 2.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(h->estimatedCountBetween(c.a, c.b), c.expected) << c.a << " " << c.b;
  }
  QELAXObjPtr<QELAXOnlineHistogramData> single = withBins({{7.0, 5}}, 10);
  EXPECT_EQ(single->estimatedCountBetween(7.0, 9.0), 0.0);
  EXPECT_EQ(single->estimatedCountBetween(6.0, 9.0), 5.0);
  QELAXObjPtr<QELAXOnlineHistogramData> none = histogram(10);
  EXPECT_EQ(none->estimatedCountBetween(-1.0, 1.0), 0.0);

  // countInRange reads the map: a bin at a counts, one at b does not.
  EXPECT_EQ(h->countInRange(2.0, 3.0), 4u);
  EXPECT_EQ(h->countInRange(1.0, 3.5), 12u);
  EXPECT_EQ(h->countInRange(3.0, 1.0), 0u);
  EXPECT_EQ(h->countBins(2, 3), 10);
  EXPECT_EQ(h->countBins(3, 2), 0);
}

TEST_F(QELAXOnlineHistogramTest, UniformBoundariesCutEqualEstimatedCounts) {
  // Two bins of 4 at 0 and 10: 2 + 4 + 2 values cut in thirds.
  QELAXObjPtr<QELAXOnlineHistogramData> flat = withBins({{0.0, 4}, {10.0, 4}}, 2);
  flat->uniformBoundaries(ivOut, ivEnv);
  ASSERT_EQ(ivOut.getSize(), 2);
  EXPECT_DOUBLE_EQ(ivOut[1], 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(ivOut[2], 25.0 / 3.0);

  // A first bin of 10 against 2 holds more than twice a third of 12: the
  // first boundary pins to it, the second cuts the rest (12 - 5) in halves
  // of the falling trapezoid: 10z - 4z^2 = 3.5.
  QELAXObjPtr<QELAXOnlineHistogramData> heavy = withBins({{0.0, 10}, {10.0, 2}}, 2);
  heavy->uniformBoundaries(ivOut, ivEnv);
  ASSERT_EQ(ivOut.getSize(), 2);
  EXPECT_EQ(ivOut[1], 0.0);
  EXPECT_NEAR(ivOut[2], (10.0 - std::sqrt(44.0)) / 8.0 * 10.0, 1e-12);

  // The mirror image pins the last boundary to the last bin.
  QELAXObjPtr<QELAXOnlineHistogramData> mirror = withBins({{0.0, 2}, {10.0, 10}}, 2);
  mirror->uniformBoundaries(ivOut, ivEnv);
  ASSERT_EQ(ivOut.getSize(), 2);
  EXPECT_EQ(ivOut[2], 10.0);
  EXPECT_NEAR(ivOut[1], 10.0 - (10.0 - std::sqrt(44.0)) / 8.0 * 10.0, 1e-12);

  // Bins that count nothing (zero counts can only come from a stream) leave
  // steps that no segment holds: the walk stops at the last location.
  QELAXObjPtr<QELAXOnlineHistogramData> zero = withBins({{0.0, 0}, {10.0, 0}}, 4);
  zero->uniformBoundaries(ivOut, ivEnv);
  ASSERT_EQ(ivOut.getSize(), 4);
  EXPECT_EQ(ivOut[3], 10.0);
  EXPECT_EQ(ivOut[4], 10.0);

  // Whatever the bins, the boundaries ascend within the locations.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> count(1, 1000);
  std::uniform_real_distribution<double> gap(1e-9, 5.0);
  for (int round = 0; round < 200; ++round) {
    BinList bins;
    double x = gap(random) - 2.5;
    for (int i = 0; i < 1 + round % 23; ++i) {
      bins.push_back({x, count(random)});
      x += gap(random);
    }
    QELAXObjPtr<QELAXOnlineHistogramData> h = withBins(bins, 2 + round % 37);
    h->uniformBoundaries(ivOut, ivEnv);
    ASSERT_EQ(ivOut.getSize(), 2 + round % 37);
    for (int32_t i = 1; i <= ivOut.getSize(); ++i) {
      EXPECT_GE(ivOut[i], bins.front().first - 1e-9) << round;
      EXPECT_LE(ivOut[i], bins.back().first + 1e-9) << round;
      if (i > 1) {
        EXPECT_GE(ivOut[i], ivOut[i - 1] - 1e-9) << round;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------

TEST_F(QELAXOnlineHistogramTest, StreamsCarryTheArraysAndTheBinCountNeverTheMap) {
  EXPECT_EQ(QELAXOnlineHistogramData::classLevel(),
            QELAXSimpleAlgorithmAbstractData::classLevel() + 1);
  EXPECT_EQ(QELAXOnlineHistogramData::ivNumberOfBinsKey().code(), 8);
  EXPECT_EQ(QELAXOnlineHistogramData::ivBinLocationsKey().code(), 9);
  EXPECT_EQ(QELAXOnlineHistogramData::ivBinCountsKey().code(), 10);

  QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(4);
  for (double v : {0.5, 1.5, 1.5, 9.0}) h->addSample(v, ivEnv);
  EXPECT_TRUE(h->finishIteration(ivEnv));
  const BinList bins = {{0.5, 1}, {1.5, 2}, {9.0, 1}};
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    SCOPED_TRACE(qelaxFormName(form));
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> back;
    qelaxReadForm(form, qelaxWriteForm(form, h), back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    ASSERT_TRUE(back->isKindOf(QELAXOnlineHistogramData::classTypeName()));
    const auto& read = static_cast<const QELAXOnlineHistogramData&>(*back);
    EXPECT_EQ(arraysOf(read.getBinLocations(), read.getBinCounts()), bins);
    EXPECT_EQ(read.getNumberOfBins(), 4);
    EXPECT_EQ(read.getMapBinCount(), 0);
  }
  // The text form: the arrays, then the bin count.
  const std::string text = qelaxWriteForm(QELAXTestForm::kAscii, h);
  EXPECT_LT(text.find("ivBinLocations"), text.find("ivBinCounts"));
  EXPECT_LT(text.find("ivBinCounts"), text.find("ivNumberOfBins"));

  // Copy and transfer move the arrays and the bin count, not the map.
  QELAXObjPtr<QELAXOnlineHistogramData> copy = histogram(2);
  copy->addSample(3.0, ivEnv);
  copy->copyFrom(h.get(), ivEnv);
  EXPECT_EQ(arraysOf(copy->getBinLocations(), copy->getBinCounts()), bins);
  EXPECT_EQ(copy->getNumberOfBins(), 4);
  EXPECT_EQ(binsOf(*copy), (BinList{{3.0, 1}}));
  QELAXObjPtr<QELAXOnlineHistogramData> moved = histogram(2);
  moved->transferFrom(h.get(), ivEnv);
  EXPECT_EQ(arraysOf(moved->getBinLocations(), moved->getBinCounts()), bins);
  EXPECT_EQ(h->getBinLocations().getSize(), 0);
  EXPECT_EQ(h->getMapBinCount(), 3);
  // reset frees the arrays and leaves the map.
  copy->reset(ivEnv);
  EXPECT_EQ(copy->getBinCounts().getSize(), 0);
  EXPECT_EQ(copy->getMapBinCount(), 1);
}

TEST_F(QELAXOnlineHistogramTest, AlgorithmOperationsItDoesNotImplementAreFatal) {
  QELAXObjPtr<QELAXOnlineHistogramData> h = histogram(4);
  EXPECT_TRUE(h->needsUpdateWithoutDataScan());
  QELAXArray<double> row;
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { h->update(row, row, 1, ivEnv); },
           [&] { h->getScanType(); },
           [&] { h->isFinished(); },
       }) {
    const std::string out = qelaxExpectFatal(call);
    EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos);
  }
}

TEST_F(QELAXOnlineHistogramTest, TooFewBinsOverfullCountsAndNoBinAreFatal) {
  const std::string tooFew = qelaxExpectFatal([&] { histogram(1); });
  EXPECT_NE(tooFew.find("ASSERTION FAILED"), std::string::npos) << tooFew;
  EXPECT_NE(tooFew.find("at least 2 bins"), std::string::npos) << tooFew;
  // A histogram made without a bin count (as by type name) cannot add.
  QELAXObjPtr<QELAXOnlineHistogramData> bare = createOnlineHistogramData(ivEnv);
  EXPECT_NE(qelaxExpectFatal([&] { bare->addSample(1.0, ivEnv); }).find("at least 2 bins"),
            std::string::npos);

  const int32_t kMax = std::numeric_limits<int32_t>::max();
  QELAXObjPtr<QELAXOnlineHistogramData> full = withBins({{1.0, kMax}, {2.0, 1}}, 2);
  EXPECT_NE(qelaxExpectFatal([&] { full->addSample(1.0, ivEnv); }).find("2147483647"),
            std::string::npos);
  EXPECT_NE(qelaxExpectFatal([&] { full->mergeClosestBins(ivEnv); }).find("2147483647"),
            std::string::npos);
  QELAXArray<double> loc;
  QELAXArray<int32_t> cnt;
  setArrays(loc, cnt, {{1.0, kMax}});
  QELAXObjPtr<QELAXOnlineHistogramData> work = histogram(2);
  EXPECT_NE(qelaxExpectFatal([&] { work->mergeBins(loc, cnt, loc, cnt, ivEnv); })
                .find("2147483647"),
            std::string::npos);
  loc.reset(ivEnv);
  cnt.reset(ivEnv);

  QELAXObjPtr<QELAXOnlineHistogramData> empty = histogram(3);
  EXPECT_NE(qelaxExpectFatal([&] { empty->uniformBoundaries(ivOut, ivEnv); })
                .find("at least one bin"),
            std::string::npos);
}
