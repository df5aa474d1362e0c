// Helpers of the structure-learning tests: containers counted from CSV text over a given graph, in
// every numeric configuration, and a recorder of progress reports.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "../support/csv_table.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/abstract_graph.h"
#include "qz/io/io.h"

namespace learn_test {

using qz_test::AllConfigs;
using qz_test::Config;

using qz_test::csv;

// A container over G (borrowed) with the state counts of the table's columns, its statistics on G
// and dim zero weights, as MODEL builds it.
template <typename idx_t, typename val_t>
std::unique_ptr<QZ::IO<idx_t, val_t>> counted(QZ::CategoricalData& D, QZ::AbstractGraph<idx_t>& G,
                                              unsigned seed = 1) {
    auto io = std::make_unique<QZ::IO<idx_t, val_t>>();
    const size_t n = G.vertices();
    io->Y = new idx_t[n];
    for (size_t v = 0; v < n; ++v) io->Y[v] = static_cast<idx_t>(D.categories(v));
    size_t dim = 0;
    for (size_t e = 0; e < G.edges(); ++e) {
        idx_t s, t;
        G.edge(static_cast<idx_t>(e), s, t);
        dim += size_t(io->Y[s]) * io->Y[t];
    }
    io->dim = static_cast<idx_t>(dim);
    io->w = new val_t[dim]();
    io->G = &G;
    io->num_instances = static_cast<idx_t>(D.size() == 0 ? 1 : D.size());
    std::mt19937 rng(seed);
    QZ::sumStats(&D, &G, io->Y, &rng, io->E, io->woff, io->odim, io->sdim);
    return io;
}

// What a progress callback reported, in order.
struct Report {
    size_t step, total;
    std::string phase;
    bool operator==(const Report&) const = default;
};
inline std::vector<Report>& reports() {
    static std::vector<Report> r;
    return r;
}
inline void record(size_t step, size_t total, const char* phase) {
    reports().push_back({step, total, phase});
}

inline std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "(" << r.step << ", " << r.total << ", \"" << r.phase << "\")";
}

template <typename idx_t>
std::vector<std::pair<size_t, size_t>> edge_list(const QZ::AbstractGraph<idx_t>& G) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t e = 0; e < G.edges(); ++e) {
        idx_t s, t;
        G.edge(static_cast<idx_t>(e), s, t);
        out.emplace_back(s, t);
    }
    return out;
}

template <typename T>
std::vector<double> as_doubles(const T* a, size_t n) {
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(a[i]);
    return out;
}

} // namespace learn_test
