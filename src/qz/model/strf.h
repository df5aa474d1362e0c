// The spatio-temporal random field: a pairwise model over T time slices of a base graph whose
// parameters act on later slices through a decay kernel.
//
// Its parameters delta have the engine's weight layout. Every edge e of slice z has copies e_tau,
// the edge of the same kind over the same base vertex or base edge in slice tau <= z, and
//   w[e](x, y)   = sum_{tau = 0..z} c(tau, z) delta[e_tau](x, y)                    (decoding)
//   g[e_tau](x, y) = sum over the edges e of slice z >= tau with copy e_tau of c(tau, z) gw[e](x, y)
// with gw = p - emp the pairwise model's gradient at w (the chain rule through the decoding). Both run as
// running sums in long double along each track for NONE, the power kernels and STRF_EX (time linear in
// the weights), and pair by pair, T^2/2 terms per cell of a track, for the others.
//
// Decay kernels c(x, z) for 0 <= x <= z, with r = (1 + x)/(z + 1); each grows from a floor at
// x = 0 to 1 at x = z:
//   NONE    1                  STRF_LI  r         STRF_QU  r^2        STRF_CU  r^3
//   STRF_RA 1/(z - x + 1)      STRF_EX  exp(x - z)
//   The inverse kernels map x from [0, z] onto [l, 1] (l the base kernel's floor), apply the base
//   kernel's inverse to get x' in [0, z] and map x' onto [l, 1] again, with P = project(., 0, z, l, 1):
//   STRF_IQU  l = 1/(z + 1)^2   x' = (z + 1) P(x)^(1/2) - 1
//   STRF_ICU  l = 1/(z + 1)^3   x' = (z + 1) P(x)^(1/3) - 1
//   STRF_IRA  l = 1/(z + 1)     x' = (z + 1) - 1/P(x)
//   STRF_IEX  l = exp(-z)       x' = z + log P(x)
//   result P(x'). At x = 0 every inverse kernel gives its floor l; STRF_IEX returns l directly there
//   when l is below the normal range, where log P(0) would lose -z (or be -inf). Any other code (INTEGERREP,
//   DBTREP, ISING, beyond) gives 0.
// Lipschitz value: 2 |E| RR DD, RR = sum_v Y_v^2 + sum_{(s,t)} 3 Y_s Y_t over the base graph and
// DD = sum_{k < T} sum_{l <= k} c(l, k)^2 (see decay_mass).
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/codes.h"
#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/model.h"
#include "qz/graph/st_graph.h"
#include "qz/model/mrf.h"

namespace QZ {

template <typename idx_t, typename val_t>
class STRF : public MRF<idx_t, val_t> {
public:
    using typename MRF<idx_t, val_t>::Engine;

    // The engine's graph must be a spatio-temporal graph whose copies of one base vertex have the
    // same state count in every slice; otherwise std::logic_error. delta starts as the engine's
    // weights.
    STRF(idx_t decay, Engine* E)
        : MRF<idx_t, val_t>(E), dMode(static_cast<ReparamType>(decay)), GT(spatio_temporal(this->G)) {
        const std::size_t n = GT->base()->vertices(), T = GT->slices();
        for (std::size_t t = 1; t < T; ++t)
            for (std::size_t v = 0; v < n; ++v)
                if (this->Y[t * n + v] != this->Y[v])
                    throw std::logic_error(
                        msg::slice_state_counts_differ(v, this->Y[v], this->Y[t * n + v], t));
        this->lip = lipschitz();
        build_tables();
        delta.assign(this->w, this->w + this->d);
    }
    ~STRF() override = default;

    void decode_weights() override { convert(); }

    // delta itself: what a caller writes here is what the next decoding uses.
    val_t* current_point() override {
        converted = false;
        return delta.data();
    }

