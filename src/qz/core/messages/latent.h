// Message texts of latent columns: the layers and units INITLATENT adds to a table.
#pragma once

#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

// Builds the refusals given when the layers in LPT, the graph in GPT and the table in DPT do not
// agree on the latent columns to add. Fixed texts cover a missing or unusable setting; the
// functions set the disagreeing counts side by side so that the user sees which one to change.
// Most texts carry their "INITLATENT: " prefix themselves, but the RBM and LSN texts do not. The
// functions compare nothing, so each must be called only once its mismatch is established.
inline constexpr char INITLATENT_CATEGORIES_LOCKED[] =
    "INITLATENT: the table's categories are locked to a model's names, so latent columns would get no "
    "categories of their own";
inline constexpr char INITLATENT_TWO_LAYER_SIZES[] =
    "INITLATENT: the layered graph needs at least two layer sizes in LPT";
inline constexpr char RBM_LAYERS_COVER_COLUMNS[] = "RBM requires that first and last layer cover all columns";
inline constexpr char INITLATENT_EMPTY_LAST_LAYER[] =
    "INITLATENT: a layered graph with hidden layers needs an empty last layer (the hidden columns follow the "
    "first layer's columns)";
inline constexpr char INITLATENT_DBT_UNIT_COUNTS[] =
    "INITLATENT: the deep Boltzmann tree needs its unit counts in LPT";
inline constexpr char INITLATENT_NEEDS_DBT[] =
    "INITLATENT: GRA DBT needs a deep Boltzmann tree in GPT (BOLTZMANNTREE)";

// The first and last layer sizes of LPT against the table's columns, `added` of them hidden columns an
// earlier INITLATENT appended for other layers or state counts.
inline std::string rbm_layers_vs_columns(std::uint64_t first, std::uint64_t last, std::uint64_t columns,
                                         std::uint64_t added) {
    // The fixed text stays whole at the front, so a caller that matches RBM_LAYERS_COVER_COLUMNS
    // still finds it. The two sizes are shown unsummed, as in "4 + 2 units" against 7 columns.
    std::string text = std::string(RBM_LAYERS_COVER_COLUMNS) + ": LPT's first and last layers hold " +
                       detail::num(first) + " + " + detail::num(last) + " units, the table in DPT has " +
                       detail::num(columns) + " columns";
    // The added columns are part of the column count, not on top of it: 10 columns with 3 added
    // means 7 others.
    if (added > 0)
        text +=
            ", " + detail::num(added) +
            " of them hidden columns an earlier INITLATENT appended (LDX DPT reads the table anew without "
            "them)";
    return text;
}

// Both ends of the range are allowed, so 0 and most + 1 are the nearest refused counts.
inline std::string not_a_latent_state_count(std::uint64_t states, std::uint64_t most) {
    return "LSN " + detail::num(states) + " is not a latent state count from 1 to " + detail::num(most);
}

inline std::string layers_vs_graph(std::uint64_t vertices, std::uint64_t total) {
    return "INITLATENT: the graph in GPT has " + detail::num(vertices) +
           " vertices, but the layers in LPT add up to " + detail::num(total);
}

// Only the middle entries count here, whereas layers_vs_graph takes the sum of all layers: LPT 4,
// 3, 2, 5 gives 5 here and 14 there.
inline std::string hidden_units_vs_lpt(std::uint64_t listed, std::uint64_t hidden) {
    return "INITLATENT: the middle entries of LPT add up to " + detail::num(listed) +
           " units, but the deep Boltzmann tree has " + detail::num(hidden) + " hidden units";
}

// Hidden units are left out, since the text sets the table's columns against visible and output
// units only.
inline std::string table_vs_tree_units(std::uint64_t columns, std::uint64_t visible, std::uint64_t outputs) {
    return "INITLATENT: the table has " + detail::num(columns) +
           " columns, but the deep Boltzmann tree has " + detail::num(visible) + " visible and " +
           detail::num(outputs) + " output units";
}

inline std::string hidden_unit_over_hidden(std::uint64_t unit) {
    return "INITLATENT: hidden unit " + detail::num(unit) + " stands for a unit that is not visible";
}

// The text holds only when seen is greater than states, as with 5 patterns under LSN 4.
inline std::string hidden_unit_patterns(std::uint64_t unit, std::uint64_t seen, std::uint64_t states) {
    return "INITLATENT: hidden unit " + detail::num(unit) + " shows " + detail::num(seen) +
           " patterns, more than LSN " + detail::num(states);
}

} // namespace QZ::msg
