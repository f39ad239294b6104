// Design notes of the index file.
//
// Page accounting (numbered invariants of a consistent file):
//  1. Every page is exactly one of: the root or a descendant of one index's root, or on the
//     free list.
//  2. Per index, InternalPages counts its type-1 pages and InternalKeys their duplicates;
//     ExternalPages its leaves (types 2, 3) and ExternalKeys their duplicates. AllocatePage and
//     FreePage keep the page counters, the page's InsertEntry and DeleteEntry the key counters;
//     a type change of a root (split, collapse) moves its keys in or out of the counters.
//  3. The free list is a stack threaded through Link; it ends with 0.
// Verification checks 1-3 from the pages (a walk of the free list, then of each tree with a
// visited set, so loops are reported once and never followed) and, with repair, stores the
// counted values or cuts a looping list; a damaged tree is marked for rebuilding.

#include "engines/wrendb/storage/wdb_index_manager.h"

#include <algorithm>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_texts.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

// The five fields go out in the order ReadFrom takes them back, so a change to one needs the same
// change to the other and to kIndexHeaderEntrySize. The stream must already stand at the entry's
// place.
void TWDBIndexHeader::WriteTo(TWDBMemoryStream& stream) const {
    stream.WriteInteger(RootPage);
    stream.WriteInteger(InternalPages);
    stream.WriteInteger(InternalKeys);
    stream.WriteInteger(ExternalPages);
    stream.WriteInteger(ExternalKeys);
}

TWDBIndexHeader TWDBIndexHeader::ReadFrom(TWDBMemoryStream& stream) {
    TWDBIndexHeader header;
    header.RootPage = stream.ReadInteger();
    header.InternalPages = stream.ReadInteger();
    header.InternalKeys = stream.ReadInteger();
    header.ExternalPages = stream.ReadInteger();
    header.ExternalKeys = stream.ReadInteger();
    return header;
}

TWDBIndexManager::TWDBIndexManager(TWDBTableManager& tableManager)
    : TWDBTableFileManager(tableManager) {
    // Checked first because Indexes() dereferences BaseTable() without a test of its own.
    if (tableManager.BaseTable() == nullptr) {
        tableManager.RaiseMetadataError(u"The table has no index definitions");
    }
    FHeaders.resize(static_cast<size_t>(Indexes().Count()));
}

TWDBIndexes& TWDBIndexManager::Indexes() const {
    return TableManager().BaseTable()->Indexes();
}

TWDBIndex& TWDBIndexManager::GetIndex() const {
    return Indexes().Items(FCurrentIndex);
}

// Grows the vector when the selected index has no entry yet. Growing can move the entries, so a
// reference from an earlier call must not be kept across a call for a higher index.
TWDBIndexHeader& TWDBIndexManager::Current() {
    if (static_cast<size_t>(FCurrentIndex) >= FHeaders.size()) {
        FHeaders.resize(static_cast<size_t>(FCurrentIndex) + 1);
    }
    return FHeaders[static_cast<size_t>(FCurrentIndex)];
}

// The read side cannot grow the vector. An index without an entry reads as all zeros, and a root
// page of 0 already means that the index has no pages.
const TWDBIndexHeader& TWDBIndexManager::Current() const {
    static const TWDBIndexHeader kEmpty;
    return static_cast<size_t>(FCurrentIndex) < FHeaders.size()
               ? FHeaders[static_cast<size_t>(FCurrentIndex)]
               : kEmpty;
}

std::u16string TWDBIndexManager::GetFileExtension() const {
    return GetEngine().TableIndexExtension();
}

int32_t TWDBIndexManager::GetHeaderAreaSize() const {
    return TableManager().Table().System ? 1024 : 8192;
}

// Rounds up by adding 7 and cutting to a multiple of 8: a sum of 100 gives 107 / 8 * 8 = 104, and
// a sum of 104 stays 104.
int32_t TWDBIndexManager::GetHeaderSize() const {
    const int32_t size = kTableFileCommonHeaderSize + kIndexHeaderEntrySize * Indexes().Count();
    return (size + 7) / 8 * 8;
}

int32_t TWDBIndexManager::GetBufferSize() const {
    return TableManager().BaseTable()->IndexPageSize();
}