    // Each weight's own gradient gw = p - emp first, then the chain rule: by running sums along each
    // track for the kernels that have them, else pair by pair (see chain_rule_by_pairs). A stop
    // requested meanwhile ends it with Interrupted.
    val_t* comp_gradient() override {
        convert();
        this->ENGINE->infer(Engine::STD);
        val_t* g = this->gradient();
        const std::size_t d = this->d;
        WorkStops stops;
        if (has_running_sums(dMode)) {
            // Parameters and weights share the layout: gw of every weight goes where its parameter's
            // gradient will be, and the backward sums turn it into that gradient in place.
            const std::size_t m = woff.size();
            for (std::size_t e = 0; e < m; ++e) {
                std::size_t i = woff[e];
                for (idx_t x = 0; x < rows[e]; ++x)
                    for (idx_t y = 0; y < cols[e]; ++y, ++i) g[i] = own_gradient(e, x, y, i);
                stops.add(std::size_t(rows[e]) * cols[e]);
            }
            running_sums<true>(g, g, stops);
        } else {
            for (std::size_t i = 0; i < d; ++i) g[i] = 0;
            if (has_pairs(dMode)) chain_rule_by_pairs(g, stops);
        }
        // Maximum norm; a NaN entry leaves it unchanged.
        val_t nrm = 0;
        for (std::size_t i = 0; i < d; ++i)
            if (nrm < std::abs(g[i])) nrm = std::abs(g[i]);
        this->g_nrm = nrm;
        return g;
    }

    // Writes every engine weight from delta: by running sums along each track for the kernels that
    // have them, else pair by pair, slice by slice with one row of coefficients; every weight is 0
    // under a code outside the kernels. A stop requested meanwhile ends it with Interrupted (the
    // weights then hold a partial decoding, which every operation decodes anew).
    void convert() {
        WorkStops stops;
        if (has_running_sums(dMode))
            running_sums<false>(delta.data(), this->w, stops);
        else if (has_pairs(dMode))
            convert_by_pairs(stops);
        else
            for (std::size_t i = 0; i < this->d; ++i) this->w[i] = 0;
        converted = true;
    }

    // The slice of the edge that owns weight i.
    idx_t edge_weight_time(idx_t i) const { return GT->edge_time(this->ENGINE->weightEdgeLookup(i)); }

    // The coefficient with which the parameter of slice x acts on a weight of slice z (x <= z).
    static val_t decay_coeff(idx_t x, idx_t z, idx_t _dMode) { return coeff_in(row_of(z, _dMode), x); }

    // The affine map of x from [a, b] onto [l, u]; a point interval (a = b) maps onto l = u.
    static val_t project(val_t x, val_t a, val_t b, val_t l, val_t u) {
        if (a != b) return (u - l) * ((x - a) / (b - a)) + l;
        assert(x == a && "x==a");
        assert(l == u && "l==u");
        return l;
    }

private:
    // What the coefficients of one slice z share: z as a value and the inverse kernels' floor.
    struct KernelRow {
        idx_t mode, z;
        val_t zv, z1, l;
    };

    static KernelRow row_of(idx_t z, idx_t mode) {
        const val_t one = 1, zv = static_cast<val_t>(z), z1 = zv + one;
        val_t l = 0;
        switch (mode) {
        case STRF_IQU:
            l = one / std::pow(z1, val_t(2));
            break;
        case STRF_ICU:
            l = one / std::pow(z1, val_t(3));
            break;
        case STRF_IRA:
            l = one / z1;
            break;
        case STRF_IEX:
            l = std::exp(-zv);
            break;
        default:
            break;
        }
        return {mode, z, zv, z1, l};
    }

    // The coefficient of slice x <= R.z in the row R.
    static val_t coeff_in(const KernelRow& R, idx_t x) {
        const val_t one = 1, xv = static_cast<val_t>(x), zv = R.zv, z1 = R.z1, l = R.l;
        switch (R.mode) {
        case NONE:
            return one;
        case STRF_LI:
            return (one + xv) / z1;
        case STRF_QU:
            return std::pow((one + xv) / z1, val_t(2));
        case STRF_CU:
            return std::pow((one + xv) / z1, val_t(3));
        case STRF_RA:
            return one / static_cast<val_t>(R.z - x + 1);
        case STRF_EX:
            return std::exp(xv - zv);
        case STRF_IQU: {
            const val_t q = project(xv, 0, zv, l, one);
            return project(z1 * std::pow(q, val_t(0.5)) - one, 0, zv, l, one);
        }
        case STRF_ICU: {
            const val_t q = project(xv, 0, zv, l, one);
            return project(z1 * std::pow(q, one / val_t(3)) - one, 0, zv, l, one);
        }
        case STRF_IRA: {
            const val_t q = project(xv, 0, zv, l, one);
            return project(z1 - one / q, 0, zv, l, one);
        }
        case STRF_IEX: {
            // Below the normal range exp(-z) has lost its precision (or is 0), so log(q) at x = 0 is
            // no longer -z; the coefficient there is the floor itself, exactly as the formula gives it.
            if (x == 0 && !(l >= std::numeric_limits<val_t>::min())) return l;
            const val_t q = project(xv, 0, zv, l, one);
            return project(zv + std::log(q), 0, zv, l, one);
        }
        default:
            return 0;
        }
    }

