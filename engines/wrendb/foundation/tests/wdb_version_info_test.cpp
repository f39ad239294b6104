/*
 * Embeds a version resource in the test program itself and reads it back through the path of the
 * running module. The second test feeds the reader plain text, truncated copies of that module and
 * a missing path; in each case the file name must survive and the texts checked must be empty.
 */
#include "engines/wrendb/foundation/wdb_version_info.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

WDB_VERSION_RESOURCE("FileDescription\0WrenDB foundation tests\0FileVersion\0" "4.1.0.7\0"
                     "Comments\0skipped\0ProductName\0Quorvane\0LegalCopyright\0(c) Quorvane\0");

namespace wrendb {
namespace {

std::string WriteTempFile(const std::string& name, const std::string& content) {
    // The process id keeps test runs that share the temporary directory from overwriting each
    // other's files.
    const auto path = std::filesystem::temp_directory_path() /
                      (name + "-" + std::to_string(getpid()));
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

TEST(VersionInfoTest, ReadsTheRunningModulesTexts) {
    const std::string self = GetRunningModuleFileName();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(std::filesystem::exists(self));
    const TWDBVersionInfo info(self);
    EXPECT_EQ(info.FileName(), self);
    EXPECT_EQ(info.FileDescription(), "WrenDB foundation tests");
    EXPECT_EQ(info.FileVersion(), "4.1.0.7");
    EXPECT_EQ(info.ProductName(), "Quorvane");
    EXPECT_EQ(info.LegalCopyright(), "(c) Quorvane");
    // The resource has no such entry, and an absent name reads as an empty text.
    EXPECT_EQ(info.CompanyName(), "");
}

TEST(VersionInfoTest, FilesWithoutResourceKeepOnlyTheFileName) {
    std::string self = GetRunningModuleFileName();
    std::ifstream in(self, std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cases[] = {
        "plain text, not a module",
        elf.substr(0, 40),                      // header cut short
        elf.substr(0, 64),                      // section table beyond the end
        elf.substr(0, elf.size() / 2),          // names or section cut off
    };
    int index = 0;
    for (const auto& content : cases) {
        SCOPED_TRACE(index);
        // The index is raised here, after SCOPED_TRACE has recorded it, so the trace and the file
        // name carry the same number.
        const std::string path = WriteTempFile("wdb-version-" + std::to_string(index++), content);
        const TWDBVersionInfo info(path);
        EXPECT_EQ(info.FileName(), path);
        EXPECT_EQ(info.FileVersion(), "");
        std::filesystem::remove(path);
    }
    const TWDBVersionInfo missing("/nonexistent/module.so");
    EXPECT_EQ(missing.FileName(), "/nonexistent/module.so");
    EXPECT_EQ(missing.ProductName(), "");
}

}  // namespace
}  // namespace wrendb
