// A model of the kernel data's two passes over node rows (the
// --node-rows form of the test-data writer), for the tests to hold the
// engine against: which node belongs to which process, the histogram each
// process builds by neighbour sampling (FilterSimilarities 1), their merge
// in the reduction tree's order, and the kernel lines of a threshold.
//
// The kernel values come from the engine's Friends kernel itself (list
// form, empty marker 0); what the model adds is everything around it: the
// split of the samples, the order of the values, the grouping of the
// merges and the choice of pairs. The histograms are the reference
// histogram of qelax_histogram_reference.h.
#ifndef QELAX_KERNEL_MODEL_H
#define QELAX_KERNEL_MODEL_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qelax_array.h"
#include "qelax_histogram_reference.h"
#include "qelax_kernel_functions.h"
#include "qelax_multifileoutput.h"

class QELAXKernelModel {
 public:
  typedef std::vector<std::pair<double, int32_t>> Bins;
  // One value of a kernel slice: (row id, column id, value).
  typedef std::tuple<uint64_t, uint64_t, double> Entry;

  // friends[i]: the ascending friends of node i + 1 (empty: no rows).
  QELAXKernelModel(const std::vector<std::vector<int64_t>>& friends, double normalizingFactor)
      : ivFriends(friends) {
    ivKernel.setParameters(1, 0.0, normalizingFactor);
    QELAXEnv* env = nullptr;
    ivOwn.resize(friends.size());
    ivOther.resize(friends.size());
    for (size_t i = 0; i < friends.size(); ++i) {
      // Pass 1 stores the closing row's empty marker with the friends.
      for (int64_t f : friends[i]) {
        ivOwn[i].append(double(f), env);
        ivOther[i].append(double(f), env);
      }
      if (!friends[i].empty()) ivOwn[i].append(0.0, env);
    }
  }
  ~QELAXKernelModel() {
    QELAXEnv* env = nullptr;
    for (auto& v : ivOwn) v.reset(env);
    for (auto& v : ivOther) v.reset(env);
  }
  QELAXKernelModel(const QELAXKernelModel&) = delete;
  QELAXKernelModel& operator=(const QELAXKernelModel&) = delete;

  // The value the engine computes for own node a against node b in pass 1
  // (both own vectors) or in pass 2 (b's assembled vector).
  double selfValue(int64_t a, int64_t b) const {
    return ivKernel.ComputeKernel(ivOwn[size_t(a - 1)], ivOwn[size_t(b - 1)], uint64_t(a),
                                  uint64_t(b));
  }
  double otherValue(int64_t own, int64_t other) const {
    return ivKernel.ComputeKernel(ivOwn[size_t(own - 1)], ivOther[size_t(other - 1)],
                                  uint64_t(own), uint64_t(other));
  }

  // The bins of rank r of P: its nodes (node mod P = r) in ascending order,
  // each with its friends that are its own, in ascending order.
  Bins processBins(int processes, int rank) const {
    QELAXReferenceHistogram h(1000);
    for (size_t i = 0; i < ivFriends.size(); ++i) {
      const int64_t node = int64_t(i + 1);
      if (ivFriends[i].empty() || node % processes != rank) continue;
      for (int64_t f : ivFriends[i]) {
        if (f % processes == rank) h.add(selfValue(node, f));
      }
    }
    return binsOf(h);
  }

  // The master's histogram after the reduction: ranks pass their results
  // up the binomial tree (at step d, rank r + d sends to r), a receiving
  // rank merging its own stream into the received one (or taking the
  // received one when it has none, as rank 0), and rank 0 finally merges
  // the whole into its own histogram.
  Bins mergedBins(int processes) const {
    std::vector<Bins> own(static_cast<size_t>(processes));
    for (int r = 0; r < processes; ++r) own[size_t(r)] = processBins(processes, r);
    std::vector<Bins> stream(static_cast<size_t>(processes));
    std::vector<bool> hasStream(static_cast<size_t>(processes), true);
    for (int r = 0; r < processes; ++r) stream[size_t(r)] = own[size_t(r)];
    hasStream[0] = false;
    for (int d = 1; d < processes; d *= 2) {
      for (int r = 0; r + d < processes; r += 2 * d) {
        if (!hasStream[size_t(r)]) {
          stream[size_t(r)] = stream[size_t(r + d)];
          hasStream[size_t(r)] = true;
        } else {
          stream[size_t(r)] = merge(stream[size_t(r + d)], stream[size_t(r)]);
        }
      }
    }
    return processes > 1 ? merge(own[0], stream[0]) : own[0];
  }

  // The lines of all processes' kernel files for a threshold, sorted: own
  // node i against every node k that lists it as a friend.
  std::vector<std::string> kernelLines(double threshold) const {
    std::vector<Entry> entries;
    for (size_t k = 0; k < ivFriends.size(); ++k) {
      for (int64_t i : ivFriends[k]) {
        const double v = otherValue(i, int64_t(k + 1));
        if (v >= threshold) entries.emplace_back(uint64_t(i), uint64_t(k + 1), v);
      }
    }
    return linesOf(entries);
  }

  // The kernel file lines of (row id, column id, value) entries, sorted.
  static std::vector<std::string> linesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> lines;
    QELAXEnv* env = nullptr;
    QELAXArray<uint64_t> ids(2, env);
    QELAXArray<double> value(1, env);
    for (const Entry& e : entries) {
      ids[1] = std::get<0>(e);
      ids[2] = std::get<1>(e);
      value[1] = std::get<2>(e);
      std::string line;
      QELAXMultifileOutput::formatIdValueRow(ids, value, line);
      lines.push_back(line);
    }
    ids.reset(env);
    value.reset(env);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  static Bins binsOf(const QELAXReferenceHistogram& h) {
    Bins bins;
    for (const auto& bin : h.bins()) bins.emplace_back(bin.first, int32_t(bin.second));
    return bins;
  }
  static Bins merge(const Bins& a, const Bins& b) {
    QELAXReferenceHistogram h(1000);
    h.mergeBins(a, b);
    return binsOf(h);
  }

  std::vector<std::vector<int64_t>> ivFriends;
  QELAXKernelFunctionFriends ivKernel;
  std::vector<QELAXArray<double>> ivOwn;
  std::vector<QELAXArray<double>> ivOther;
};

#endif
