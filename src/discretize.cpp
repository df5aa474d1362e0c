// Quantile discretization: cuts sorted values at equally spaced quantiles into bins, describes each
// bin by its interval and moments, and codes values by the bin that holds them.
#include "entry_guard.h"
#include "qz/core/messages/host.h"
#include "vm_wrapper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr unsigned short NO_BIN = 0xFFFF;
// Codes 0 .. 65534 number the bins; 0xFFFF stays free for "no bin".
constexpr size_t MAX_BINS = 0xFFFF;

// Position of the quantile at probability p among n sorted values: ceil((n - 1) * p).
size_t quantile_position(size_t n, double p) {
    return static_cast<size_t>(std::ceil(static_cast<double>(n - 1) * p));
}

size_t cut_position(size_t n, size_t k, size_t q) {
    return quantile_position(n, static_cast<double>(k) / static_cast<double>(q));
}

// A run of equal values a[begin] .. a[end - 1] of the sorted array.
struct Run {
    size_t begin;
    size_t end;
    size_t length() const { return end - begin; }
};

// Finds the largest bin count q whose q - 1 quantile cuts k/q (k = 1 .. q - 1) take pairwise
// distinct values. This is the pass that survives the repeated cut search (a pass is kept exactly
// when removing equal neighbours removes nothing); passes for more than D + 1 bins, D the number of
// distinct values, can never survive and are skipped.
//
// Cut values repeat exactly when two consecutive cuts land in one run of equal values, so a pass is
// refuted by finding such a run. Runs are tried longest first, starting with the run that refuted
// the previous pass; runs shorter than the cut spacing allows are never tried. A pass that no run
// refutes is confirmed by a direct scan of its cut values, so the result never depends on those
// shortcuts, only the time does.
class CutSearch {
public:
    explicit CutSearch(const std::vector<double>& sorted) : a_(sorted), n_(sorted.size()) {}

    size_t bins(size_t q_asked) {
        size_t distinct = 0;
        for (size_t i = 0; i < n_; ++i)
            if (i == 0 || a_[i] != a_[i - 1]) ++distinct;
        size_t q = std::min({q_asked, MAX_BINS, distinct + 1});
        if (q <= 1) return q_asked == 0 ? 0 : 1;
        collect_runs(min_run_length(q));
        while (q > 1 && !accepted(q)) --q;
        return q;
    }

private:
    const std::vector<double>& a_;
    size_t n_;
    std::vector<Run> runs_; // runs that may hold two cuts, longest first
    std::optional<Run> witness_;

    // Consecutive cut positions differ by at least floor((n - 1) / q) in exact arithmetic; rounding
    // of the double computation can take one off each end. A run shorter than the least distance
    // plus one cannot hold two distinct positions. Equal positions (spacing near 1) are caught by
    // the direct scan.
    size_t min_run_length(size_t q) const {
        const size_t spacing = (n_ - 1) / q;
        return spacing >= 3 ? std::max<size_t>(2, spacing - 1) : 2;
    }

    void collect_runs(size_t min_length) {
        for (size_t i = 0; i < n_;) {
            size_t j = i + 1;
            while (j < n_ && a_[j] == a_[i]) ++j;
            if (j - i >= min_length) runs_.push_back({i, j});
            i = j;
        }
        std::stable_sort(runs_.begin(), runs_.end(),
                         [](const Run& x, const Run& y) { return x.length() > y.length(); });
    }

    // True when two of the cuts for q bins fall into run r.
    bool holds_two_cuts(const Run& r, size_t q) const {
        // First k in [1, q - 1] whose cut position reaches r.begin.
        size_t lo = 1, hi = q;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (cut_position(n_, mid, q) < r.begin)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo + 1 < q && cut_position(n_, lo + 1, q) < r.end;
    }

    bool accepted(size_t q) {
        if (witness_ && holds_two_cuts(*witness_, q)) return false;
        const size_t min_length = min_run_length(q);
        for (const Run& r : runs_) {
            if (r.length() < min_length) break;
            if (holds_two_cuts(r, q)) {
                witness_ = r;
                return false;
            }
        }
        double previous = 0;
        for (size_t k = 1; k < q; ++k) {
            const double value = a_[cut_position(n_, k, q)];
            if (k > 1 && value == previous) {
                const auto range = std::equal_range(a_.begin(), a_.end(), value);
                witness_ = Run{static_cast<size_t>(range.first - a_.begin()),
                               static_cast<size_t>(range.second - a_.begin())};
                return false;
            }
            previous = value;
        }
        return true;
    }
};

} // namespace

std::pair<double, double> pQ(double* x, const size_t& n, double p) {
    if (n == 0 || !(p >= 0.0 && p <= 1.0)) throw std::out_of_range(QZ::msg::QUANTILE_OUT_OF_DOMAIN);
    const size_t pos = quantile_position(n, p);
    return {static_cast<double>(pos), x[pos]};
}

