#pragma once
// A runner for the tests: records every statement with the database it ran in, and answers the
// existence tests from a small model of each configuration that the statements change, so that
// a second run on the same root sees what the first one made. The model persists in the runner
// across runs; a configuration path it has not seen is a fresh root (the built-in Administrator
// with the engine's default password, the role "Administrators" granted to it).
//
// It understands exactly the statement forms the installer writes, unquoting literals (''), and
// refuses anything else, a duplicate creation or an unknown grantee, as the engine would.

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/installer/install_runner.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "platform/base/exception.h"
#include "platform/text/unicode.h"

namespace qvn::testing {

struct TFakeStore {
    std::u16string Path;
    std::u16string Description;
    bool operator==(const TFakeStore&) const = default;
};

struct TFakeConfiguration {
    std::map<std::u16string, std::u16string> Users;                  // name -> password
    std::set<std::pair<std::u16string, std::u16string>> UserRoles;   // (role, user)
    std::map<std::u16string, std::u16string> Databases;              // name -> path
    std::set<std::pair<std::u16string, std::u16string>> Privileges;  // (database, grantee)
    std::map<std::u16string, TFakeStore> Stores;
    bool operator==(const TFakeConfiguration&) const = default;
};

struct TRecordedStatement {
    std::u16string Database;
    std::u16string Sql;
    bool operator==(const TRecordedStatement&) const = default;
};

class TRecordingRunner : public TInstallRunner {
public:
    std::map<std::u16string, TFakeConfiguration> Configurations;  // by configuration path
    std::vector<TRecordedStatement> Statements;                   // this run's, in order
    std::vector<std::u16string> Logins;                           // "user password path"
    int Logouts = 0;
    // When set, the statement with this text raises this message instead of running.
    std::optional<std::pair<std::u16string, std::u16string>> FailOn;

    // Forgets the last run's record; the configurations stay.
    void NextRun() {
        Statements.clear();
        Logins.clear();
        Logouts = 0;
    }

    void Login(std::u16string_view configPath, std::u16string_view user,
               std::u16string_view password) override {
        Logins.push_back(std::u16string(user) + u" " + std::u16string(password) + u" " +
                         std::u16string(configPath));
        auto [it, fresh] = Configurations.try_emplace(std::u16string(configPath));
        if (fresh) {
            it->second.Users[u"Administrator"] = wrendb::TWDBConfig::DefaultAdministratorPassword();
            it->second.UserRoles.insert({u"Administrators", u"Administrator"});
            it->second.Databases[u"Configuration"] = u"";
        }
        auto found = it->second.Users.find(std::u16string(user));
        if (found == it->second.Users.end() || found->second != password) {
            throw platform::Exception(u"Invalid user name or password for " + std::u16string(user));
        }
        FConfig = &it->second;
    }
    int64_t RecordCount(std::u16string_view sql) override { return Run(u"Configuration", sql); }
    void ExecSQL(std::u16string_view sql) override { Run(u"Configuration", sql); }
    void ExecuteInDatabase(std::u16string_view database, std::u16string_view sql) override {
        Run(database, sql);
    }
    void Logout() noexcept override {
        ++Logouts;
        FConfig = nullptr;
    }

private:
    static std::u16string Unquote(const std::string& literal) {
        std::u16string text = platform::text::U16(literal);
        std::u16string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text[i] == u'\'') {
                ++i;  // the doubled quote
            }
        }
        return out;
    }

    static void Refuse(std::u16string_view why) { throw platform::Exception(std::u16string(why)); }

    // Runs one statement against the model; returns the rows a SELECT found.
    int64_t Run(std::u16string_view database, std::u16string_view sql) {
        Statements.push_back({std::u16string(database), std::u16string(sql)});
        if (FailOn && FailOn->first == sql) {
            Refuse(FailOn->second);
        }
        if (FConfig == nullptr) {
            Refuse(u"not logged in");
        }
        TFakeConfiguration& c = *FConfig;
        const std::string text = platform::text::U8(sql);
        const std::string lit = "'((?:[^']|'')*)'";
        const std::string id = "\"([^\"]+)\"";
        std::smatch m;
        auto is = [&](const std::string& pattern) {
            return std::regex_match(text, m, std::regex(pattern));
        };
        auto u = [&](int i) { return platform::text::U16(m[i].str()); };
        auto v = [&](int i) { return Unquote(m[i].str()); };
        const bool inConfiguration = database == u"Configuration";
        if (inConfiguration && is("SELECT \\* FROM Databases WHERE Name=" + lit)) {
            return c.Databases.count(v(1));
        }
        if (inConfiguration && is("SELECT \\* FROM Users WHERE Name=" + lit)) {
            return c.Users.count(v(1));
        }
        if (inConfiguration &&
            is("SELECT \\* FROM UserRoles WHERE Name=" + lit + " AND GrantedTo=" + lit)) {
            return c.UserRoles.count({v(1), v(2)});
        }
        if (inConfiguration && is("Select Name from Configuration\\.Stores where Name=" + lit)) {
            return c.Stores.count(v(1));
        }
        if (is("CREATE DATABASE " + id + " PATH " + lit)) {
            if (!c.Databases.emplace(u(1), v(2)).second) {
                Refuse(u"database exists");
            }
        } else if (is("CREATE USER " + id + " PASSWORD " + lit)) {
            if (!c.Users.emplace(u(1), v(2)).second) {
                Refuse(u"user exists");
            }
        } else if (is("ALTER USER " + id + " PASSWORD " + lit)) {
            if (!c.Users.count(u(1))) {
                Refuse(u"no such user");
            }
            c.Users[u(1)] = v(2);
        } else if (is("GRANT ALL PRIVILEGES ON DATABASE " + id + " TO " + id)) {
            if (!c.Databases.count(u(1))) {
                Refuse(u"no such database");
            }
            c.Privileges.insert({u(1), u(2)});
        } else if (is("GRANT " + id + " TO " + id)) {
            if (!c.Users.count(u(2))) {
                Refuse(u"no such user");
            }
            c.UserRoles.insert({u(1), u(2)});
        } else if (!inConfiguration &&
                   is("CREATE STORE " + id + " AS LOCAL PATH " + lit + " DESCRIPTION " + lit)) {
            if (!c.Databases.count(std::u16string(database)) ||
                !c.Stores.emplace(u(1), TFakeStore{v(2), v(3)}).second) {
                Refuse(u"cannot create store");
            }
        } else {
            Refuse(u"unknown statement: " + std::u16string(sql));
        }
        return 0;
    }

    TFakeConfiguration* FConfig = nullptr;
};

}  // namespace qvn::testing
