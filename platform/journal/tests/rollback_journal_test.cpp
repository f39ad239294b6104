#include "platform/journal/rollback_journal.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::journal {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> Bytes(std::string_view text) {
    std::vector<std::byte> out;
    for (char c : text)
        out.push_back(std::byte(static_cast<unsigned char>(c)));
    return out;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void ExpectJournalError(EJournalError::TKind kind, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no EJournalError";
    } catch (const EJournalError& e) {
        EXPECT_EQ(e.Kind(), kind) << e.what();
    }
}

class RollbackJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvn_journal_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FDir = pattern;
        FData = FDir + "/t.dat";
        FIndex = FDir + "/t.idx";
        FJournal = FDir + "/t.jnl";
        WriteText(FData, "0123456789");
        WriteText(FIndex, "abcdef");
    }
    void TearDown() override { fs::remove_all(FDir); }

    // A flush of both files: data bytes 2..4 and index bytes 0..1 overwritten, data grown by 5.
    // Leaves the journal whole and the files as a crash after the writes would.
    void CrashAfterWrites(const std::string& commitName = {}) {
        TJournalWriter j(FJournal, commitName, false);
        j.RecordSize(0, 10);
        j.RecordSize(1, 6);
        j.RecordOldBytes(0, 2, Bytes("234"));
        j.RecordOldBytes(1, 0, Bytes("ab"));
        j.Seal();
        WriteText(FData, "01XYZ56789grown");
        WriteText(FIndex, "QQcdef");
    }

    TRecoveryOutcome Recover() {
        TJournalPathTarget target({FData, FIndex});
        return RecoverJournal(FJournal, target, false);
    }

    std::string FDir, FData, FIndex, FJournal;
};

// The folded and sliced checksum against zlib's: every length around the 8-, 16- and 64-byte
// steps of the folding (one lane under 64 bytes, four from 64), at every alignment, and chained
// over splits.
TEST(JournalChecksumTest, EqualsZlibCrc32ForEveryLengthAlignmentAndSplit) {
    std::mt19937 rng(7);
    std::vector<std::byte> data(9000);
    for (std::byte& b : data)
        b = std::byte(static_cast<unsigned char>(rng()));
    auto zlib = [&](std::uint32_t crc, std::size_t at, std::size_t n) {
        return static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(n)));
    };
    for (std::size_t at = 0; at < 16; ++at) {
        for (std::size_t n :
             {0,  1,  7,  8,  12,  15,  16,  17,  20,  31,  32,  33,   47,   48,   60,  63,
              64, 65, 79, 80, 127, 128, 129, 191, 192, 255, 256, 4095, 4096, 4097, 8191}) {
            SCOPED_TRACE(testing::Message() << "offset " << at << ", length " << n);
            const std::span<const std::byte> range(data.data() + at, n);
            EXPECT_EQ(JournalChecksum(0, range), zlib(0, at, n));
            EXPECT_EQ(JournalChecksum(0x12345678u, range), zlib(0x12345678u, at, n));
            const std::size_t half = n / 3;
            EXPECT_EQ(JournalChecksum(JournalChecksum(0, range.first(half)), range.subspan(half)),
                      zlib(0, at, n));
        }
    }
    std::vector<std::byte> zeros(4096), ones(4096, std::byte{0xFF});
    EXPECT_EQ(JournalChecksum(0, zeros), static_cast<std::uint32_t>(crc32(
                                             0, reinterpret_cast<const Bytef*>(zeros.data()), 4096)));
    EXPECT_EQ(JournalChecksum(0, ones), static_cast<std::uint32_t>(crc32(
                                            0, reinterpret_cast<const Bytef*>(ones.data()), 4096)));
}

