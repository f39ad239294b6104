#include "apps/installer/wrendb_install_runner.h"

#include "apps/installer/installer_errors.h"

namespace qvn {

namespace {

constexpr std::u16string_view kNotBuiltYet =
    u"QVNDBInstall cannot run its statements: this build has no WrenDB components yet";

class TWrenDBInstallRunner : public TInstallRunner {
public:
    void Login(std::u16string_view, std::u16string_view, std::u16string_view) override {
        throw ENotBuiltYet(std::u16string(kNotBuiltYet));
    }
    int64_t RecordCount(std::u16string_view) override {
        throw ENotBuiltYet(std::u16string(kNotBuiltYet));
    }
    void ExecSQL(std::u16string_view) override { throw ENotBuiltYet(std::u16string(kNotBuiltYet)); }
    void ExecuteInDatabase(std::u16string_view, std::u16string_view) override {
        throw ENotBuiltYet(std::u16string(kNotBuiltYet));
    }
    void Logout() noexcept override {}
};

}  // namespace

std::unique_ptr<TInstallRunner> MakeWrenDBInstallRunner() {
    return std::make_unique<TWrenDBInstallRunner>();
}

}  // namespace qvn