// At least 8 pages are cached however small the table's setting: 32,768 bytes with pages of 8,192
// would give 4, so 8 is used.
int32_t TWDBIndexManager::GetCacheCapacity() const {
    return std::max(TableManager().BaseTable()->MaxIndexBufferSize() / GetBufferSize(), 8);
}

std::unique_ptr<TWDBTableFileBuffer> TWDBIndexManager::CreateBuffer() {
    return std::make_unique<TWDBIndexPage>(*this);
}

// Constructs the page in storage the caller provides, which must hold GetPlacedBufferSize() bytes.
// The page is therefore to be destroyed in place, not deleted.
TWDBTableFileBuffer* TWDBIndexManager::PlaceBuffer(void* object, uint8_t* bytes, int32_t size) {
    return new (object) TWDBIndexPage(*this, bytes, size);
}

int32_t TWDBIndexManager::GetBufferStreamSize() const {
    // A page passes the page size only by the entry just inserted: it splits before the next
    // insert (a branch that takes a separator's delete and two inserts is one entry over).
    int32_t widest = 0;
    // The widest key of all the indexes counts, not that of the current one: the indexes share one
    // cache, and a page freed by one index can be taken next by an index with wider keys.
    const TWDBIndexes& indexes = Indexes();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        widest = std::max(widest, indexes.Items(i).KeySize());
    }
    return GetBufferSize() + widest + 4 + kIndexDupEntrySize;
}

void TWDBIndexManager::InitHeader() {
    TWDBTableFileManager::InitHeader();
    FHeaders.assign(static_cast<size_t>(Indexes().Count()), TWDBIndexHeader{});
}

// The number of entries read comes from the catalog, not from the file, so the table definition
// must list the same indexes in the same order as when the header was written.
void TWDBIndexManager::ParseHeader() {
    TWDBTableFileManager::ParseHeader();
    TWDBMemoryStream& s = HeaderStream();
    s.SetPosition(kTableFileCommonHeaderSize);
    FHeaders.assign(static_cast<size_t>(Indexes().Count()), TWDBIndexHeader{});
    for (TWDBIndexHeader& header : FHeaders) {
        header = TWDBIndexHeader::ReadFrom(s);
    }
}

void TWDBIndexManager::SerializeHeader(bool incrementCounter) {
    TWDBTableFileManager::SerializeHeader(incrementCounter);
    TWDBMemoryStream& s = HeaderStream();
    s.SetPosition(kTableFileCommonHeaderSize);
    const auto count = static_cast<size_t>(Indexes().Count());
    // Writes exactly as many entries as the catalog has indexes. One without an entry in FHeaders
    // is written as zeros, which reads back as an empty index.
    for (size_t i = 0; i < count; ++i) {
        (i < FHeaders.size() ? FHeaders[i] : TWDBIndexHeader{}).WriteTo(s);
    }
}

// ---- Pages ----

std::unique_ptr<TWDBIndexPage> TWDBIndexManager::CreatePageObject() {
    return std::make_unique<TWDBIndexPage>(*this);
}

TWDBIndexPage* TWDBIndexManager::GetPage(int32_t number) {
    // Pages are numbered from 1. Number 0 stands for "no page" in links and roots, so it is
    // refused here along with numbers past the end of the file.
    if (number <= 0 || number > GetBufferCount()) {
        RaiseCorrupt(FormatText(texts::kInvalidBufferNumber, {GetBufferName()}));
    }
    auto* page = static_cast<TWDBIndexPage*>(GetBuffer(number, false, nullptr, 1, 0));
    page->ParseIfNeeded();
    return page;
}

// As GetPage, but a change by another process comes back as nullptr with restart set, so that the
// caller can drop its position and search again.
TWDBIndexPage* TWDBIndexManager::GetPageEx(int32_t number, bool& restart) {
    if (number <= 0 || number > GetBufferCount()) {
        RaiseCorrupt(FormatText(texts::kInvalidBufferNumber, {GetBufferName()}));
    }
    auto* page = static_cast<TWDBIndexPage*>(GetBuffer(number, false, &restart, 1, 0));
    if (page != nullptr) {
        try {
            page->ParseIfNeeded();
        } catch (...) {
            // The caller gets no pointer when parsing raises and so could not release the page:
            // the pin is given back here.
            ReleaseBuffer(*page);
            throw;
        }
    }
    return page;
}

