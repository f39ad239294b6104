#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/storage/tests/wdb_cursor_table_test_support.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {
namespace {

using testing::ColumnDef;
using testing::ErrorOf;
using testing::OpenTable;
using testing::RowFileOf;
using testing::TRowFile;

const std::u16string kStreamError = u"An error occurred in the cursor stream (";

// A stream that takes no bytes.
class RefusingStream : public TWDBMemoryStream {
public:
    RefusingStream() : TWDBMemoryStream(kStreamCharSetRaw) {}
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t WriteFromBytes(const std::vector<uint8_t>&, int32_t, int32_t) override { return 0; }
};

std::vector<uint8_t> BytesOf(const TWDBMemoryStream& stream) {
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

int32_t IntAt(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                (static_cast<uint32_t>(bytes[at + 3]) << 24));
}

// The blocks of a stream (after the size prefix when there is one).
std::vector<std::vector<uint8_t>> Blocks(const std::vector<uint8_t>& bytes, size_t from) {
    std::vector<std::vector<uint8_t>> blocks;
    while (from + 4 <= bytes.size()) {
        const auto length = static_cast<size_t>(IntAt(bytes, from));
        blocks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from + 4),
                            bytes.begin() + static_cast<std::ptrdiff_t>(from + 4 + length));
        from += 4 + length;
    }
    return blocks;
}

void Load(TWDBLocalCursor& cursor, const std::vector<uint8_t>& bytes, int64_t count = 0) {
    TWDBMemoryStream source(kStreamCharSetRaw);
    source.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    source.SetPosition(0);
    cursor.LoadFromStream(source, count);
}

class CursorStreamTest : public ::testing::Test, public testing::CursorTableFixture {
protected:
    const std::vector<ColumnDef> kPlain = {{u"I", TWDBDataType::Integer},
                                           {u"V", TWDBDataType::Char, 20}};
    const std::vector<ColumnDef> kWithBlob = {
        {u"I", TWDBDataType::Integer}, {u"V", TWDBDataType::Char, 20}, {u"B", TWDBDataType::Blob}};
    // Every column's slot is its stream form.
    const std::vector<ColumnDef> kNumbers = {{u"I", TWDBDataType::Integer},
                                             {u"V", TWDBDataType::Char, 20},
                                             {u"L", TWDBDataType::BigInt},
                                             {u"S", TWDBDataType::SmallInt},
                                             {u"F", TWDBDataType::Float}};

    // Loads bytes from a memory stream (whose blocks are read where they lie) or from a file
    // (whose blocks are copied).
    void LoadVia(bool file, TWDBLocalCursor& cursor, const std::vector<uint8_t>& bytes,
                 int64_t count = 0) {
        if (!file) {
            Load(cursor, bytes, count);
            return;
        }
        const std::u16string name = Folder.File("stream.bin");
        Engine->FileManager()
            .CreateFile(name, false, false, false)
            ->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        auto in = Engine->FileManager().OpenFile(name, false, true, false);
        cursor.LoadFromStream(*in, count);
    }

    std::vector<uint8_t> Save(TWDBLocalCursor& cursor, bool withSize) {
        TWDBMemoryStream out(kStreamCharSetRaw);
        cursor.SaveToStream(out, withSize);
        return BytesOf(out);
    }

