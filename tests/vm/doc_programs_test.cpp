// The programs shown in README.md and docs/reference.md run as shown, and print what the text says
// they print. Every fenced block of the two texts names its kind: `qz` a program, `output` what the
// program before it prints, `output NAME` what the example examples/NAME.qz prints (its lines may
// carry a note after two blanks), `c` C source and `cpp` C++ source (the README's hosts are built and
// run by tests/capi), `text` anything else.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "qz/vm/vm.h"

namespace {

namespace fs = std::filesystem;

struct Block {
    std::string kind; // the fence's first word
    std::string name; // the word after it, if any
    std::string text;
    std::size_t line; // 1-based line of the opening fence
};

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Block> fenced_blocks(const std::string& doc) {
    std::vector<Block> blocks;
    std::istringstream lines(doc);
    std::size_t number = 0;
    Block* open = nullptr;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.rfind("```", 0) != 0) {
            if (open != nullptr) open->text += line + "\n";
            continue;
        }
        if (open != nullptr) {
            open = nullptr;
            continue;
        }
        std::istringstream info(line.substr(3));
        Block b{"", "", "", number};
        info >> b.kind >> b.name;
        blocks.push_back(b);
        open = &blocks.back();
    }
    return blocks;
}

// The text without the blanks that end its lines, and, with `notes`, without what follows two
// blanks on a line (the notes of a shown output).
std::string normalised(const std::string& text, bool notes) {
    std::istringstream lines(text);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (notes) line = line.substr(0, line.find("  "));
        line.erase(line.find_last_not_of(' ') + 1);
        result += line + "\n";
    }
    return result;
}

// A working directory holding the data files the texts' programs name, as a reader finds them in
// examples/, where the texts say to run the programs, and mydata.csv, "your own data", as a copy of the
// House votes.
class DocPrograms : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("qz_doc_programs_" + std::to_string(::getpid()));
    fs::path previous = fs::current_path();

    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(fs::path(QZ_SOURCE_DIR) / "examples"))
            if (entry.path().extension() == ".csv")
                fs::copy_file(entry.path(), dir / entry.path().filename());
        fs::copy_file(dir / "HouseVotes84.csv", dir / "mydata.csv");
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs the program in a new context and answers what it printed; a failing line fails the test.
    static std::string run(const std::string& where, const std::string& program) {
        std::ostringstream out;
        QZ::vm_t vm{static_cast<std::ostream*>(&out)};
        std::vector<std::string> lines;
        std::istringstream text(program);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        vm.setCodeLines(lines);
        try {
            vm.run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << where << ": line " << vm.get(QZ::LNN) + 1
                          << " of the program fails: " << e.what() << "\n  " << lines[vm.get(QZ::LNN)];
        }
        return out.str();
    }

    static void check(const std::string& doc_name) {
        const std::vector<Block> blocks = fenced_blocks(file_text(fs::path(QZ_SOURCE_DIR) / doc_name));
        std::size_t programs = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            const std::string where = doc_name + ":" + std::to_string(b.line);
            if (b.kind == "qz") {
                ++programs;
                const std::string printed = run(where, b.text);
                // What a program prints is shown byte for byte, the blanks that end its lines included.
                if (i + 1 < blocks.size() && blocks[i + 1].kind == "output" && blocks[i + 1].name.empty()) {
                    EXPECT_EQ(printed, blocks[i + 1].text) << where;
                }
            } else if (b.kind == "output" && !b.name.empty()) {
                const fs::path expected =
                    fs::path(QZ_SOURCE_DIR) / "tests/programs/examples" / (b.name + ".out");
                ASSERT_TRUE(fs::exists(expected)) << where << ": no example " << b.name;
                EXPECT_EQ(normalised(b.text, true), normalised(file_text(expected), false)) << where;
            } else if (b.kind == "output") {
                // The output of a host is checked where the host is built (tests/capi).
                EXPECT_TRUE(i > 0 && (blocks[i - 1].kind == "qz" || blocks[i - 1].kind == "c" ||
                                      blocks[i - 1].kind == "cpp"))
                    << where << ": an output without its program";
            } else {
                EXPECT_TRUE(b.kind == "c" || b.kind == "cpp" || b.kind == "text")
                    << where << ": a fenced block of kind '" << b.kind
                    << "': give it qz, output, c, cpp or text";
            }
        }
        EXPECT_GT(programs, 0u) << doc_name << " shows no program";
    }
};

TEST_F(DocPrograms, ReadmeProgramsRunAsShown) {
    check("README.md");
}

TEST_F(DocPrograms, ReferenceProgramsRunAsShown) {
    check("docs/reference.md");
}

} // namespace