TEST_F(RollbackJournalTest, HeaderAndRecordsHaveTheirFixedBytes) {
    std::vector<std::byte> header = EncodeJournalHeader(true, 2, 0x30, "c1");
    const unsigned char expected[] = {
        'Q',  'V', 'N', 'J', 'R', 'N', 'L', '1',  // magic
        1,    0,   64,  0,                        // version, header size
        1,    0,   0,   0,                        // whole
        2,    0,   0,   0,   0,   0,   0,   0,    // records, reserved
        0x30, 0,   0,   0,   0,   0,   0,   0,    // body size
        2,    0,   0,   0,                        // commit name size
    };
    ASSERT_EQ(header.size(), 66u);
    for (std::size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(std::to_integer<unsigned>(header[i]), expected[i]) << "byte " << i;
    }
    for (std::size_t i = 36; i < 60; ++i)
        EXPECT_EQ(header[i], std::byte{0});
    EXPECT_EQ(std::to_integer<char>(header[64]), 'c');
    EXPECT_EQ(std::to_integer<char>(header[65]), '1');

    // The records as written, read back byte by byte.
    {
        TJournalWriter j(FJournal, "", false);
        j.RecordSize(7, 0x0102030405ull);
        j.RecordOldBytes(3, 0x10, Bytes("xy"));
        j.Seal();
        std::string raw = ReadText(FJournal);
        ASSERT_EQ(raw.size(), 64u + 24 + 26);
        EXPECT_EQ(raw.substr(0, 8), "QVNJRNL1");
        EXPECT_EQ(raw[12], 1);
        EXPECT_EQ(raw[16], 2);
        EXPECT_EQ(static_cast<unsigned char>(raw[24]), 50u);
        const unsigned char size[] = {2, 0, 0, 0, 7, 0, 0, 0, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(raw.substr(64, 20), std::string(reinterpret_cast<const char*>(size), 20));
        const unsigned char old[] = {1, 0, 0, 0, 3, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
        EXPECT_EQ(raw.substr(88, 20), std::string(reinterpret_cast<const char*>(old), 20));
        EXPECT_EQ(raw.substr(112, 2), "xy");
        j.Remove();
    }
    EXPECT_FALSE(FileExists(FJournal));
}

// The header's checksum covers its first 60 bytes and then the name, a record's its head's first
// 20 bytes and then its old bytes: checked against zlib over those pieces, for names and record
// lengths on both sides of where the checksum switches to its folded form.
TEST_F(RollbackJournalTest, HeaderAndRecordChecksumsCoverTheirPieces) {
    auto zlib = [](const std::string& raw, std::size_t at, std::size_t n, uLong crc) {
        return crc32(crc, reinterpret_cast<const Bytef*>(raw.data() + at), static_cast<uInt>(n));
    };
    auto get32 = [](const std::string& raw, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(raw[at + static_cast<std::size_t>(i)]);
        return v;
    };
    const std::size_t lengths[] = {0, 1, 43, 44, 45, 200};
    const std::vector<std::string> names = {"", "a", "abc", "abcd", "abcde", std::string(60, 'n')};
    for (const std::string& name : names) {
        SCOPED_TRACE("name of " + std::to_string(name.size()));
        fs::remove(FJournal);
        TJournalWriter j(FJournal, name, false);
        std::string old;
        for (std::size_t n : lengths) {
            old.assign(n, '\0');
            for (std::size_t i = 0; i < n; ++i)
                old[i] = static_cast<char>('A' + (i * 7 + n) % 53);
            j.RecordOldBytes(static_cast<std::uint32_t>(n), 1000 + n, Bytes(old));
        }
        j.Seal();
        const std::string raw = ReadText(FJournal);
        const std::size_t body = 64 + name.size();
        EXPECT_EQ(get32(raw, 60), zlib(raw, 64, name.size(), zlib(raw, 0, 60, 0)));
        EXPECT_EQ(raw.substr(64, name.size()), name);
        std::size_t at = body;
        for (std::size_t n : lengths) {
            SCOPED_TRACE("record of " + std::to_string(n));
            ASSERT_LE(at + 24 + n, raw.size());
            EXPECT_EQ(get32(raw, at + 16), n);
            EXPECT_EQ(get32(raw, at + 4), n);
            EXPECT_EQ(get32(raw, at + 20), zlib(raw, at + 24, n, zlib(raw, at, 20, 0)));
            at += 24 + n;
        }
        EXPECT_EQ(at, raw.size());
        const TJournalContents contents = ReadJournal(FJournal);
        ASSERT_EQ(contents.Records.size(), std::size(lengths));
        EXPECT_EQ(contents.Records[3].Offset, 1044u);
        EXPECT_EQ(contents.Records[5].OldBytes.size(), 200u);
        // The header built again in kept room has the same bytes as a fresh one.
        std::vector<std::byte> kept = EncodeJournalHeader(false, 9, 9, std::string(70, 'k'));
        EncodeJournalHeaderInto(kept, true, static_cast<std::uint32_t>(std::size(lengths)),
                                raw.size() - body, name);
        EXPECT_EQ(kept, EncodeJournalHeader(true, static_cast<std::uint32_t>(std::size(lengths)),
                                            raw.size() - body, name));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()), kept.size()),
                  raw.substr(0, body));
        j.Remove();
    }
}

