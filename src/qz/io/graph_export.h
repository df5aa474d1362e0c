// Graph exports of a model container: Trivial Graph Format, CSV adjacency matrix and libDAI
// factor graph. Numbers are written in the classic locale whatever the global locale is, and a
// factor's values with the digits that read back to the same double (round_trip_text).
//
// Factor of edge e = (s, t) with block offset o: entry k = x + y·Y[s] (state of s fastest) holds
// exp(w[o + x·Y[t] + y]), the transpose of the weight layout.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <locale>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/decimal_text.h"
#include "qz/core/messages/io.h"
#include "qz/io/io.h"

namespace QZ {

namespace graph_export {

// A text file opened for writing with truncation, numbers in the classic locale.
class TextFile {
public:
    explicit TextFile(const std::string& fn) : fn_(fn), out_(fn, std::ios::out | std::ios::trunc) {
        if (!out_) throw std::logic_error(msg::cannot_open_for_writing(fn));
        out_.imbue(std::locale::classic());
    }
    std::ofstream& out() { return out_; }
    void close() {
        out_.close();
        if (out_.fail()) throw std::logic_error(msg::cannot_write(fn_));
    }

private:
    std::string fn_;
    std::ofstream out_;
};

template <typename idx_t>
std::uint64_t u(idx_t x) {
    return static_cast<std::uint64_t>(x);
}

} // namespace graph_export

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::storeTGF(const std::string& fn) const {
    if (G == nullptr) throw std::logic_error(msg::no_graph_to_export(fn));
    graph_export::TextFile file(fn);
    auto& out = file.out();
    const std::uint64_t n = G->vertices(), m = G->edges();
    for (std::uint64_t v = 0; v < n; ++v) {
        if (Xnames == nullptr || v >= Xnames->size()) throw std::out_of_range(msg::export_no_name(fn, v));
        out << v + 1 << ' ' << (*Xnames)[v].c_str() << '\n';
    }
    out << "#\n";
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s, t;
        G->edge(static_cast<idx_t>(e), s, t);
        out << graph_export::u(s) + 1 << ' ' << graph_export::u(t) + 1 << '\n';
    }
    file.close();
}

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::storeADJ(const std::string& fn) const {
    if (G == nullptr) throw std::logic_error(msg::no_graph_to_export(fn));
    const std::uint64_t n = G->vertices(), m = G->edges();
    std::uint64_t cells;
    if (__builtin_mul_overflow(n, n, &cells)) throw std::bad_array_new_length();
    std::vector<unsigned char> A(cells, 0);
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s, t;
        G->edge(static_cast<idx_t>(e), s, t);
        A[graph_export::u(s) * n + graph_export::u(t)] = 1;
        A[graph_export::u(t) * n + graph_export::u(s)] = 1;
    }
    // The matrix is complete before the file is opened, so a failure leaves an existing file alone.
    graph_export::TextFile file(fn);
    auto& out = file.out();
    std::string line(n == 0 ? 0 : 2 * n, ',');
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) line[2 * j] = A[i * n + j] ? '1' : '0';
        line[2 * n - 1] = '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    file.close();
}

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::storeFG(const std::string& fn) const {
    if (G == nullptr) throw std::logic_error(msg::no_graph_to_export(fn));
    const std::uint64_t m = G->edges();
    // Block offsets of the edges in the weight layout; every block must lie within the dim weights.
    const auto states = [&](idx_t v) {
        if (Y == nullptr || (Ynames != nullptr && graph_export::u(v) >= Ynames->size()))
            throw std::logic_error(msg::export_no_state_count(fn, graph_export::u(v)));
        return graph_export::u(Y[v]);
    };
    std::vector<std::uint64_t> offset(m);
    std::uint64_t running = 0;
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s, t;
        G->edge(static_cast<idx_t>(e), s, t);
        offset[e] = running;
        std::uint64_t block;
        if (__builtin_mul_overflow(states(s), states(t), &block) ||
            __builtin_add_overflow(running, block, &running) || running > graph_export::u(dim) ||
            (block > 0 && w == nullptr))
            throw std::logic_error(msg::export_too_few_weights(fn));
    }
    graph_export::TextFile file(fn);
    auto& out = file.out();
    out << m << "\n\n";
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s, t;
        G->edge(static_cast<idx_t>(e), s, t);
        const std::uint64_t ys = Y[s], yt = Y[t];
        out << "2\n"
            << graph_export::u(s) << ' ' << graph_export::u(t) << '\n'
            << ys << ' ' << yt << '\n'
            << ys * yt << '\n';
        for (std::uint64_t y = 0; y < yt; ++y)
            for (std::uint64_t x = 0; x < ys; ++x)
                out << x + y * ys << ' '
                    << round_trip_text(std::exp(static_cast<double>(w[offset[e] + x * yt + y]))) << '\n';
        out << '\n';
    }
    file.close();
}

} // namespace QZ
