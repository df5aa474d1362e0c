// The CSV reader against a plain reading of the same text: every table it builds from a stream, a
// file or the host's text, over inputs that cross its blocks, equals the one read line by line here.
#include "test_util.h"

#include <cstddef>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using QZ::CategoricalData;
using qz_test::TempFile;

namespace {

// The table as a plain reading defines it: lines end at LF, CR or CRLF; with a header the first line
// names the columns; empty lines are skipped; a field beginning with the missing character is missing;
// codes number names in order of first appearance, per column or over the whole table when shared.
struct CsvReference {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> names; // per column, or one list when shared
    std::vector<std::vector<size_t>> rows;

    CsvReference(const std::string& text, bool has_header, char missing, bool shared) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r' && text[i] != '\n') continue;
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        if (start < text.size()) lines.push_back(text.substr(start)); // an unended last line
        std::vector<std::map<std::string, size_t>> codes;
        for (size_t l = 0; l < lines.size(); ++l) {
            std::vector<std::string> fields;
            for (size_t from = 0;;) {
                const size_t comma = lines[l].find(',', from);
                fields.push_back(lines[l].substr(from, comma == std::string::npos ? comma : comma - from));
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
            if (has_header && l == 0) {
                header = fields;
                continue;
            }
            if (lines[l].empty()) continue;
            const size_t lists = shared ? 1 : fields.size();
            if (codes.size() < lists) codes.resize(lists), names.resize(lists);
            std::vector<size_t>& row = rows.emplace_back();
            for (size_t col = 0; col < fields.size(); ++col) {
                if (fields[col][0] == missing) {
                    row.push_back(CategoricalData::MIS_VAL);
                    continue;
                }
                const size_t e = shared ? 0 : col;
                const auto [it, added] = codes[e].emplace(fields[col], names[e].size());
                if (added) names[e].push_back(fields[col]);
                row.push_back(it->second);
            }
        }
    }

    // A header of fewer names than the rows have fields is refused.
    bool refused(bool has_header) const {
        return has_header && !rows.empty() && header.size() < rows[0].size();
    }
};

void expect_equal(const CategoricalData& t, const CsvReference& want, bool has_header) {
    ASSERT_EQ(t.rows(), want.rows.size());
    const size_t cols = want.rows.empty() ? 0 : want.rows[0].size();
    ASSERT_EQ(t.columns(), cols);
    for (size_t c = 0; c < cols; ++c) {
        EXPECT_EQ(t.columnName(c), has_header ? want.header[c] : "X" + std::to_string(c));
        // Shared categories: every column shows the one list, compared once.
        if (want.names.size() == 1 && c > 0)
            EXPECT_EQ(t.categoryNames(c), t.categoryNames(0));
        else
            EXPECT_EQ(t.categoryNames(c).strings(), want.names[c]) << "column " << c;
    }
    // Row by row in one comparison: a check per cell would take minutes on tables this large.
    std::vector<size_t> want_codes, got_codes;
    for (const auto& row : want.rows) want_codes.insert(want_codes.end(), row.begin(), row.end());
    if (t.rows() > 0) got_codes.assign(t.read_codes(), t.read_codes() + t.rows() * cols);
    EXPECT_TRUE(got_codes == want_codes);
}

// Random names of 1 to 24 bytes over an alphabet that holds a NUL byte, quotes and a space, so that
// names of up to 8 bytes differ from longer ones sharing their start or end.
std::string random_name(std::mt19937& rng, size_t states) {
    static const char alphabet[] = {'a', 'b', '"', ' ', '\0', '7'};
    std::uniform_int_distribution<size_t> pick(0, states - 1);
    const size_t k = pick(rng);
    std::string name(1 + k % 24, 'a');
    for (size_t i = 0, v = k; i < name.size(); ++i, v /= 3) name[i] = alphabet[(v + i) % 6];
    return name + std::to_string(k % 7);
}

struct Shape {
    const char* what;
    size_t rows, cols, states;
    double missing, empty_lines;
};

// Text of rows x cols random names, ends drawn among LF, CRLF and CR, some empty lines, no final end.
std::string random_csv(const Shape& s, bool header, std::mt19937& rng) {
    static const char* const ends[] = {"\n", "\r\n", "\r"};
    std::uniform_int_distribution<int> end(0, 2);
    std::bernoulli_distribution hole(s.missing), blank(s.empty_lines);
    std::string text;
    if (header)
        for (size_t c = 0; c < s.cols; ++c) text += (c ? ",h" : "h") + std::to_string(c);
    for (size_t r = 0; r < s.rows; ++r) {
        if (header || r > 0) text += ends[end(rng)];
        while (blank(rng)) text += ends[end(rng)];
        for (size_t c = 0; c < s.cols; ++c) {
            if (c > 0) text += ',';
            text += hole(rng) ? (c % 2 ? "?" : "?x") : random_name(rng, s.states);
        }
    }
    return text;
}

} // namespace