    static const STGraph<idx_t>* spatio_temporal(const AbstractGraph<idx_t>* G) {
        const auto* st = dynamic_cast<const STGraph<idx_t>*>(G);
        if (st == nullptr) throw std::logic_error(msg::ST_MODEL_NEEDS_ST_GRAPH);
        return st;
    }

    // 2 |E| RR DD (see the header). A graph without edges has 0 whatever DD is, and DD is summed only
    // for the others.
    val_t lipschitz() const {
        const AbstractGraph<idx_t>& B = *GT->base();
        const std::size_t n = B.vertices(), m = B.edges();
        const std::uint64_t edges = GT->edges();
        if (edges == 0) return 0;
        val_t RR = 0;
        for (std::size_t v = 0; v < n; ++v) RR += static_cast<val_t>(std::uint64_t(this->Y[v]) * this->Y[v]);
        for (std::size_t b = 0; b < m; ++b) {
            idx_t s = 0, t = 0;
            B.edge(static_cast<idx_t>(b), s, t);
            RR += static_cast<val_t>(3 * std::uint64_t(this->Y[s]) * this->Y[t]);
        }
        return static_cast<val_t>(2 * edges) * RR * static_cast<val_t>(decay_mass(dMode, GT->slices()));
    }

    // DD = sum over k < T of the row sums S(k) = sum_{l <= k} c(l, k)^2. With K = k + 1 the direct
    // kernels have closed forms (power sums of j = 1..K over K^2p) or running sums:
    //   NONE     K                                    STRF_LI  (K+1)(2K+1) / (6K)
    //   STRF_QU  (K+1)(2K+1)(3K^2+3K-1) / (30K^3)     STRF_CU  (K+1)(2K+1)(3K^4+6K^3-3K+1) / (42K^5)
    //   STRF_RA  sum_{j=1..K} 1/j^2                   STRF_EX  sum_{j=0..k} exp(-2j)
    // so DD takes time linear in T. The inverse kernels have none (the slice enters inside their roots
    // and logarithms): their rows are summed entry by entry in val_t, T^2/2 coefficients, and a stop
    // requested (see StopCheck) ends the sum with Interrupted.
    static long double decay_mass(idx_t mode, std::size_t T) {
        long double DD = 0, running = 0;
        switch (mode) {
        case NONE:
        case STRF_LI:
        case STRF_QU:
        case STRF_CU:
            for (std::size_t k = 0; k < T; ++k) DD += power_row_mass(mode, static_cast<long double>(k) + 1);
            return DD;
        case STRF_RA:
        case STRF_EX:
            for (std::size_t k = 0; k < T; ++k) {
                const long double j = static_cast<long double>(k);
                running += mode == STRF_RA ? 1 / ((j + 1) * (j + 1)) : std::exp(-2 * j);
                DD += running;
            }
            return DD;
        case STRF_IQU:
        case STRF_ICU:
        case STRF_IRA:
        case STRF_IEX:
            return inverse_mass(mode, T);
        default:
            return 0; // every coefficient is 0
        }
    }

    // S(k) of the kernels whose coefficient is 1 or a power of (1 + l)/K.
    static long double power_row_mass(idx_t mode, long double K) {
        switch (mode) {
        case STRF_LI:
            return (K + 1) * (2 * K + 1) / (6 * K);
        case STRF_QU:
            return (K + 1) * (2 * K + 1) * (3 * K * K + 3 * K - 1) / (30 * K * K * K);
        case STRF_CU:
            return (K + 1) * (2 * K + 1) * (3 * K * K * K * K + 6 * K * K * K - 3 * K + 1) /
                   (42 * K * K * K * K * K);
        default:
            return K;
        }
    }