TWDBIndexPage* TWDBIndexManager::AllocatePage(uint8_t type) {
    const int32_t number = GetNextBufferNumber();
    auto* page = static_cast<TWDBIndexPage*>(GetBuffer(number, false, nullptr, 1, 0));
    page->ParseIfNeeded();
    // The head must move on before Reset clears the page's Link. With a free list 7 -> 3 -> 0,
    // page 7 is handed out and 3 becomes the head; a number that is not the head leaves the list
    // alone.
    if (number == FreeListHead()) {
        SetFreeListHead(page->Link());
    }
    page->Reset();
    page->SetPageType(type);
    // A root branch falls through both tests because it is in no counter. The count goes to the
    // current index, so that must be the index the page is meant for.
    if (type == kIndexPageBranch) {
        AddInternalPages(1);
    } else if (type != kIndexPageRootBranch) {
        AddExternalPages(1);
    }
    page->SetModified(true);
    return page;
}

// The type is looked at before Reset, which turns the page into a root leaf and would lose which
// counter to lower. The page stays pinned, and its holder still has to release it.
void TWDBIndexManager::FreePage(TWDBIndexPage& page) {
    if (page.PageType() == kIndexPageBranch) {
        AddInternalPages(-1);
    } else if (page.IsLeaf()) {
        AddExternalPages(-1);
    }
    // A free page is an empty root leaf, so any index can parse and take it again.
    page.Reset();
    // Pushes the page on top of the free list: it points to the old head and then becomes the
    // head, so the page freed last is the first to be taken again.
    page.SetLink(FreeListHead());
    page.SetModified(true);
    SetFreeListHead(page.Number());
}

void TWDBIndexManager::ReleasePage(TWDBIndexPage& page) {
    ReleaseBuffer(page);
}

// ---- Header of the current index ----

void TWDBIndexManager::SetRootPage(int32_t page) {
    // The navigator uses its kept leaves and branch copies only while the layout stamp is the one
    // they were taken under. Raising it here keeps searches from going on in the tree of the
    // former root.
    RaiseLayoutStamp();
    Current().RootPage = page;
    SetHeaderModified();
}

// The delta is signed and goes to the index selected by FCurrentIndex, as in the three methods
// below. With the wrong index selected, two counters would be off and verification would report
// both.
void TWDBIndexManager::AddInternalPages(int32_t delta) {
    Current().InternalPages += delta;
    SetHeaderModified();
}

void TWDBIndexManager::AddInternalKeys(int32_t delta) {
    Current().InternalKeys += delta;
    SetHeaderModified();
}

void TWDBIndexManager::AddExternalPages(int32_t delta) {
    Current().ExternalPages += delta;
    SetHeaderModified();
}

void TWDBIndexManager::AddExternalKeys(int32_t delta) {
    Current().ExternalKeys += delta;
    SetHeaderModified();
}

// Whole-number division that rounds down: 10 keys in 4 pages give 2. Without pages the answer is
// 0, which the navigator's position estimate can multiply by without a special case.
int32_t TWDBIndexManager::GetAvgInternalKeys() const {
    const TWDBIndexHeader& h = Current();
    return h.InternalPages > 0 ? h.InternalKeys / h.InternalPages : 0;
}

int32_t TWDBIndexManager::GetAvgExternalKeys() const {
    const TWDBIndexHeader& h = Current();
    return h.ExternalPages > 0 ? h.ExternalKeys / h.ExternalPages : 0;
}

// Rounds up to whole leaves: 250 keys at an average of 100 give (250 + 99) / 100 = 3 pages. The
// sum is made in 64 bits, so neither it nor the product with the page size overflows. A key count
// within one average leaf costs one page.
int64_t TWDBIndexManager::EstimateReadBytes(int32_t keyCount) const {
    const int32_t average = GetAvgExternalKeys();
    if (average > 0 && average < keyCount) {
        return (static_cast<int64_t>(keyCount) + average - 1) / average * GetBufferSize();
    }
    return GetBufferSize();
}

// ---- Whole indexes ----

