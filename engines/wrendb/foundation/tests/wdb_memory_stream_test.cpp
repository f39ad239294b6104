/*
 * Pins down the byte layout and edge behaviour of TWDBMemoryStream, from typed writes and reads to
 * resizing, copying, CRC and encryption. Most tests fill a stream, move its position back, then
 * read it or compare its bytes with literals, so the position left by one call decides what the
 * next one sees. The resizing tests look past the size up to the capacity, because stale bytes
 * there would surface when the stream grows. Streams built with character set -1 serve as plain
 * byte buffers.
 */
#include "engines/wrendb/foundation/wdb_memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engines/wrendb/foundation/wdb_digest.h"
#include "platform/base/exception.h"

namespace wrendb {
namespace {

using Bytes = std::vector<uint8_t>;

// Covers the bytes up to the size, not the capacity: after a single WriteByte this yields one byte
// although eight are allocated.
Bytes Content(const TWDBMemoryStream& s) {
    return Bytes(s.Bytes().begin(), s.Bytes().end());
}

TEST(WDBMemoryStreamTest, TypedItemsHaveFixedBytes) {
    struct Case {
        const char* Name;
        // 1 stores two little-endian bytes per character, 0 stores one byte per character, and -1
        // makes WriteString write nothing, not even a length.
        int32_t CharSet;
        std::function<void(TWDBMemoryStream&)> Write;
        Bytes Expected;
    };
    // Strings and byte arrays carry a length prefix of four bytes, or two when the short flag is
    // set. The prefix counts characters, not bytes: u"abc" in character set 1 gives 3, 0, 0, 0 and
    // then six bytes. The fixed variants have no prefix; they cut the data at the given count or
    // pad it, strings with spaces and byte arrays with zeros.
    const Case cases[] = {
        {"byte", 1, [](auto& s) { s.WriteByte(0xAB); }, {0xAB}},
        {"true", 1, [](auto& s) { s.WriteBoolean(true); }, {1}},
        {"false", 0, [](auto& s) { s.WriteBoolean(false); }, {0}},
        {"smallint", 1, [](auto& s) { s.WriteSmallInt(-2); }, {0xFE, 0xFF}},
        {"word", 1, [](auto& s) { s.WriteWord(0x1234); }, {0x34, 0x12}},
        {"integer", 1, [](auto& s) { s.WriteInteger(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"cardinal", 1, [](auto& s) { s.WriteCardinal(0x01020304); }, {4, 3, 2, 1}},
        {"largeint", 1, [](auto& s) { s.WriteLargeInt(0x0102030405060708); },
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"float", 1, [](auto& s) { s.WriteFloat(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"currency", 1, [](auto& s) { s.WriteCurrency(12345); }, {0x39, 0x30, 0, 0, 0, 0, 0, 0}},
        {"unicode string", 1, [](auto& s) { s.WriteString(u"abc"); },
         {3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
        {"unicode string short", 1, [](auto& s) { s.WriteString(u"abc", true); },
         {3, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
        {"ansi string", 0, [](auto& s) { s.WriteString(u"abc"); }, {3, 0, 0, 0, 0x61, 0x62, 0x63}},
        {"ansi string short", 0, [](auto& s) { s.WriteString(u"ab\u00e9", true); },
         {3, 0, 0x61, 0x62, 0xE9}},
        {"ansi string given length", 0, [](auto& s) { s.WriteString(u"abc", false, 2); },
         {2, 0, 0, 0, 0x61, 0x62}},
        {"length beyond text", 1, [](auto& s) { s.WriteString(u"ab", true, 9); },
         {2, 0, 0x61, 0, 0x62, 0}},
        {"ansi-text to unicode stream", 1, [](auto& s) { s.WriteAnsiString("\xE9", true); },
         {1, 0, 0xE9, 0}},
        {"raw stream writes no string", -1, [](auto& s) { s.WriteString(u"abc"); }, {}},
        {"fixed ansi padded", 0, [](auto& s) { s.WriteFixedString(u"ab", 4); },
         {0x61, 0x62, 0x20, 0x20}},
        {"fixed ansi cut", 0, [](auto& s) { s.WriteFixedString(u"abcdef", 4); },
         {0x61, 0x62, 0x63, 0x64}},
        {"fixed unicode", 1, [](auto& s) { s.WriteFixedString(u"a", 2); }, {0x61, 0, 0x20, 0}},
        {"fixed zero count", 1, [](auto& s) { s.WriteFixedString(u"a", 0); }, {}},
        {"bytes", 1, [](auto& s) { s.WriteBytes(Bytes{9, 8}); }, {2, 0, 0, 0, 9, 8}},
        {"bytes short", 0, [](auto& s) { s.WriteBytes(Bytes{9, 8}, 0, true); }, {2, 0, 9, 8}},
        {"fixed bytes", 0, [](auto& s) { s.WriteFixedBytes(Bytes{9}, 3); }, {9, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh stream per row keeps the expected bytes free of what earlier rows wrote.
        TWDBMemoryStream s(c.CharSet);
        c.Write(s);
        EXPECT_EQ(Content(s), c.Expected);
    }
}

TEST(WDBMemoryStreamTest, ItemsRoundTripInBothCharacterSets) {
    for (int32_t charSet : {0, 1}) {
        SCOPED_TRACE(charSet);
        TWDBMemoryStream s(charSet);
        s.WriteString(u"Stra\u00dfe");
        s.WriteString(u"x", true);
        // No length is stored, so the reader has to pass the same count of 3, and the padding
        // space comes back as part of the text.
        s.WriteFixedString(u"ab", 3);
        s.WriteLargeInt(-7);
        s.WriteFloat(-2.5);
        s.WriteBytes(Bytes{1, 2, 3}, 0, true);
        s.SetPosition(0);
        EXPECT_EQ(s.ReadString(), u"Stra\u00dfe");
        EXPECT_EQ(s.ReadString(true), u"x");
        std::u16string fixed;
        s.ReadFixedString(fixed, 3);
        EXPECT_EQ(fixed, u"ab ");
        EXPECT_EQ(s.ReadLargeInt(), -7);
        EXPECT_EQ(s.ReadFloat(), -2.5);
        Bytes bytes;
        s.ReadBytes(bytes, true);
        EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
        // Nothing left over shows that the readers together consumed exactly what the writers
        // produced, prefixes and padding included.
        EXPECT_EQ(s.GetRemaining(), 0);
    }
}

TEST(WDBMemoryStreamTest, ShortReadsOfFixedItemsReturnZeroAndStay) {
    TWDBMemoryStream s(1);
    s.Write("\x01\x02\x03", 3);
    s.SetPosition(0);
    // Four bytes are needed and three are there. The result is 0 and the position stays, so a
    // narrower read can still pick the bytes up.
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.ReadLargeInt(), 0);
    EXPECT_EQ(s.ReadFloat(), 0.0);
    EXPECT_EQ(s.Position(), 0);
    // Bytes 01 02 form 0x0201 in little-endian order. One byte then remains, too few for ReadWord
    // but enough for ReadByte.
    EXPECT_EQ(s.ReadSmallInt(), 0x0201);
    EXPECT_EQ(s.ReadWord(), 0);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.ReadByte(), 3);
    EXPECT_FALSE(s.ReadBoolean());
    // Starts at 5 so that the check below proves a failed read overwrites the variable with zero.
    int32_t value = 5;
    EXPECT_EQ(s.ReadInt32(value), 0);
    EXPECT_EQ(value, 0);
}

TEST(WDBMemoryStreamTest, StringAndByteReadersClipAndAdvance) {
    TWDBMemoryStream s(1);
    // The prefix promises ten characters, but six bytes follow, so the text is clipped to three
    // characters.
    s.WriteInteger(10);
    s.Write("a\0b\0c\0", 6);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadString(), u"abc");
    EXPECT_EQ(s.Position(), s.Size());

    TWDBMemoryStream odd(1);
    odd.WriteWord(4);
    odd.Write("a\0b", 3);
    odd.SetPosition(0);
    // Four characters are promised and three bytes remain. One whole character fits, yet the
    // position moves over the odd byte too: 2 for the prefix plus 3 gives 5.
    EXPECT_EQ(odd.ReadString(true), u"a");
    EXPECT_EQ(odd.Position(), 5);

    TWDBMemoryStream bytes(0);
    bytes.WriteInteger(100);
    bytes.Write("xy", 2);
    bytes.SetPosition(0);
    Bytes data;
    bytes.ReadBytes(data);
    EXPECT_EQ(data, (Bytes{'x', 'y'}));

    TWDBMemoryStream negative(0);
    // A negative length counts as empty: the old text is cleared and the position stops just
    // behind the four-byte prefix.
    negative.WriteInteger(-5);
    negative.Write("xy", 2);
    negative.SetPosition(0);
    std::u16string text = u"old";
    negative.ReadString(text);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(negative.Position(), 4);

    TWDBMemoryStream raw(-1);
    raw.WriteInteger(1);
    raw.SetPosition(0);
    text = u"kept";
    // With character set -1 the reader leaves its argument untouched, unlike the negative length
    // above, which empties it.
    raw.ReadString(text);
    EXPECT_EQ(text, u"kept");
}

TEST(WDBMemoryStreamTest, AnsiConversionsStopAtNul) {
    TWDBMemoryStream s(0);
    // The explicit length 5 carries the NUL into the view; a plain literal would end there. The
    // stored prefix is 2, the length after conversion, not 5.
    s.WriteString(std::u16string_view(u"ab\0cd", 5));
    EXPECT_EQ(Content(s), (Bytes{2, 0, 0, 0, 'a', 'b'}));
    TWDBMemoryStream t(0);
    t.WriteInteger(4);
    t.Write("ab\0c", 4);
    t.SetPosition(0);
    EXPECT_EQ(t.ReadString(), u"ab");
    // The text ends at the NUL, but the position still advances by the full stored length, 4 + 4 =
    // 8, so a following item would be read from the right place.
    EXPECT_EQ(t.Position(), 8);
}

TEST(WDBMemoryStreamTest, PositionSizeAndCapacity) {
    TWDBMemoryStream s(1);
    s.WriteByte(1);
    EXPECT_EQ(s.Size(), 1);
    // Capacity is rounded up to a multiple of eight: 1 gives 8, and 20 below gives 24.
    EXPECT_EQ(s.Capacity(), 8);
    s.SetSize(20);
    EXPECT_EQ(s.Capacity(), 24);
    // SetPosition clamps to the range 0 to size. Seek clamps at 0 alone and may go past the end,
    // as the seek to 50 in a 20-byte stream shows.
    s.SetPosition(-5);
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(100);
    EXPECT_EQ(s.Position(), 20);
    EXPECT_EQ(s.Seek(-4, kSeekFromEnd), 16);
    EXPECT_EQ(s.Seek(2, kSeekFromCurrent), 18);
    EXPECT_EQ(s.Seek(50, kSeekFromBeginning), 50);
    EXPECT_EQ(s.Seek(-100, kSeekFromBeginning), 0);
    s.SetSize(4);
    EXPECT_EQ(s.Capacity(), 24);  // no shrinking unless asked
    s.SetShrinkCapacity(true);
    s.SetSize(2);
    EXPECT_EQ(s.Capacity(), 8);
    // Growing again exposes zeroed bytes.
    s.SetSize(16);
    for (int i = 2; i < 16; ++i) {
        EXPECT_EQ(s.Memory()[i], 0);
    }
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    // Bytes written, cut off and grown back over within the allocation read as zero.
    TWDBMemoryStream t(-1);
    t.SetShrinkCapacity(true);
    for (int i = 0; i < 100; ++i) {
        t.WriteByte(0xFF);
    }
    t.SetSize(3);
    EXPECT_EQ(t.Capacity(), 8);
    t.SetPosition(3);
    t.WriteInteger(0);
    t.SetSize(40);
    for (int i = 8; i < 40; ++i) {
        // The check starts at 8 because bytes below the reduced capacity are not cleared by the
        // cut; byte 7 lies past the integer written at 3 to 6 and is left out.
        EXPECT_EQ(t.Memory()[i], 0) << i;
    }
    // 2^31 is one more than a signed 32-bit size can hold.
    EXPECT_THROW(t.SetSize(int64_t{1} << 31), platform::Exception);
}

// Every byte below the capacity reads as written or as zero, whichever way the capacity grew
// (item appends, bulk writes, writes past the end, SetSize, shrinking and growing back), while
// the block behind it holds other bytes.
TEST(WDBMemoryStreamTest, BytesBelowTheCapacityReadAsWrittenOrZero) {
    // Each round ends its appends with another kind of write, whose tail the checks then see.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TWDBMemoryStream s(-1);
        s.SetShrinkCapacity(true);
        Bytes model;  // the expected bytes below the capacity
        // Mirrors a write at a given offset: a gap between the old end of the model and the offset
        // is filled with zeros, as the stream is expected to do.
        const auto written = [&](int64_t at, const Bytes& bytes) {
            if (model.size() < at + bytes.size()) {
                model.resize(at + bytes.size(), 0);
            }
            std::copy(bytes.begin(), bytes.end(), model.begin() + at);
        };
        const auto check = [&](const char* step) {
            SCOPED_TRACE(step);
            // Must come before the resize, which would otherwise cut the model down and hide lost
            // bytes. A failed ASSERT leaves just this lambda, so the round carries on.
            ASSERT_GE(static_cast<size_t>(s.Capacity()), model.size());
            model.resize(s.Capacity(), 0);
            ASSERT_EQ(Bytes(s.Memory(), s.Memory() + s.Capacity()), model);
        };
        // Bytes cut off with the capacity stay in the block past its new end, where the
        // growth in place that follows finds them again.
        const Bytes dirt(40000, 0xEE);
        s.Write(dirt.data(), static_cast<int32_t>(dirt.size()));
        written(0, dirt);
        s.SetSize(3 + round);
        // Sizes 3 to 7 all give capacity 8. The model keeps 0xEE between size and capacity, since
        // cutting the size does not clear those bytes.
        model.resize(s.Capacity());
        check("dirt cut off");
        // Room made ahead (odd rounds) changes neither size nor capacity, and the dirt it
        // keeps past the capacity never shows in what follows.
        if (round % 2 == 1) {
            const int32_t size = s.Size();
            const int32_t capacity = s.Capacity();
            s.Reserve(200000 + round);
            EXPECT_EQ(s.Size(), size);
            EXPECT_EQ(s.Capacity(), capacity);
            check("reserved");
        }
        s.SetPosition(s.Size());
        // The extra iterations choose the last write: round 0 ends at i = 2999, where i % 5 is 4
        // (fixed bytes), and round 1 ends at i = 3000 with a single byte.
        for (int i = 0; i < 3000 + round; ++i) {
            const int64_t at = s.Position();
            switch (i % 5) {
                case 0:
                    s.WriteByte(0x11);
                    written(at, {0x11});
                    break;
                case 1:
                    s.WriteInteger(-1);
                    written(at, Bytes(4, 0xFF));
                    break;
                case 2:
                    s.WriteLargeInt(0x2222222222222222);
                    written(at, Bytes(8, 0x22));
                    break;
                case 3:
                    s.Write(Bytes(i % 37 + 1, 0x33).data(), i % 37 + 1);
                    written(at, Bytes(i % 37 + 1, 0x33));
                    break;
                default: {
                    // Lengths run from 1 to 13 around the three source bytes, so both cutting and
                    // padding occur: i = 4 gives n = 5 and two zeros of padding, i = 14 gives n =
                    // 2 and a cut.
                    const int32_t n = i % 13 + 1;
                    s.WriteFixedBytes(Bytes(3, 0x44), n);
                    Bytes fixed(n, 0);
                    std::fill_n(fixed.begin(), std::min(n, 3), 0x44);
                    written(at, fixed);
                    break;
                }
            }
        }
        check("appends");
        // Writes past the end leave gaps that read as zero.
        const int64_t far = s.Size() + 1000 + round;
        s.Seek(far, kSeekFromBeginning);
        s.WriteByte(0x55);
        written(far, {0x55});
        check("write past the end");
        // Leaves a gap of 300000 bytes behind the 0x55, all of which must read as zero.
        s.Seek(far + 300001, kSeekFromBeginning);
        s.Write(Bytes(5, 0x66).data(), 5);
        written(far + 300001, Bytes(5, 0x66));
        check("large write past the end");
        // Cut back and grown again by SetSize.
        s.SetSize(s.Size() / 3 + round);
        model.resize(s.Capacity());
        check("cut");
        s.SetSize(s.Size() + 70000);
        check("SetSize");
    }
}

// An emptied stream (its block kept when small) shows none of its old bytes, however it
// grows again.
TEST(WDBMemoryStreamTest, AnEmptiedStreamGrowsBackOverZeros) {
    struct Case {
        const char* Name;
        int32_t OldBytes;
        bool Shrink;
    };
    for (const Case& c : {Case{"small", 200, false}, Case{"large", 200000, false},
                          Case{"shrinking", 200, true}}) {
        SCOPED_TRACE(c.Name);
        const auto refilled = [&](const std::function<void(TWDBMemoryStream&)>& grow) {
            TWDBMemoryStream s(-1);
            s.SetShrinkCapacity(c.Shrink);
            s.Write(Bytes(c.OldBytes, 0xEE).data(), c.OldBytes);
            // Size 0 drops the capacity to 0 even when shrinking is off, whereas a cut to a
            // non-zero size would keep it.
            s.SetSize(0);
            EXPECT_EQ(s.Size(), 0);
            EXPECT_EQ(s.Capacity(), 0);
            EXPECT_EQ(s.Position(), 0);
            grow(s);
            // Returns the whole capacity, so leftovers beyond the size are caught as well.
            return Bytes(s.Memory(), s.Memory() + s.Capacity());
        };
        EXPECT_EQ(refilled([](TWDBMemoryStream& s) { s.SetSize(300); }), Bytes(304, 0));
        Bytes item(8, 0);
        item[0] = 0x11;
        EXPECT_EQ(refilled([](TWDBMemoryStream& s) { s.WriteByte(0x11); }), item);
        // The integer fills 0 to 3, the seek skips 4 to 11, and the byte at 12 makes the size 13,
        // which rounds up to capacity 16.
        Bytes tail(16, 0);
        std::fill_n(tail.begin(), 4, 0xFF);
        tail[12] = 0x22;
        EXPECT_EQ(refilled([](TWDBMemoryStream& s) {
                      s.WriteInteger(-1);
                      s.Seek(12, kSeekFromBeginning);
                      s.Write(Bytes(1, 0x22).data(), 1);
                  }),
                  tail);
    }
}

// A block made room for in one piece past the huge-page size (and grown again past it) keeps
// the bytes written so far and reads zero where nothing was written.
TEST(WDBMemoryStreamTest, ALargeReservationKeepsItsBytes) {
    TWDBMemoryStream s(-1);
    const Bytes head(100000, 0x5A);
    s.Write(head.data(), static_cast<int32_t>(head.size()));
    s.Reserve(20 << 20);
    // The last write lands inside the 20 MiB reservation, far beyond the 100000 bytes written
    // first; the later SetSize to just over 40 MiB then outgrows the reservation.
    const int32_t end = (12 << 20) + 3;
    s.Seek(end - 1, kSeekFromBeginning);
    s.WriteByte(0x77);
    s.SetSize((40 << 20) + 1);
    // Has to stop the test on failure, because the checks below read through the raw pointer up to
    // these offsets.
    ASSERT_EQ(s.Size(), (40 << 20) + 1);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), s.Memory()));
    EXPECT_EQ(s.Memory()[end - 1], 0x77);
    const uint8_t* const memory = s.Memory();
    EXPECT_TRUE(
        std::all_of(memory + head.size(), memory + end - 1, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(memory + end, memory + s.Capacity(), [](uint8_t b) { return b == 0; }));
}

TEST(WDBMemoryStreamTest, StreamOverForeignMemoryRefusesToGrow) {
    uint8_t memory[4] = {1, 2, 3, 4};
    // The stream starts with size 4 at position 0 and works directly on the caller's array, so the
    // write below changes memory[0] itself.
    TWDBMemoryStream s(1, memory, 4);
    EXPECT_FALSE(s.OwnsMemory());
    EXPECT_EQ(s.ReadInteger(), 0x04030201);
    s.SetPosition(0);
    s.WriteWord(0xFFFF);
    EXPECT_EQ(memory[0], 0xFF);
    // At the end of the array one more byte would need a larger block, which the stream may not
    // allocate here.
    s.SetPosition(4);
    try {
        s.WriteByte(1);
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot reallocate memory stream when stream does not own memory");
    }
    EXPECT_THROW(s.SetCapacity(64), platform::Exception);
    // Unlike a request for 64, capacity 0 is accepted without an exception and leaves the size at
    // 4.
    s.SetCapacity(0);
    EXPECT_EQ(s.Size(), 4);
}

TEST(WDBMemoryStreamTest, CrcWithoutFinalInversion) {
    TWDBMemoryStream s(-1);
    // A count of 0 means the whole stream. With no bytes the register keeps its starting value of
    // all ones.
    EXPECT_EQ(s.CalcCRC32(0), 0xFFFFFFFFu);
    s.Write("123456789", 9);
    // The usual CRC-32 of this text is 0xCBF43926; without the closing inversion the result is its
    // complement, 0x340BC6D9.
    EXPECT_EQ(s.CalcCRC32(0), 0x340BC6D9u);
    EXPECT_EQ(s.CalcCRC32(9), 0x340BC6D9u);
    // The base class reading through Read gives the same value.
    EXPECT_EQ(s.TWDBStream::CalcCRC32(0), 0x340BC6D9u);
    EXPECT_EQ(s.Position(), 9);
}

TEST(WDBMemoryStreamTest, SpaceAndZeroOperations) {
    TWDBMemoryStream s(-1);
    s.Write("abcdef\0\0", 8);
    s.SetPosition(2);
    // Moves the bytes from the position up to offset 6 ("cdef") two places on. The opened space is
    // not cleared, so the old "cd" still shows there, and the size stays 8.
    s.InsertSpace(2, 6);
    EXPECT_EQ(Content(s), (Bytes{'a', 'b', 'c', 'd', 'c', 'd', 'e', 'f'}));
    s.SetPosition(2);
    // The reverse move: bytes 4 to 7 slide down to 2, and the two bytes freed before offset 8 are
    // zeroed.
    s.DeleteSpace(2, 8);
    EXPECT_EQ(Content(s), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0}));
    s.SetPosition(6);
    // A count of 0 fills from the position to the end, here two bytes, without growing the stream.
    s.WriteZeros(0);
    EXPECT_EQ(s.Position(), 8);
    EXPECT_EQ(s.Size(), 8);
    s.SetPosition(0);
    s.WriteZeros(1);
    EXPECT_EQ(s.Memory()[0], 0);
}

TEST(WDBMemoryStreamTest, CopiesBetweenStreams) {
    TWDBMemoryStream source(-1);
    for (int i = 0; i < 70000; ++i) {
        source.WriteByte(static_cast<uint8_t>(i * 7));
    }
    TWDBMemoryStream dest(-1);
    // The source stands at its end after the writes, yet a count of 0 copies all of it, so the
    // copy does not depend on the source's position.
    EXPECT_EQ(dest.CopyFrom(source, 0), 70000);
    EXPECT_EQ(Content(dest), Content(source));
    TWDBMemoryStream loaded(-1);
    EXPECT_EQ(loaded.LoadFromStream(source, 0), 70000);
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_EQ(loaded.CalcCRC32(0), source.CalcCRC32(0));
    TWDBMemoryStream saved(-1);
    EXPECT_EQ(loaded.SaveToStream(saved, 10), 10);
    loaded.SetPosition(69990);
    // Here a count of 0 means the rest from the current position: 70000 - 69990 = 10 bytes.
    EXPECT_EQ(loaded.WriteToStream(saved, 0), 10);
    EXPECT_EQ(saved.Size(), 20);
    TWDBMemoryStream room(-1);
    room.SetSize(4);
    source.SetPosition(0);
    // With a count of 0 the amount is set by the receiving stream's remaining room, 4 bytes, and
    // not by the 70000 on offer.
    EXPECT_EQ(room.ReadFromStream(source, 0), 4);
    EXPECT_EQ(room.Size(), 4);
    room.SetPosition(0);
    TWDBMemoryStream target(-1);
    target.SetSize(2);
    room.CopyBytesTo(target, 0);
    EXPECT_EQ(target.Memory()[1], source.Memory()[1]);
}

TEST(WDBMemoryStreamTest, EncryptRestartsTheChainAndLeavesTheTail) {
    TWDBDigest key;
    key.DigestString(u"secret");
    TWDBMemoryStream s(-1);
    s.SetEncryptionKey(key);
    Bytes plain(20, 0x55);
    s.Write(plain.data(), 20);
    s.SetPosition(0);
    s.Encrypt(20);
    // Encryption works in whole blocks of 8: of 20 bytes 16 are processed, and the last 4 stay
    // plain with the position in front of them.
    EXPECT_EQ(s.Position(), 16);
    Bytes once = Content(s);
    // Both blocks hold the same plain bytes, so differing results show that each block depends on
    // the one before it.
    EXPECT_NE(Bytes(once.begin(), once.begin() + 8), Bytes(once.begin() + 8, once.begin() + 16));
    EXPECT_EQ(Bytes(once.begin() + 16, once.end()), Bytes(4, 0x55));
    // Each run is a fresh chain: the same bytes give the same ciphertext.
    TWDBMemoryStream t(-1);
    t.SetEncryptionKey(key);
    t.Write(plain.data(), 20);
    t.SetPosition(0);
    t.Encrypt(8);
    t.Encrypt(8);
    EXPECT_EQ(Bytes(t.Memory(), t.Memory() + 8), Bytes(once.begin(), once.begin() + 8));
    EXPECT_EQ(Bytes(t.Memory() + 8, t.Memory() + 16), Bytes(once.begin(), once.begin() + 8));
    s.SetPosition(0);
    // Decrypting has to start where the encrypting run started, since the chain begins anew with
    // each call. A count of 0 takes the remaining 20 bytes, of which 16 form whole blocks.
    s.Decrypt(0);
    EXPECT_EQ(s.Position(), 16);
    EXPECT_EQ(Content(s), plain);
    // A count beyond the remaining bytes is clipped.
    s.SetPosition(14);
    // Six bytes remain from 14, less than one block, so nothing is changed and the position does
    // not move.
    s.Encrypt(100);
    EXPECT_EQ(s.Position(), 14);
    EXPECT_EQ(Content(s), plain);
}

}  // namespace
}  // namespace wrendb