    // Rows (I, V, B) with a BLOB of blobSize bytes in every row.
    static void FillBlobRows(TWDBLocalCursor& cursor, int32_t count, int32_t blobSize) {
        Fill(cursor, count, [&](int32_t i, TWDBCursorRowValues& v) {
            v.Item(1)->SetAsInteger(i);
            v.Item(2)->SetAsString(u"row " +
                                   std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
            std::vector<uint8_t> blob(static_cast<size_t>(blobSize));
            for (size_t b = 0; b < blob.size(); ++b) {
                blob[b] = static_cast<uint8_t>(b * 7 + static_cast<size_t>(i));
            }
            v.Item(3)->SetAsBytes(blob);
        });
    }
};

TEST_F(CursorStreamTest, EmptyCursorWritesSignatureAndColumnBlocksOnly) {
    OpenTable source = Make(u"S", kPlain);
    const std::vector<uint8_t> bytes = Save(*source.Cursor, true);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(IntAt(bytes, 0), static_cast<int32_t>(bytes.size() - 4));

    const auto blocks = Blocks(bytes, 4);
    ASSERT_EQ(blocks.size(), 2u);
    TWDBMemoryStream digest(kStreamCharSetRaw);
    Engine->Settings().SignatureDigest().WriteToStream(digest);
    std::vector<uint8_t> signature = BytesOf(digest);
    for (uint8_t b : {0xC4, 0x54, 0, 0, 0, 0, 0, 0}) {
        signature.push_back(b);
    }
    EXPECT_EQ(blocks[0], signature);
    EXPECT_EQ(blocks[1],
              (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 'I', 0, 1, 0, 0, 0, 'V', 0}));

    // Without the prefix the first Integer is the signature block's length.
    EXPECT_EQ(IntAt(Save(*source.Cursor, false), 0), 24);

    OpenTable target = Make(u"T", kPlain);
    Load(*target.Cursor, Save(*source.Cursor, false));
    EXPECT_TRUE(Dump(*target.Cursor).empty());
}

TEST_F(CursorStreamTest, CopiesManyRowsWithBlobsInBlocksOfWholeRows) {
    OpenTable source = Make(u"S", kWithBlob);
    Fill(*source.Cursor, 100000, [](int32_t i, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(i);
        if (i % 3 != 0) {
            v.Item(2)->SetAsString(u"name " + IntegerToStr(i));
        }
        if (i % 7 == 0) {
            std::vector<uint8_t> blob(static_cast<size_t>(i % 500 + 1), static_cast<uint8_t>(i));
            v.Item(3)->SetAsBytes(blob);
        }
    });
    const std::vector<uint8_t> bytes = Save(*source.Cursor, false);

    // Every row block but the last ends with the row that takes it past 65,536 bytes.
    const auto blocks = Blocks(bytes, 0);
    ASSERT_GT(blocks.size(), 3u);
    auto scratch = source.Cursor->CreateRow(false);
    int64_t rows = 0;
    for (size_t b = 2; b < blocks.size(); ++b) {
        TWDBMemoryStream block(source.Cursor->CharacterSet());
        block.Write(blocks[b].data(), static_cast<int32_t>(blocks[b].size()));
        block.SetPosition(0);
        int32_t lastStart = 0;
        while (block.GetRemaining() > 0) {
            lastStart = block.Position();
            for (int32_t c = 1; c < scratch->Values().Count(); ++c) {
                scratch->Values().Item(c)->LoadFromStream(block);
            }
            ++rows;
        }
        EXPECT_LE(lastStart, 65536) << "block " << b;
        if (b + 1 < blocks.size()) {
            EXPECT_GT(block.Size(), 65536) << "block " << b;
        }
    }
    EXPECT_EQ(rows, 100000);

    OpenTable target = Make(u"T", kWithBlob);
    Load(*target.Cursor, bytes);
    EXPECT_EQ(Dump(*target.Cursor), Dump(*source.Cursor));
}

TEST_F(CursorStreamTest, RowLargerThanAnyHeaderBlockLoadsBack) {
    OpenTable source = Make(u"S", kWithBlob);
    FillBlobRows(*source.Cursor, 2, 300000);
    const std::vector<uint8_t> bytes = Save(*source.Cursor, true);
    const auto blocks = Blocks(bytes, 4);
    ASSERT_EQ(blocks.size(), 4u);  // one row per block
    EXPECT_GT(blocks[2].size(), 262144u);

    OpenTable target = Make(u"T", kWithBlob);
    TWDBMemoryStream source2(kStreamCharSetRaw);
    source2.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    source2.SetPosition(4);
    target.Cursor->LoadFromStream(source2, IntAt(bytes, 0));
    EXPECT_EQ(Dump(*target.Cursor), Dump(*source.Cursor));
}

