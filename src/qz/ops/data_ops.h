// Loading a data table into DPT (LDX on DPT): from a CSV file or a binary data file named in DFN,
// or from CSV text or a buffer of 16-bit codes the host hands in through EDP. With a model
// container in MPT the table takes the container's state names, so that its codes are the model's
// states, and for the layered graph kinds (RBM, DBT) latent columns for the hidden units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/file_util.h"
#include "qz/core/messages/operations.h"
#include "qz/core/numbered_name.h"
#include "qz/data/categorical_binary_data.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/data/categorical_numpy_data.h"
#include "qz/io/io.h"
#include "qz/ops/held.h"
#include "qz/ops/model_graph.h"

namespace QZ {

namespace ops {

// The registers LDX on DPT reads, read once when the operation starts.
struct DataRegisters {
    void* host = nullptr;                             // EDP: the host's CSV text or buffer of codes
    std::size_t rows = 0;                             // NNN: the rows of a host buffer (0: EDP is text)
    std::size_t bytes = 0;                            // GPX: the bytes of a host buffer
    const std::string* file = nullptr;                // DFN: the file to read without EDP
    bool header = false;                              // HED: the CSV source has a header line
    char missing = 0;                                 // MIS: the CSV source's missing-cell mark
    bool shared = false;                              // YYC: the columns share one list of state names
    std::size_t kind = 0;                             // GRA, low byte: the layered kinds take latent columns
    const std::vector<std::size_t>* layers = nullptr; // LPT: the layers those columns come from
    std::size_t idx = 0, val = 0;                     // IDX and VAL, low bytes: the table's configuration
};

inline DataRegisters data_registers(const vm_t& vm) {
    DataRegisters r;
    r.host = vm.getP(EDP);
    r.rows = vm.get(NNN);
    r.bytes = vm.get(GPX);
    r.file = vm.getS(DFN);
    r.header = vm.getB(HED);
    r.missing = vm.getC(MIS);
    r.shared = vm.getB(YYC);
    r.kind = vm.get(GRA) & 0xFFu;
    r.layers = vm.getLP(LPT);
    r.idx = vm.get(IDX) & 0xFFu;
    r.val = vm.get(VAL) & 0xFFu;
    return r;
}

} // namespace ops

namespace ops::data_detail {

// The first eight bytes of the named file as a little-endian number; a shorter file leaves the
// high bytes 0, a file that does not open gives 0.
inline std::uint64_t file_magic(const std::string& name) {
    std::ifstream in(name, std::ios::in | std::ios::binary);
    if (!in.is_open()) return 0;
    unsigned char bytes[8] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
    std::uint64_t x = 0;
    for (std::streamsize i = 0; i < in.gcount(); ++i) x |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return x;
}

// What a held model container gives a table: its state names (its own lists, or "Y0", "Y1", ...
// made from its state counts) and, for the layered kinds, the latent columns to append.
template <typename idx_t, typename val_t>
struct ModelNames {
    std::vector<std::unique_ptr<std::vector<std::string>>> made;
    std::vector<std::vector<std::string>*> made_lists;
    std::vector<std::vector<std::string>*>* lists = nullptr;
    size_t latent_columns = 0;
    size_t latent_states = 0;

    ModelNames(const ModelNames&) = delete;
    ModelNames& operator=(const ModelNames&) = delete;