void TWDBIndexManager::InitIndexHeader(int32_t index) {
    FCurrentIndex = index;
    FHeaders.resize(static_cast<size_t>(Indexes().Count()));
    Current() = TWDBIndexHeader{};
    SetHeaderModified();
    WriteHeader(false);
}

void TWDBIndexManager::EmptyIndexPages(int32_t index) {
    FCurrentIndex = index;
    if (GetRootPage() > 0) {
        int32_t done = 0;
        // The key count is passed as the total against which FreePages reports its progress, since
        // done also grows by keys.
        FreePages(GetRootPage(), GetExternalKeys(), done);
        // Zeroes the whole entry, because FreePage adjusts page counters while the key counters
        // still hold the old numbers.
        Current() = TWDBIndexHeader{};
        SetHeaderModified();
    }
    WriteHeader(false);
}

// The index must still be in the catalog during the call, as FreePages reads the branch pages
// through its key definition. On success the header is written and index 0 is selected; on a stop
// the dropped index stays selected.
bool TWDBIndexManager::DropIndexPages(int32_t index) {
    FCurrentIndex = index;
    if (GetRootPage() > 0) {
        int32_t done = 0;
        if (!FreePages(GetRootPage(), GetExternalKeys(), done)) {
            // The freeing so far has changed the free-list head and the counters in memory, so the
            // header is read again before the failure is returned.
            ReloadHeader();
            return false;
        }
        SetRootPage(0);
    }
    if (static_cast<size_t>(index) < FHeaders.size()) {
        // Later indexes move down by one: with entries 0, 1 and 2, dropping 1 makes the former 2
        // the new 1. While the catalog still lists the dropped index, SerializeHeader fills the
        // last entry with zeros.
        FHeaders.erase(FHeaders.begin() + index);
    }
    SetHeaderModified();
    WriteHeader(false);
    FCurrentIndex = 0;
    return true;
}

// Works from the leaves up: a branch page is freed only after its children, since its entries are
// needed to find them. A number outside the file is passed over as if done, so false always means
// that the progress call asked to stop.
bool TWDBIndexManager::FreePages(int32_t number, int32_t total, int32_t& done) {
    if (number <= 0 || number > GetBufferCount()) {
        return true;
    }
    TWDBIndexPage* page = GetPage(number);
    // Gives the pin back on every return. Ancestors thus stay pinned while their children are
    // being freed.
    struct Release {
        TWDBIndexManager* m;
        TWDBIndexPage* p;
        ~Release() { m->ReleasePage(*p); }
    } release{this, page};
    // The pin just taken counts as one, so more means another holder, and the page is left as it
    // is. That holder can be this recursion itself: a damaged child pointer back to an ancestor
    // ends here instead of looping.
    if (page->PinCount() > 1) {
        return true;
    }
    if (page->IsLeaf()) {
        done += page->TotalDups();
        FreePage(*page);
        return true;
    }
    TWDBIndexLevel level(CharacterSet(), GetIndex());
    level.SetPage(page);
    // Runs over duplicates, not entries, because each duplicate of a branch entry is a child
    // pointer of its own. SetPage has put the key on the first one, so Next is called from the
    // second on.
    for (int32_t i = 0; i < page->TotalDups(); ++i) {
        if (i > 0) {
            level.Key().Next();
        }
        const int32_t child = level.Key().GetRowNumber();
        if (!FreePages(child, total, done)) {
            return false;
        }
        TWDBSessionManager* session = GetSession();
        if (session != nullptr && total > 0 &&
            !session->UpdateProgressPercent(
                static_cast<int32_t>(static_cast<int64_t>(done) * 100 / total))) {
            return false;
        }
    }
    FreePage(*page);
    return true;
}

// ---- Verification ----

bool TWDBIndexManager::VerifyHeader(bool& errorsFound, bool repair) {
    if (!TWDBTableFileManager::VerifyHeader(errorsFound, repair)) {
        return false;
    }
    bool changed = false;
    for (size_t i = 0; i < FHeaders.size(); ++i) {
        const int32_t root = FHeaders[i].RootPage;
        if (root < 0 || root > GetBufferCount()) {
            errorsFound = true;
            ReportVerifyError(
                FormatText(texts::kIndexInvalidRoot, {GetBufferName(), LargeIntToStr(root)}),
                u"index", Indexes().Items(static_cast<int32_t>(i)).Name(), repair);
            if (repair) {
                // Root 0 makes the index empty. VerifyContents then counts nothing for it and,
                // when repairing, sets its left-over counters to 0 as well.
                FHeaders[i].RootPage = 0;
                changed = true;
            }
        }
    }
    if (changed) {
        WriteRepairedHeader();
    }
    return true;
}