    static val_t inverse_mass(idx_t mode, std::size_t T) {
        const StopCheck stop_check;
        val_t DD = 0;
        for (std::size_t k = 0; k < T; ++k) {
            throw_if_stopped(stop_check);
            const KernelRow R = row_of(static_cast<idx_t>(k), mode);
            for (std::size_t l = 0; l <= k; ++l) {
                const val_t c = coeff_in(R, static_cast<idx_t>(l));
                DD += c * c;
            }
        }
        return DD;
    }

    // The coefficients of slice z's weights, row[x] = decay_coeff(x, z) for x <= z.
    const val_t* fill_row(std::size_t z) {
        const KernelRow R = row_of(static_cast<idx_t>(z), dMode);
        for (std::size_t x = 0; x <= z; ++x) row[x] = coeff_in(R, static_cast<idx_t>(x));
        return row.data();
    }

    // The interrupt check of the decoding and of the chain rule: once per about 2^20 multiply-adds, so
    // that neither long tracks nor large edge blocks delay a stop.
    class WorkStops {
    public:
        void add(std::uint64_t work) {
            if ((done_ += work) < BLOCK) return;
            done_ = 0;
            throw_if_stopped(check_);
        }

    private:
        static constexpr std::uint64_t BLOCK = std::uint64_t(1) << 20;
        const StopCheck check_;
        std::uint64_t done_ = 0;
    };
    // The work of one coefficient of an inverse kernel (a root or a logarithm), in multiply-adds.
    static constexpr std::uint64_t COEFF_WORK = 16;

    // The power p of the kernels c(tau, z) = ((1 + tau)/(1 + z))^p: NONE 0, STRF_LI 1, STRF_QU 2,
    // STRF_CU 3; -1 for any other code.
    static int power_of(idx_t mode) {
        switch (mode) {
        case NONE:
            return 0;
        case STRF_LI:
            return 1;
        case STRF_QU:
            return 2;
        case STRF_CU:
            return 3;
        default:
            return -1;
        }
    }
    static bool has_running_sums(idx_t mode) { return power_of(mode) >= 0 || mode == STRF_EX; }
    // The kernels summed coefficient by coefficient: the rational and the inverse kernels.
    static bool has_pairs(idx_t mode) { return mode == STRF_RA || (mode >= STRF_IQU && mode <= STRF_IEX); }

    // Along each track, CHUNK cells at a time, in long double, with v_z the value of slice z:
    //   decoding (forward, v = delta into w):
    //     power kernels  S_z = S_{z-1} + (1 + z)^p v_z,    w_z = S_z / (1 + z)^p
    //     STRF_EX        w_z = w_{z-1} / e + v_z
    //   chain rule (backward, v = gw into g, in place):
    //     power kernels  S_z = S_{z+1} + v_z / (1 + z)^p,  g_z = (1 + z)^p S_z
    //     STRF_EX        g_z = g_{z+1} / e + v_z
    // which are the sums over tau <= z, resp. z >= tau, of c(tau, z) times the values, each entry in
    // time linear in the track's length.
    template <bool BACKWARD>
    void running_sums(const val_t* in, val_t* out, WorkStops& stops) const {
        constexpr std::size_t CHUNK = 32;
        const int p = power_of(dMode);
        const long double decay = std::exp(-1.0L);
        const std::size_t tracks = track_start.size() - 1;
        for (std::size_t t = 0; t < tracks; ++t) {
            const std::size_t first = track_start[t], length = track_start[t + 1] - first;
            const std::size_t cells = track_cells[t];
            for (std::size_t k0 = 0; k0 < cells; k0 += CHUNK) {
                const std::size_t kn = std::min(CHUNK, cells - k0);
                long double S[CHUNK] = {};
                for (std::size_t i = 0; i < length; ++i) {
                    const std::size_t z = BACKWARD ? length - 1 - i : i;
                    const val_t* v = in + copy_off[first + z] + k0;
                    val_t* o = out + copy_off[first + z] + k0;
                    if (p < 0) {
                        for (std::size_t k = 0; k < kn; ++k) {
                            S[k] = S[k] * decay + v[k];
                            o[k] = static_cast<val_t>(S[k]);
                        }
                    } else {
                        const long double a = power(static_cast<long double>(z) + 1, p);
                        for (std::size_t k = 0; k < kn; ++k) {
                            if constexpr (BACKWARD) {
                                S[k] += v[k] / a;
                                o[k] = static_cast<val_t>(S[k] * a);
                            } else {
                                S[k] += a * v[k];
                                o[k] = static_cast<val_t>(S[k] / a);
                            }
                        }
                    }
                    stops.add(kn);
                }
            }
        }
    }