TEST_F(CursorStreamTest, RefusedStreamsRaiseAndLeaveTheTableAsItWas) {
    OpenTable source = Make(u"S", kWithBlob);
    FillBlobRows(*source.Cursor, 5, 40000);  // row blocks of 2, 2 and 1 rows
    const std::vector<uint8_t> good = Save(*source.Cursor, false);
    ASSERT_EQ(Blocks(good, 0).size(), 5u);
    const size_t columnBlock = 4 + 24;  // offset of the column block's length
    const size_t firstRowBlock = columnBlock + 4 + static_cast<size_t>(IntAt(good, columnBlock));

    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
        std::u16string Reason;
        int64_t Count = 0;
    };
    const std::vector<Case> cases = {
        {"another signature", [](auto& b) { b[4] ^= 0x01; }, u"The stream signature is invalid"},
        {"column count 0", [&](auto& b) { b[columnBlock + 4] = 0; },
         u"The stream column count is invalid"},
        {"negative column count", [&](auto& b) { b[columnBlock + 7] = 0x80; },
         u"The stream column count is invalid"},
        {"cut signature block", [](auto& b) { b.resize(12); },
         u"The stream data is truncated or invalid"},
        {"cut column block", [&](auto& b) { b.resize(columnBlock + 10); },
         u"The stream data is truncated or invalid"},
        {"column name longer than its block", [&](auto& b) { b[columnBlock + 8] = 0x7F; },
         u"The stream data is truncated or invalid"},
        {"cut last row block", [](auto& b) { b.pop_back(); },
         u"The stream data is truncated or invalid"},
        {"stray bytes after the last block", [](auto& b) { b.push_back(1); },
         u"The stream data is truncated or invalid"},
        {"row block longer than the count", [](auto&) {},
         u"The stream data is truncated or invalid", static_cast<int64_t>(good.size()) - 1},
        {"BLOB size beyond its block",
         // Row 1: I (1 + 4), V (1 + 4 + 2 x 5), then the BLOB's flag and size.
         [&](auto& b) { b[firstRowBlock + 4 + 5 + 15 + 1 + 3] = 0x10; },
         u"The stream data is truncated or invalid"},
        {"text count beyond its block",
         // Row 1: I (1 + 4), then V's flag and character count.
         [&](auto& b) { b[firstRowBlock + 4 + 5 + 1 + 3] = 0x10; },
         u"The stream data is truncated or invalid"},
        {"negative row block length", [&](auto& b) { b[firstRowBlock + 3] = 0x80; },
         u"The stream data is truncated or invalid"},
    };
    OpenTable target = Make(u"T", kWithBlob);
    FillBlobRows(*target.Cursor, 1, 10);
    const std::vector<std::u16string> before = Dump(*target.Cursor);
    for (const bool file : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (file ? " (file)" : " (memory)"));
            std::vector<uint8_t> bytes = good;
            c.Damage(bytes);
            const auto [code, text] =
                ErrorOf([&] { LoadVia(file, *target.Cursor, bytes, c.Count); });
            EXPECT_EQ(code, 1003);
            EXPECT_EQ(text, kStreamError + c.Reason + u")");
            EXPECT_EQ(Dump(*target.Cursor), before);
        }
    }
    // The undamaged stream loads from either.
    LoadVia(true, *target.Cursor, good);
    EXPECT_EQ(Dump(*target.Cursor).size(), 6u);
    LoadVia(false, *target.Cursor, good);
    EXPECT_EQ(Dump(*target.Cursor).size(), 11u);
}

