// The cursor stream of a local cursor: its visible rows written as length-prefixed blocks, and
// such a stream loaded into its table.
//
// Format (little-endian):
//
//   PART           CONTENT
//   size prefix    Integer: the bytes of every block that follows, length fields included
//                  (only when the writer is asked for it)
//   block          Integer N, then N bytes
//
//   block 1        16-byte digest of the engine signature; Currency engine version (21700)
//   block 2        Integer C (>= 1), then C column names, each a 4-byte character count and
//                  the characters (UTF-16LE in a Unicode cursor, 8-bit text in an ANSI one):
//                  the table's columns in order without the internal row id
//   blocks 3..     whole rows; a row is the C values' stream forms (wdb_value.h). A block ends
//                  with the row that first takes it past 65,536 bytes, so a row holding a
//                  large BLOB makes a block as large as it needs.
//
// Loading is one table transaction: every row inserted or none. The stream is outside input:
// a block's length is checked against the bytes left of the count before anything is read or
// sized (the signature and column blocks are also held to 262,144 bytes), every name and
// value against the bytes left of its block, and a cut or over-long block anywhere fails the
// whole load with 1003.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

namespace {

// A row block is closed once it holds more than this many bytes.
constexpr int32_t kStreamRowBlockSize = 65536;
// The longest signature or column block a reader accepts.
constexpr int32_t kStreamMaxHeaderBlock = 262144;
constexpr int32_t kStreamSignatureBlockSize = 24;

constexpr std::u16string_view kStreamWriteFailed = u"The stream data could not be written";
constexpr std::u16string_view kStreamTruncated = u"The stream data is truncated or invalid";
constexpr std::u16string_view kStreamBadSignature = u"The stream signature is invalid";
constexpr std::u16string_view kStreamBadColumnCount = u"The stream column count is invalid";

// Whether a 4-byte count and count units of unitSize bytes fit the bytes left of block.
bool CountedItemFits(const TWDBMemoryStream& block, int64_t offset, int32_t unitSize) {
    const int64_t left = block.GetRemaining() - offset;
    if (left < 4) {
        return false;
    }
    const uint8_t* p = block.Memory() + block.Position() + offset;
    const int32_t count = static_cast<int32_t>(
        static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    return count >= 0 && static_cast<int64_t>(count) * unitSize <= left - 4;
}

// Whether the stream form of a value of the given type lies whole in the bytes left of block.
bool StreamFormFits(TWDBDataType type, const TWDBMemoryStream& block) {
    const int32_t left = block.GetRemaining();
    if (left < 1) {
        return false;
    }
    if (block.Memory()[block.Position()] != 0) {
        return true;  // NULL: the flag alone
    }
    using T = TWDBDataType;
    switch (type) {
        case T::Char:
            return CountedItemFits(block, 1, std::max(CharSetCharSize(block.CharSet()), 1));
        case T::Byte:
        case T::Blob:
            return CountedItemFits(block, 1, 1);
        case T::Boolean:
            return left >= 2;
        case T::SmallInt:
            return left >= 3;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            return left >= 5;
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
        case T::Float:
        case T::Decimal:
            return left >= 9;
        case T::Unknown:
            return true;
    }
    return false;
}

// A value of the rows a copy saves or loads, and the form of its slot in the copy's streams
// (settled once per copy: it depends on the column and the streams' character set alone).
struct TStreamColumn {
    TWDBValue* Value;
    TWDBStaticRowValue* Stored;  // the value when it is a stored column's
    TWDBSlotStreamForm Form;     // General for every value but a stored one's
};

TStreamColumn StreamColumn(TWDBValue* value, int32_t streamCharSet) {
    auto* stored = dynamic_cast<TWDBStaticRowValue*>(value);
    return {value, stored,
            stored != nullptr ? stored->StreamForm(streamCharSet) : TWDBSlotStreamForm::General};
}

}  // namespace

void TWDBLocalCursor::RaiseStreamError(std::u16string_view text) const {
    RaiseWDBError(kErrorCursorStream, texts::kCursorStream, {text});
}

void TWDBLocalCursor::SaveToStream(TWDBStream& dest, bool withSize) {
    Guarded(kRequestSaveToStream, [&] {
        // A block is gathered from the start of staging, its bytes ending at the position.
        // The size only grows: cutting it back would free the memory, and each block would
        // grow it again from nothing, reallocating a few dozen times.
        TWDBMemoryStream staging(CharacterSet());
        staging.SetCapacity(kStreamRowBlockSize);
        int64_t sizePosition = 0;
        if (withSize) {
            sizePosition = dest.GetPosition();
            if (dest.WriteInt32(0) != 4) {
                RaiseStreamError(kStreamWriteFailed);
            }
        }
        int64_t total = 0;
        auto flushBlock = [&] {
            const int32_t size = staging.Position();
            if (dest.WriteInt32(size) != 4 || staging.SaveToStream(dest, size) != size) {
                RaiseStreamError(kStreamWriteFailed);
            }
            staging.SetPosition(0);
            total += static_cast<int64_t>(size) + 4;
        };

        // A memory stream makes room for the whole copy once the first row block shows the
        // bytes a row takes (it would otherwise grow again and again).
        auto* memoryDest = dynamic_cast<TWDBMemoryStream*>(&dest);
        const int64_t rowCount = GetRowCount();
        int64_t rowsSaved = 0;
        bool reserved = false;
        auto reserveFromFirstBlock = [&] {
            if (reserved || memoryDest == nullptr || rowsSaved < 1) {
                return;
            }
            reserved = true;
            const int64_t perRow = (total + rowsSaved - 1) / rowsSaved;
            memoryDest->Reserve(dest.GetPosition() + (rowCount - rowsSaved) * perRow * 9 / 8 +
                                kStreamRowBlockSize);
        };

        Manager().Settings().SignatureDigest().WriteToStream(staging);
        staging.WriteCurrency(kEngineVersion);
        flushBlock();

        // Every column but the internal row id (the first).
        TWDBColumns& columns = Columns();
        staging.WriteInteger(columns.Count() - 1);
        for (int32_t c = 1; c < columns.Count(); ++c) {
            staging.WriteString(columns.Items(c).Name());
        }
        flushBlock();

        // A block is written once the row that takes it past the block size is in it. The
        // walk hands on the same list row after row: the form of each stored value's slot in
        // the staging stream is settled once per list.
        std::vector<TStreamColumn> sources;
        const TWDBRowValues* planned = nullptr;
        // Rows whose every value has a slot form (the same bytes in a stream of any character
        // set) go straight into a plain memory stream, each block's length filled in when it
        // closes: the bytes the staging way gives, without copying every block once more.
        const bool plainMemory = memoryDest != nullptr && memoryDest->OwnsMemory() &&
                                 typeid(*memoryDest) == typeid(TWDBMemoryStream);
        bool direct = false;
        int64_t openBlock = -1;  // where the open direct block's length goes
        auto closeDirectBlock = [&] {
            const int64_t size = memoryDest->Position() - openBlock - 4;
            const auto length = static_cast<int32_t>(size);
            std::memcpy(memoryDest->Memory() + openBlock, &length, 4);
            total += size + 4;
            openBlock = -1;
        };
        // Out of line: it runs once, and the row save that calls it stays small enough to be
        // inlined into the walk's callback.
        auto plan = [&](TWDBRowValues& values) __attribute__((noinline)) {
            sources.clear();
            bool allSlots = true;
            for (int32_t c = 1; c < values.Count(); ++c) {
                sources.push_back(StreamColumn(values.Item(c), staging.CharSet()));
                allSlots = allSlots && sources.back().Form != TWDBSlotStreamForm::General;
            }
            // The way is chosen at the first row; a later list (none of the walks hands on
            // another) only ever leaves the direct way, closing its block first.
            if (planned == nullptr) {
                direct = allSlots && plainMemory;
            } else if (direct && !allSlots) {
                if (openBlock >= 0) {
                    closeDirectBlock();
                }
                direct = false;
            }
            planned = &values;
        };
        auto saveRow = [&](TWDBRowValues& values) {
            if (&values != planned || static_cast<int32_t>(sources.size()) != values.Count() - 1) {
                plan(values);
            }
            if (direct) {
                if (openBlock < 0) {
                    openBlock = memoryDest->Position();
                    memoryDest->WriteInteger(0);
                }
                for (const TStreamColumn& source : sources) {
                    source.Stored->SaveToStream(*memoryDest, source.Form);
                }
                ++rowsSaved;
                if (memoryDest->Position() - openBlock - 4 > kStreamRowBlockSize) {
                    closeDirectBlock();
                    reserveFromFirstBlock();
                }
                return;
            }
            for (const TStreamColumn& source : sources) {
                if (source.Form != TWDBSlotStreamForm::General) {
                    source.Stored->SaveToStream(staging, source.Form);
                } else {
                    source.Value->SaveToStream(staging);
                }
            }
            ++rowsSaved;
            if (staging.Position() > kStreamRowBlockSize) {
                flushBlock();
                reserveFromFirstBlock();
            }
        };
        if (CanReadInPlace()) {
            ReadVisibleRows([&](TWDBRowValues& values) {
                saveRow(values);
                return true;
            });
        } else {
            std::unique_ptr<TWDBCursorRow> row = CreateRow(false);
            FirstRow();
            while (!IsEOF()) {
                GetCurrentRow(*row, false);
                saveRow(row->Values());
                NextVisibleRow();
            }
        }
        if (openBlock >= 0) {
            closeDirectBlock();
        }
        if (staging.Position() > 0) {
            flushBlock();
        }

        if (withSize) {
            const int64_t end = dest.GetPosition();
            dest.SetPosition(sizePosition);
            const bool written = dest.WriteInt32(static_cast<int32_t>(total)) == 4;
            dest.SetPosition(end);
            if (!written) {
                RaiseStreamError(kStreamWriteFailed);
            }
        }
    });
    FindNearestValidRow(kSyncForward);
}

void TWDBLocalCursor::LoadFromStream(TWDBStream& source, int64_t count) {
    Guarded(kRequestLoadFromStream, [&] {
        if (count <= 0) {
            count = source.GetSize() - source.GetPosition();
        }
        LoadRows([&] {
            // A memory stream's blocks are read where they lie (a stream over the source's
            // bytes, which nothing changes during the load); another stream's are copied.
            auto* memorySource = dynamic_cast<TWDBMemoryStream*>(&source);
            TWDBMemoryStream copied(CharacterSet());
            std::unique_ptr<TWDBMemoryStream> view;
            TWDBMemoryStream* block = &copied;
            int64_t consumed = 0;
            // Makes block the next block; false at the end of the count. A length the bytes
            // left of the count cannot hold, or a block that arrives cut, raises.
            auto readBlock = [&](int32_t maxLength) -> bool {
                if (consumed >= count) {
                    return false;
                }
                int32_t length = 0;
                if (count - consumed < 4 || source.ReadInt32(length) != 4) {
                    RaiseStreamError(kStreamTruncated);
                }
                consumed += 4;
                if (length < 0 || length > maxLength || length > count - consumed ||
                    length > source.GetSize() - source.GetPosition()) {
                    RaiseStreamError(kStreamTruncated);
                }
                if (memorySource != nullptr) {
                    view = std::make_unique<TWDBMemoryStream>(
                        CharacterSet(), memorySource->Memory() + memorySource->Position(), length);
                    memorySource->Skip(length);
                    block = view.get();
                } else {
                    copied.SetSize(length);
                    copied.SetPosition(0);
                    if (length > 0 && source.Read(copied.Memory(), length) != length) {
                        RaiseStreamError(kStreamTruncated);
                    }
                }
                consumed += length;
                return true;
            };

            if (!readBlock(kStreamMaxHeaderBlock) || block->Size() < kStreamSignatureBlockSize) {
                RaiseStreamError(kStreamTruncated);
            }
            TWDBDigest signature;
            signature.ReadFromStream(*block);
            if (!Manager().Settings().IsValidSignature(signature)) {
                RaiseStreamError(kStreamBadSignature);
            }
            block->ReadCurrency();  // the writer's version: any is read

            if (!readBlock(kStreamMaxHeaderBlock) || block->GetRemaining() < 4) {
                RaiseStreamError(kStreamTruncated);
            }
            const int32_t columnCount = block->ReadInteger();
            if (columnCount < 1) {
                RaiseStreamError(kStreamBadColumnCount);
            }
            // Each name takes 4 bytes at least.
            if (columnCount > block->GetRemaining() / 4) {
                RaiseStreamError(kStreamTruncated);
            }
            const int32_t unitSize = std::max(CharSetCharSize(block->CharSet()), 1);
            std::vector<int32_t> positions;
            positions.reserve(static_cast<size_t>(columnCount));
            std::u16string name;
            for (int32_t c = 0; c < columnCount; ++c) {
                if (!CountedItemFits(*block, 0, unitSize)) {
                    RaiseStreamError(kStreamTruncated);
                }
                block->ReadString(name);
                positions.push_back(Columns().FindByName(name, true)->Index());
            }

            std::unique_ptr<TWDBCursorRow> row = CreateRow(false);
            TWDBCursorRowValues& values = row->Values();
            // The value each stream column loads into; a stored column's takes a whole value
            // that needs no conversion in place, which also proves that it fits its block (the
            // blocks all have the character set of copied's).
            std::vector<TStreamColumn> targets;
            targets.reserve(positions.size());
            for (const int32_t position : positions) {
                targets.push_back(StreamColumn(values.Item(position), copied.CharSet()));
            }
            int32_t last = 0;
            while (readBlock(INT32_MAX)) {
                while (block->GetRemaining() > 0) {
                    row->ClearValues();
                    for (const TStreamColumn& target : targets) {
                        if (target.Form != TWDBSlotStreamForm::General &&
                            target.Stored->LoadInPlace(*block, target.Form)) {
                            continue;
                        }
                        if (!StreamFormFits(target.Value->DataType(), *block)) {
                            RaiseStreamError(kStreamTruncated);
                        }
                        target.Value->LoadFromStream(*block);
                    }
                    if (const int32_t number = AppendRow(*row); number > 0) {
                        last = number;
                    }
                }
            }
            return last;
        });
    });
    FindNearestValidRow(kSyncForward);
}

void TWDBLocalCursor::LoadRows(const std::function<int32_t()>& load) {
    StartTableTransaction();
    // Into an empty table the new rows go to the end of the row file in runs, past the cache
    // (the rowset manager's append mode): the file gets the bytes the cache's flush would give
    // it, and every row is in the file before anything reads it or the commit writes the
    // header. A failed load gives the append up before the rollback; the bytes already written
    // lie past the rows the header counts.
    TWDBRowsetManager& rowFile = *FManager->GetRowsetManager();
    try {
        // Only a row file with nothing of this transaction pending: the append's start writes
        // what is pending (an emptied table's cut among it) outside the commit's journal.
        const bool appending =
            rowFile.RowCount() == 0 && !rowFile.NeedsFlush() && rowFile.BeginAppend();
        const int32_t last = load();
        if (appending) {
            rowFile.EndAppend();
        }
        // What InsertRow does after each row, once: the cursor follows the last row written
        // and the row set takes the rows the filters kept.
        if (last > 0) {
            FollowWrittenRow(last);
        }
        RebuildRowSet();
        Resync();
        CommitTableTransaction();
    } catch (...) {
        rowFile.DropAppend();
        RollbackTableTransaction();
        throw;
    }
}

}  // namespace wrendb