    static long double power(long double x, int p) {
        long double r = 1;
        for (int i = 0; i < p; ++i) r *= x;
        return r;
    }

    // The gradient of weight i, cell (x, y) of edge e, as the pairwise model has it: gw = p - emp.
    val_t own_gradient(std::size_t e, idx_t x, idx_t y, std::size_t i) const {
        val_t psi = 0, Z = 0;
        this->ENGINE->edge_marginal(static_cast<idx_t>(e), x, y, psi, Z);
        return -(this->emp[i] - psi / Z);
    }

    // Decoding coefficient by coefficient: (T + 1) T / 2 coefficients and as many multiply-adds per
    // cell of a track.
    void convert_by_pairs(WorkStops& stops) {
        val_t* w = this->w;
        for (std::size_t z = 0; z < T_; ++z) {
            if (slice_start[z] == slice_start[z + 1]) continue;
            const val_t* c = fill_row(z);
            stops.add(COEFF_WORK * (z + 1));
            for (std::size_t p = slice_start[z]; p < slice_start[z + 1]; ++p) {
                const std::size_t e = by_slice[p], own = woff[e], cells = std::size_t(rows[e]) * cols[e];
                const std::size_t* copies = &copy_off[track[e]];
                for (std::size_t k = 0; k < cells; ++k) {
                    val_t acc = 0;
                    for (std::size_t tau = 0; tau <= z; ++tau) acc = delta[copies[tau] + k] * c[tau] + acc;
                    w[own + k] = acc;
                    stops.add(z + 1);
                }
            }
        }
    }

    // The chain rule coefficient by coefficient into g (zeroed), slice by slice so that one row of
    // coefficients serves all edges of the slice. A parameter's entry collects from the edges of its
    // own track only, and those come in slice order as in edge order.
    void chain_rule_by_pairs(val_t* g, WorkStops& stops) {
        for (std::size_t z = 0; z < T_; ++z) {
            if (slice_start[z] == slice_start[z + 1]) continue;
            const val_t* c = fill_row(z);
            stops.add(COEFF_WORK * (z + 1));
            for (std::size_t p = slice_start[z]; p < slice_start[z + 1]; ++p) {
                const std::size_t e = by_slice[p], own = woff[e];
                const std::size_t* copies = &copy_off[track[e]];
                std::size_t k = 0;
                for (idx_t x = 0; x < rows[e]; ++x)
                    for (idx_t y = 0; y < cols[e]; ++y, ++k) {
                        const val_t gw = own_gradient(e, x, y, own + k);
                        for (std::size_t tau = 0; tau <= z; ++tau) g[copies[tau] + k] += c[tau] * gw;
                        stops.add(z + 1);
                    }
            }
        }
    }

