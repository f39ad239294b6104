/*
 * Keeps an ordered, owned list of items and funnels its changes through Changed, which either
 * calls Update at once or, inside a BeginUpdate bracket, just marks a change as pending. The
 * outermost EndUpdate then sends one Update for the whole collection. Items report their own edits
 * by the same route, and TDefCollection passes each Update on to OnUpdate. Name lookups rest on
 * SameName and scan from the front, so the first of several equal names is found.
 */
#include "platform/data/collection.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "platform/data/db_error.h"

namespace platform {

int TCollectionItem::Index() const {
    return FCollection == nullptr ? -1 : FCollection->IndexOf(this);
}

void TCollectionItem::SetIndex(int index) {
    if (FCollection != nullptr) {
        FCollection->Move(Index(), index);
    }
}

void TCollectionItem::Changed(bool allItems) {
    if (FCollection != nullptr) {
        FCollection->Changed(allItems ? nullptr : this);
    }
}

TCollectionItem* TCollection::Item(int index) const {
    if (index < 0 || index >= Count()) {
        DatabaseError(dbtext::SFieldIndexError);
    }
    return FItems[std::size_t(index)].get();
}

TCollectionItem& TCollection::Add() {
    return Insert(Count());
}

TCollectionItem& TCollection::Insert(int index) {
    index = std::clamp(index, 0, Count());
    std::unique_ptr<TCollectionItem> item = CreateItem();
    // The reference is taken before the pointer moves into the vector; the item itself stays at
    // its heap address, so the reference remains good when the vector grows.
    TCollectionItem& ref = *item;
    FItems.insert(FItems.begin() + index, std::move(item));
    Changed(nullptr);
    return ref;
}

void TCollection::Delete(int index) {
    if (index < 0 || index >= Count()) {
        DatabaseError(dbtext::SFieldIndexError);
    }
    FItems.erase(FItems.begin() + index);
    Changed(nullptr);
}

void TCollection::Clear() {
    if (FItems.empty()) {
        return;
    }
    FItems.clear();
    Changed(nullptr);
}

int TCollection::IndexOf(const TCollectionItem* item) const {
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i].get() == item) {
            return int(i);
        }
    }
    return -1;
}

void TCollection::Move(int from, int to) {
    if (from < 0 || from >= Count()) {
        return;
    }
    // The target is the position after removal: moving 0 to 2 in A B C D erases A, then inserts it
    // at 2, giving B C A D.
    to = std::clamp(to, 0, Count() - 1);
    if (from == to) {
        return;
    }
    std::unique_ptr<TCollectionItem> item = std::move(FItems[std::size_t(from)]);
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, std::move(item));
    Changed(nullptr);
}

void TCollection::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate does nothing. The flag is cleared before Update
    // so that a bracket opened by the handler starts with no pending change.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FPendingChange) {
        FPendingChange = false;
        Update(nullptr);
    }
}

void TCollection::Changed(TCollectionItem* item) {
    if (FUpdateCount > 0) {
        FPendingChange = true;
        return;
    }
    Update(item);
}

void TCollection::Update(TCollectionItem*) {}

bool SameName(std::u16string_view a, std::u16string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    // Full case folding can match texts of different lengths, such as "ß" and "ss". An ICU error
    // counts as unequal.
    return u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                            reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()),
                            U_FOLD_CASE_DEFAULT, &status) == 0 &&
           U_SUCCESS(status);
}

// The parts are views into names, so the caller's text must outlive them. " A; ;B " gives "A" and
// "B".
std::vector<std::u16string_view> SplitNameList(std::u16string_view names) {
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find(u';', start);
        if (end == std::u16string_view::npos) {
            end = names.size();
        }
        std::u16string_view part = names.substr(start, end - start);
        while (!part.empty() && part.front() == u' ') {
            part.remove_prefix(1);
        }
        while (!part.empty() && part.back() == u' ') {
            part.remove_suffix(1);
        }
        if (!part.empty()) {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

void TNamedItem::SetName(std::u16string name) {
    // The compare is exact, so a rename that alters only case is still reported.
    if (name != FName) {
        FName = std::move(name);
        Changed(false);
    }
}

TNamedItem* TDefCollection::Find(std::u16string_view name) const {
    const int index = IndexOf(name);
    // The cast relies on CreateItem in derived collections making TNamedItem objects.
    return index < 0 ? nullptr : static_cast<TNamedItem*>(Item(index));
}

int TDefCollection::IndexOf(std::u16string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameName(static_cast<TNamedItem*>(Item(i))->Name(), name)) {
            return i;
        }
    }
    return -1;
}

std::vector<std::u16string> TDefCollection::ItemNames() const {
    std::vector<std::u16string> names;
    for (int i = 0; i < Count(); ++i) {
        names.push_back(static_cast<TNamedItem*>(Item(i))->Name());
    }
    return names;
}

void TDefCollection::Update(TCollectionItem*) {
    if (OnUpdate) {
        OnUpdate(*this);
    }
}

}  // namespace platform
