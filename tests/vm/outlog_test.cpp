// Output channel: write-through, timestamped log entries, listeners, and the progress bar.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "qz/vm/outlog.h"

namespace {

// Stream-buffer iterators skip no whitespace, so line ends and a trailing blank survive for the
// exact matches below. A file that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Channel : public ::testing::Test {
protected:
    // Named after the running test, so tests of this fixture do not share a log. The fixture is
    // built once per test, when current_test_info() is already set.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("qz_outlog_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path file = dir / "out.log";
    std::ostringstream host;
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(Channel, FlushWritesThroughAndLogsWithMilliseconds) {
    QZ::Outlog log(&host);
    std::string name = file.string();
    log.startLog(&name);
    log << 0.5 << std::endl;
    EXPECT_EQ(host.str(), "0.5\n");
    log << 1 << std::flush;
    log << 2 << std::flush;
    log << std::flush; // nothing buffered: only the count and a blank reach the log
    EXPECT_EQ(host.str(), "0.5\n12");
    log.stopLog();
    // std::flush adds no line end, so the milliseconds of the next entry follow the previous text
    // directly: "1" then "[0-9]+ 2". The empty flush leaves the final count and blank.
    EXPECT_TRUE(std::regex_match(read(file), std::regex("[0-9]+ 0\\.5\n[0-9]+ 1[0-9]+ 2[0-9]+ ")))
        << read(file);
}

TEST_F(Channel, ExistingLogIsAppendedTo) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // log opens the file.
    std::ofstream(file) << "before\n";
    QZ::Outlog log(&host);
    std::string name = file.string();
    log.startLog(&name);
    log << "x" << std::endl;
    log.stopLog();
    log << "y" << std::endl; // closed: the host still gets it
    EXPECT_TRUE(std::regex_match(read(file), std::regex("before\n[0-9]+ x\n")));
    EXPECT_EQ(host.str(), "x\ny\n");
}

TEST_F(Channel, ReopeningSwitchesFilesAndAFailedOpenKeepsTheOldOne) {
    QZ::Outlog log(&host);
    std::string first = file.string(), second = (dir / "second.log").string(),
                bad = (dir / "no" / "such" / "dir.log").string();
    log.startLog(&first);
    log.startLog(&second);
    log << "a" << std::endl;
    // The parent directories of this path do not exist, so the open fails. "b" landing in the
    // second file shows that the earlier log is still in use.
    EXPECT_THROW(log.startLog(&bad), std::logic_error);
    EXPECT_TRUE(log.logging());
    log << "b" << std::endl;
    log.stopLog();
    // Empty because the log moved to the second file before anything was flushed.
    EXPECT_EQ(read(file), "");
    EXPECT_TRUE(std::regex_match(read(second), std::regex("[0-9]+ a\n[0-9]+ b\n")));
}

TEST_F(Channel, UnflushedTextIsDroppedAtDestruction) {
    {
        QZ::Outlog log(&host);
        log << "kept" << std::flush << "lost";
    }
    // Read after the inner scope ends, so the destructor has had its chance to write "lost".
    EXPECT_EQ(host.str(), "kept");
}

TEST_F(Channel, ListenersGetTheMessageWithoutItsLastCharacter) {
    QZ::Outlog log(&host);
    std::vector<std::string> got;
    log.buffer.F.push_back([&got](std::string s) { got.push_back(s); });
    log << "line" << std::endl;
    log << std::flush;
    // "line\n" arrives as "line". The second flush carries an empty message, which has no last
    // character to remove and arrives as "".
    EXPECT_EQ(got, (std::vector<std::string>{"line", ""}));
    EXPECT_EQ(log.buffer.last, "");
}

struct BarCase {
    size_t current, total, length;
    std::string expected;
};

// Each bar glyph is three bytes long, so the string constructor that repeats a single char cannot
// build the expected text.
std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

TEST(ProgressBar, Prints) {
    const std::string full = "\xE2\x96\x88", empty = "\xE2\x96\x91";
    // The filled part is current * length / total rounded down: 3 * 20 / 10 = 6, and 1 * 10 / 3 =
    // 3. Once current reaches total the bar is all blanks, and past it the blanks outgrow length:
    // 12 * 20 / 10 = 24. A total of 0 gives length blanks.
    const BarCase cases[] = {
        {3, 10, 20, repeat(full, 6) + repeat(empty, 14)},
        {10, 10, 20, std::string(20, ' ')},
        {0, 10, 5, repeat(empty, 5)},
        {12, 10, 20, std::string(24, ' ')},
        {1, 3, 10, repeat(full, 3) + repeat(empty, 7)},
        {0, 0, 4, std::string(4, ' ')},
    };
    for (const auto& c : cases) {
        std::ostringstream s;
        s << QZ::LBar{c.current, c.total, c.length};
        EXPECT_EQ(s.str(), c.expected) << c.current << "/" << c.total << " of " << c.length;
    }
}

} // namespace
