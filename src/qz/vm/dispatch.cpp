// Dispatch of the operations on data, graphs and models by the numeric configuration in IDX and
// VAL, and the release of the model container, graph, data table and marginals array. Operations
// whose typed implementation is not part of the library yet refuse with "operation not
// available: " and their keyword.
#include <stdexcept>
#include <string>

#include "qz/vm/vm.h"

namespace QZ {

bool vm_t::supported_pair() const {
    const std::size_t i = get(IDX) & 0xFFu;
    const std::size_t v = get(VAL) & 0xFFu;
    return i <= idxUINT64 && (v == i || (v >= valFLT32 && v <= valFLTMPREC));
}

void vm_t::unavailable(const char* keyword) const {
    // An unsupported pair runs nothing, as for the operations that are available.
    if (supported_pair()) throw std::logic_error(std::string("operation not available: ") + keyword);
}

void vm_t::estimateFunc() {
    unavailable("ESTIMATE");
}
void vm_t::sampleFunc() {
    unavailable("SAMPLE");
}
void vm_t::predictFunc() {
    unavailable("PREDICT");
}
void vm_t::scoreFunc() {
    unavailable("SCORE");
}
void vm_t::inferFunc() {
    unavailable("INFER");
}
void vm_t::modelFunc() {
    unavailable("MODEL");
}
void vm_t::statsFunc() {
    unavailable("STATS");
}
void vm_t::loadGraph() {
    unavailable("LDX");
}
void vm_t::loadData() {
    unavailable("LDX");
}
void vm_t::storeGraph() {
    unavailable("STORE");
}
void vm_t::convertGraphST() {
    unavailable("STGRAPH");
}
void vm_t::convertGraphDBT() {
    unavailable("BOLTZMANNTREE");
}
void vm_t::convertGraphJT() {
    unavailable("JUNCTIONTREE");
}
void vm_t::convertGraphFlat() {
    unavailable("FLATGRAPH");
}
void vm_t::initLatent() {
    unavailable("INITLATENT");
}
void vm_t::initGauss() {
    unavailable("INITGAUSS");
}
void vm_t::initZero() {
    unavailable("INITZERO");
}
void vm_t::closedForm() {
    unavailable("CLOSEDFORM");
}
void vm_t::load_edge(const std::size_t&) {
    unavailable("EDG");
}
void vm_t::mcpyfunc(void*, std::size_t, double) {
    unavailable("MEMCOPY");
}
void vm_t::psifunc(std::size_t, VarType) {
    unavailable("PSI");
}
void vm_t::setW(std::size_t, double) {
    unavailable("STW");
}

std::size_t vm_t::getDim() const {
    unavailable("DIM");
    return 0;
}

double vm_t::getW(std::size_t) const {
    unavailable("LDW");
    return 0.0;
}

double vm_t::getPr(std::size_t) const {
    unavailable("LDP");
    return 0.0;
}

double vm_t::getE(std::size_t) const {
    unavailable("LDE");
    return 0.0;
}

std::size_t vm_t::getVertexStates(const std::size_t&) const {
    unavailable("GSX");
    return 0;
}

std::size_t vm_t::getCliqueStates(std::size_t) const {
    unavailable(op == TRANS ? "TRANSLATE" : "GNX");
    return 0;
}

std::size_t vm_t::getDegree(std::size_t) const {
    unavailable("GNN");
    return 0;
}

void vm_t::loadModel() {
    if (!supported_pair()) {
        // Nothing is built for an unsupported pair; what MPT held stays owned by the context.
        set(MPT, static_cast<void*>(nullptr));
        return;
    }
    unavailable("LDX");
}

void vm_t::accuracy(void*, void*, std::size_t) {
    unavailable("ACC");
}
void vm_t::rmse(void*, void*, std::size_t) {
    unavailable("RMSE");
}

void vm_t::store_model() {
    unavailable("STORE");
}
void vm_t::store_data() {
    unavailable("STORE");
}
void vm_t::load_cell(std::size_t, std::size_t) {
    unavailable("LDD");
}
void vm_t::hide_column(std::size_t) {
    unavailable("HIDE");
}
void vm_t::copy_column(void*, void*, std::size_t) {
    unavailable("CPY");
}

bool vm_t::freeModel() {
    releaseHeld(MPT);
    return true;
}

bool vm_t::freeGraph() {
    if (getP(GPT) != nullptr && (get(IDX) & 0xFFu) > idxUINT64)
        throw std::logic_error("unsupported storage type");
    releaseHeld(GPT);
    return true;
}

void vm_t::freeData() {
    releaseHeld(DPT);
}

void vm_t::freeMarginals() {
    releaseHeld(PPT);
}

} // namespace QZ