    // latent: whether the source takes latent columns (every source but a host buffer).
    ModelNames(const vm_t& vm, const DataRegisters& r, const IO<idx_t, val_t>* io, bool latent) {
        if (io == nullptr) return;
        const AbstractGraph<idx_t>& G = model_graph(vm, *io);
        const size_t n = G.vertices();
        if (io->Ynames != nullptr) {
            lists = io->Ynames;
        } else {
            made.reserve(n);
            made_lists.reserve(n);
            for (size_t v = 0; v < n; ++v) {
                auto names = std::make_unique<std::vector<std::string>>();
                for (size_t x = 0; x < static_cast<size_t>(io->Y[v]); ++x)
                    names->push_back(numbered_name('Y', x));
                made_lists.push_back(names.get());
                made.push_back(std::move(names));
            }
            lists = &made_lists;
        }
        const size_t kind = r.kind;
        if (!latent || (kind != codes::RBM && kind != codes::DBT)) return;
        const std::vector<size_t>* layers = r.layers;
        if (layers == nullptr || layers->empty())
            throw std::out_of_range(msg::LATENT_COLUMNS_REQUIRE_THE_LAYER);
        if ((*layers)[0] >= n) throw std::out_of_range(msg::first_layer_entry_beyond((*layers)[0], n));
        for (size_t i = 1; i + 1 < layers->size(); ++i)
            if (__builtin_add_overflow(latent_columns, (*layers)[i], &latent_columns))
                throw std::out_of_range(msg::LAYER_SIZES_IN_LPT_EXCEED_64_BIT);
        latent_states = io->Y[(*layers)[0]];
    }
};

} // namespace ops::data_detail

// Reads the table, appends its latent columns, then writes RES (bytes read; not for a host
// buffer), DPT and NXX, in this order. A table that fails to read is discarded and the registers
// keep their values. The table previously in DPT is not released here; the context keeps it until
// DEL DPT or its reset.
template <typename idx_t, typename val_t>
void vm_t::loadData0() {
    using ops::data_detail::ModelNames;
    const ops::DataRegisters regs = ops::data_registers(*this);
    const IO<idx_t, val_t>* io = ops::held_model<idx_t, val_t>(*this);
    void* host = regs.host;
    const bool header = regs.header;
    const char missing = regs.missing;
    const bool shared = regs.shared;
    std::unique_ptr<CategoricalData> table;
    bool counted = false;
    double bytes = 0.0;

    // Only NXX tells a buffer of codes from CSV text; GPX, a buffer's size, shows a buffer that NXX 0 would
    // read as text, and a size that is no whole number of columns, a count other than the buffer's bytes.
    if (host != nullptr && regs.rows == 0 && regs.bytes != 0)
        throw std::logic_error(msg::buffer_without_rows(regs.bytes));
    if (host != nullptr && regs.rows != 0 && (regs.bytes % 2 != 0 || regs.bytes / 2 % regs.rows != 0))
        throw std::logic_error(msg::buffer_bytes_not_columns(regs.bytes, regs.rows));
    if (host != nullptr && regs.rows != 0) {
        // Host buffer: NXX rows of GPX / (2·NXX) codes, used in place; no latent columns.
        const ModelNames<idx_t, val_t> model(*this, regs, io, false);
        const size_t rows = regs.rows;
        const size_t cols = regs.bytes / 2 / rows;
        auto buffer = std::make_unique<CategoricalNumPyData>(shared, model.lists);
        buffer->read(static_cast<unsigned short*>(host), rows, cols);
        table = std::move(buffer);
    } else if (host != nullptr) {
        // CSV text: read in place; the table keeps no reference to the host's string.
        const ModelNames<idx_t, val_t> model(*this, regs, io, true);
        const std::string& text = *static_cast<const std::string*>(host);
        auto csv = std::make_unique<CategoricalCSVData>(header, missing, shared, model.lists);
        csv->read_text(text);
        table = std::move(csv);
        table->addColumns(model.latent_columns, model.latent_states);
        counted = true;
        bytes = static_cast<double>(text.size());
    } else {
        // A file: binary when it begins with the magic number, CSV otherwise.
        const ModelNames<idx_t, val_t> model(*this, regs, io, true);
        const std::string name = *regs.file;
        if (ops::data_detail::file_magic(name) == CategoricalBinaryData::MAGIC) {
            table = std::make_unique<CategoricalBinaryData>();
        } else {
            // A model file would read as rows of its bytes, or as a header alone: refused as what it is.
            if (!model_file::begins_with_text(name)) {
                const std::string fits = model_file::other_configurations<idx_t, val_t>(name, true);
                if (!fits.empty()) throw std::logic_error(msg::data_file_is_model_file(name, fits));
            }
            table = std::make_unique<CategoricalCSVData>(header, missing, shared, model.lists);
        }
        table->read(name);
        table->addColumns(model.latent_columns, model.latent_states);
        counted = true;
        bytes = static_cast<double>(static_cast<std::streamoff>(filesize(name)));
    }

    if (counted) set(RES, bytes);
    CategoricalData* held = table.release();
    ops::hold_data(*this, held, regs.idx, regs.val);
    set(NNN, held->size());
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_DATA_OPS(I, V) template void vm_t::loadData0<I, V>();
