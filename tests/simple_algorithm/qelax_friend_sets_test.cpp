// The shared-friend counts: on random lists of every shape, every pair of
// plain lists gives the Friends kernel's value bit for bit through
// listFormValue, whichever way the count is found (the marked bits, an own
// list's bitmap, the search), with ids as positions or ranked; lists the
// merge counts its own way are not plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qelax_friend_sets.h"
#include "qelax_kernel_functions.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

QELAXArray<double> vec(const std::vector<double>& values) {
  QELAXEnv* env = nullptr;
  QELAXArray<double> a(int32_t(values.size()), env);
  for (size_t i = 0; i < values.size(); ++i) a[int32_t(i) + 1] = values[i];
  return a;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The ids own list i shares with the marked list (-1: not plain).
int64_t sharedWith(const QELAXFriendSets& sets, int32_t i) {
  int64_t both = -1, cells = -1;
  return sets.shared(i, both, cells) ? both : -1;
}

// The merge's counts of two lists (the kernel's own loop, written apart).
void mergeCounts(const std::vector<double>& x, const std::vector<double>& y, double E,
                 int64_t& c11, int64_t& c10, int64_t& c01) {
  c11 = c10 = c01 = 0;
  size_t i = 0, j = 0;
  for (;;) {
    while (i < x.size() && x[i] == E) ++i;
    while (j < y.size() && y[j] == E) ++j;
    if (i >= x.size() || j >= y.size()) break;
    if (x[i] == y[j]) {
      ++c11, ++i, ++j;
    } else if (y[j] > x[i]) {
      ++c10, ++i;
    } else {
      ++c01, ++j;
    }
  }
  for (; i < x.size(); ++i) c10 += x[i] != E;
  for (; j < y.size(); ++j) c01 += y[j] != E;
}

bool plain(const std::vector<double>& list, double E) {
  bool first = true;
  double previous = 0.0;
  for (double v : list) {
    if (v == E) continue;
    if (std::isnan(v) || (!first && !(previous < v))) return false;
    previous = v;
    first = false;
  }
  return true;
}

class QELAXFriendSetsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& a : ivArrays) a.reset(ivEnv);
  }

  // Indexes the lists (1-based in the order given).
  void index(QELAXFriendSets& sets, const std::vector<std::vector<double>>& lists, double E) {
    for (auto& a : ivArrays) a.reset(ivEnv);
    ivArrays.clear();
    for (const auto& l : lists) ivArrays.push_back(vec(l));
    sets.index(int32_t(lists.size()), E,
               [&](int32_t i) -> const QELAXArray<double>& { return ivArrays[size_t(i - 1)]; });
  }

  // Every ordered pair of the lists, own x against marked y (both ways of
  // marking: as an own list and as a list of its own), against the merge.
  void checkAllPairs(const std::vector<std::vector<double>>& lists, double E, double N) {
    QELAXKernelFunctionFriends kernel;
    kernel.setParameters(1, E, N);
    QELAXFriendSets sets;
    index(sets, lists, E);
    const int32_t n = int32_t(lists.size());
    for (int32_t i = 1; i <= n; ++i) {
      ASSERT_EQ(sets.isPlain(i), plain(lists[size_t(i - 1)], E)) << "list " << i;
    }
    for (int32_t y = 1; y <= n; ++y) {
      const std::vector<double>& ly = lists[size_t(y - 1)];
      QELAXArray<double> marked = vec(ly);
      for (int way = 0; way < 2; ++way) {
        if (way == 0) {
          if (!sets.isPlain(y)) continue;
          sets.markOwn(y);
        } else {
          ASSERT_EQ(sets.markList(marked), plain(ly, E)) << "list " << y;
          if (!plain(ly, E)) {
            EXPECT_EQ(sets.markedCount(), -1);
            continue;
          }
        }
        for (int32_t x = 1; x <= n; ++x) {
          int64_t shared = -1, cells = -1;
          if (!sets.isPlain(x)) {
            EXPECT_FALSE(sets.shared(x, shared, cells));
            continue;
          }
          const std::vector<double>& lx = lists[size_t(x - 1)];
          int64_t c11, c10, c01;
          mergeCounts(lx, ly, E, c11, c10, c01);
          ASSERT_TRUE(sets.shared(x, shared, cells));
          ASSERT_EQ(cells, sets.cellCount(x));
          ASSERT_EQ(shared, c11) << "x " << x << " y " << y << " way " << way;
          ASSERT_EQ(cells - shared, c10);
          ASSERT_EQ(sets.markedCount() - shared, c01);
          const double fast =
              kernel.listFormValue(shared, cells - shared, sets.markedCount() - shared);
          const double slow = kernel.ComputeKernel(ivArrays[size_t(x - 1)], marked, 0, 0);
          ASSERT_TRUE(sameBits(fast, slow)) << fast << " " << slow;
        }
      }
      marked.reset(ivEnv);
    }
  }

  QELAXEnv* ivEnv = nullptr;
  std::vector<QELAXArray<double>> ivArrays;
};