// A load into an empty table writes its rows past the cache: the row file gets the bytes and
// counters that inserting the same rows one by one gives it, and a load refused on the way
// leaves the table empty for the next one. Rows with BLOBs go through the append's row; rows
// without go straight into its run, texts of every length and NULLs among them.
TEST_F(CursorStreamTest, LoadIntoAnEmptyTableWritesTheRowFileAsRowInsertsDo) {
    constexpr int32_t kRows = 3000;
    auto fill = [](int32_t i, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(i);
        if (i % 3 != 0) {
            v.Item(2)->SetAsString(std::u16string(static_cast<size_t>(i % 21), u'a' + i % 26));
        }
        if (v.Count() == 4 && i % 250 == 0) {
            v.Item(3)->SetAsBytes(
                std::vector<uint8_t>(static_cast<size_t>(i % 700 + 1), static_cast<uint8_t>(i)));
        }
        if (v.Count() == 6 && i % 5 != 0) {
            v.Item(3)->SetAsLargeInt(int64_t{i} * -7'000'000'011);
            v.Item(4)->SetAsInteger(i % 30'000);
            v.Item(5)->SetAsFloat(i / 7.0);
        }
    };
    for (const auto* columns : {&kWithBlob, &kNumbers}) {
        const std::u16string kind = columns == &kWithBlob ? u"B" : u"N";
        SCOPED_TRACE(columns->size());
        OpenTable source = Make(kind + u"S", *columns);
        Fill(*source.Cursor, kRows, fill);
        const std::vector<uint8_t> bytes = Save(*source.Cursor, false);

        OpenTable inserted = Make(kind + u"I", *columns);
        Fill(*inserted.Cursor, kRows, fill);
        const TRowFile expected = RowFileOf(*inserted.Manager);

        OpenTable loaded = Make(kind + u"L", *columns);
        std::vector<uint8_t> cut = bytes;
        cut.pop_back();
        EXPECT_EQ(ErrorOf([&] { Load(*loaded.Cursor, cut); }).first, 1003);
        EXPECT_TRUE(Dump(*loaded.Cursor).empty());
        Load(*loaded.Cursor, bytes);
        const TRowFile got = RowFileOf(*loaded.Manager);
        EXPECT_EQ(got.Counters, expected.Counters);
        EXPECT_TRUE(got.Body == expected.Body);
        EXPECT_EQ(Dump(*loaded.Cursor), Dump(*source.Cursor));
    }
}

// The text import takes the load's way: into an empty table its rows go past the cache, and
// the file holds what inserting them one by one writes; a failed import leaves nothing behind
// (not even the runs it wrote), and an import into a table with rows takes the cached way.
TEST_F(CursorStreamTest, ImportIntoAnEmptyTableWritesTheRowFileAsRowInsertsDo) {
    constexpr int32_t kRows = 20000;  // several of the append's runs
    // Values whose texts read back exactly; texts with quotes and delimiters among them.
    auto fill = [](int32_t i, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(i - 5);
        if (i % 3 != 0) {
            std::u16string text(static_cast<size_t>(1 + i % 17),
                                static_cast<char16_t>(u'a' + i % 26));
            text += i % 7 == 0 ? u"\",\"" : u"";
            v.Item(2)->SetAsString(text);
        }
        if (i % 5 != 0) {
            v.Item(3)->SetAsLargeInt(int64_t{i} * -7'000'000'011);
            v.Item(4)->SetAsInteger(i % 30'000);
            v.Item(5)->SetAsFloat(i / 8.0);
        }
    };
    OpenTable inserted = Make(u"I", kNumbers);
    Fill(*inserted.Cursor, kRows, fill);
    const TRowFile expected = RowFileOf(*inserted.Manager);
    auto import = [](TWDBLocalCursor& cursor, const std::string& text) {
        TWDBMemoryStream stream(kStreamCharSetRaw);
        stream.Write(text.data(), static_cast<int32_t>(text.size()));
        stream.SetPosition(0);
        return cursor.ImportFromStream(stream, {}, 0, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz",
                                       u"AM", u"PM", u'.', u"TRUE", u"FALSE", false, -1);
    };
    const std::string text = [&] {
        TWDBMemoryStream stream(kStreamCharSetRaw);
        inserted.Cursor->ExportToStream(stream, {}, 0, 0, u',', u'"', u"yyyy-mm-dd",
                                        u"hh:mm:ss.zzz", u"AM", u"PM", u'.', u"TRUE", u"FALSE",
                                        false, -1);
        return std::string(reinterpret_cast<const char*>(stream.Memory()),
                           static_cast<size_t>(stream.Size()));
    }();

    OpenTable imported = Make(u"M", kNumbers);
    // A bad number on the last line: every row before it reached the file's runs.
    EXPECT_EQ(ErrorOf([&] { import(*imported.Cursor, text + "1,x,y\r\n"); }).first, 904);
    EXPECT_TRUE(Dump(*imported.Cursor).empty());
    EXPECT_TRUE(import(*imported.Cursor, text));
    const TRowFile got = RowFileOf(*imported.Manager);
    EXPECT_EQ(got.Counters, expected.Counters);
    EXPECT_TRUE(got.Body == expected.Body);
    const std::vector<std::u16string> rows = Dump(*inserted.Cursor);
    EXPECT_EQ(Dump(*imported.Cursor), rows);

    // Into a table with rows: the cached way, the new rows after the old ones.
    EXPECT_TRUE(import(*imported.Cursor, text));
    std::vector<std::u16string> twice = rows;
    twice.insert(twice.end(), rows.begin(), rows.end());
    EXPECT_EQ(Dump(*imported.Cursor), twice);
}

// A save into a plain memory stream writes its rows there directly when every value's slot is
// its stream form: the bytes are those a save into any other stream gives (blocks, lengths, the
// size prefix), from a position after other bytes too, and with a column that takes the general
// way.
TEST_F(CursorStreamTest, SaveIntoAMemoryStreamWritesTheBytesOfAnyOtherStream) {
    // Another stream type: the save gathers each block before writing it.
    class OtherStream : public TWDBMemoryStream {
    public:
        OtherStream() : TWDBMemoryStream(kStreamCharSetRaw) {}
    };
    const std::vector<ColumnDef> kWithBoolean = {{u"I", TWDBDataType::Integer},
                                                 {u"V", TWDBDataType::Char, 20},
                                                 {u"B", TWDBDataType::Boolean}};
    auto fill = [](int32_t i, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(i * 3);
        if (i % 4 != 0) {
            v.Item(2)->SetAsString(std::u16string(static_cast<size_t>(i % 21), u'z' - i % 26));
        }
        if (i % 7 != 0) {
            if (v.Count() == 4) {
                v.Item(3)->SetAsBoolean(i % 2 == 0);
            } else {
                v.Item(3)->SetAsLargeInt(int64_t{i} << 33);
                v.Item(5)->SetAsFloat(-i / 3.0);
            }
        }
    };
    for (const auto* columns : {&kNumbers, &kWithBoolean}) {
        for (const int32_t rows : {0, 1, 5000}) {
            OpenTable table = Make(u"T" + IntegerToStr(static_cast<int32_t>(columns->size())) +
                                       u"_" + IntegerToStr(rows),
                                   *columns);
            Fill(*table.Cursor, rows, fill);
            for (const bool withSize : {false, true}) {
                SCOPED_TRACE(::testing::Message() << columns->size() << " columns, " << rows
                                                  << " rows, size " << withSize);
                TWDBMemoryStream plain(kStreamCharSetRaw);
                OtherStream other;
                for (TWDBMemoryStream* out : {&plain, static_cast<TWDBMemoryStream*>(&other)}) {
                    out->WriteInteger(-5);
                    table.Cursor->SaveToStream(*out, withSize);
                }
                ASSERT_EQ(BytesOf(plain), BytesOf(other));
                // Several row blocks, and they load back.
                const std::vector<uint8_t> all = BytesOf(plain);
                const std::vector<uint8_t> saved(all.begin() + 4, all.end());
                if (rows == 5000) {
                    EXPECT_GT(Blocks(saved, withSize ? 4 : 0).size(), 3u);
                }
                OpenTable copy = Make(u"C" + IntegerToStr(static_cast<int32_t>(columns->size())) +
                                          u"_" + IntegerToStr(rows) + (withSize ? u"s" : u""),
                                      *columns);
                Load(*copy.Cursor,
                     std::vector<uint8_t>(saved.begin() + (withSize ? 4 : 0), saved.end()));
                EXPECT_EQ(Dump(*copy.Cursor), Dump(*table.Cursor));
            }
        }
    }
}

// A load whose row file cannot grow (here a file size limit, as a full disk) fails with the
// engine's error and leaves the table empty: the write of a full run of gathered rows is never
// made from a row's release, which runs in a guard's destructor.
TEST_F(CursorStreamTest, ALoadThatCannotWriteItsRowsRaisesAndLeavesTheTableEmpty) {
    OpenTable source = Make(u"S", kWithBlob);
    Fill(*source.Cursor, 30000, [](int32_t i, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(i);
        v.Item(2)->SetAsString(u"row " + IntegerToStr(i));
    });
    const std::vector<uint8_t> bytes = Save(*source.Cursor, false);
    OpenTable target = Make(u"T", kWithBlob);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512 * 1024, 512 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int32_t code = ErrorOf([&] { Load(*target.Cursor, bytes); }).first;
        _exit(code == 0 ? 2 : Dump(*target.Cursor).empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CursorStreamTest, ColumnsAreMatchedByName) {
    OpenTable source = Make(u"S", kPlain);
    Fill(*source.Cursor, 2, [](int32_t i, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(i + 1);
        v.Item(2)->SetAsString(u"v");
    });
    const std::vector<uint8_t> bytes = Save(*source.Cursor, false);

    // A target with more columns, in another order: the extra one stays NULL.
    OpenTable wider = Make(u"W", {{u"X", TWDBDataType::Integer},
                                  {u"V", TWDBDataType::Char, 20},
                                  {u"I", TWDBDataType::Integer}});
    Load(*wider.Cursor, bytes);
    EXPECT_EQ(Dump(*wider.Cursor), (std::vector<std::u16string>{u"~|v|1", u"~|v|2"}));

    // A column the target lacks.
    OpenTable narrow = Make(u"N", {{u"I", TWDBDataType::Integer}});
    EXPECT_EQ(ErrorOf([&] { Load(*narrow.Cursor, bytes); }).first, 401);
    EXPECT_TRUE(Dump(*narrow.Cursor).empty());
}

TEST_F(CursorStreamTest, RefusingDestinationRaises) {
    OpenTable source = Make(u"S", kPlain);
    for (bool withSize : {false, true}) {
        RefusingStream dest;
        const auto [code, text] = ErrorOf([&] { source.Cursor->SaveToStream(dest, withSize); });
        EXPECT_EQ(code, 1003);
        EXPECT_EQ(text, kStreamError + u"The stream data could not be written)");
    }
}

TEST_F(CursorStreamTest, AnsiCursorWritesEightBitNames) {
    Session.CharSet = 0;
    OpenTable source = Make(u"S", kPlain);
    Fill(*source.Cursor, 1, [](int32_t, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(7);
        v.Item(2)->SetAsString(u"caf\u00e9");
    });
    const std::vector<uint8_t> bytes = Save(*source.Cursor, false);
    const auto blocks = Blocks(bytes, 0);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1], (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 'I', 1, 0, 0, 0, 'V'}));
    EXPECT_EQ(blocks[2], (std::vector<uint8_t>{0, 7, 0, 0, 0, 0, 4, 0, 0, 0, 'c', 'a', 'f', 0xE9}));
    OpenTable target = Make(u"T", kPlain);
    Load(*target.Cursor, bytes);
    EXPECT_EQ(Dump(*target.Cursor), Dump(*source.Cursor));
}

}  // namespace
}  // namespace wrendb