    // Per edge its slice, its block and the offsets of its copies in slices 0 .. its own, and the
    // edges listed slice by slice. The edges of one kind over one base vertex or base edge form a
    // track, one edge per slice; copy_off holds each track's block offsets slice by slice, so the
    // copies of an edge are copy_off[track[e] + tau]. Memory is linear in the edges and slices.
    void build_tables() {
        const std::size_t m = GT->edges(), T = GT->slices();
        // Per edge: seven offsets (two per track at most) and two state counts kept, two offsets and a
        // flag while building;
        // per slice a coefficient and an offset kept, an offset while building; plus the parameters.
        const char* what = "the spatio-temporal model's tables";
        const std::uint64_t per_edge = 9 * sizeof(std::size_t) + 2 * sizeof(idx_t) + 1;
        const std::uint64_t per_slice = sizeof(val_t) + 2 * sizeof(std::size_t);
        charge_tables(what, checked_add(checked_add(checked_mul(checked_add(T, 1, what), per_slice, what),
                                                    checked_mul(m, per_edge, what), what),
                                        checked_mul(this->d, sizeof(val_t), what), what));
        T_ = T;
        row.assign(T, val_t(0));
        woff.resize(m);
        rows.resize(m);
        cols.resize(m);
        slice.resize(m);
        track.resize(m);
        copy_off.assign(m, 0);
        // The first edge of a track is its slice-0 edge; its track's length is the largest slice
        // among the track's edges plus one.
        std::vector<std::size_t> head(m), length(m, 0);
        for (std::size_t e = 0; e < m; ++e) {
            idx_t s = 0, t = 0;
            GT->edge(static_cast<idx_t>(e), s, t);
            woff[e] = this->ENGINE->edgeWeightOffset(static_cast<idx_t>(e));
            rows[e] = this->Y[s];
            cols[e] = this->Y[t];
            slice[e] = GT->edge_time(static_cast<idx_t>(e));
            head[e] = GT->edge_time_swap(static_cast<idx_t>(e), 0);
            if (head[e] >= m || slice[e] >= T) throw std::logic_error(msg::ST_GRAPH_INCONSISTENT);
            if (length[head[e]] < slice[e] + 1) length[head[e]] = slice[e] + 1;
        }
        // Each track takes length slots; every slot must be filled by exactly one edge.
        std::size_t next = 0;
        track_start.clear();
        track_cells.clear();
        for (std::size_t e = 0; e < m; ++e) {
            if (head[e] != e) continue;
            track[e] = next;
            track_start.push_back(next);
            track_cells.push_back(std::size_t(rows[e]) * cols[e]);
            next += length[e];
        }
        track_start.push_back(next);
        std::vector<char> filled(m, 0);
        for (std::size_t e = 0; e < m; ++e) {
            if (head[head[e]] != head[e] || next != m) throw std::logic_error(msg::ST_GRAPH_INCONSISTENT);
            track[e] = track[head[e]];
            char& slot = filled[track[e] + slice[e]];
            if (slot) throw std::logic_error(msg::ST_GRAPH_INCONSISTENT);
            slot = 1;
            copy_off[track[e] + slice[e]] = woff[e];
        }
        // The edges by slice, in edge order within a slice (a counting sort).
        slice_start.assign(T + 1, 0);
        for (std::size_t e = 0; e < m; ++e) ++slice_start[slice[e] + 1];
        for (std::size_t z = 0; z < T; ++z) slice_start[z + 1] += slice_start[z];
        by_slice.resize(m);
        std::vector<std::size_t> place(slice_start.begin(), slice_start.end() - 1);
        for (std::size_t e = 0; e < m; ++e) by_slice[place[slice[e]]++] = e;
    }

    bool converted = true;
    std::vector<val_t> delta; // parameters in the engine's weight layout
    ReparamType dMode;        // the decay kernel
    const STGraph<idx_t>* GT; // the engine's graph, as a spatio-temporal graph

    std::size_t T_ = 0;
    std::vector<val_t> row;               // one slice's coefficients, filled by fill_row
    std::vector<std::size_t> woff;        // first weight of each edge's block
    std::vector<idx_t> rows;              // state count of each edge's first end
    std::vector<idx_t> cols;              // and of its second end
    std::vector<std::size_t> slice;       // slice of each edge
    std::vector<std::size_t> track;       // where the edge's track starts in copy_off
    std::vector<std::size_t> copy_off;    // block offsets of every track, slice by slice
    std::vector<std::size_t> track_start; // where each track starts in copy_off, and the end (tracks + 1)
    std::vector<std::size_t> track_cells; // cells of each track's edges
    std::vector<std::size_t> by_slice;    // the edges ordered by slice
    std::vector<std::size_t> slice_start; // where each slice's edges start in by_slice (T + 1)
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class STRF)
} // namespace QZ