// Ascending distinct ids drawn from [lowest, lowest + range).
std::vector<double> randomList(std::mt19937_64& random, size_t length, double lowest,
                               uint64_t range) {
  std::uniform_int_distribution<uint64_t> pick(0, range - 1);
  std::vector<double> ids;
  for (size_t k = 0; k < length; ++k) ids.push_back(lowest + double(pick(random)));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

TEST_F(QELAXFriendSetsTest, RandomListsOfEveryShapeGiveTheMergesValues) {
  std::mt19937_64 random(7);
  const double E = 0.0;
  std::vector<std::vector<double>> lists;
  for (int k = 0; k < 40; ++k) {
    // Short, medium and long lists from one population, so that pairs of
    // very different lengths share ids: the long lists get bitmaps (as
    // many as fit in the bytes of the positions), the medium ones are
    // searched for the ids of short ones. The last cell is the empty
    // marker as the kernel data stores it.
    const size_t length = k % 10 == 0 ? 6000 : (k % 3 == 0 ? 300 : 1 + k % 7);
    std::vector<double> l = randomList(random, length, 1.0, 20000);
    if (length < 10 && k > 3) {
      // Short lists take most of their ids from the medium or long list
      // before them (whose last cell is the marker).
      const std::vector<double>& from = lists[size_t(k % 3 == 1 ? k - 1 : k - 2)];
      std::uniform_int_distribution<size_t> at(0, from.size() - 2);
      for (size_t m = 0; m < 2 * length; ++m) l.push_back(from[at(random)]);
      std::sort(l.begin(), l.end());
      l.erase(std::unique(l.begin(), l.end()), l.end());
    }
    l.push_back(E);
    lists.push_back(l);
  }
  // Shapes the merge counts its own way, and plain ones with markers,
  // fractions, negative ids, 0 and -0, infinity.
  lists.push_back({5, 3, 9});
  lists.push_back({2, 4, 4, 7});
  lists.push_back({kNaN, 5, 9});
  lists.push_back({5, kNaN});
  lists.push_back({1, E, 3, E, E, 9, E});
  lists.push_back({-0.0, 3, 9});
  lists.push_back({-3, 0.0, 2, 9});
  lists.push_back({});
  lists.push_back({E, E});
  lists.push_back({7});
  checkAllPairs(lists, E, 20000.0);

  lists.push_back({1.5, 3, 9.25});
  lists.push_back({-kInf, 3, kInf});
  lists.push_back({3, 9, 1e300});
  lists.push_back({double(uint64_t(1) << 63), 1.8e19 * 4});
  checkAllPairs(lists, E, 20000.0);
}

TEST_F(QELAXFriendSetsTest, IdsBecomePositionsOnlyWhenWholeAndDense) {
  struct Case {
    std::vector<std::vector<double>> lists;
    bool idPositions;
  };
  const std::vector<Case> cases = {
      {{{1, 2, 3}, {2, 60000}}, true},
      {{{1, 2, 3}, {2, 70000}}, false},          // a span far beyond the cells
      {{{1, 2.5}, {2}}, false},                  // a fraction
      {{{-5, -1, 0}, {-0.0, 4}}, true},          // negative ids, -0 and 0 one id
      {{{1e18, 1e18 + 2}, {1e18 + 2}}, true},    // large but close
      {{{3, 2, 1}, {kNaN}}, true},               // no plain list holds an id
      {{}, true},
  };
  for (const Case& c : cases) {
    QELAXFriendSets sets;
    index(sets, c.lists, 0.0);
    EXPECT_EQ(sets.usesIdPositions(), c.idPositions) << c.lists.size();
  }
  // A marker other than 0: zeros are ids, the marker is skipped.
  checkAllPairs({{0, 1, 7, 4}, {0, 4}, {7, 7, 1}, {1, 0, 7}}, 7.0, 10.0);
  checkAllPairs({{1, 2.5, 7}, {2.5, 7}, {-0.0, 2.5}, {0.0, 7}}, -1.0, 10.0);
  // Population smaller than the counts: c00 negative.
  checkAllPairs({{1, 2, 3, 4}, {2, 3, 4, 5}, {9}}, 0.0, 3.0);
}

TEST_F(QELAXFriendSetsTest, EachWayOfCountingFindsTheSharedIds) {
  // A short marked list against: a list at most 8 times longer (read
  // against the marked bits); a long list with a bitmap (a small span, so
  // the bitmap fits in the positions' bytes); a long list whose span is too
  // wide for a bitmap (searched). The first and last marked ids are shared.
  std::vector<double> wide;
  for (int k = 0; k <= 100; ++k) wide.push_back(1.0 + 600.0 * k);
  std::vector<double> narrow;
  for (int k = 1; k <= 200; ++k) narrow.push_back(k);
  const std::vector<std::pair<std::vector<double>, int64_t>> cases = {
      {{1, 5, 8, 9}, 2}, {narrow, 4}, {wide, 2}};
  for (const auto& c : cases) {
    QELAXFriendSets sets;
    index(sets, {c.first}, 0.0);
    QELAXArray<double> marked = vec({1, 3, 4, c.first.back()});
    ASSERT_TRUE(sets.markList(marked));
    EXPECT_EQ(sharedWith(sets, 1), c.second) << c.first.size() << " ids";
    marked.reset(ivEnv);
  }
}

TEST_F(QELAXFriendSetsTest, ARejectedListLeavesNoMarkBehind) {
  QELAXFriendSets sets;
  index(sets, {{1, 2, 3, 4, 5, 6, 7, 8}, {2, 4}}, 0.0);
  QELAXArray<double> bad = vec({1, 2, 3, 5, 4});
  QELAXArray<double> good = vec({6, 8});
  EXPECT_FALSE(sets.markList(bad));
  ASSERT_TRUE(sets.markList(good));
  EXPECT_EQ(sharedWith(sets, 1), 2);
  EXPECT_EQ(sharedWith(sets, 2), 0);
  sets.markOwn(2);
  EXPECT_EQ(sharedWith(sets, 1), 2);
  bad.reset(ivEnv);
  good.reset(ivEnv);
}

TEST_F(QELAXFriendSetsTest, CountsKeptForAListServeOnlyAMarkedListOfTheSameIds) {
  QELAXFriendSets sets;
  index(sets, {{1, 2, 3}, {2, 3, 4, 5}, {9}}, 0.0);
  sets.forgetCounts();
  sets.keepCountsOf(1);
  for (int64_t c : {2, -1, 7}) sets.keepCount(c);
  struct Case {
    std::vector<double> marked;
    bool served;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, true},
      {{0, 1, -0.0, 2, 3, 0}, true},  // the marker anywhere changes nothing
      {{1, 2}, false},                // an id less
      {{1, 2, 3, 4}, false},          // an id more
      {{1, 2, 3, 99}, false},         // an id no own list holds
      {{1, 2, 4}, false},             // as many ids, not the same
      {{2, 3, 4}, false},             // as many ids, shifted by one
      {{1, 3, 2}, false},             // not plain
  };
  for (const Case& c : cases) {
    QELAXArray<double> marked = vec(c.marked);
    sets.markList(marked);
    int32_t number = 0;
    const int32_t* kept = sets.keptCounts(1, number);
    EXPECT_EQ(kept != nullptr, c.served) << c.marked.size();
    if (kept != nullptr) {
      EXPECT_EQ(std::vector<int32_t>(kept, kept + number), (std::vector<int32_t>{2, -1, 7}));
    }
    // Nothing was kept for the other lists.
    EXPECT_EQ(sets.keptCounts(2, number), nullptr);
    marked.reset(ivEnv);
  }
  sets.markOwn(1);
  int32_t number = 0;
  EXPECT_NE(sets.keptCounts(1, number), nullptr);
  sets.forgetCounts();
  EXPECT_EQ(sets.keptCounts(1, number), nullptr);
}

}  // namespace
