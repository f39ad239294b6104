/*
 * Exercises saving a table to a byte stream and loading it back: round trips, the exact bytes,
 * older layouts, malformed or damaged input, progress reports and cached updates. Hand-made images
 * come from a small builder, while the fixture fills tables of every field type and turns records
 * into strings that can be compared. The second fixture links a copy in its own session: records
 * go from the original to the copy, are changed there, and return as an update stream. Loading
 * must name the same stream kind as saving, and the helpers that read or find records expect the
 * primary index to be active.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "platform/base/exception.h"

namespace tarn {
namespace {

// Builds stream images byte by byte, for layouts the cursor does not write itself.
struct TStreamBuilder {
    std::vector<uint8_t> Bytes;
    void U8(uint8_t v) { Bytes.push_back(v); }
    // Numbers are stored low byte first, and the wider writers build on this one: version 42800 is
    // 0xA730 and begins with 0x30, 0xA7.
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I64(int64_t v) {
        U32(static_cast<uint32_t>(v));
        // The value is made unsigned before the shift, so a negative number yields its plain upper
        // 32 bits.
        U32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        Bytes.insert(Bytes.end(), b, b + n);
    }
    // Writes neither a length nor a terminator, so callers pad fixed-width values themselves.
    void Text(const std::string& s) { Raw(s.data(), s.size()); }
    // Signature, version and field count.
    void Header(int64_t version, uint16_t fieldCount,
                const TDigest& signature = Engine().SignatureDigest()) {
        // The header takes 16 + 8 + 2 = 26 bytes, and the truncation cases below count on these
        // offsets. The default signature is looked up at each call, so it follows a signature
        // changed during a test.
        Raw(signature.data(), 16);
        I64(version);
        U16(fieldCount);
    }
    // Writes type, size, a scale of 0, name length and name. An INTEGER named "Id" takes 7 bytes,
    // or 6 with the one-byte size of the older layout.
    void Entry(uint8_t type, uint16_t size, const std::string& name, bool oneByteSize = false) {
        U8(type);
        if (oneByteSize) {
            U8(static_cast<uint8_t>(size));
        } else {
            U16(size);
        }
        U8(0);
        U8(static_cast<uint8_t>(name.size()));
        Text(name);
    }
    // Takes 25 bytes with the hash, which is written as 16 zero bytes, and 9 bytes without it.
    void RecordHeader(int32_t link, uint32_t id, uint8_t status, bool withHash = true) {
        U32(static_cast<uint32_t>(link));
        U32(id);
        if (withHash) {
            Bytes.insert(Bytes.end(), 16, 0);
        }
        U8(status);
    }
};

class DataCursorStreamsTest : public DataCursorTest {
protected:
    // A field of every stored type, with an auto-increment field and two BLOB fields.
    TCreateTableDef AllTypes() {
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger),
                      Field("S", kFieldString, 20),
                      Field("D", kFieldDate),
                      Field("Memo", kFieldBlob, 0, kSubtypeMemo),
                      Field("L", kFieldBoolean),
                      Field("Si", kFieldSmallInt),
                      Field("F", kFieldFloat),
                      Field("N", kFieldBCD),
                      Field("Y", kFieldBytes, 8),
                      Field("T", kFieldTime),
                      Field("Ts", kFieldTimeStamp),
                      Field("W", kFieldWord),
                      Field("V", kFieldVarBytes, 16),
                      Field("G", kFieldLargeInt),
                      Field("A", kFieldInteger, 0, kSubtypeAutoInc),
                      Field("Pic", kFieldBlob)};
        // The list counts from 0, so this is N, the BCD field, which the cursor addresses as field
        // 8.
        def.Fields[7].Decimals = 2;
        def.Indexes[0] = IndexOn("", {1}, true);
        // Primary index on Id and a secondary one on S. Tests switch to number 1 to look at the
        // same records through the second index.
        def.Indexes[1] = IndexOn("ByS", {2}, false);
        def.SecondaryCount = 1;
        return def;
    }
    // Creates the table and leaves it open. Without a directory it goes into the fixture's own.
    // Callers that empty the table ask for exclusive access, because a shared cursor is refused.
    std::unique_ptr<TDataCursor> Create(const std::string& name, const TCreateTableDef& def,
                                        bool exclusive = false, TDataDirectory* db = nullptr) {
        auto c = std::make_unique<TDataCursor>(db != nullptr ? db : FDb, name);
        c->CreateTable(def);
        c->OpenCursor(exclusive);
        return c;
    }
    // Row `n` of AllTypes: every fixed field from a byte pattern, some fields NULL, BLOBs of
    // n x 300 bytes (NULL for row 0).
    void AppendRow(TDataCursor& c, int32_t n) {
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(r.data());
        for (int32_t i = 1; i <= c.GetFieldCount(); ++i) {
            const TFieldDescriptor* f = c.GetFieldDesc(i);
            // The key is handled first, so the NULL rule further down can never touch it.
            if (i == 1) {
                c.SetFieldData(i, r.data(), &n);
            } else if (f->DataType == kFieldString) {
                const std::string s = "row " + std::to_string(n);
                c.SetFieldData(i, r.data(), s.c_str());
            } else if (f->DataType == kFieldBlob) {
                if (n > 0) {
                    // Row 3 gets 900 bytes in each BLOB field, filled with 'e' for field 4 and 'q'
                    // for field 16. The first byte is the row number, so content from a wrong row
                    // or field is noticed.
                    std::string v(static_cast<size_t>(n) * 300, static_cast<char>('a' + i));
                    v[0] = static_cast<char>(n);
                    c.OpenBlob(i, r.data(), 2);
                    c.PutBlob(i, r.data(), 0, v.data(), static_cast<int32_t>(v.size()));
                }
            } else if (f->SubType == kSubtypeAutoInc || (n + i) % 4 == 0) {
                continue;  // NULL: an auto-increment value is given by the append
            } else {
                std::vector<uint8_t> v(f->DataSize);
                for (size_t k = 0; k < v.size(); ++k) {
                    // The bytes are a pattern and not meaningful dates or numbers: field 6 of row
                    // 2 starts with 62 + 42 = 104, then 105. They have to travel through a stream
                    // unchanged.
                    v[k] = static_cast<uint8_t>(n * 31 + i * 7 + static_cast<int>(k));
                }
                c.SetFieldData(i, r.data(), v.data());
            }
        }
        c.AppendRecord(r.data());
        // The BLOB buffers opened above are released after the append has used them, since tests
        // later expect no open BLOBs.
        c.FreeAllBlobs(true);
    }
    // Every record in primary order: each field's bytes (BLOBs: their content) or "-".
    std::vector<std::string> Dump(TDataCursor& c) {
        // Walks in the order of the active index, so callers that switched to another index go
        // back to 0 first. NULL becomes "-", which keeps it apart from an empty BLOB.
        std::vector<std::string> rows;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            std::string row;
            for (int32_t i = 1; i <= c.GetFieldCount(); ++i) {
                const TFieldDescriptor* f = c.GetFieldDesc(i);
                row += "|";
                if (c.IsFieldNull(i, r.data())) {
                    row += "-";
                } else if (f->DataType == kFieldBlob) {
                    // Opening returns the size, which fixes the length of the string before the
                    // content is read into it.
                    std::string v(static_cast<size_t>(c.OpenBlob(i, r.data(), 1)), '\0');
                    c.GetBlob(i, r.data(), 0, v.data(), static_cast<int32_t>(v.size()));
                    c.FreeBlob(i, r.data());
                    row += v;
                } else {
                    // The value starts one byte past the field's offset. The full width is taken,
                    // so bytes behind a string's terminator count in the comparison too.
                    row.append(reinterpret_cast<const char*>(r.data() + f->Offset + 1),
                               f->DataSize);
                }
            }
            rows.push_back(row);
        }
        return rows;
    }
    // Record headers (RecordID and hash) in primary order.
    std::vector<std::string> Headers(TDataCursor& c) {
        // In the record buffer the status is byte 0, the link bytes 1 to 4, the RecordID bytes 5
        // to 8 and the hash bytes 9 to 24. The 20 bytes from 5 on leave out status and link, as
        // the link is a record number of one particular table.
        std::vector<std::string> out;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            out.emplace_back(reinterpret_cast<const char*>(r.data() + 5), 20);
        }
        return out;
    }
    // Checks the message as well as the code, because the different kinds of damage share one
    // error code. An exception of another type is not caught and fails the test.
    static void ExpectStreamError(const std::string& message, const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), TARN_LOADSTREAMERROR) << e.Text8();
            EXPECT_EQ(e.ErrorMessage(), message) << e.Text8();
        }
    }
};

TEST_F(DataCursorStreamsTest, PlainAndHeaderStreamsCopyEveryValueIntoAnotherTable) {
    auto source = Create("source", AllTypes());
    for (int32_t n = 0; n < 7; ++n) {
        AppendRow(*source, n);
    }
    // A gap in the slots: kind 1 carries the record numbers, not the slots' order.
    source->SetToBegin();
    std::vector<uint8_t> r(static_cast<size_t>(source->GetRecordSize()));
    source->GetNextRecord(r.data());
    // The second read makes the record with Id 1 current, and that one is deleted, leaving six
    // rows.
    source->GetNextRecord(r.data());
    source->DeleteRecord();
    const auto expected = Dump(*source);
    for (const uint8_t kind : {TDataCursor::kStreamPlain, TDataCursor::kStreamWithHeaders}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::vector<uint8_t> stream = source->SaveToStream(kind);
        auto target = Create("target" + std::to_string(kind), AllTypes());
        // Id 100 sorts behind the source's ids, so this row comes last in the dump and can be
        // removed there before comparing.
        AppendRow(*target, 100);  // takes RecordID 1 in the target
        target->LoadFromStream(stream.data(), stream.size(), kind);
        auto rows = Dump(*target);
        ASSERT_EQ(rows.size(), expected.size() + 1);
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(rows.size()) - 1);
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(target->OpenBlobCount(), 0);
        EXPECT_FALSE(target->KeepRecordIDs());
        // Kind 1 keeps the RecordIDs and hashes (and raises the table's last RecordID); kind 0
        // gives the records new ones.
        auto headers = Headers(*target);
        // Removes the header of row 100, which came last here as well.
        headers.pop_back();
        if (kind == TDataCursor::kStreamWithHeaders) {
            EXPECT_EQ(headers, Headers(*source));
            EXPECT_EQ(target->Table()->Data()->LastRecordID(),
                      source->Table()->Data()->LastRecordID());
        } else {
            // Row 100 already holds RecordID 1, so the first loaded row gets a different one than
            // it has in the source.
            EXPECT_NE(headers, Headers(*source));
        }
    }
}

TEST_F(DataCursorStreamsTest, TinyTableStreamHasTheDocumentedBytes) {
    // The expected bytes start with the digest of the default signature, so the comparison makes
    // sense only while that signature is set.
    ASSERT_EQ(Engine().EngineSignature(), kDefaultEngineSignature);
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, 4)};
    def.Indexes[0] = IndexOn("", {1}, true);
    auto c = Create("tiny", def);
    std::vector<uint8_t> r(static_cast<size_t>(c->GetRecordSize()));
    c->InitRecord(r.data());
    // Four different bytes make the byte order visible: the stream must hold 4, 3, 2, 1.
    const int32_t id = 0x01020304;
    c->SetFieldData(1, r.data(), &id);
    c->AppendRecord(r.data());
    const std::vector<uint8_t> stream = c->SaveToStream(TDataCursor::kStreamWithHeaders);

    std::vector<uint8_t> expected;
    const TDigest digest = Md5OfString(kDefaultEngineSignature);
    expected.insert(expected.end(), digest.begin(), digest.end());
    const std::vector<uint8_t> rest = {
        0x30, 0xA7, 0, 0, 0, 0,   0,   0,         // version 42800
        2,    0,                                  // two fields
        6,    4,    0, 0, 2, 'I', 'd',            // INTEGER, 4 bytes, scale 0, "Id"
        1,    5,    0, 0, 4, 'N', 'a', 'm', 'e',  // VARCHAR(4): 5 bytes, "Name"
        1,    0,    0, 0,                         // record link: record 1
        1,    0,    0, 0,                         // RecordID 1
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The hash is taken from the record buffer, which the append has filled in, and not written
    // out as a constant.
    expected.insert(expected.end(), r.begin() + 9, r.begin() + 25);  // RecordHash
    // A NULL field has its presence byte 0 and no value bytes, so Name adds a single byte here.
    const std::vector<uint8_t> values = {0, 1, 4, 3, 2, 1, 0};       // status; Id; Name NULL
    expected.insert(expected.end(), values.begin(), values.end());
    EXPECT_EQ(stream, expected);
}

TEST_F(DataCursorStreamsTest, MalformedStreamsRaiseTheirErrors) {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Memo", kFieldBlob, 0, kSubtypeMemo)};
    def.Indexes[0] = IndexOn("", {1}, true);
    auto c = Create("t", def);
    // Field names differ in case from the table's "Id" and "Memo", so cases that get as far as the
    // records also show that names match without regard to case. Each call returns a fresh builder
    // that a case can extend or cut.
    auto header = [](int64_t version = 42800) {
        TStreamBuilder b;
        b.Header(version, 2);
        b.Entry(kFieldInteger, 4, "id");
        b.Entry(kFieldBlob, 8, "MEMO");
        return b;
    };
    // The stream is built when its case runs. The functions refer to the local header and digest,
    // which live until the loop below has finished.
    struct TCase {
        const char* Message;
        std::function<std::vector<uint8_t>()> Stream;
    };
    const TDigest other = Md5OfString("another engine");
    const std::vector<TCase> cases = {
        {"Invalid signature in stream data", [] { return std::vector<uint8_t>(15, 0); }},
        {"Invalid signature in stream data",
         [&] {
             // The length is right but the digest belongs to another signature, whereas the case
             // before it is too short to hold a digest at all.
             TStreamBuilder b;
             b.Header(42800, 0, other);
             return b.Bytes;
         }},
        {"Invalid engine version number in stream data",
         [&] {
             auto b = header().Bytes;
             // Leaves 7 of the 8 version bytes. The next case leaves one of the two bytes of the
             // field count.
             b.resize(16 + 7);
             return b;
         }},
        {"Invalid field count in stream data",
         [&] {
             auto b = header().Bytes;
             b.resize(16 + 8 + 1);
             return b;
         }},
        {"Invalid field count in stream data",
         [] {
             TStreamBuilder b;
             // No entries follow, yet the error is about the count: 1025 is refused before any
             // definition is read.
             b.Header(42800, 1025);
             return b.Bytes;
         }},
        {"Invalid field definitions in stream data",
         [&] {
             auto b = header().Bytes;
             b.resize(b.size() - 3);  // the name is cut
             return b;
         }},
        {"Invalid field definitions in stream data",
         [] {
             TStreamBuilder b;
             b.Header(42800, 1);
             b.Entry(kFieldInteger, 4, "Id");
             b.Bytes.resize(b.Bytes.size() - 3);  // size, scale and name length
             return b.Bytes;
         }},
        {"Invalid field definitions in stream data",
         [] {
             TStreamBuilder b;
             b.Header(42800, 2);
             b.Entry(kFieldInteger, 4, "Id");
             b.Entry(kFieldInteger, 4, "ID");  // one field twice
             b.U8(0);
             return b.Bytes;
         }},
        {"Invalid NULL byte in stream data",
         [&] {
             auto b = header();
             b.U8(1);
             b.U32(7);  // Id, then the stream ends before Memo's presence byte
             return b.Bytes;
         }},
        {"Invalid data value in stream data",
         [&] {
             auto b = header();
             b.U8(1);
             b.U8(7);  // 1 of 4 bytes
             return b.Bytes;
         }},
        {"Invalid BLOB field size in stream data",
         [&] {
             // Id is NULL and Memo present, but just two of the four bytes of the BLOB's size
             // follow.
             auto b = header();
             b.U8(0);
             b.U8(1);
             b.U16(3);
             return b.Bytes;
         }},
        {"Invalid BLOB data value in stream data",
         [&] {
             auto b = header();
             b.U8(0);
             b.U8(1);
             b.U32(10);
             b.Text("short");  // cut inside the BLOB of a live record
             return b.Bytes;
         }},
        {"Invalid data value in stream data",
         [] {
             // The entry describes an integer while the table's Memo is a BLOB, so the layout is
             // accepted and the first value is refused.
             TStreamBuilder b;
             b.Header(42800, 1);
             b.Entry(kFieldInteger, 4, "Memo");  // no BLOB in the stream for a BLOB field
             b.U8(1);
             b.U32(5);
             return b.Bytes;
         }},
        {"Invalid data value in stream data",
         [] {
             TStreamBuilder b;
             b.Header(42800, 1);
             b.Entry(kFieldString, 4, "Id");
             b.U8(1);
             b.Text("ab?");  // no integer
             b.U8(0);
             return b.Bytes;
         }},
        {"Invalid record header in stream data",
         [&] {
             // Four bytes are the link alone; the rest of the 25-byte header is absent.
             auto b = header();
             b.U32(1);
             return b.Bytes;
         }},
        {"Invalid BLOB data value in stream data",
         [&] {
             auto b = header();
             // A deleted record is still read through to find where the next one starts, so its
             // BLOB size is checked like that of a live one.
             b.RecordHeader(1, 1, 1);  // a deleted record whose BLOB reaches past the end
             b.U8(0);
             b.U8(1);
             b.U32(1000);
             return b.Bytes;
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto stream = cases[i].Stream();
        // The last two cases hold record headers and need the other stream kind. They are chosen
        // by position, so a new case for plain streams belongs before them.
        const uint8_t kind =
            i >= cases.size() - 2 ? TDataCursor::kStreamWithHeaders : TDataCursor::kStreamPlain;
        ExpectStreamError(cases[i].Message,
                          [&] { c->LoadFromStream(stream.data(), stream.size(), kind); });
        // One cursor serves all cases, so each failed load must leave no record, open BLOB or
        // setting behind for the next.
        EXPECT_EQ(c->GetRecordCount(), 0);
        EXPECT_EQ(c->OpenBlobCount(), 0);
        EXPECT_FALSE(c->KeepRecordIDs());
    }
    // This stream is well formed, but the table has no such field. That gives a different error
    // code, so it stands outside the list.
    TStreamBuilder unknown;
    unknown.Header(42800, 1);
    unknown.Entry(kFieldInteger, 4, "Missing");
    ExpectCode(TARN_OUTOFRANGE, [&] {
        c->LoadFromStream(unknown.Bytes.data(), unknown.Bytes.size(), TDataCursor::kStreamPlain);
    });
}

TEST_F(DataCursorStreamsTest, OlderLayoutsNullBytesAndOtherFieldTypesLoad) {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, 10),
                  Field("Amount", kFieldFloat)};
    def.Indexes[0] = IndexOn("", {1}, true);
    auto c = Create("t", def, true);
    // Finds a record by its key and returns the buffer, so callers can look at the header too.
    // NULL is reported as "<null>" for the name and -1 for the amount.
    auto read = [&](int32_t id, std::string& name, double& amount) {
        std::vector<uint8_t> key(static_cast<size_t>(c->GetRecordSize()));
        c->InitRecord(key.data());
        c->SetFieldData(1, key.data(), &id);
        std::vector<uint8_t> r(key.size());
        EXPECT_TRUE(c->Find(false, key.data(), 1, false, 0, r.data()));
        char text[11] = {};
        name = c->GetFieldData(2, r.data(), text) ? text : "<null>";
        amount = 0;
        if (!c->GetFieldData(3, r.data(), &amount)) {
            amount = -1;
        }
        return r;
    };
    // Version 40100: one-byte sizes and no RecordHash; a small integer for an integer field, a
    // longer text cut, a presence byte of 2 for NULL.
    TStreamBuilder old;
    old.Header(40100, 3);
    old.Entry(kFieldSmallInt, 2, "Id", true);
    // Values take the full width given in the entry: the 20 characters need 21 bytes with the
    // terminator, and the amount's text is padded to 8.
    old.Entry(kFieldString, 21, "Name", true);
    old.Entry(kFieldString, 8, "Amount", true);
    old.RecordHeader(9, 77, 0, false);
    old.U8(1);
    old.U16(5);
    old.U8(1);
    std::string longName = "abcdefghijklmnopqrst";
    longName.resize(21, '\0');
    old.Text(longName);
    old.U8(1);
    std::string amount = "2.5";
    amount.resize(8, '\0');
    old.Text(amount);
    old.RecordHeader(10, 78, 0, false);
    old.U8(1);
    old.U16(6);
    old.U8(2);
    // Amount is NULL through the usual 0, after Name was NULL through 2, so the checks on record 6
    // cover both forms.
    old.U8(0);
    c->LoadFromStream(old.Bytes.data(), old.Bytes.size(), TDataCursor::kStreamWithHeaders);
    std::string name;
    double value = 0;
    auto r = read(5, name, value);
    // The field holds 10 characters, so the 20 of the stream end at "j". The text "2.5" arrives as
    // a number.
    EXPECT_EQ(name, "abcdefghij");
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(GetU32(r.data() + 5), 77u);
    // Without a stored hash it is computed; the foreign link stays on disk only.
    EXPECT_NE(std::vector<uint8_t>(r.begin() + 9, r.begin() + 25), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(GetI32(r.data() + 1), c->GetRecordNumber());
    read(6, name, value);
    EXPECT_EQ(name, "<null>");
    EXPECT_EQ(value, -1);

    // Version 41700: two-byte sizes, still no RecordHash.
    TStreamBuilder mid;
    mid.Header(41700, 1);
    // One field is named and the other two are not, which a stream may do. Two records came
    // before, so the count ends at 3.
    mid.Entry(kFieldInteger, 4, "ID");
    mid.RecordHeader(1, 90, 0, false);
    mid.U8(1);
    mid.U32(7);
    c->LoadFromStream(mid.Bytes.data(), mid.Bytes.size(), TDataCursor::kStreamWithHeaders);
    EXPECT_EQ(GetU32(read(7, name, value).data() + 5), 90u);
    EXPECT_EQ(c->GetRecordCount(), 3);
}

TEST_F(DataCursorStreamsTest, EmptyStreamsFailAndRecordlessStreamsChangeNothing) {
    auto c = Create("t", People());
    // An array cannot have zero elements, so this gives a valid pointer to pass with a length of
    // 0, beside the null pointer above.
    const uint8_t none[1] = {0};
    ExpectCode(TARN_LOADSTREAMERROR,
               [&] { c->LoadFromStream(nullptr, 0, TDataCursor::kStreamPlain); });
    ExpectCode(TARN_LOADSTREAMERROR,
               [&] { c->LoadFromStream(none, 0, TDataCursor::kStreamWithHeaders); });
    EXPECT_EQ(c->GetRecordCount(), 0);
    // The default signature's digest loads also under another engine signature.
    struct TRestore {
        std::string Saved = Engine().EngineSignature();
        // The engine and its signature are shared with other tests, so the destructor restores the
        // signature even if this test ends early.
        ~TRestore() { Engine().SetSignature(Saved); }
    } restore;
    Engine().SetSignature("changed signature");
    TStreamBuilder b;
    // The digest is given explicitly, because the default argument would use the signature just
    // changed.
    b.Header(42800, 1, Md5OfString(kDefaultEngineSignature));
    b.Entry(kFieldInteger, 4, "Id");
    c->LoadFromStream(b.Bytes.data(), b.Bytes.size(), TDataCursor::kStreamUpdates);
    EXPECT_EQ(c->GetRecordCount(), 0);
    EXPECT_EQ(c->IndexNumber(), 0);
}

TEST_F(DataCursorStreamsTest, ProgressGoesOutInSteps) {
    auto c = Create("t", People());
    for (int32_t n = 1; n <= 10; ++n) {
        auto r = Row(*c, n, "n" + std::to_string(n), n);
        c->AppendRecord(r.data());
    }
    FSession->SetProgressSteps(4);  // a step of 25 per cent
    std::vector<uint16_t> reported;
    c->SetProgressCallback(&reported, [](void* u, uint16_t p) {
        static_cast<std::vector<uint16_t>*>(u)->push_back(p);
    });
    const auto stream = c->SaveToStream(TDataCursor::kStreamPlain);
    // Each of the 10 records is worth 10 per cent, and a report needs 25 more than the last: 30 is
    // the first to pass 25, 60 the first to pass 55, 90 the first to pass 85. The end is always
    // reported as 100.
    EXPECT_EQ(reported, std::vector<uint16_t>({30, 60, 90, 100}));
    reported.clear();
    auto target = Create("u", People());
    target->SetProgressCallback(&reported, [](void* u, uint16_t p) {
        static_cast<std::vector<uint16_t>*>(u)->push_back(p);
    });
    target->LoadFromStream(stream.data(), stream.size(), TDataCursor::kStreamPlain);
    ASSERT_GE(reported.size(), 4u);
    EXPECT_EQ(reported.back(), 100);
    // Loading is held to the spacing and not to exact values. The final 100 is left out of the
    // loop because it may follow closer than a full step.
    for (size_t i = 1; i + 1 < reported.size(); ++i) {
        EXPECT_GE(reported[i], reported[i - 1] + 25);
    }
}

TEST_F(DataCursorStreamsTest, CutAndFlippedStreamsLoadOrFailCleanly) {
    TCreateTableDef def = AllTypes();
    auto source = Create("source", def);
    for (int32_t n = 0; n < 3; ++n) {
        AppendRow(*source, n);
    }
    const auto stream = source->SaveToStream(TDataCursor::kStreamWithHeaders);
    // Exclusive access, because the table is emptied before each load.
    auto target = Create("target", def, true);
    auto load = [&](const std::vector<uint8_t>& bytes) {
        target->EmptyTable();
        // Engine errors are an accepted outcome here; an exception of any other type leaves the
        // function and fails the test.
        try {
            target->LoadFromStream(bytes.data(), bytes.size(), TDataCursor::kStreamWithHeaders);
        } catch (const ETarnEngineError&) {
            // Loaded or refused: either is fine, the table must stay whole.
        }
        EXPECT_EQ(target->OpenBlobCount(), 0);
        const int64_t count = target->GetRecordCount();
        // The record count must match what a walk really finds, and the secondary index must hold
        // the same number. The primary index is restored for the next round.
        EXPECT_EQ(static_cast<int64_t>(Dump(*target).size()), count);
        target->SetIndexNumber(1);
        EXPECT_EQ(target->GetRecordCount(), count);
        target->SetIndexNumber(0);
    };
    // Starts with an empty stream and then tries every seventh length, so cuts fall within
    // headers, values and BLOBs alike.
    for (size_t cut = 0; cut < stream.size(); cut += 7) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        load(std::vector<uint8_t>(stream.begin(),
                                  stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (size_t at = 0; at < stream.size(); at += 5) {
        SCOPED_TRACE("flip " + std::to_string(at));
        auto bytes = stream;
        // Inverts all eight bits of one byte in a fresh copy, so each run carries a single damaged
        // byte.
        bytes[at] ^= 0xFF;
        load(bytes);
    }
}

// A cached-update session: the copy's changes go back to the original as an update stream.
class DataCursorCachedCopyTest : public DataCursorStreamsTest {
protected:
    void SetUp() override {
        DataCursorStreamsTest::SetUp();
        // The copy lives in its own directory, so both tables can carry the name "orders".
        FCopyDir = FDir + "copy/";
        std::filesystem::create_directories(FCopyDir);
        FOriginal = Create("orders", AllTypes());
        for (int32_t n = 1; n <= 4; ++n) {
            AppendRow(*FOriginal, n);
        }
        auto session = NewSession();
        TDataDirectory* db = session->OpenDataDir("copy", FCopyDir, false, false, false);
        // The copy is opened exclusively because CopyRecordsToLinked empties it first; the last
        // test shows what happens with a shared one.
        auto linked = Create("orders", AllTypes(), true, db);
        // Session and cursor are handed over to the original. The local pointers are empty
        // afterwards, so the copy is fetched back through LinkedCursor.
        FOriginal->SetLinkedCursor(std::move(session), db, std::move(linked));
        FCopy = FOriginal->LinkedCursor();
    }
    void TearDown() override {
        // The cursor works on the fixture's directory, so it goes before the base class tears
        // down.
        FOriginal.reset();
        DataCursorStreamsTest::TearDown();
    }
    // Record `id` of the cursor (current afterwards), by its primary key.
    std::vector<uint8_t> Record(TDataCursor& c, int32_t id) {
        std::vector<uint8_t> key(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(key.data());
        c.SetFieldData(1, key.data(), &id);
        std::vector<uint8_t> r(key.size());
        // A missing record fails the test but does not end it, and the buffer is returned either
        // way.
        EXPECT_TRUE(c.Find(false, key.data(), 1, false, 0, r.data())) << id;
        return r;
    }
    // Record makes the row current, it is then read again as the current record, and the
    // modification applies to that row.
    void ChangeString(TDataCursor& c, int32_t id, const std::string& text) {
        auto r = Record(c, id);
        c.GetCurRecord(r.data(), true);
        c.SetFieldData(2, r.data(), text.c_str());
        c.ModifyRecord(r.data());
    }
    void Delete(TDataCursor& c, int32_t id) {
        // The call is made for its position alone, since DeleteRecord acts on the current record.
        Record(c, id);
        c.DeleteRecord();
    }
    std::string FCopyDir;
    std::unique_ptr<TDataCursor> FOriginal;
    // Not owned: it points to the cursor held by FOriginal and is valid until the original is
    // closed or linked to another copy.
    TDataCursor* FCopy = nullptr;
};

TEST_F(DataCursorCachedCopyTest, CopyWritesStatusThreeAndItsChangesApplyToTheOriginal) {
    FOriginal->CopyRecordsToLinked();
    EXPECT_TRUE(FCopy->CachedCopy());
    EXPECT_EQ(Dump(*FCopy), Dump(*FOriginal));
    EXPECT_EQ(Headers(*FCopy), Headers(*FOriginal));
    // The last auto-increment value is carried over too, so rows appended to the copy continue the
    // original's numbering.
    EXPECT_EQ(FCopy->GetLastAutoIncValue(), FOriginal->GetLastAutoIncValue());

    const auto before = Record(*FCopy, 2);
    // Finding the record in the original makes it current, so that its record number can be read.
    Record(*FOriginal, 2);
    const int32_t originalNumber = FOriginal->GetRecordNumber();
    ChangeString(*FCopy, 2, "changed");
    Delete(*FCopy, 3);
    AppendRow(*FCopy, 9);
    AppendRow(*FCopy, 10);  // inserted and deleted again: nothing to apply
    Delete(*FCopy, 10);
    // The change keeps hash and link and is marked 3, the insert has link 0, and the deletion
    // stays out of the free chain.
    const auto changed = Record(*FCopy, 2);
    EXPECT_EQ(changed[0], TDataCursor::kCachedCopyStatus);
    EXPECT_EQ(0, std::memcmp(changed.data() + 9, before.data() + 9, 16));
    // The link holds the record number in the original, which tells the update stream where the
    // change belongs. The 0 of the added record below marks one that has no counterpart there.
    EXPECT_EQ(GetI32(changed.data() + 1), originalNumber);
    const auto added = Record(*FCopy, 9);
    EXPECT_EQ(added[0], TDataCursor::kCachedCopyStatus);
    EXPECT_EQ(GetI32(added.data() + 1), 0);
    // Two records were deleted in the copy, yet the chain of free records stays empty, so their
    // slots are not used again and the deletion of record 3 can still be saved.
    EXPECT_EQ(FCopy->Table()->Data()->FirstFreeRecord(), 0);

    const auto updates = FCopy->SaveToStream(TDataCursor::kStreamUpdates);
    // Loads with a secondary index active to show that the choice survives. It is set back
    // afterwards because Dump needs the primary order.
    FOriginal->SetIndexNumber(1);
    FOriginal->LoadFromStream(updates.data(), updates.size(), TDataCursor::kStreamUpdates);
    EXPECT_EQ(FOriginal->IndexNumber(), 1);
    FOriginal->SetIndexNumber(0);
    auto expected = Dump(*FCopy);
    // Dump leaves out RecordIDs and hashes, so this compares field values, including the
    // auto-increment value and the BLOBs of the added row.
    EXPECT_EQ(Dump(*FOriginal), expected);
    EXPECT_EQ(FOriginal->OpenBlobCount(), 0);
    EXPECT_FALSE(FOriginal->RecordLocked(originalNumber));

    // Closing releases the copy with its database and session.
    FOriginal->CloseCursor();
    EXPECT_EQ(FOriginal->LinkedCursor(), nullptr);
}

// A copy marks the records it changed or added with its own status byte: they are live, and a
// filtered walk shows them like the others.
TEST_F(DataCursorCachedCopyTest, FilteredWalkShowsTheCopysChangedAndAddedRecords) {
    FOriginal->CopyRecordsToLinked();
    ChangeString(*FCopy, 2, "changed");
    AppendRow(*FCopy, 9);
    // The condition holds for all five records, so one missing from the walks can only have been
    // dropped because of its status.
    TFilter* f = FCopy->AddFilter(nullptr, "Id <= 9", nullptr, false, nullptr, false, false, false,
                                  false);
    FCopy->ActivateFilter(f);
    EXPECT_EQ(WalkIds(*FCopy, true), (std::vector<int32_t>{1, 2, 3, 4, 9}));
    EXPECT_EQ(WalkIds(*FCopy, false), (std::vector<int32_t>{9, 4, 3, 2, 1}));
    EXPECT_EQ(FCopy->FilteredCount(), 5);
}

TEST_F(DataCursorCachedCopyTest, ApplyErrorsAreRaisedAbortedRetriedOrSkipped) {
    struct TSeen {
        // Action is the answer the callback gives first, and Calls records each call as
        // number/kind/retry/code.
        int32_t Action = 0;
        std::vector<std::string> Calls;
        TDataCursor* Cursor = nullptr;
    };
    auto callback = [](void* u, int32_t number, int32_t size, uint8_t* record, uint8_t* old,
                       const std::exception& error, int32_t kind, bool retry, int32_t& action) {
        auto* seen = static_cast<TSeen*>(u);
        seen->Calls.push_back(std::to_string(number) + "/" + std::to_string(kind) + "/" +
                              std::to_string(retry) + "/" +
                              std::to_string(ExceptionErrorCode(error)));
        EXPECT_EQ(size, seen->Cursor->GetRecordSize());
        // The stored record's BLOB may be opened to show it; it is released afterwards.
        seen->Cursor->OpenBlob(4, old, 1);
        // Answers other than 2 are given straight away. If a retry fails again the answer becomes
        // 3, as repeating 2 would go on without end for the deletion.
        if (retry || seen->Action != 2) {
            action = retry ? 3 : seen->Action;
            return;
        }
        // A change retried with the stored hash overwrites what the other user stored; a
        // deletion retried as it is fails again.
        if (kind == 1) {
            // Bytes 9 to 24 are the hash. With the stored one in the record, the check for changes
            // made meanwhile passes and the update goes through.
            std::memcpy(record + 9, old + 9, 16);
        }
        action = 2;
    };
    // The four answers in turn: 0 raises the error, 1 aborts, 2 retries and 3 skips. Record 4
    // outlives each pass, as its deletion never takes effect, and the copy is filled anew from the
    // original, so a pass can start where the last one ended.
    for (const int32_t action : {0, 1, 2, 3}) {
        SCOPED_TRACE(action);
        FOriginal->CopyRecordsToLinked();
        Record(*FOriginal, 1);
        const int32_t number1 = FOriginal->GetRecordNumber();
        Record(*FOriginal, 4);
        const int32_t number4 = FOriginal->GetRecordNumber();
        // Keeps the texts of the passes apart, so a value left over from an earlier pass cannot
        // satisfy a check.
        const std::string suffix = " " + std::to_string(action);
        ChangeString(*FCopy, 1, "copy one" + suffix);
        Delete(*FCopy, 4);
        // Nobody else touches record 2, so its change must arrive without a call whenever loading
        // goes on past the conflicts.
        ChangeString(*FCopy, 2, "copy two" + suffix);
        // Another user changes records 1 and 4 of the original meanwhile.
        ChangeString(*FOriginal, 1, "other one" + suffix);
        ChangeString(*FOriginal, 4, "other four" + suffix);
        const auto updates = FCopy->SaveToStream(TDataCursor::kStreamUpdates);

        TSeen seen;
        seen.Action = action;
        seen.Cursor = FOriginal.get();
        FOriginal->SetApplyErrorCallback(&seen, callback);
        auto load = [&] {
            FOriginal->LoadFromStream(updates.data(), updates.size(), TDataCursor::kStreamUpdates);
        };
        // Kind 1 is a change and kind 2 a deletion; the 0 after it says this is not yet a retry.
        const std::string conflict1 = std::to_string(number1) + "/1/0/8708";
        const std::string conflict4 = std::to_string(number4) + "/2/0/8708";
        std::vector<uint8_t> r;
        char text[21] = {};
        // Leaves the record in r, which the BLOB check in the retry branch reads straight after
        // asking for record 1.
        auto nameOf = [&](int32_t id) {
            r = Record(*FOriginal, id);
            FOriginal->GetFieldData(2, r.data(), text);
            return std::string(text);
        };
        if (action == 0) {
            ExpectCode(TARN_KEYORRECDELETED, load);
            // Loading ends at the first conflict, so the one on record 4 is never reported. The
            // same holds for the abort.
            EXPECT_EQ(seen.Calls, std::vector<std::string>({conflict1}));
        } else if (action == 1) {
            EXPECT_THROW(load(), platform::EAbort);
            EXPECT_EQ(seen.Calls, std::vector<std::string>({conflict1}));
        } else if (action == 2) {
            load();
            // The retried change to record 1 succeeds and causes no further call, while the
            // deletion of record 4 fails a second time and is reported with retry 1.
            EXPECT_EQ(seen.Calls,
                      std::vector<std::string>(
                          {conflict1, conflict4, std::to_string(number4) + "/2/1/8708"}));
            EXPECT_EQ(nameOf(1), "copy one" + suffix);
            EXPECT_FALSE(FOriginal->IsFieldNull(4, r.data()));  // the retry kept the BLOBs
            EXPECT_EQ(nameOf(4), "other four" + suffix);        // retried, failed again, skipped
            EXPECT_EQ(nameOf(2), "copy two" + suffix);
        } else {
            load();
            EXPECT_EQ(seen.Calls, std::vector<std::string>({conflict1, conflict4}));
            EXPECT_EQ(nameOf(1), "other one" + suffix);
            EXPECT_EQ(nameOf(4), "other four" + suffix);
            EXPECT_EQ(nameOf(2), "copy two" + suffix);
        }
        EXPECT_EQ(FOriginal->OpenBlobCount(), 0);
        EXPECT_FALSE(FOriginal->RecordLocked(number1));
        // The callback holds a pointer to seen, which ends with this pass.
        FOriginal->SetApplyErrorCallback(nullptr, nullptr);
    }
}

TEST_F(DataCursorCachedCopyTest, FailedRefillStillLeavesTheCopyMarked) {
    // A shared (not exclusive) copy cannot be emptied.
    FOriginal->SetLinkedCursor(nullptr, nullptr, nullptr);
    // The link made by SetUp has been given up, so a new session is needed. FCopy still refers to
    // the earlier copy, which is why the check below asks the original for its linked cursor.
    auto session = NewSession();
    TDataDirectory* db = session->OpenDataDir("copy", FCopyDir, false, false, false);
    auto shared = std::make_unique<TDataCursor>(db, "orders");
    // The table exists from SetUp and is only opened here, this time shared.
    shared->OpenCursor(false);
    FOriginal->SetLinkedCursor(std::move(session), db, std::move(shared));
    ExpectCode(TARN_NEEDEXCLACCESS, [&] { FOriginal->CopyRecordsToLinked(); });
    EXPECT_TRUE(FOriginal->LinkedCursor()->CachedCopy());
}

}  // namespace
}  // namespace tarn