// State of the walk through one index, shared by all levels of the recursion. Visited starts with
// the pages of the free list and of the indexes walked before, so a page claimed twice is noticed
// across trees too. Total is the page count stored in the header and serves the progress display
// alone.
struct TWDBIndexManager::TWalk {
    TWDBSparseBitmap Visited{false, false};
    TWDBIndexHeader Counted;
    int32_t Total = 0;
    int32_t RowCount = 0;
    bool Errors = false;
    std::u16string IndexName;
    bool Repair = false;
};

// Checks a page, then its children, depth first. parentKey is the separator that led here, or
// nullptr for the root. Damage is reported and its subtree skipped while the siblings are still
// walked; stopped ends the loops of all levels.
void TWDBIndexManager::WalkPage(TWalk& walk, int32_t number, TWDBIndexKey* parentKey,
                                bool& stopped) {
    const std::u16string name = GetBufferName();
    const std::u16string pageText = LargeIntToStr(number);
    auto report = [&](std::u16string_view format, std::u16string_view value) {
        walk.Errors = true;
        ReportVerifyError(FormatText(format, {name, pageText, value}), u"index", walk.IndexName,
                          walk.Repair);
    };
    TWDBIndexPage* page = nullptr;
    try {
        page = GetPage(number);
    } catch (const EWDBException&) {
        walk.Errors = true;
        ReportVerifyError(FormatText(texts::kIndexAccessError, {name, pageText}), u"index",
                          walk.IndexName, walk.Repair);
        return;
    }
    struct Release {
        TWDBIndexManager* m;
        TWDBIndexPage* p;
        ~Release() { m->ReleasePage(*p); }
    } release{this, page};
    // Set before any child is visited, so that a pointer back to this page or to one above it is
    // recognised.
    walk.Visited.SetBit(number);
    const int32_t count = GetBufferCount();
    if (page->Link() < 0 || page->Link() > count) {
        report(texts::kIndexInvalidNext, LargeIntToStr(page->Link()));
    }
    if (page->IsLeaf() && (page->PriorPage() < 0 || page->PriorPage() > count)) {
        report(texts::kIndexInvalidPrior, LargeIntToStr(page->PriorPage()));
    }
    // Without an entry there is no first key to compare and no child to follow. Leaving the page
    // uncounted does no harm, because the counters are not compared after an error.
    if (page->EntryCount() <= 0) {
        report(texts::kIndexInvalidKeyCount, LargeIntToStr(page->EntryCount()));
        return;
    }
    TWDBIndexLevel level(CharacterSet(), GetIndex());
    level.SetPage(page);
    TWDBIndexKey& key = level.Key();
    // Compare looks at the key columns and GetKeyRowID at the row part; both must equal the
    // separator. Descents take the last separator not greater than the search key, so a differing
    // one would lead them to the wrong child.
    if (parentKey != nullptr &&
        (key.Compare(*parentKey, 0, false) != 0 || key.GetKeyRowID() != parentKey->GetKeyRowID())) {
        std::u16string text;
        for (int32_t i = 0; i < key.Count(); ++i) {
            text += (i > 0 ? u", " : u"") +
                    (key.Item(i)->IsNull() ? std::u16string(u"NULL") : key.Item(i)->GetAsString());
        }
        report(texts::kIndexInvalidKeyValue, text);
    }
    if (page->IsLeaf()) {
        for (int32_t i = 0; i < page->TotalDups(); ++i) {
            if (i > 0) {
                key.Next();
            }
            const int32_t row = key.GetRowNumber();
            // Row numbers start at 1. Each duplicate is checked, since one key can point to
            // several rows.
            if (row < 1 || row > walk.RowCount) {
                report(texts::kIndexInvalidRowPointer, LargeIntToStr(row));
            }
        }
        walk.Counted.ExternalPages += 1;
        walk.Counted.ExternalKeys += page->TotalDups();
        return;
    }
    // A type-0 root branch is left out here just as AllocatePage leaves it out; counting it would
    // make every index with a branch root look wrong.
    if (page->PageType() == kIndexPageBranch) {
        walk.Counted.InternalPages += 1;
        walk.Counted.InternalKeys += page->TotalDups();
    }
    // The child's first key is compared with a copy of the separator (the walk reuses pages).
    std::unique_ptr<TWDBIndexPage> copy = CreatePageObject();
    copy->AssignPage(*page);
    TWDBIndexLevel separator(CharacterSet(), GetIndex());
    separator.SetPage(copy.get());
    for (int32_t i = 0; i < copy->TotalDups() && !stopped; ++i) {
        if (i > 0) {
            separator.Key().Next();
        }
        const int32_t child = separator.Key().GetRowNumber();
        if (child < 1 || child > count) {
            report(texts::kIndexInvalidPagePointer, LargeIntToStr(child));
            continue;
        }
        // Covers a loop within this tree as well as a page that is on the free list or belongs to
        // an index walked earlier. The pointer is reported but not followed, which is what ends
        // the recursion in a damaged file.
        if (walk.Visited.GetBit(child)) {
            report(texts::kIndexRecursivePagePointer, LargeIntToStr(child));
            continue;
        }
        WalkPage(walk, child, &separator.Key(), stopped);
        TWDBSessionManager* session = GetSession();
        const int32_t pages = walk.Counted.InternalPages + walk.Counted.ExternalPages;
        if (session != nullptr && walk.Total > 0 &&
            !session->UpdateProgressPercent(
                static_cast<int32_t>(static_cast<int64_t>(pages) * 100 / walk.Total))) {
            stopped = true;
        }
    }
}

