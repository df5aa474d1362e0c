// Small objectives for driving the optimizers without an inference engine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qz/model/function.h"

namespace qz_test {

// f(x) = 1/2 sum_i a_i (x_i - c_i)^2, gradient a_i (x_i - c_i), Lipschitz value max a_i.
template <typename idx_t, typename val_t>
class Quadratic final : public QZ::Function<idx_t, val_t> {
public:
    Quadratic(std::vector<val_t> a_, std::vector<val_t> c_, std::vector<val_t> x0)
        : QZ::Function<idx_t, val_t>(static_cast<idx_t>(a_.size())), a(std::move(a_)), c(std::move(c_)),
          x(std::move(x0)) {
        for (val_t ai : a)
            if (ai > this->lip) this->lip = ai;
    }
    void set_lip(val_t l) { this->lip = l; }

    void decode_weights() override { ++decodes; }
    val_t* current_point() override { return x.data(); }
    val_t eval() override {
        val_t s = 0;
        for (std::size_t i = 0; i < x.size(); ++i) s += a[i] * (x[i] - c[i]) * (x[i] - c[i]) / 2;
        return s;
    }
    val_t* comp_gradient() override {
        this->g_nrm = 0;
        val_t* g = this->gradient();
        for (std::size_t i = 0; i < x.size(); ++i) {
            g[i] = a[i] * (x[i] - c[i]);
            if (this->g_nrm < std::abs(g[i])) this->g_nrm = std::abs(g[i]);
        }
        return g;
    }

    std::vector<val_t> a, c, x;
    int decodes = 0;
};

// f(w) = 2 + sin w in one coordinate, gradient cos w, Lipschitz value 1.
template <typename idx_t, typename val_t>
class Sine final : public QZ::Function<idx_t, val_t> {
public:
    explicit Sine(val_t w0) : QZ::Function<idx_t, val_t>(1), x{w0} { this->lip = 1; }

    void decode_weights() override {}
    val_t* current_point() override { return x.data(); }
    val_t eval() override { return 2 + std::sin(x[0]); }
    val_t* comp_gradient() override {
        val_t* g = this->gradient();
        g[0] = std::cos(x[0]);
        this->g_nrm = std::abs(g[0]);
        return g;
    }

    std::vector<val_t> x;
};

// Reports scripted values and norms: the k-th comp_gradient (0 = the starting point) takes entry k
// of each script (the last entry repeats); the gradient is a fixed vector. Records its calls.
template <typename idx_t, typename val_t>
class Scripted final : public QZ::Function<idx_t, val_t> {
public:
    Scripted(std::vector<val_t> x0, std::vector<val_t> grad, std::vector<val_t> values_,
             std::vector<val_t> norms_, val_t lip_ = 0)
        : QZ::Function<idx_t, val_t>(static_cast<idx_t>(x0.size())), x(std::move(x0)),
          values(std::move(values_)), norms(std::move(norms_)) {
        std::copy(grad.begin(), grad.end(), this->gradient());
        fixed_gradient = std::move(grad);
        this->lip = lip_;
    }

    void decode_weights() override { calls += "D"; }
    val_t* current_point() override {
        calls += "P";
        return x.data();
    }
    val_t eval() override {
        calls += "E";
        return values[std::min(k - 1, values.size() - 1)];
    }
    val_t* comp_gradient() override {
        calls += "G";
        val_t* g = this->gradient();
        std::copy(fixed_gradient.begin(), fixed_gradient.end(), g);
        this->g_nrm = norms[std::min(k, norms.size() - 1)];
        ++k;
        return g;
    }
    val_t* get_gradient() override {
        calls += "g";
        return this->gradient();
    }

    std::vector<val_t> x;
    std::vector<val_t> fixed_gradient;
    std::vector<val_t> values, norms;
    std::size_t k = 0;
    std::string calls;
};

} // namespace qz_test
