/*
 * Runs data through the compression manager and back, and checks the packed bytes against the zlib
 * format. Both directions read from the source's current position and write at the target's, so a
 * stream that was just written must be repositioned before it is read. The failure test damages
 * copies of one good stream and expects a particular error code and reason for each kind of
 * damage.
 */
#include "engines/wrendb/foundation/wdb_compression_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {
namespace {

using testing::ErrorOf;

// Builds compressible text. 7919 shares no factor with 1000, so the numbers run through all of 0
// to 999 (0, 919, 838 and so on) before repeating. One cycle is 7890 bytes and the text holds
// five, 39450 bytes in all; the repeats lie within deflate's 32 KB window.
std::string Sample() {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "row " + std::to_string(i * 7919 % 1000) + ";";
    }
    return text;
}

TEST(CompressionManagerTest, EveryLevelRoundTrips) {
    const std::string text = Sample();
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        TWDBCompressionManager manager;
        manager.SetCompressionLevel(level);
        TWDBMemoryStream source(kStreamCharSetRaw);
        source.Write(text.data(), static_cast<int32_t>(text.size()));
        // Writing leaves the position at the end, where Compress would find nothing to read.
        source.SetPosition(0);
        TWDBMemoryStream packed(kStreamCharSetRaw);
        manager.Compress(source, packed);
        EXPECT_EQ(source.Position(), source.Size());
        // A zlib stream has a two-byte header and a four-byte checksum, so anything shorter could
        // not be whole.
        ASSERT_GE(packed.Size(), 6);
        EXPECT_EQ(packed.Memory()[0], 0x78);
        // The second header byte varies with the level; 0x9C goes with 0x78 at the default level.
        if (level == 6) {
            EXPECT_EQ(packed.Memory()[1], 0x9C);
        }
        // Level 0 stores the data unpacked, and the framing then makes the result longer than the
        // input.
        if (level > 0) {
            EXPECT_LT(packed.Size(), static_cast<int32_t>(text.size()));
        }
        packed.SetPosition(0);
        TWDBMemoryStream restored(kStreamCharSetRaw);
        manager.Uncompress(packed, restored);
        EXPECT_EQ(packed.Position(), packed.Size());
        // Must hold before the next check, which reads text.size() bytes from the restored memory.
        ASSERT_EQ(restored.Size(), static_cast<int32_t>(text.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(restored.Memory()), text.size()),
                  text);
    }
}

TEST(CompressionManagerTest, CompressesFromThePositionAndAppendsAtTheTarget) {
    TWDBCompressionManager manager;
    TWDBMemoryStream source(kStreamCharSetRaw);
    source.Write("skipdata", 8);
    // Only "data" lies after this position, so "skip" must not reach the packed stream.
    source.SetPosition(4);
    TWDBMemoryStream packed(kStreamCharSetRaw);
    packed.Write("HD", 2);
    manager.Compress(source, packed);
    // Steps over the two bytes "HD" that were in the target before packing; reading from 0 would
    // take them for a zlib header.
    packed.SetPosition(2);
    TWDBMemoryStream restored(kStreamCharSetRaw);
    manager.Uncompress(packed, restored);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(restored.Memory()), 4), "data");
    // An empty source still makes a whole stream.
    TWDBMemoryStream empty(kStreamCharSetRaw);
    TWDBMemoryStream packedEmpty(kStreamCharSetRaw);
    manager.Compress(empty, packedEmpty);
    packedEmpty.SetPosition(0);
    TWDBMemoryStream restoredEmpty(kStreamCharSetRaw);
    manager.Uncompress(packedEmpty, restoredEmpty);
    EXPECT_EQ(restoredEmpty.Size(), 0);
}

TEST(CompressionManagerTest, RefusesBadLevelsAndBadData) {
    TWDBCompressionManager manager;
    // These are the nearest values outside the accepted range of 0 to 9.
    for (int level : {10, -1}) {
        const auto error = ErrorOf([&] { manager.SetCompressionLevel(level); });
        EXPECT_EQ(error.Code, 1200);
        EXPECT_EQ(error.Text, "An error occurred while compressing data (Invalid compression level)");
    }
    // A refused level leaves the earlier setting in force, here the default.
    EXPECT_EQ(manager.CompressionLevel(), 6);

    const std::string text = Sample();
    TWDBMemoryStream source(kStreamCharSetRaw);
    source.Write(text.data(), static_cast<int32_t>(text.size()));
    source.SetPosition(0);
    TWDBMemoryStream packed(kStreamCharSetRaw);
    manager.Compress(source, packed);

    struct Case {
        const char* name;
        std::function<void(TWDBMemoryStream&)> damage;
        const char* reason;
    };
    // The header is valid when its two bytes, read as a big-endian number, divide by 31. 0x789D
    // does not, which gives the header error. 0x7918, 0x881C and 0x78BB do, so they get past that
    // check and fail later: on method 9 instead of 8, on a window above 32 KB, and on the preset
    // dictionary bit. The "check" case alters the trailing checksum, and "cut" ends the input
    // before the stream is complete.
    const Case cases[] = {
        {"check", [](TWDBMemoryStream& s) { s.Memory()[s.Size() - 2] ^= 0x55; },
         "Incorrect data check"},
        {"header", [](TWDBMemoryStream& s) { s.Memory()[1] ^= 0x01; }, "Incorrect header check"},
        {"method", [](TWDBMemoryStream& s) { s.Memory()[0] = 0x79; s.Memory()[1] = 0x18; },
         "Unknown compression method"},
        {"window", [](TWDBMemoryStream& s) { s.Memory()[0] = 0x88; s.Memory()[1] = 0x1C; },
         "Invalid window size"},
        {"dictionary", [](TWDBMemoryStream& s) { s.Memory()[1] = 0xBB; }, "Missing dictionary"},
        {"cut", [](TWDBMemoryStream& s) { s.SetSize(s.Size() / 2); }, "Buffer error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWDBMemoryStream damaged(kStreamCharSetRaw);
        // Each case starts from a fresh copy, so damage does not add up. The manager is shared, so
        // a failed call must not spoil the next one.
        damaged.Write(packed.Memory(), packed.Size());
        c.damage(damaged);
        damaged.SetPosition(0);
        TWDBMemoryStream restored(kStreamCharSetRaw);
        const auto error = ErrorOf([&] { manager.Uncompress(damaged, restored); });
        EXPECT_EQ(error.Code, 1201);
        EXPECT_EQ(error.Text,
                  std::string("An error occurred while uncompressing data (") + c.reason + ")");
    }
}

}  // namespace
}  // namespace wrendb