std::tuple<double, double, double, double> estimateMoments(double* x, const size_t& n) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (n == 0) return {nan, nan, nan, nan};
    const double dn = static_cast<double>(n);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += x[i];
    const double m = sum / dn;
    double s2 = 0, s3 = 0, s4 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = x[i] - m;
        const double d2 = d * d;
        s2 += d2;
        s3 += d2 * d;
        s4 += d2 * d2;
    }
    const double v0 = s2 / dn;
    const double v = s2 / (dn - 1);
    const double s = s3 / (dn * std::pow(std::sqrt(v), 3));
    const double k = (s4 / dn) / (v0 * v0) - 3;
    return {m, v, s, k};
}

namespace {

DiscretizationModel discretize_values(unsigned short* out, double* in, size_t N, size_t _q) {
    // NaN has no place in a sorted order; it is left out of the cuts and coded as missing.
    std::vector<double> a;
    a.reserve(N);
    for (size_t i = 0; i < N; ++i)
        if (!std::isnan(in[i])) a.push_back(in[i]);
    std::sort(a.begin(), a.end());
    const size_t n = a.size();

    // Entry j is (position, value); the sentinels close the first and the last bin.
    std::vector<std::pair<size_t, double>> cuts{{0, -DBL_MAX}};
    if (n > 0) {
        const size_t q = CutSearch(a).bins(_q);
        for (size_t k = 1; k < q; ++k) {
            const size_t pos = cut_position(n, k, q);
            cuts.emplace_back(pos, a[pos]);
        }
    }
    cuts.emplace_back(n, DBL_MAX);

    const size_t bins = cuts.size() - 1;
    auto intervals = std::make_unique<double[]>(2 * bins);
    auto moments = std::make_unique<double[]>(4 * bins);
    for (size_t j = 0; j < bins; ++j) {
        intervals[2 * j] = cuts[j].second;
        intervals[2 * j + 1] = cuts[j + 1].second;
        const size_t count = cuts[j + 1].first - cuts[j].first;
        const auto [mean, variance, skewness, kurtosis] = estimateMoments(a.data() + cuts[j].first, count);
        moments[4 * j] = mean;
        moments[4 * j + 1] = variance;
        moments[4 * j + 2] = skewness;
        moments[4 * j + 3] = kurtosis;
    }
    a = std::vector<double>();

    DiscretizationModel model{bins, bins, intervals.release(), moments.release()};
    discretize_precomputed(out, in, N, model);
    return model;
}

} // namespace

extern "C" DiscretizationModel discretize(unsigned short* out, double* in, size_t N, size_t _q) {
    const DiscretizationModel none{0, 0, nullptr, nullptr};
    if (N > 0 && (out == nullptr || in == nullptr)) return none;
    // Out of memory: nothing was written.
    return QZ::guarded(none, [&] { return discretize_values(out, in, N, _q); });
}

extern "C" void discretize_precomputed(unsigned short* out, double* in, size_t N, DiscretizationModel M) {
    if (N > 0 && (out == nullptr || in == nullptr)) return;
    // A model without arrays holds no bin.
    const size_t bins = M.intervals == nullptr ? 0 : M.num_intervals;
    const double* iv = M.intervals;
    const auto code = [bins](size_t j) {
        return j < bins && j < MAX_BINS ? static_cast<unsigned short>(j) : NO_BIN;
    };
    // With lows and highs both non-decreasing (and no NaN), the first bin holding x is the first
    // whose high reaches x, provided its low does not exceed x: a binary search then gives what the
    // scan of every bin in order gives. Any other model is scanned bin by bin.
    bool ordered = true;
    for (size_t j = 0; j < bins && ordered; ++j) {
        ordered = !std::isnan(iv[2 * j]) && !std::isnan(iv[2 * j + 1]);
        if (ordered && j > 0) ordered = iv[2 * j - 2] <= iv[2 * j] && iv[2 * j - 1] <= iv[2 * j + 1];
    }
    // The search below copies the highs; without memory for them the scan gives the same codes.
    std::vector<double> highs;
    if (ordered && bins > 0) {
        try {
            highs.resize(bins);
        } catch (const std::exception&) {
            ordered = false;
        }
    }
    if (!ordered) {
        for (size_t i = 0; i < N; ++i) {
            size_t j = 0;
            while (j < bins && !(iv[2 * j] <= in[i] && in[i] <= iv[2 * j + 1])) ++j;
            out[i] = code(j);
        }
        return;
    }
    if (bins == 0) {
        std::fill(out, out + N, NO_BIN);
        return;
    }
    for (size_t j = 0; j < bins; ++j) highs[j] = iv[2 * j + 1];
    const double* h = highs.data();
    for (size_t i = 0; i < N; ++i) {
        const double x = in[i];
        // Branch-free lower bound: the first bin whose high is not below x.
        const double* first = h;
        size_t len = bins;
        while (len > 1) {
            const size_t half = len / 2;
            first += half * static_cast<size_t>(first[half - 1] < x);
            len -= half;
        }
        const size_t j = static_cast<size_t>(first - h) + (*first < x ? 1 : 0);
        out[i] = !std::isnan(x) && j < bins && iv[2 * j] <= x ? code(j) : NO_BIN;
    }
}

extern "C" void release_discretization(DiscretizationModel* m) {
    if (m == nullptr) return;
    delete[] m->intervals;
    delete[] m->moments;
    // No bins remain: a later release, or discretize_precomputed over m, reads no array.
    *m = DiscretizationModel{0, 0, nullptr, nullptr};
}