// The free list is walked first because its pages must be known before the trees are checked
// against them. Returns true even when errors were found or the user stopped.
bool TWDBIndexManager::VerifyContents(bool& errorsFound, bool repair) {
    const int32_t count = GetBufferCount();
    TWDBSparseBitmap visited(false, false);
    // One more than the page count, since pages are numbered from 1 and the bit of the last page
    // must exist.
    visited.SetSize(count + 1);
    for (int32_t i = 0; i < Indexes().Count(); ++i) {
        Indexes().Items(i).SetRebuild(false);
    }
    // The free list: each link 0..count + 1, never back to a visited page.
    bool rebuildAll = false;
    // The last page of the list that was read without trouble; 0 means that the head itself is at
    // fault.
    int32_t prior = 0;
    for (int32_t number = FreeListHead(); number != 0;) {
        const std::u16string name = GetBufferName();
        // With repair, ends the list behind the last good page. For 5 -> 9 -> 5 the second visit
        // to 5 finds prior = 9, so page 9 gets link 0 and the list is 5, 9.
        auto cut = [&](std::u16string_view format, int32_t link) {
            errorsFound = true;
            ReportVerifyError(FormatText(format, {name, LargeIntToStr(link)}), {}, {}, repair);
            if (repair) {
                if (prior == 0) {
                    SetFreeListHead(0);
                } else {
                    TWDBIndexPage* page = GetPage(prior);
                    page->SetLink(0);
                    page->SetModified(true);
                    ReleasePage(*page);
                }
                rebuildAll = true;
            }
        };
        if (number < 0 || number > count) {
            cut(texts::kInvalidNextFree, number);
            break;
        }
        if (visited.GetBit(number)) {
            cut(texts::kRecursiveNext, number);
            break;
        }
        visited.SetBit(number);
        TWDBIndexPage* page = nullptr;
        try {
            // Read without parsing, because only the link is needed.
            page = static_cast<TWDBIndexPage*>(GetBuffer(number, false, nullptr, 1, 0));
        } catch (const EWDBException&) {
            cut(texts::kInvalidNextFree, number);
            break;
        }
        const int32_t link = page->Link();
        ReleaseBuffer(*page);
        prior = number;
        number = link;
    }
    // Set only when repairing. Pages behind the cut may now belong to nothing, so every index is
    // marked for rebuilding and walking the trees would tell nothing more. Without repair the walk
    // goes on with the free pages met so far.
    if (rebuildAll) {
        for (int32_t i = 0; i < Indexes().Count(); ++i) {
            Indexes().Items(i).SetRebuild(true);
        }
        WriteRepairedHeader();
        return true;
    }
    bool headerChanged = false;
    const int32_t rows = TableManager().GetRowsetManager() != nullptr
                             ? TableManager().GetRowsetManager()->GetBufferCount()
                             : 0;
    TWDBSessionManager* session = GetSession();
    for (int32_t i = 0; i < Indexes().Count() && static_cast<size_t>(i) < FHeaders.size(); ++i) {
        FCurrentIndex = i;
        TWDBIndex& index = GetIndex();
        TableManager().StatusVerifying(
            0, FormatText(texts::kVerifyingIndex, {index.GetObjectType(), index.Name()}));
        if (session != nullptr) {
            session->StartProgress();
        }
        TWalk walk;
        walk.Visited.SetSize(count + 1);
        // A copy, so that this walk can add its own pages; they are merged back into visited
        // afterwards for the indexes that follow.
        walk.Visited.Assign(visited);
        walk.Total = GetInternalPages() + GetExternalPages();
        walk.RowCount = rows;
        walk.IndexName = index.Name();
        walk.Repair = repair;
        bool stopped = false;
        const int32_t root = GetRootPage();
        if (root != 0) {
            if (visited.GetBit(root)) {
                walk.Errors = true;
                ReportVerifyError(
                    FormatText(texts::kIndexRecursiveRoot, {GetBufferName(), LargeIntToStr(root)}),
                    u"index", index.Name(), repair);
            } else {
                WalkPage(walk, root, nullptr, stopped);
            }
        }
        for (int64_t n = 0; walk.Visited.FindNext(n);) {
            visited.SetBit(n);
        }
        // After an error parts of the tree may have been skipped and the counts be too low, so the
        // stored counters are left alone and the index is rebuilt instead. A walk stopped by the
        // user is not compared either.
        if (walk.Errors) {
            errorsFound = true;
            index.SetRebuild(true);
        } else if (!stopped) {
            struct TCheck {
                std::u16string_view Format;
                int32_t TWDBIndexHeader::*Field;
            };
            static constexpr TCheck kChecks[] = {
                {texts::kIndexInternalPages, &TWDBIndexHeader::InternalPages},
                {texts::kIndexInternalKeys, &TWDBIndexHeader::InternalKeys},
                {texts::kIndexExternalPages, &TWDBIndexHeader::ExternalPages},
                {texts::kIndexExternalKeys, &TWDBIndexHeader::ExternalKeys},
            };
            for (const TCheck& check : kChecks) {
                // A reference into the header entry, so assigning the counted value is the repair
                // itself. An index with wrong counters but a sound tree is not marked for
                // rebuilding.
                int32_t& stored = Current().*check.Field;
                const int32_t counted = walk.Counted.*check.Field;
                if (stored != counted) {
                    errorsFound = true;
                    ReportVerifyError(
                        FormatText(check.Format, {GetBufferName(), LargeIntToStr(stored)}),
                        u"index", index.Name(), repair);
                    if (repair) {
                        stored = counted;
                        headerChanged = true;
                    }
                }
            }
        }
        if (session != nullptr) {
            session->FinishProgress();
        }
        // Progress is finished before leaving, and the remaining indexes go unchecked. Counters
        // already repaired are still written below.
        if (stopped) {
            break;
        }
    }
    // The loop has moved the selection, so a caller has to select its index again after
    // verification.
    FCurrentIndex = 0;
    if (headerChanged) {
        WriteRepairedHeader();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TWDBIndexLevel

TWDBIndexLevel::TWDBIndexLevel(int32_t charSet, TWDBIndex& index) : FKey(charSet, index) {}

// The key is given nullptr as well, so that it does not go on pointing into a page its owner is
// about to release. This method itself neither pins nor releases anything.
void TWDBIndexLevel::SetPage(TWDBIndexPage* page) {
    FPage = page;
    FKey.SetPage(page);
    if (page != nullptr) {
        FKey.First();
    }
}

}  // namespace wrendb
