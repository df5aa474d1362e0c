// Helpers of the container tests: a scratch directory, file bytes, and containers filled by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/graph/graph.h"
#include "qz/io/io.h"

namespace io_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qz_io_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    std::filesystem::path path_;
};

inline std::vector<unsigned char> read_bytes(const std::string& fn) {
    std::ifstream in(fn, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& fn, const std::vector<unsigned char>& bytes) {
    std::ofstream out(fn, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::string& fn) {
    std::ifstream in(fn, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
void append(std::vector<unsigned char>& bytes, const T& x) {
    const auto* p = reinterpret_cast<const unsigned char*>(&x);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// A graph over n vertices with the given edges, ends in the given order (a vertex may be joined
// to itself and a pair may repeat, as host edge lists allow).
template <typename idx_t>
class EdgeListGraph : public QZ::Graph<idx_t> {
public:
    EdgeListGraph(unsigned n, const std::vector<std::pair<unsigned, unsigned>>& edges)
        : QZ::Graph<idx_t>(static_cast<idx_t>(n), static_cast<idx_t>(edges.size())) {
        this->A = this->allocate(2 * edges.size());
        for (size_t e = 0; e < edges.size(); ++e) {
            this->A[2 * e] = static_cast<idx_t>(edges[e].first);
            this->A[2 * e + 1] = static_cast<idx_t>(edges[e].second);
        }
        this->buildNeighborhoods();
    }
};

// Fills io over graph g with state counts Y, names, statistics in the pairwise layout (counts
// 1, 2, 3, ...) and, when asked, weights 0.5·k - 1 (k for integer values).
template <typename idx_t, typename val_t>
void fill(QZ::IO<idx_t, val_t>& io, QZ::AbstractGraph<idx_t>* g, const std::vector<unsigned>& Y,
          const std::vector<std::string>& xnames, const std::vector<std::vector<std::string>>& ynames,
          bool weights) {
    io.G = g;
    const size_t n = Y.size(), m = g->edges();
    io.Y = new idx_t[n];
    for (size_t v = 0; v < n; ++v) io.Y[v] = static_cast<idx_t>(Y[v]);
    io.Xnames = new std::vector<std::string>(xnames);
    io.Ynames = new std::vector<std::vector<std::string>*>();
    for (const auto& names : ynames) io.Ynames->push_back(new std::vector<std::string>(names));
    io.woff = new idx_t[n + m + 1];
    size_t off = 0;
    for (size_t v = 0; v < n; ++v) {
        io.woff[v] = static_cast<idx_t>(off);
        off += Y[v];
    }
    size_t dim = 0;
    for (size_t e = 0; e < m; ++e) {
        idx_t s, t;
        g->edge(static_cast<idx_t>(e), s, t);
        io.woff[n + e] = static_cast<idx_t>(off);
        off += Y[s] * Y[t];
        dim += Y[s] * Y[t];
    }
    io.woff[n + m] = static_cast<idx_t>(off);
    io.odim = static_cast<idx_t>(n + m + 1);
    io.sdim = static_cast<idx_t>(off);
    io.dim = static_cast<idx_t>(dim);
    io.E = new val_t[off];
    for (size_t i = 0; i < off; ++i) io.E[i] = static_cast<val_t>(i + 1);
    if (weights) {
        io.w = new val_t[dim];
        for (size_t i = 0; i < dim; ++i) {
            if constexpr (std::is_floating_point_v<val_t>)
                io.w[i] = static_cast<val_t>(0.5 * static_cast<double>(i) - 1);
            else
                io.w[i] = static_cast<val_t>(i);
        }
    }
}

} // namespace io_test