// Inputs larger than the reader's 1 MB blocks put lines, and names, across block ends; one line of
// more than a block makes the reader grow its block.
TEST(CSVReaderAgainstReference, RandomTablesReadAlikeFromStreamFileAndHostText) {
    const Shape shapes[] = {
        {"few rows", 5, 3, 4, 0.2, 0.3},
        {"many states per column", 8000, 4, 3000, 0.05, 0.01},
        {"long table of few states", 30000, 6, 3, 0.1, 0.001},
        {"wide table", 100, 1000, 40, 0.1, 0.0},
        {"one line longer than a block", 2, 100000, 20000, 0.0, 0.0},
    };
    std::mt19937 rng(5);
    TempFile file("reference.csv");
    for (const Shape& s : shapes) {
        for (const bool header : {false, true}) {
            for (const bool shared : {false, true}) {
                SCOPED_TRACE(std::string(s.what) + (header ? ", header" : "") + (shared ? ", shared" : ""));
                const std::string text = random_csv(s, header, rng);
                const CsvReference want(text, header, '?', shared);
                ASSERT_EQ(want.rows.size(), s.rows);

                QZ::CategoricalCSVData from_stream(header, '?', shared, nullptr);
                std::istringstream in(text);
                from_stream.read(in);
                expect_equal(from_stream, want, header);

                QZ::CategoricalCSVData from_text(header, '?', shared, nullptr);
                from_text.read_text(text);
                expect_equal(from_text, want, header);

                file.write(text);
                QZ::CategoricalCSVData from_file(header, '?', shared, nullptr);
                from_file.read(file.path);
                expect_equal(from_file, want, header);
            }
        }
    }
}

// Hand-made inputs at the edges: final line ends or none, empty lines around the header, names that
// differ only past their eighth byte or by a trailing NUL.
TEST(CSVReaderAgainstReference, EdgeInputsReadAlike) {
    using namespace std::string_literals;
    const std::string texts[] = {
        "a,b\r\n\r\nc,d\r\n", "\r\na,b\nc,d",
        "\n\n\na,b\n",        "abcdefgh,abcdefghi\nabcdefgh,abcdefghj\nabcdefgi,abcdefghi\n",
        "a\0,a\na,a\0\n"s,    "12345678901234567,x\n12345678901234568,x\n22345678901234567,x\r",
        "?,?\nx,?y\n",        "x\r\r\r\ny\r\n\nz",
    };
    for (const std::string& text : texts) {
        for (const bool header : {false, true}) {
            for (const bool shared : {false, true}) {
                SCOPED_TRACE(testing::PrintToString(text) + (header ? ", header" : "") +
                             (shared ? ", shared" : ""));
                const CsvReference want(text, header, '?', shared);
                QZ::CategoricalCSVData from_stream(header, '?', shared, nullptr);
                std::istringstream in(text);
                QZ::CategoricalCSVData from_text(header, '?', shared, nullptr);
                if (want.refused(header)) {
                    EXPECT_THROW_HAS(from_stream.read(in), std::logic_error, "the header line has");
                    EXPECT_THROW_HAS(from_text.read_text(text), std::logic_error, "the header line has");
                    continue;
                }
                from_stream.read(in);
                expect_equal(from_stream, want, header);
                from_text.read_text(text);
                expect_equal(from_text, want, header);
            }
        }
    }
}

// The real data sets, per column and shared: names in order, codes and missing cells as read plainly.
TEST(CSVReaderAgainstReference, RealDataSetsReadAlike) {
    for (const char* file : {"HouseVotes84.csv", "Soybean.csv", "BreastCancer.csv"}) {
        const std::string path = std::string(QZ_TEST_DATA_DIR) + "/" + file;
        const std::string text = qz_test::slurp(path);
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(std::string(file) + (shared ? ", shared" : ""));
            const CsvReference want(text, true, '?', shared);
            ASSERT_GT(want.rows.size(), 400u);
            QZ::CategoricalCSVData t(true, '?', shared, nullptr);
            t.read(path);
            expect_equal(t, want, true);
        }
    }
}
