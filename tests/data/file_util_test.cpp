// Field splitting and file sizes.
#include "qz/data/file_util.h"
#include "test_util.h"

using qz_test::TempFile;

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
    f.write(std::string("abc\0def", 7));
    EXPECT_EQ(QZ::filesize(f.path), std::streampos(7));
    EXPECT_EQ(QZ::filesize("/nonexistent/file"), std::streampos(-1));
    EXPECT_EQ(QZ::filesize(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv"),
              std::streampos(static_cast<std::streamoff>(
                  qz_test::slurp(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv").size())));
}

TEST(FileExists, EveryPieceOfTheListMustOpen) {
    TempFile x("x.csv"), y("y.csv");
    x.write("a\n");
    EXPECT_TRUE(QZ::file_exists(x.path));
    EXPECT_FALSE(QZ::file_exists(x.path + "," + y.path));
    y.write("b\n");
    EXPECT_TRUE(QZ::file_exists(x.path + "," + y.path));
    EXPECT_FALSE(QZ::file_exists(""));
    EXPECT_FALSE(QZ::file_exists(x.path + ","));
}