TEST_F(RollbackJournalTest, WholeJournalRollsBackEveryFileAndIsDeleted) {
    CrashAfterWrites();
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadText(FData), "0123456789");
    EXPECT_EQ(ReadText(FIndex), "abcdef");
    EXPECT_FALSE(FileExists(FJournal));
    EXPECT_EQ(Recover(), TRecoveryOutcome::NoJournal);
}

TEST_F(RollbackJournalTest, RollbackBeforeAnyWriteAndTwiceGivesTheSameFiles) {
    {
        TJournalWriter j(FJournal, "", false);
        j.RecordSize(0, 10);
        j.RecordOldBytes(0, 2, Bytes("234"));
        // The same range journaled twice: the oldest image must win.
        j.RecordOldBytes(0, 2, Bytes("XYZ"));
        j.Seal();
    }
    ASSERT_TRUE(FileExists(FJournal));  // sealed and not removed: hot
    std::string copy = ReadText(FJournal);
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadText(FData), "0123456789");
    // A crash in the middle of a rollback leaves the journal: redoing it is harmless.
    WriteText(FJournal, copy);
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadText(FData), "0123456789");
}

TEST_F(RollbackJournalTest, UnfinishedJournalIsDiscardedWithoutTouchingFiles) {
    {
        TJournalWriter j(FJournal, "", false);
        j.RecordOldBytes(0, 0, Bytes("01"));
        std::string raw = ReadText(FJournal);  // header in state 0 only (records buffered)
        WriteText(FDir + "/copy", raw);
    }
    EXPECT_FALSE(FileExists(FJournal));  // a writer dropped before Seal removes its journal
    for (const std::string& left : {ReadText(FDir + "/copy"), std::string()}) {
        WriteText(FJournal, left);
        WriteText(FData, "changed!!!");
        EXPECT_EQ(Recover(), TRecoveryOutcome::Discarded);
        EXPECT_EQ(ReadText(FData), "changed!!!");
        EXPECT_FALSE(FileExists(FJournal));
    }
}

TEST_F(RollbackJournalTest, CommitRecordDecidesBetweenRollbackAndDelete) {
    const std::string record = FDir + "/c1.cmt";
    WriteCommitRecord(record, {"t", "u"}, false);
    EXPECT_EQ(ReadCommitRecord(record), (std::vector<std::string>{"t", "u"}));
    ExpectJournalError(EJournalError::TKind::Exists,
                       [&] { WriteCommitRecord(record, {"x"}, false); });

    CrashAfterWrites("c1.cmt");
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);  // record still there: not committed
    EXPECT_EQ(ReadText(FData), "0123456789");

    CrashAfterWrites("c1.cmt");
    RemoveCommitRecord(record, false);  // the commit point
    EXPECT_EQ(Recover(), TRecoveryOutcome::Discarded);
    EXPECT_EQ(ReadText(FData), "01XYZ56789grown");
    EXPECT_FALSE(FileExists(FJournal));
}

TEST_F(RollbackJournalTest, CutOrFlippedJournalIsRefusedAndFilesStayAsTheyAre) {
    CrashAfterWrites("c.cmt");
    WriteCommitRecord(FDir + "/c.cmt", {"t"}, false);
    const std::string whole = ReadText(FJournal);
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        WriteText(FJournal, whole.substr(0, cut));
        ExpectJournalError(EJournalError::TKind::Damaged, [&] { Recover(); });
        ASSERT_TRUE(FileExists(FJournal));
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (unsigned char mask : {0x01, 0x80}) {
            SCOPED_TRACE("flip byte " + std::to_string(at));
            std::string flipped = whole;
            flipped[at] = static_cast<char>(flipped[at] ^ mask);
            WriteText(FJournal, flipped);
            ExpectJournalError(EJournalError::TKind::Damaged, [&] { Recover(); });
        }
    }
    EXPECT_EQ(ReadText(FData), "01XYZ56789grown");
    EXPECT_EQ(ReadText(FIndex), "QQcdef");
}

