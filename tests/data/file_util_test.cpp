// Field splitting and file sizes.
#include "qz/core/file_util.h"
#include "test_util.h"

#include <filesystem>
#include <ios>
#include <string>
#include <vector>

#include <sys/stat.h>

using qz_test::TempFile;

// A line of n commas gives n + 1 fields: "a,b," has two commas and yields "a", "b" and "", and the
// empty line still yields one empty field. A carriage return is not stripped but stays in the last
// field.
TEST(ReadAndSplit, FieldsIncludingEmptyOnes) {
    struct Case {
        const char* line;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"a,,b", {"a", "", "b"}}, {"", {""}}, {"a,b,", {"a", "b", ""}}, {",", {"", ""}}, {"x\r", {"x\r"}}};
    for (const Case& c : cases) {
        std::vector<std::string> v;
        QZ::readandsplit(c.line, &v);
        EXPECT_EQ(v, c.fields) << c.line;
    }
    std::vector<std::string> kept{"z"};
    QZ::readandsplit("a", &kept); // appends without clearing
    EXPECT_EQ(kept, (std::vector<std::string>{"z", "a"}));
}

TEST(FileSize, BytesOfAFileOrMinusOne) {
    TempFile f("size.bin");
    // The explicit length carries the NUL into the file: 3 + 1 + 3 = 7 bytes. Built from the
    // literal alone, the string would end after "abc".
    f.write(std::string("abc\0def", 7));
    EXPECT_EQ(QZ::filesize(f.path), std::streampos(7));
    EXPECT_EQ(QZ::filesize("/nonexistent/file"), std::streampos(-1));
    // The expected size is counted from the bytes slurp returns, so no number here has to follow
    // the data file.
    EXPECT_EQ(QZ::filesize(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv"),
              std::streampos(static_cast<std::streamoff>(
                  qz_test::slurp(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv").size())));
}

TEST(FileExists, EveryPieceOfTheListMustOpen) {
    TempFile x("x.csv"), y("y.csv");
    x.write("a\n");
    EXPECT_TRUE(QZ::file_exists(x.path));
    // The second path has not been written yet, so one absent piece makes the whole list false.
    EXPECT_FALSE(QZ::file_exists(x.path + "," + y.path));
    y.write("b\n");
    EXPECT_TRUE(QZ::file_exists(x.path + "," + y.path));
    EXPECT_FALSE(QZ::file_exists(""));
    // The trailing comma leaves an empty last piece, which counts as a missing file although the
    // first piece exists.
    EXPECT_FALSE(QZ::file_exists(x.path + ","));
}

// Only regular files exist for loading: a directory would load as an empty table and a FIFO
// without a writer would block the open. A link to a regular file follows the file.
TEST(FileExists, OnlyRegularFilesCount) {
    // The process id keeps test processes running at the same time apart; mkfifo and
    // create_symlink both fail on a name already taken.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qz_data_" + std::to_string(::getpid()) + "_kinds");
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TempFile plain("plain.csv");
    plain.write("a\n");
    const std::string link = (dir / "link").string();
    std::filesystem::create_symlink(plain.path, link);
    struct Case {
        std::string name;
        bool exists;
    };
    // The last list puts the FIFO after a regular file, so a check of the first piece alone would
    // wrongly pass.
    const std::vector<Case> cases = {{dir.string(), false}, {fifo, false},
                                     {"/dev/null", false},  {link, true},
                                     {plain.path, true},    {plain.path + "," + fifo, false}};
    for (const Case& c : cases) EXPECT_EQ(QZ::file_exists(c.name), c.exists) << c.name;
    // remove_all deletes the link itself and does not follow it to plain.csv.
    std::filesystem::remove_all(dir);
}
