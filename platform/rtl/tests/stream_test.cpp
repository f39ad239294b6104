/*
 * Exercises memory and file streams through reading, writing, seeking, resizing and copying, and
 * checks which exception a failure raises. Each test works in a temporary folder of its own,
 * created before it and removed with its contents afterwards.
 */
#include "platform/rtl/stream.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qvn-stream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }
    std::string FFolder;
};

TEST_F(StreamTest, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream stream;
    stream.WriteBuffer("hello", 5);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Position(), 5);
    // Size 5 plus 2 puts the position at 7, and the one byte written there makes the size 8.
    stream.Seek(2, TSeekOrigin::soEnd);  // past the end: the gap becomes zeros
    stream.WriteBuffer("!", 1);
    ASSERT_EQ(stream.Size(), 8);
    EXPECT_EQ(stream.Bytes()[5], 0);
    stream.SetPosition(1);
    char buffer[8] = {};
    // Read returns what is left, 8 - 1 = 7 bytes, without complaint; ReadBuffer below wants its
    // full count and throws with 2 of 3 bytes left.
    EXPECT_EQ(stream.Read(buffer, 100), 7);
    EXPECT_EQ(std::memcmp(buffer, "ello\0\0!", 7), 0);
    stream.SetPosition(6);
    EXPECT_THROW(stream.ReadBuffer(buffer, 3), EReadError);
    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
}

TEST_F(StreamTest, FilesRoundTripThroughMemory) {
    const std::string path = FFolder + "/data.bin";
    {
        TFileStream file(path, fmCreate | fmShareExclusive);
        file.WriteBuffer("0123456789", 10);
        EXPECT_EQ(file.Size(), 10);
        // Cuts off '8' and '9', so the last byte read back is '7'.
        file.SetSize(8);
    }
    TMemoryStream memory;
    memory.LoadFromFile(path);
    ASSERT_EQ(memory.Size(), 8);
    EXPECT_EQ(memory.Bytes()[7], '7');
    TMemoryStream copy;
    memory.SetPosition(2);
    EXPECT_EQ(copy.CopyFrom(memory, 3), 3);
    EXPECT_EQ(std::string(copy.Bytes().begin(), copy.Bytes().end()), "234");
    // A count of 0 rewinds the source, which stood at 5, and copies its 8 bytes: 3 + 8 = 11.
    EXPECT_EQ(copy.CopyFrom(memory, 0), 8);  // the whole source
    EXPECT_EQ(copy.Size(), 11);
    copy.SaveToFile(path);
    TFileStream reread(path, fmOpenRead);
    EXPECT_EQ(reread.Size(), 11);
    EXPECT_THROW(reread.WriteBuffer("x", 1), EWriteError);
}

TEST_F(StreamTest, OpenFailuresNameTheFile) {
    try {
        TFileStream file(FFolder + "/missing.bin", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + FFolder + "/missing.bin\"."),
                  std::string::npos);
    }
    EXPECT_THROW(TFileStream(FFolder + "/no/such/folder.bin", fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(FFolder, fmOpenRead), EFOpenError);  // a folder is no file
}

}  // namespace
}  // namespace platform