TEST_F(RollbackJournalTest, HostileCommitNamesAndRecordsAreRefused) {
    // A commit name that would leave the folder, with a valid checksum.
    for (const char* name : {"..", "../x", "a/b"}) {
        SCOPED_TRACE(name);
        std::vector<std::byte> h = EncodeJournalHeader(true, 0, 0, name);
        WriteText(FJournal, std::string(reinterpret_cast<const char*>(h.data()), h.size()));
        ExpectJournalError(EJournalError::TKind::Damaged, [&] { ReadJournal(FJournal); });
    }
    ExpectJournalError(EJournalError::TKind::Damaged,
                       [&] { TJournalWriter j(FJournal + "2", "../x", false); });
    // A record naming a file the caller does not know.
    fs::remove(FJournal);
    {
        TJournalWriter j(FJournal, "", false);
        j.RecordOldBytes(9, 0, Bytes("z"));
        j.Seal();
    }
    ExpectJournalError(EJournalError::TKind::Damaged, [&] { Recover(); });
    EXPECT_EQ(ReadText(FData), "0123456789");

    // Commit records cut or flipped.
    const std::string record = FDir + "/r.cmt";
    WriteCommitRecord(record, {"alpha", "beta"}, false);
    const std::string raw = ReadText(record);
    for (std::size_t cut = 0; cut < raw.size(); ++cut) {
        WriteText(record, raw.substr(0, cut));
        ExpectJournalError(EJournalError::TKind::Damaged, [&] { ReadCommitRecord(record); });
    }
    for (std::size_t at = 0; at < raw.size(); ++at) {
        std::string flipped = raw;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
        WriteText(record, flipped);
        ExpectJournalError(EJournalError::TKind::Damaged, [&] { ReadCommitRecord(record); });
    }
}

TEST_F(RollbackJournalTest, SecondWriterIsRefusedWhileAJournalExists) {
    TJournalWriter j(FJournal, "", true);
    ExpectJournalError(EJournalError::TKind::Exists,
                       [&] { TJournalWriter k(FJournal, "", false); });
    j.RecordSize(0, 10);
    j.Seal();
    j.Remove();
    EXPECT_FALSE(FileExists(FJournal));
    TJournalWriter k(FJournal, "", false);  // free again
}

TEST_F(RollbackJournalTest, RecordsAddedAfterASealCountOnlyOnceSealedAgain) {
    TJournalWriter j(FJournal, "", false);
    j.RecordSize(0, 10);
    j.RecordOldBytes(0, 0, Bytes("01"));
    j.Seal();
    WriteText(FData, "AB23456789");
    j.RecordOldBytes(1, 0, Bytes("abc"));  // a crash here: the index was not written yet
    // (the new record may already be in the file, after the sealed body)
    std::string unsealed = ReadText(FJournal) + std::string(30, '\x5a');
    j.Seal();
    WriteText(FIndex, "XYZdef");
    std::string resealed = ReadText(FJournal);

    WriteText(FJournal, unsealed);
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadText(FData), "0123456789");
    EXPECT_EQ(ReadText(FIndex), "XYZdef");  // its record was not sealed: not rolled back

    WriteText(FData, "AB23456789");
    WriteText(FJournal, resealed);
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadText(FData), "0123456789");
    EXPECT_EQ(ReadText(FIndex), "abcdef");
}

TEST_F(RollbackJournalTest, KeptJournalEndsWithoutDeletionAndServesTheNextFlush) {
    struct TCase {
        const char* First;   // commit name of the first journal
        const char* Second;  // of the one after the rewind
        bool Large;          // the first journal outgrows what a rewind keeps
        bool KeepRoom = false;  // unless asked to keep it
    };
    const TCase cases[] = {
        {"", "", false},     {"", "c2.cmt", false},         {"c1.cmt", "", false},
        {"c1.cmt", "c1.cmt", false}, {"", "", true},        {"long-name.cmt", "c.cmt", true},
        {"", "", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.First) + " / " + c.Second + (c.Large ? " large" : "") +
                     (c.KeepRoom ? " kept room" : ""));
        WriteText(FData, "0123456789");
        for (const char* name : {c.First, c.Second}) {
            if (*name != 0 && !FileExists(FDir + "/" + name))
                WriteCommitRecord(FDir + "/" + name, {"t"}, false);
        }
        {
            TJournalWriter j(FJournal, c.First, false);
            j.RecordSize(0, 10);
            j.RecordOldBytes(0, 2, Bytes("234"));
            if (c.Large) {
                std::vector<std::byte> filler = Bytes(std::string(4096, 'f'));
                for (int i = 0; i < 300; ++i)
                    j.RecordOldBytes(1, 0, filler);
            }
            j.Seal();
            WriteText(FData, "01XYZ56789grown");
            j.Rewind(c.KeepRoom);
            // Ended: the file stays, and recovery would discard it with the files as they are.
            ASSERT_TRUE(FileExists(FJournal));
            EXPECT_FALSE(ReadJournal(FJournal).Whole);
            EXPECT_EQ(fs::file_size(FJournal) == 0, c.Large && !c.KeepRoom);

            ASSERT_TRUE(j.Restart(c.Second));
            j.RecordSize(0, 15);
            j.RecordOldBytes(0, 0, Bytes("01"));
            // Records not sealed yet: a crash now touched nothing.
            EXPECT_FALSE(ReadJournal(FJournal).Whole);
            j.Seal();
            WriteText(FData, "ABXYZ56789grown!!");
            TJournalContents whole = ReadJournal(FJournal);
            EXPECT_TRUE(whole.Whole);
            EXPECT_EQ(whole.CommitName, c.Second);
            EXPECT_EQ(whole.Records.size(), 2u);
            // Left hot, as by a kill after the writes.
            std::string hot = ReadText(FJournal);
            j.Rewind();
            WriteText(FJournal + ".hot", hot);
        }
        // The writer's end deletes the kept file.
        EXPECT_FALSE(FileExists(FJournal));
        fs::rename(FJournal + ".hot", FJournal);
        EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
        EXPECT_EQ(ReadText(FData), "01XYZ56789grown");
    }
}

