#include "engines/wrendb/storage/wdb_table_journal.h"

#include "engines/wrendb/storage/wdb_table_names.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

TWDBTableJournal::TWDBTableJournal(TWDBTableManager& tableManager)
    : FTableManager(&tableManager) {}

TWDBTableJournal::~TWDBTableJournal() = default;

std::u16string TWDBTableJournal::JournalPath() const {
    return TableFolder(*FTableManager) + FTableManager->Table().OriginalName + u".WDBJnl";
}

void TWDBTableJournal::Begin() { ++FDepth; }

void TWDBTableJournal::Protect(TWDBTableFileManager& /*file*/,
                               const std::vector<TWDBFlushRegion>& /*regions*/,
                               int64_t /*fileSize*/) {}

void TWDBTableJournal::Seal(bool /*sync*/) {}

void TWDBTableJournal::End() {
    if (FDepth > 0) {
        --FDepth;
    }
}

void TWDBTableJournal::Abort() {
    if (FDepth > 0) {
        --FDepth;
    }
}

bool TWDBTableJournal::Recover() { return false; }

}  // namespace wrendb
