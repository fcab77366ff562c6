// The sidecar log appender, built for every system.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "sidecar/log_capture.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using testing::TempDir;

// The appender keeps the log open between batches; whatever happens to the file
// at its path in between, the next batch lands at the path and nothing is lost.
TEST(LogAppenderTest, TheNextBatchLandsAtThePathWhateverHappenedToTheLog) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& log)> meanwhile;
        const char* at_path;  // the log's content after the second batch
        const char* moved;    // what "sidecar.log.moved" holds then; null: no such file
    };
    const Case cases[] = {
        {"left alone", [](const auto&) {}, "one\ntwo\n", nullptr},
        {"moved away", [](const auto& log) { std::filesystem::rename(log, log.string() + ".moved"); },
         "two\n", "one\n"},
        {"deleted", [](const auto& log) { std::filesystem::remove(log); }, "two\n", nullptr},
        {"replaced by another file",
         [](const auto& log) {
             testing::write_file(log.string() + ".new", "other\n");
             std::filesystem::rename(log.string() + ".new", log);
         },
         "other\ntwo\n", nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto log = dir / "sidecar.log";
        LogAppender appender(log);
        appender.append("one\n");
        c.meanwhile(log);
        appender.append("two\n");
        EXPECT_EQ(testing::read_file(log), c.at_path) << c.name;
        const auto moved = std::filesystem::path(log.string() + ".moved");
        if (c.moved) {
            EXPECT_EQ(testing::read_file(moved), c.moved) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(moved)) << c.name;
        }
    }
}

}  // namespace
}  // namespace zeld::sidecar