// A flush that writes its marked range last: stopped before that write it rolls back, after it
// the journal is complete and deleted with the files as they are. A retired journal stays whole
// until the next journal's first write replaces it, small (one write) or large.
TEST_F(RollbackJournalTest, CompletionMarkTellsAFinishedFlushFromAHalfDoneOne) {
    struct TCase {
        bool HeaderWritten;  // the marked range (data bytes 0..1) was written
        bool Large;          // the next journal spans several pages
    };
    for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{true, true}}) {
        SCOPED_TRACE(std::string(c.HeaderWritten ? "marked range written" : "not written") +
                     (c.Large ? ", large" : ""));
        WriteText(FData, "0123456789");
        {
            TJournalWriter j(FJournal, "", false);
            j.RecordSize(0, 10);
            j.RecordOldBytes(0, 4, Bytes("45"));
            j.RecordOldBytes(0, 0, Bytes("01"));
            j.SetCompletionMark(0, 0, Bytes("01"));
            j.Seal();
            EXPECT_TRUE(j.SealedWithMark());
            WriteText(FData, "0123AB6789");
            if (!c.HeaderWritten) {
                std::string hot = ReadText(FJournal);
                j.Rewind();
                WriteText(FJournal + ".hot", hot);
            } else {
                WriteText(FData, "HH23AB6789");
                j.Retire();
                TJournalContents left = ReadJournal(FJournal);
                EXPECT_TRUE(left.Whole);
                EXPECT_EQ(left.Mark.Length, 2u);
                TJournalPathTarget target({FData, FIndex});
                EXPECT_TRUE(JournalComplete(left, target));
                // The next journal, left half written by a kill before its seal.
                ASSERT_TRUE(j.Restart(""));
                j.RecordSize(0, 10);
                const int records = c.Large ? 3 : 1;
                for (int i = 0; i < records; ++i) {
                    j.RecordOldBytes(0, 0, Bytes(std::string(c.Large ? 4000 : 2, 'H')));
                }
                std::string before = ReadText(FJournal);
                j.Seal();
                TJournalContents next = ReadJournal(FJournal);
                EXPECT_TRUE(next.Whole);
                EXPECT_EQ(next.Mark.Length, 0u);
                EXPECT_EQ(next.Records.size(), static_cast<std::size_t>(records + 1));
                WriteText(FJournal + ".hot", before);
            }
        }
        fs::rename(FJournal + ".hot", FJournal);
        EXPECT_EQ(Recover(), c.HeaderWritten ? TRecoveryOutcome::Discarded
                                             : TRecoveryOutcome::RolledBack);
        EXPECT_EQ(ReadText(FData), c.HeaderWritten ? "HH23AB6789" : "0123456789");
        EXPECT_FALSE(FileExists(FJournal));
    }
    // The mark is covered by the header's checksum.
    {
        TJournalWriter j(FJournal, "", false);
        j.RecordOldBytes(0, 0, Bytes("01"));
        j.SetCompletionMark(0, 0, Bytes("01"));
        j.Seal();
        j.Retire();
        std::string bytes = ReadText(FJournal);
        bytes[48] ^= 1;
        WriteText(FJournal + ".bad", bytes);
    }
    fs::rename(FJournal + ".bad", FJournal);
    ExpectJournalError(EJournalError::TKind::Damaged, [&] { Recover(); });
}

