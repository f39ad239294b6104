#pragma once
// Named resource strings and their repository: the layer a program's string table registers
// with so that the localizer (localizer.h) can replace its texts from a language file.
//
// - `TStringTableModule`: a module's string-table resources, texts numbered from 0 with their
//   default (built-in) texts; `LoadString` gives the current text: the localizer's replacement
//   when one is applied, else the default. Fetching is safe from any thread (shared lock).
// - `TResourceStringHandle`: the pair (module, string identifier) through which code fetches a
//   text and the localizer replaces it. It refers to the module without owning it.
// - `TProductResourceStrings`: one product's list of (name, handle) rows, in the order added.
// - `TResourceStringsRepository`: the process-wide list of products, each registered under a
//   name with a callback that fills a product object with its rows when the repository needs
//   them. Registration is guarded by a mutex.
//
// A module must outlive its registration (modules are static objects of the program).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TStringTableModule {
public:
    // Texts 0 .. defaults.size()-1; the views must stay valid for the module's life (literals).
    explicit TStringTableModule(std::span<const std::u16string_view> defaults);

    std::size_t Count() const { return FDefaults.size(); }
    std::u16string_view DefaultString(std::uint32_t id) const;
    // The current text (a copy). Raises std::out_of_range for an identifier past the table.
    std::u16string LoadString(std::uint32_t id) const;
    void ReplaceString(std::uint32_t id, std::u16string text);
    // Back to the default text (one, or all).
    void RestoreString(std::uint32_t id);
    void RestoreAll();

private:
    std::span<const std::u16string_view> FDefaults;
    mutable std::shared_mutex FLock;
    std::vector<std::optional<std::u16string>> FReplaced;
};

struct TResourceStringHandle {
    TStringTableModule* Module = nullptr;
    std::uint32_t Id = 0;

    std::u16string Load() const { return Module->LoadString(Id); }
    friend bool operator==(const TResourceStringHandle&, const TResourceStringHandle&) = default;
};

class TProductResourceStrings {
public:
    struct TItem {
        std::u16string Name;
        TResourceStringHandle Handle;
    };

    explicit TProductResourceStrings(std::u16string name) : FName(std::move(name)) {}

    const std::u16string& Name() const { return FName; }
    void Add(std::u16string_view name, TResourceStringHandle handle);
    const std::vector<TItem>& Items() const { return FItems; }

private:
    std::u16string FName;
    std::vector<TItem> FItems;
};

class TResourceStringsRepository {
public:
    using TAddStringsProc = std::function<void(TProductResourceStrings&)>;

    // The process-wide repository.
    static TResourceStringsRepository& Instance();

    // Registers (or re-registers) a product under its name.
    void RegisterProduct(std::u16string_view productName, TAddStringsProc addStrings);
    // Removes the product; `addStrings` is not needed to find it and may be empty.
    void UnRegisterProduct(std::u16string_view productName, TAddStringsProc addStrings = {});
    bool ProductRegistered(std::u16string_view productName) const;
    std::vector<std::u16string> ProductNames() const;

    // Each registered product with its rows, freshly listed through its callback, in order of
    // registration. The caller owns the returned objects.
    std::vector<std::unique_ptr<TProductResourceStrings>> Products() const;

private:
    struct TProduct {
        std::u16string Name;
        TAddStringsProc AddStrings;
    };
    mutable std::mutex FLock;
    std::vector<TProduct> FProducts;
};

}  // namespace platform
