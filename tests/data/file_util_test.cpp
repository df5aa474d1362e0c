// file_exists over comma-separated lists of names.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "qz/data/file_util.h"

namespace {

TEST(FileExists, EveryPieceMustOpen) {
    const auto dir = std::filesystem::temp_directory_path() / "qz_file_exists";
    std::filesystem::create_directories(dir);
    const std::string x = (dir / "x.csv").string(), y = (dir / "y.csv").string(),
                      missing = (dir / "missing.csv").string();
    std::ofstream(x) << "a\n";
    std::ofstream(y) << "b\n";
    const std::pair<std::string, bool> cases[] = {
        {x, true},
        {x + "," + y, true},
        {x + "," + missing, false},
        {missing + "," + x, false},
        {missing, false},
        {"", false},
        {x + ",", false},
        {"," + x, false},
        {x + ",," + y, false},
        {std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(QZ::file_exists(name), expected) << name;
    std::filesystem::remove_all(dir);
}

} // namespace