TEST_F(RollbackJournalTest, KeptJournalDeletedMeanwhileIsNotWrittenAgain) {
    TJournalWriter j(FJournal, "", false);
    j.RecordSize(0, 10);
    j.Seal();
    j.Rewind();
    fs::remove(FJournal);
    EXPECT_FALSE(j.Restart(""));
    WriteText(FJournal, "someone else's");
    // Neither restarted nor deleted: the file now at the path is not this writer's.
    EXPECT_FALSE(j.Restart(""));
    EXPECT_EQ(ReadText(FJournal), "someone else's");
}

// Old bytes the caller reads into the record buffer itself: a short read records what it gave,
// a read that raises leaves no record behind.
TEST_F(RollbackJournalTest, OldBytesFilledInPlaceKeepWhatTheFillGave) {
    {
        TJournalWriter j(FJournal, "", false);
        j.RecordSize(0, 10);
        EXPECT_THROW(j.RecordOldBytesFrom(0, 0, 4,
                                          [](std::byte* room) -> std::size_t {
                                              room[0] = std::byte{'!'};
                                              throw std::runtime_error("read");
                                          }),
                     std::runtime_error);
        j.RecordOldBytesFrom(0, 6, 8, [](std::byte* room) {
            std::memcpy(room, "6789", 4);
            return std::size_t{4};
        });
        j.RecordOldBytesFrom(0, 2, 3, [](std::byte* room) {
            std::memcpy(room, "234", 3);
            return std::size_t{3};
        });
        j.Seal();
        EXPECT_EQ(ReadJournal(FJournal).Records.size(), 3u);
    }
    WriteText(FData, "01XYZ5QQQQgrown");
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadText(FData), "0123456789");
}

// A record filled in place that is larger than the write buffer, behind records already
// buffered and after a small room handed over: the buffer grows around it and keeps what it
// held; every record rolls back.
TEST_F(RollbackJournalTest, LargeRecordFilledInPlaceGrowsTheBufferAroundItsNeighbours) {
    std::string old(3 << 20, ' ');
    for (std::size_t i = 0; i < old.size(); ++i) {
        old[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    }
    WriteText(FData, old);
    const std::size_t large = (1 << 20) + (1 << 19) + 13;
    {
        TJournalWriter j(FJournal, "", false);
        TJournalBuffer small(100);
        j.ReuseBuffer(std::move(small));
        j.RecordSize(0, old.size());
        j.RecordOldBytes(0, 5, Bytes(std::string_view(old).substr(5, 40)));
        j.RecordOldBytesFrom(0, 100, large, [&](std::byte* room) {
            std::memcpy(room, old.data() + 100, large);
            return large;
        });
        j.RecordOldBytesFrom(0, (2 << 20) + 1, 70000, [&](std::byte* room) {
            std::memcpy(room, old.data() + (2 << 20) + 1, 70000);
            return std::size_t{70000};
        });
        j.Seal();
        EXPECT_EQ(ReadJournal(FJournal).Records.size(), 4u);
    }
    WriteText(FData, std::string(old.size() + 4096, 'n'));
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    const std::string back = ReadText(FData);
    ASSERT_EQ(back.size(), old.size());
    EXPECT_EQ(back.substr(5, 40), old.substr(5, 40));
    EXPECT_EQ(back.substr(100, large), old.substr(100, large));
    EXPECT_EQ(back.substr((2 << 20) + 1, 70000), old.substr((2 << 20) + 1, 70000));
    EXPECT_EQ(back.substr(45, 55), std::string(55, 'n'));
}

TEST_F(RollbackJournalTest, LargeJournalsSpanTheWriteBuffer) {
    std::string big(3 << 20, 'o');
    WriteText(FData, big);
    std::vector<std::byte> old = Bytes(std::string(4096, 'o'));
    {
        TJournalWriter j(FJournal, "", false);
        j.RecordSize(0, big.size());
        for (std::size_t off = 0; off < big.size(); off += 4096)
            j.RecordOldBytes(0, off, old);
        j.Seal();
    }
    WriteText(FData, std::string(big.size() + 100, 'n'));
    EXPECT_EQ(Recover(), TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadText(FData), big);
}

}  // namespace
}  // namespace platform::journal
