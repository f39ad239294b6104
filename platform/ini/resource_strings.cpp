/*
 * Keeps a program's texts replaceable at run time and lists which products offer such texts. A
 * module holds fixed defaults beside optional replacements, and a load takes the replacement when
 * there is one. The repository stores a callback per product name and runs it only when Products
 * is called, to fill a new list of handles that point back into modules. Module replacements and
 * the product list each have their own lock.
 */
#include "platform/ini/resource_strings.h"

#include <algorithm>
#include <stdexcept>

namespace platform {

// One replacement slot is made per default, so a single bounds check against FDefaults covers both
// containers.
TStringTableModule::TStringTableModule(std::span<const std::u16string_view> defaults)
    : FDefaults(defaults), FReplaced(defaults.size()) {}

std::u16string_view TStringTableModule::DefaultString(std::uint32_t id) const {
    if (id >= FDefaults.size()) {
        throw std::out_of_range("string identifier outside the string table");
    }
    return FDefaults[id];
}

std::u16string TStringTableModule::LoadString(std::uint32_t id) const {
    // Needs no lock, since FDefaults does not change after construction; a bad identifier throws
    // here, before FReplaced is indexed.
    const std::u16string_view fallback = DefaultString(id);
    std::shared_lock lock(FLock);
    const std::optional<std::u16string>& replaced = FReplaced[id];
    // The copy is made while the shared lock is held, so a concurrent ReplaceString cannot change
    // the text midway. A replacement by an empty text still counts as one and hides the default.
    return replaced ? *replaced : std::u16string(fallback);
}

// DefaultString is called only for its exception, so an identifier past the table never reaches
// FReplaced.
void TStringTableModule::ReplaceString(std::uint32_t id, std::u16string text) {
    (void)DefaultString(id);
    std::unique_lock lock(FLock);
    FReplaced[id] = std::move(text);
}

void TStringTableModule::RestoreString(std::uint32_t id) {
    (void)DefaultString(id);
    std::unique_lock lock(FLock);
    FReplaced[id].reset();
}

void TStringTableModule::RestoreAll() {
    std::unique_lock lock(FLock);
    for (auto& replaced : FReplaced) {
        replaced.reset();
    }
}

void TProductResourceStrings::Add(std::u16string_view name, TResourceStringHandle handle) {
    FItems.push_back(TItem{std::u16string(name), handle});
}

TResourceStringsRepository& TResourceStringsRepository::Instance() {
    // A function-local static is built on first use, and C++ guarantees that this happens once
    // even when threads race to it.
    static TResourceStringsRepository repository;
    return repository;
}

void TResourceStringsRepository::RegisterProduct(std::u16string_view productName,
                                                 TAddStringsProc addStrings) {
    std::lock_guard lock(FLock);
    for (TProduct& product : FProducts) {
        if (product.Name == productName) {
            // Registering a name again swaps the callback in place, so the product keeps its
            // position and names stay unique in the list.
            product.AddStrings = std::move(addStrings);
            return;
        }
    }
    FProducts.push_back(TProduct{std::u16string(productName), std::move(addStrings)});
}

void TResourceStringsRepository::UnRegisterProduct(std::u16string_view productName,
                                                   TAddStringsProc /*addStrings*/) {
    std::lock_guard lock(FLock);
    std::erase_if(FProducts, [&](const TProduct& p) { return p.Name == productName; });
}

bool TResourceStringsRepository::ProductRegistered(std::u16string_view productName) const {
    std::lock_guard lock(FLock);
    return std::any_of(FProducts.begin(), FProducts.end(),
                       [&](const TProduct& p) { return p.Name == productName; });
}

std::vector<std::u16string> TResourceStringsRepository::ProductNames() const {
    std::lock_guard lock(FLock);
    std::vector<std::u16string> names;
    for (const TProduct& product : FProducts) {
        names.push_back(product.Name);
    }
    return names;
}

std::vector<std::unique_ptr<TProductResourceStrings>> TResourceStringsRepository::Products() const {
    std::vector<TProduct> products;
    {
        std::lock_guard lock(FLock);
        // A copy of the list lets the callbacks run after the mutex is released; it is not
        // recursive, so a callback calling ProductNames under it would lock it twice.
        products = FProducts;
    }
    // The callbacks run outside the lock: they may look at the repository themselves.
    std::vector<std::unique_ptr<TProductResourceStrings>> lists;
    for (const TProduct& product : products) {
        auto list = std::make_unique<TProductResourceStrings>(product.Name);
        // Calling an empty std::function would throw, so a product without a callback gets a list
        // with no rows.
        if (product.AddStrings) {
            product.AddStrings(*list);
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

}  // namespace platform
