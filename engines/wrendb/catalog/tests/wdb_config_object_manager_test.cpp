/*
 * Tests how an object manager keeps a configuration or catalog tree in one file shared between
 * processes. A manager sits on a root object, a file manager and a lock manager. Open creates the
 * file or loads it, BeginRead checks the header and loads the body again when it has changed, and
 * EndUpdate writes the tree back after keeping a backup. The tests compare the file with bytes
 * built by hand, change it behind an open manager, fork a second process, or make a write fail,
 * and then look at the tree, the change counter and the error raised.
 */
#include "engines/wrendb/catalog/wdb_config_object_manager.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/tests/change_stamp_check.h"
#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_os_file.h"

namespace wrendb {
namespace {

using testing::ExpectWDBError;
using testing::TempFolder;
using testing::TestLockManager;

// The initializer runs before main, so the check is registered before the tests run. Google Test
// takes ownership of the object, so nothing here deletes it. The pointer exists just to give the
// call a place at namespace scope, hence the maybe_unused.
[[maybe_unused]] ::testing::Environment* const kChangeStampCheck =
    ::testing::AddGlobalTestEnvironment(new testing::ChangeStampCheck);

// These two are the defaults of every Session, so sessions opened one after the other agree on the
// file unless a test passes something else on purpose.
constexpr std::u16string_view kSignature = u"Catalog test signature";
constexpr std::u16string_view kPassword = u"catalog password";

// Character set 1 digests the wide text itself and any other value digests the text that U8 gives.
// One password therefore has two digests, which is why a session with character set 0 cannot open
// an enciphered file made with 1.
TWDBDigest DigestOf(std::u16string_view text, int32_t charSet) {
    TWDBDigest digest;
    if (charSet == 1) {
        digest.DigestString(text);
    } else {
        digest.DigestAnsiString(platform::text::U8(text));
    }
    return digest;
}

// The configuration's manager as the session layer makes it: signature, password and
// encryption come from settings, here from the fixture.
class TestConfigManager : public TWDBConfigObjectManager {
public:
    TestConfigManager(TWDBLockableConfigObject& object, TWDBFileManager& files,
                      TWDBLockManager& locks, std::u16string signature, std::u16string password,
                      bool encrypted)
        : TWDBConfigObjectManager(object, files, locks),
          FSignature(std::move(signature)),
          FPassword(std::move(password)),
          FEncrypted(encrypted) {}

    // Digested as character set 1 whatever the tree uses, so a session that differs just in its
    // character set still has the right signature and fails on another check.
    TWDBDigest GetSignatureDigest() const override { return DigestOf(FSignature, 1); }
    bool IsValidSignature(const TWDBDigest& digest) const override {
        return digest.SameDigest(GetSignatureDigest());
    }
    bool IsEncrypted() const override { return FEncrypted; }
    // Follows the tree's character set, unlike the signature. The digest goes into the header and
    // is also the key that enciphers the file.
    TWDBDigest GetPasswordDigest() const override {
        return DigestOf(FPassword, Object().GetCharacterSet());
    }

private:
    std::u16string FSignature;
    std::u16string FPassword;
    bool FEncrypted;
};

// One session's view of the configuration: root, file manager, lock manager, container.
struct Session {
    // Sets up the names and opens the lock file but leaves the manager closed. A test can still
    // change the tree before Open writes it into a new file, or expect Open itself to raise an
    // error.
    Session(const TempFolder& folder, int32_t charSet = 1,
            std::u16string_view signature = kSignature, std::u16string_view password = kPassword,
            bool encrypted = true)
        : config(charSet), files(nullptr), locks(config, files) {
        config.SetName(u"WDBConfig");
        locks.SetLockFileName(folder.File("WDBConfig.WDBLck"));
        locks.Open();
        manager = std::make_unique<TestConfigManager>(
            config, files, locks, std::u16string(signature), std::u16string(password), encrypted);
        manager->InitFromEngine();
        manager->SetFileName(folder.File("WDBConfig.WDBCfg"));
        manager->SetBackupFileName(folder.File("WDBConfig.WDBCfg.Old"));
    }
    // The manager refers to the lock manager, so it goes first. Left to the members' own
    // destruction it would go after this body, when the locks are already closed.
    ~Session() {
        manager.reset();
        locks.Close();
    }

    // Call it between BeginUpdate and EndUpdate if the user is to reach the file. The password
    // stamp is set to 0 so that the stored bytes do not depend on the time of the run. The slot
    // comes from the tree: Administrator has 2, so the first user added gets 3.
    TWDBUser& AddUser(std::u16string_view name, std::u16string_view password) {
        auto item = config.Users().NewItem();
        auto& user = static_cast<TWDBUser&>(*item);
        user.SetName(name);
        user.SetPassword(password);
        user.SetPasswordLastChanged(0);
        user.SetLockSlot(config.NextUserLockSlot());
        return static_cast<TWDBUser&>(config.Users().Add(std::move(item)));
    }

    // The order of these members matters: locks is built from config and files, and manager refers
    // to all three, so they must be constructed before it and destroyed after it.
    TWDBConfig config;
    TWDBOSFileManager files;
    TestLockManager locks;
    std::unique_ptr<TestConfigManager> manager;
};

// Stream buffer iterators copy the raw bytes without skipping white space. A file that cannot be
// opened gives an empty vector, not an error, so callers that index the result check its size
// first or have just made the file.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so a shorter content leaves no tail of the old file. It goes past the manager
// and its locks, and so stands for a change made behind an open manager's back.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class ConfigObjectManagerTest : public ::testing::Test {
protected:
    std::string ConfigPath() const { return folder.Path() + "/WDBConfig.WDBCfg"; }

    // Creates the file with Bob (described by bobDescription) and the role Clerks.
    void CreateFile() { CreateFile(folder, {}); }
    // Leaves a file with change counter 2: Open creates it with 1 and EndUpdate writes it once
    // more. Bob is added before Clerks, which gives them the IDs 10 and 11 that ExpectedBody
    // relies on; swapping the two would change the bytes.
    static void CreateFile(const TempFolder& where, std::u16string_view bobDescription) {
        Session session(where);
        // Done before Open, because Open already writes this user into the new file. ExpectedBody
        // has 0 in this place.
        session.config.AdministratorUser()->SetPasswordLastChanged(0);
        session.manager->Open();
        session.manager->BeginUpdate();
        session.AddUser(u"Bob", u"secret").SetDescription(bobDescription);
        auto role = session.config.Roles().NewItem();
        role->SetName(u"Clerks");
        session.config.Roles().Add(std::move(role));
        session.manager->EndUpdate();
        session.manager->Close();
    }

    TempFolder folder;
};

// The body as the format holds it, written field by field without the object classes.
std::vector<uint8_t> ExpectedBody(const std::u16string& adminPassword) {
    TWDBMemoryStream s(1);
    // The fields that users and roles have in common, in stored order. What belongs to the kind of
    // object, such as a user's password, follows directly after them.
    auto object = [&](int32_t id, std::u16string_view name, std::u16string_view description) {
        s.WriteInteger(id);
        s.WriteString(name);
        s.WriteString(description);
        s.WriteBoolean(false);  // Internal
        s.WriteBoolean(false);  // ReadOnly
        s.WriteString(u"");     // Attributes
    };
    s.WriteLargeInt(20500);  // version
    // The counter holds the last ID given out, here that of Clerks, and not the next free one.
    s.WriteInteger(11);      // ID counter
    s.WriteInteger(0);       // text filters
    s.WriteInteger(0);       // word generators ("Default" is built in)
    s.WriteInteger(0);       // migrators
    s.WriteInteger(2);       // users: Administrator, Bob
    object(7, u"Administrator", u"Administrator User");
    s.WriteString(adminPassword);
    s.WriteLargeInt(0);
    s.WriteBoolean(false);
    s.WriteInteger(2);     // lock slot
    s.WriteInteger(4096);  // reserved
    s.WriteInteger(1);     // granted roles
    s.WriteInteger(0);     // its ID
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteInteger(5);  // Administrators
    s.WriteString(u"System");
    object(10, u"Bob", u"");
    s.WriteString(u"secret");
    s.WriteLargeInt(0);
    s.WriteBoolean(false);
    s.WriteInteger(3);
    s.WriteInteger(4096);
    s.WriteInteger(0);
    s.WriteInteger(1);  // roles: Clerks
    object(11, u"Clerks", u"");
    for (int i = 0; i < 4; ++i) {
        s.WriteInteger(0);  // databases, jobs, stores, modules
    }
    // The body is filled with zero bytes to a multiple of 8, and the header's body length counts
    // this filling too.
    while (s.Size() % 8 != 0) {
        s.WriteByte(0);
    }
    return {s.Bytes().begin(), s.Bytes().end()};
}

TEST_F(ConfigObjectManagerTest, WritesTheEncipheredFileFieldByField) {
    CreateFile();
    const std::vector<uint8_t> file = ReadAll(ConfigPath());
    const std::vector<uint8_t> body = ExpectedBody(TWDBConfig::DefaultAdministratorPassword());

    TWDBMemoryStream expected(1);
    TWDBConfigFileHeader header;
    header.Signature = DigestOf(kSignature, 1);
    header.CharacterSet = 1;
    header.Encrypted = true;
    header.PasswordDigest = DigestOf(kPassword, 1);
    // The counter is part of the compared bytes, so an additional write inside CreateFile would
    // show here as a difference.
    header.ChangeCounter = 2;  // created, then one update
    header.BodyLength = static_cast<int32_t>(body.size());
    header.WriteTo(expected);
    expected.Write(body.data(), static_cast<int32_t>(body.size()));
    // Header and body are enciphered under the same key but in two separate runs, each from its
    // own start. This lets a manager decipher the header alone to see whether the body has to be
    // read. A single run over both would not be guaranteed to give the same bytes.
    expected.SetEncryptionKey(DigestOf(kPassword, 1));
    expected.SetPosition(0);
    expected.Encrypt(TWDBConfigFileHeader::kEncodedSize);
    expected.SetPosition(TWDBConfigFileHeader::kEncodedSize);
    expected.Encrypt(static_cast<int32_t>(body.size()));

    // The sizes must match before the next line, because std::equal with three iterators reads as
    // many bytes from the second range as the first one has.
    ASSERT_EQ(file.size(), expected.Bytes().size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), expected.Bytes().begin()));
    // The password is never in the clear in the file.
    const std::u16string secret = u"secret";
    // Looks for the six characters as they lie in memory, two bytes each and so 12 bytes in all.
    // Getting the end of the file back means they were not found.
    const auto* raw = reinterpret_cast<const uint8_t*>(secret.data());
    EXPECT_EQ(std::search(file.begin(), file.end(), raw, raw + secret.size() * 2), file.end());

    // Read back into another tree, which writes the same body.
    Session reader(folder);
    reader.manager->Open();
    // The name is given in lower case and still finds Bob, so the lookup does not depend on case.
    auto* bob = static_cast<TWDBUser*>(reader.config.Users().FindByName(u"bob", true));
    EXPECT_TRUE(bob->CheckPassword(u"secret"));
    EXPECT_EQ(reader.config.IDCounter(), 11);
    TWDBMemoryStream again(1);
    reader.config.SaveToStream(again, false);
    // SaveToStream writes the bare fields. The filling to whole blocks is added outside it, so it
    // is repeated here before the compare.
    while (again.Size() % 8 != 0) {
        again.WriteByte(0);
    }
    // With both ends given for both ranges, a difference in length also counts as unequal.
    EXPECT_TRUE(std::equal(body.begin(), body.end(), again.Bytes().begin(), again.Bytes().end()));
}

// The header of a plain file byte by byte; the reserved field survives a rewrite, and the
// backup holds the previous file.
TEST_F(ConfigObjectManagerTest, HeaderFieldsLieAtTheirOffsets) {
    {
        Session session(folder, 1, kSignature, kPassword, false);
        session.manager->Open();
    }
    std::vector<uint8_t> bytes = ReadAll(ConfigPath());
    // The code below reads up to offset 56 and subtracts 56 from the size, so a shorter file has
    // to stop the test here.
    ASSERT_GE(bytes.size(), 56u);
    const auto signature = DigestOf(kSignature, 1).Data();
    const auto password = DigestOf(kPassword, 1).Data();
    const int32_t bodyLength = static_cast<int32_t>(bytes.size()) - 56;
    std::vector<uint8_t> expected(signature.begin(), signature.end());
    // The character set is four bytes with the lowest first, at offsets 16 to 19 behind the 16
    // bytes of the signature digest. The encryption flag is the single byte at 20, so the password
    // digest starts at 21 and ends at 36.
    for (const uint8_t b : {1, 0, 0, 0, 0}) {  // Unicode, not encrypted
        expected.push_back(b);
    }
    expected.insert(expected.end(), password.begin(), password.end());
    // These lie at offsets 37, 41 and 45, each written lowest byte first. The counter is 1 because
    // the file has just been created and not updated yet.
    for (const int32_t value : {1, 0, bodyLength}) {  // change counter, reserved, body length
        for (int shift = 0; shift < 32; shift += 8) {
            expected.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    // The fields end at 49, so this adds the seven zero bytes that bring the header to 56, a whole
    // number of 8-byte blocks.
    expected.resize(56, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 56), expected);
    EXPECT_EQ(bodyLength % 8, 0);

    // Marks the lowest and the highest byte of the reserved field at 41 to 44, so that losing
    // either end of it in the rewrite would be seen.
    bytes[41] = 0x2A;
    bytes[44] = 0x01;
    WriteAll(ConfigPath(), bytes);
    Session session(folder, 1, kSignature, kPassword, false);
    session.manager->Open();
    session.manager->BeginUpdate();
    session.AddUser(u"Amy", u"a");
    session.manager->EndUpdate();
    // The backup holds the file as it was before the rewrite.
    EXPECT_EQ(ReadAll(ConfigPath() + ".Old"), bytes);
    bytes = ReadAll(ConfigPath());
    // The one update moved the counter from 1 to 2.
    EXPECT_EQ(bytes[37], 2);
    EXPECT_EQ(bytes[41], 0x2A);
    EXPECT_EQ(bytes[44], 0x01);
}

TEST_F(ConfigObjectManagerTest, ASecondProcessReloadsOnlyAfterAChange) {
    CreateFile();
    Session session(folder);
    session.manager->Open();
    TWDBConfigObject* bob = session.config.Users().FindByName(u"Bob", true);
    // Counts loads of the body, not of the header, so the difference between two values shows
    // whether a read had to load the tree again.
    const int32_t reads = session.manager->BodyReadCount();

    session.manager->BeginRead();
    session.manager->EndRead();
    EXPECT_EQ(session.manager->BodyReadCount(), reads);  // header only

    // The fork comes while the parent's session is open, so the child builds a session of its own.
    // The parent must learn of the change through the file, as nothing the child does in memory
    // reaches it.
    const pid_t child = fork();
    if (child == 0) {
        // Starts as a failure and turns to 0 after the last step, so an exception at any point
        // reports 1.
        int status = 1;
        try {
            Session other(folder);
            other.manager->Open();
            other.manager->BeginUpdate();
            other.AddUser(u"Zed", u"zzz");
            other.manager->EndUpdate();
            status = 0;
        } catch (...) {
        }
        // Leaves without running the destructors of the session copied from the parent, without
        // writing out buffered test output a second time, and without going on to the parent's
        // checks.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);

    session.manager->BeginRead();
    session.manager->EndRead();
    // One load and no more: the child's update moved the change counter once, and this is the
    // first read since then.
    EXPECT_EQ(session.manager->BodyReadCount(), reads + 1);
    // A reload fills the objects that are already there, so a pointer held across BeginRead still
    // points to the same user. Replacing them would leave such pointers dangling.
    EXPECT_EQ(session.config.Users().FindByName(u"Bob", true), bob);  // same object
    EXPECT_NE(session.config.Users().FindByName(u"Zed", false), nullptr);
    // The exact count shows that the reload added Zed without a second copy of anything loaded
    // before.
    EXPECT_EQ(session.config.Authorizations().Count(), 7);
}

// Enciphered bodies read again byte for byte are not deciphered again: whatever the file holds
// when it is read is what loads, also a changed body of the same length and an older body
// put back; a small file comes in whole with its header's read, a larger one (Bob's long
// description) takes a read of its own.
TEST_F(ConfigObjectManagerTest, EveryReadLoadsTheBodyTheFileHolds) {
    // 3000 characters of two bytes take 6000 bytes, which puts that file above 4096, while the
    // file with the empty description stays below it.
    for (const size_t descriptionLength : {size_t{0}, size_t{3000}}) {
        SCOPED_TRACE(descriptionLength);
        TempFolder own;
        const std::u16string description(descriptionLength, u'd');
        CreateFile(own, description);
        const std::string path = own.Path() + "/WDBConfig.WDBCfg";
        const std::vector<uint8_t> first = ReadAll(path);
        Session reader(own);
        reader.manager->Open();
        // Goes through BeginRead before the lookup, so each call sees the file as it is at that
        // moment. It looks the user up again instead of keeping a pointer.
        const auto bob = [&] {
            reader.manager->BeginRead();
            reader.manager->EndRead();
            return static_cast<TWDBUser*>(reader.config.Users().FindByName(u"Bob", true));
        };
        EXPECT_EQ(bob()->Password(), u"secret");
        EXPECT_EQ(bob()->Description(), description);
        {
            Session writer(own);
            writer.manager->Open();  // the same bytes again
            auto* written = static_cast<TWDBUser*>(writer.config.Users().FindByName(u"Bob", true));
            EXPECT_EQ(written->Password(), u"secret");
            writer.manager->BeginUpdate();
            // The new password has six characters like the old one. The body keeps its length, and
            // a check on the length alone would miss the change.
            written->SetPassword(u"public");
            writer.manager->EndUpdate();
            writer.manager->Close();
        }
        const std::vector<uint8_t> second = ReadAll(path);
        ASSERT_EQ(second.size(), first.size());
        EXPECT_EQ(bob()->Password(), u"public");
        // Puts the older file back, which takes the change counter from 3 down to 2. A reload must
        // therefore follow from any difference in the counter, not just from a higher value.
        WriteAll(path, first);
        EXPECT_EQ(bob()->Password(), u"secret");
        WriteAll(path, second);
        EXPECT_EQ(bob()->Password(), u"public");
        EXPECT_EQ(bob()->Description(), description);
    }
}

// An open manager checks the file's header at each read: an unchanged file is neither decoded
// nor read further, its own write is read back once, and any header byte changed behind it
// (plain or enciphered) is decoded and checked again, as when the file is opened.
TEST_F(ConfigObjectManagerTest, EachReadSeesAChangedHeader) {
    // The offsets in the table hit one field each: 3 the signature, 16 the character set, 20 the
    // encryption flag, 30 the password digest, 37 the change counter and 45 the body length.
    struct Case {
        size_t Offset;  // the header byte changed; 0: the file is left alone
        bool RaisesPlain;
        bool RaisesEnciphered;
    };
    // A plain file's password digest is not checked; its change counter (37) makes the body
    // read again. An enciphered header block changed anywhere no longer deciphers.
    const Case cases[] = {{0, false, false}, {3, true, true},    {16, true, true},
                          {20, true, true},  {30, false, true},  {37, false, true},
                          {45, true, true}};
    for (const bool encrypted : {false, true}) {
        for (const Case& c : cases) {
            TempFolder own;
            Session session(own, 1, kSignature, kPassword, encrypted);
            session.manager->Open();
            session.manager->BeginUpdate();
            session.AddUser(u"Bob", u"secret");
            session.manager->EndUpdate();
            // Taken after EndUpdate, so the read-back of the session's own write is already
            // counted and the two reads that follow must add nothing.
            const int32_t reads = session.manager->BodyReadCount();
            for (int i = 0; i < 2; ++i) {
                session.manager->BeginRead();
                session.manager->EndRead();
            }
            EXPECT_EQ(session.manager->BodyReadCount(), reads);
            const std::string path = own.Path() + "/WDBConfig.WDBCfg";
            std::vector<uint8_t> bytes = ReadAll(path);
            if (c.Offset == 0) {
                continue;
            }
            // The mask is not zero, so the byte changes whatever it held. In a plain file the
            // counter goes from 2 to 88. The body length, a multiple of 8, becomes one that is
            // not, as its low three bits turn from 000 to 010.
            bytes[c.Offset] ^= 0x5A;
            WriteAll(path, bytes);
            const auto read = [&] {
                session.manager->BeginRead();
                session.manager->EndRead();
            };
            if (encrypted ? c.RaisesEnciphered : c.RaisesPlain) {
                SCOPED_TRACE(std::to_string(c.Offset) + (encrypted ? " enciphered" : " plain"));
                ExpectWDBError(read, kErrorMetadata);
            } else {
                read();
                // The changed counter costs one more load of the body. The changed password digest
                // of a plain file costs none.
                EXPECT_EQ(session.manager->BodyReadCount(), reads + (c.Offset == 37 ? 1 : 0))
                    << c.Offset;
            }
            // A BeginRead that raises skips the EndRead in the lambda, so it must have undone its
            // own count. Otherwise the manager would stay in a read for good.
            EXPECT_EQ(session.manager->ReadCount(), 0) << c.Offset << " " << encrypted;
        }
    }
}

TEST_F(ConfigObjectManagerTest, ObjectLocksHoldBetweenProcesses) {
    CreateFile();
    Session session(folder);
    session.manager->Open();
    auto* bob = static_cast<TWDBUser*>(session.config.Users().FindByName(u"Bob", true));
    ASSERT_TRUE(session.locks.LockObject(*bob, kLockTypeExclusive, 0));
    // The lock state is a mask with a bit for each lock type, so it is tested with the bit and not
    // compared with the type.
    EXPECT_NE(bob->LockState() & LockStateBit(kLockTypeExclusive), 0);

    const pid_t child = fork();
    if (child == 0) {
        // The exit code tells the parent what went wrong: 1 if Bob could be locked after all, 2
        // for a wrong error code or text, 3 if Administrator could not be locked, 4 for any other
        // exception. It is 0 when the lock was refused as expected and the other user was free.
        int status = 1;
        try {
            Session other(folder);
            other.manager->Open();
            auto* otherBob = static_cast<TWDBUser*>(other.config.Users().FindByName(u"Bob", true));
            try {
                other.locks.LockObject(*otherBob, kLockTypeShared, 30);
            } catch (const EWDBException& e) {
                status = e.ErrorCode() == kErrorObjectLock &&
                                 e.ErrorText() ==
                                     u"Cannot lock the user Bob in the configuration "
                                     u"WDBConfig for shared access"
                             ? 0
                             : 2;
            }
            // Another user's area is free.
            auto* admin = other.config.AdministratorUser();
            if (status == 0 && !other.locks.LockObject(*admin, kLockTypeExclusive, 30)) {
                status = 3;
            }
        } catch (...) {
            status = 4;
        }
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning just for a child that ended normally, so this is checked too; a
    // child killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Held until the child has ended, so the child met the lock for its whole run. With the one
    // lock released the mask is back to 0.
    session.locks.UnlockObject(*bob, kLockTypeExclusive);
    EXPECT_EQ(bob->LockState(), 0);
}

TEST_F(ConfigObjectManagerTest, TwoProcessesCreatingTheFileEndWithOne) {
    // Both processes go on from here with the same code and race to create the file in the empty
    // folder. Whichever comes second has to open the file made by the first; creating or writing
    // it again could move the counter or replace the other's work.
    const pid_t child = fork();
    int status = 1;
    try {
        Session session(folder);
        session.manager->Open();
        status = session.manager->ChangeCounter() == 1 ? 0 : 2;
    } catch (...) {
        status = 3;
    }
    // The child leaves before the checks and the fixture's teardown, so that those run in the
    // parent alone.
    if (child == 0) {
        _exit(status);
    }
    EXPECT_EQ(status, 0);
    int childStatus = -1;
    ASSERT_EQ(waitpid(child, &childStatus, 0), child);
    EXPECT_EQ(WEXITSTATUS(childStatus), 0);
    Session reader(folder);
    reader.manager->Open();
    EXPECT_EQ(reader.manager->ChangeCounter(), 1);
}

TEST_F(ConfigObjectManagerTest, UpdateWithoutChangesWritesNothing) {
    CreateFile();
    Session session(folder);
    session.manager->Open();
    const int32_t counter = session.manager->ChangeCounter();
    // An update with no change in between: the stored bytes would be the same, so the counter
    // stays. This spares the other processes a reload.
    session.manager->BeginUpdate();
    session.manager->EndUpdate();
    EXPECT_EQ(session.manager->ChangeCounter(), counter);
    session.manager->BeginUpdate();
    session.AddUser(u"Amy", u"a");
    session.manager->EndUpdate();
    EXPECT_EQ(session.manager->ChangeCounter(), counter + 1);
    EXPECT_TRUE(session.files.FileExists(folder.File("WDBConfig.WDBCfg.Old")));
}

// A tracked tree that was found to write its body is not written again until its change stamp
// moves: every kind of change that alters the stored bytes must move it (with the stamp's
// check off, a change it missed would pass as "unchanged"), and a change undone is found
// equal by the compare.
TEST_F(ConfigObjectManagerTest, EveryChangeOfTheStoredTreeMovesItsStamp) {
    {
        Session session(folder);
        session.config.AdministratorUser()->SetPasswordLastChanged(0);
        session.manager->Open();
        session.manager->BeginUpdate();
        session.AddUser(u"Bob", u"secret");
        auto role = session.config.Roles().NewItem();
        role->SetName(u"Clerks");
        session.config.Roles().Add(std::move(role));
        auto item = session.config.Modules().NewItem();
        item->SetName(u"Mod");
        static_cast<TWDBModule&>(*item).SetPath(u"/opt/mod.so");
        session.config.Modules().Add(std::move(item));
        session.manager->EndUpdate();
        session.manager->Close();
    }
    struct Case {
        const char* name;
        // Holds changes that must leave the stored bytes as they are, such as setting the
        // transient flag. The change that follows then shows that an object so marked still
        // counts. Left empty, nothing is done.
        std::function<void(Session&)> prepare;  // before the tree is found to write its body
        std::function<void(Session&)> change;
        // What TreeMatchesFile must answer after the change. It is true for two cases, where the
        // tree differs or was touched but would still write the same bytes.
        bool writesTheSame = false;
    };
    const auto bob = [](Session& s) -> TWDBUser& {
        return static_cast<TWDBUser&>(*s.config.Users().FindByName(u"Bob", true));
    };
    // A tree without Bob and Clerks and with a moved ID counter, so assigning it to the session's
    // tree must alter what is stored.
    const auto other = std::make_shared<TWDBConfig>(1);
    other->NextID();
    const std::vector<Case> cases = {
        {"description", {}, [&](Session& s) { bob(s).SetDescription(u"x"); }},
        {"name", {}, [&](Session& s) { bob(s).SetName(u"Rob"); }},
        {"password", {}, [&](Session& s) { bob(s).SetPassword(u"other"); }},
        {"password stamp", {}, [&](Session& s) { bob(s).SetPasswordLastChanged(12345); }},
        {"login disabled", {}, [&](Session& s) { bob(s).SetLoginDisabled(true); }},
        {"lock slot", {}, [&](Session& s) { bob(s).SetLockSlot(77); }},
        {"internal", {}, [&](Session& s) { bob(s).SetInternal(true); }},
        {"read-only", {}, [&](Session& s) { bob(s).SetReadOnly(true); }},
        {"system", {}, [&](Session& s) { bob(s).SetSystem(true); }},
        {"raw ID", {}, [&](Session& s) { bob(s).SetIDRaw(999); }},
        {"transient object", [&](Session& s) { bob(s).SetTransient(true); },
         [&](Session& s) { bob(s).SetDescription(u"x"); }},
        {"temporary object", [&](Session& s) { bob(s).SetTemporary(true); },
         [&](Session& s) { bob(s).SetPassword(u"other"); }},
        {"order", [&](Session& s) { bob(s).SetOrder(-1); },
         [](Session& s) { s.config.Users().SortByOrder(); }},
        {"add", {}, [](Session& s) { s.AddUser(u"Amy", u"a"); }},
        {"delete", {},
         [](Session& s) {
             s.config.Roles().DeleteAndFree(s.config.Roles().FindByName(u"Clerks", true)->Index());
         }},
        {"clear", {}, [](Session& s) { s.config.Roles().Clear(); }},
        {"ID counter", {}, [](Session& s) { s.config.NextID(); }},
        {"version", {}, [](Session& s) { s.config.SetVersion(20400); }},
        {"character set", {}, [](Session& s) { s.config.SetCharacterSet(0); }},
        {"module slot mode", {}, [](Session& s) { s.config.SetModuleSlotMode(true); }},
        {"assign", {}, [&](Session& s) { s.config.Assign(*other); }},
        {"a System object (never stored)", {},
         [](Session& s) { s.config.ConfigurationDatabase()->SetPath(u"/elsewhere"); }, true},
        {"undone", {},
         [&](Session& s) {
             // Bob was stored with an empty description, so the second call brings back the stored
             // bytes although the tree has been changed twice.
             bob(s).SetDescription(u"x");
             bob(s).SetDescription(u"");
         },
         true},
    };
    const bool checking = TWDBConfigObjectManager::SetCheckChangeStamps(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the file afresh and makes its changes in memory without an update, so
        // none of them reaches the file and all cases start from the same tree.
        Session session(folder);
        session.manager->SetTrackTree(true);
        session.manager->Open();
        // An empty std::function converts to false; calling it would throw.
        if (c.prepare) {
            c.prepare(session);
        }
        // The first call has to compare the tree with the file, and the second can answer from the
        // stamp that the first one recorded. Both must agree before the change is made.
        ASSERT_TRUE(session.manager->TreeMatchesFile());
        ASSERT_TRUE(session.manager->TreeMatchesFile());
        c.change(session);
        EXPECT_EQ(session.manager->TreeMatchesFile(), c.writesTheSame);
        // The stamp found with the compare: an unchanged tree stays matched.
        EXPECT_EQ(session.manager->TreeMatchesFile(), c.writesTheSame);
    }
    TWDBConfigObjectManager::SetCheckChangeStamps(checking);
}

TEST_F(ConfigObjectManagerTest, ChangeCounterStartsAgainAtOne) {
    {
        Session session(folder, 1, kSignature, kPassword, false);
        session.manager->Open();
    }
    std::vector<uint8_t> bytes = ReadAll(ConfigPath());
    // The counter's four bytes, lowest first, become 0x7FFFFFFF, which is 2147483647, the largest
    // value of a signed 32-bit number. The file is a plain one so that the bytes can be set
    // directly.
    bytes[37] = 0xFF;
    bytes[38] = 0xFF;
    bytes[39] = 0xFF;
    bytes[40] = 0x7F;
    WriteAll(ConfigPath(), bytes);
    Session session(folder, 1, kSignature, kPassword, false);
    session.manager->Open();
    EXPECT_EQ(session.manager->ChangeCounter(), 2147483647);
    session.manager->BeginUpdate();
    session.AddUser(u"Amy", u"a");
    session.manager->EndUpdate();
    // The number after the largest is 1. It neither overflows into negative values nor passes
    // through 0.
    EXPECT_EQ(session.manager->ChangeCounter(), 1);
    bytes = ReadAll(ConfigPath());
    EXPECT_EQ(bytes[37], 1);
    EXPECT_EQ(bytes[40], 0);
}

TEST_F(ConfigObjectManagerTest, CancelledUpdateTakesTheFileState) {
    CreateFile();
    Session session(folder);
    session.manager->Open();
    session.manager->BeginUpdate();
    session.AddUser(u"Temp", u"t");
    // Cancelling brings the tree back to what the file holds, so the user added in memory
    // disappears while Bob, who was stored, stays.
    session.manager->CancelUpdate();
    EXPECT_EQ(session.config.Users().FindByName(u"Temp", false), nullptr);
    EXPECT_NE(session.config.Users().FindByName(u"Bob", false), nullptr);
}

TEST_F(ConfigObjectManagerTest, RefusesMismatchedHeaders) {
    CreateFile();
    const std::u16string prefix =
        u"There is an error in the metadata for the configuration WDBConfig (";
    // Expected for a wrong password and also for another character set, since both give a password
    // digest other than the one the file was made with.
    const std::u16string passwordText =
        prefix +
        u"The encryption password does not match the default or current engine encryption "
        u"password, which may be caused by the character set not matching the character set in "
        u"use by the engine)";
    // Read first with the right password, so that every refusal below comes after the same
    // header bytes were deciphered once in this thread; and again after the refusals.
    auto readsTheFile = [&] {
        Session session(folder);
        session.manager->Open();
        EXPECT_NE(session.config.Users().FindByName(u"Bob", false), nullptr);
    };
    readsTheFile();
    {
        Session session(folder, 1, kSignature, u"another password");
        ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata, passwordText);
    }
    {
        // The other character set digests the same password differently.
        Session session(folder, 0);
        ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata, passwordText);
    }
    {
        // The password is right here, so the header can be deciphered and the refusal comes from
        // comparing the signature digests.
        Session session(folder, 1, u"another signature");
        ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata,
                       prefix +
                           u"The signature does not match the default or current engine "
                           u"signature)");
    }
    {
        // The session takes the file for a plain one although its first bytes are enciphered. The
        // error must name the encryption status, not a signature that fails to match.
        Session session(folder, 1, kSignature, kPassword, false);
        ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata,
                       prefix +
                           u"The encryption status does not match the encryption status "
                           u"in the configuration or catalog)");
    }
    readsTheFile();
}

TEST_F(ConfigObjectManagerTest, RefusesAnotherCharacterSetOfAPlainFile) {
    {
        Session session(folder, 1, kSignature, kPassword, false);
        session.manager->Open();
    }
    // A plain file's password digest is not checked, so here the character set field itself is
    // what refuses the file. That gives a clearer message than the enciphered file can.
    Session session(folder, 0, kSignature, kPassword, false);
    ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata,
                   u"There is an error in the metadata for the configuration WDBConfig (The "
                   u"character set does not match the character set in use by the engine)");
}

TEST_F(ConfigObjectManagerTest, DamagedFilesRaiseErrors) {
    {
        Session session(folder, 1, kSignature, kPassword, false);
        session.manager->Open();
    }
    std::vector<uint8_t> bytes = ReadAll(ConfigPath());
    ASSERT_GT(bytes.size(), 56u);
    // Body length beyond the file.
    std::vector<uint8_t> longer = bytes;
    // Makes the low half of the length 0x7FF8, which is 32760. It is still a multiple of 8, so the
    // length is wrong because it reaches past the end of the file and not because of a broken
    // block.
    longer[45] = 0xF8;
    longer[46] = 0x7F;
    WriteAll(ConfigPath(), longer);
    {
        Session session(folder, 1, kSignature, kPassword, false);
        ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata);
    }
    // A cut header; the file that failed to open is left as it was, never made anew.
    WriteAll(ConfigPath(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30));
    {
        Session session(folder, 1, kSignature, kPassword, false);
        ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata);
    }
    EXPECT_EQ(ReadAll(ConfigPath()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30));
    // A user count far beyond the body.
    std::vector<uint8_t> counts = bytes;
    // The header takes 56 bytes, the version 8, and the ID counter and the three empty lists 4
    // each, which puts the user count at offset 80. The next line sets its highest byte, making
    // the count more than two billion.
    const size_t usersAt = 56 + 8 + 4 + 4 + 4 + 4;
    counts[usersAt + 3] = 0x7F;
    WriteAll(ConfigPath(), counts);
    {
        Session session(folder, 1, kSignature, kPassword, false);
        ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata);
    }
}

// A header whose body ends one block past the file's end is refused, and one that names the
// body exactly is read, in a file that its header's read takes whole and in one it does not.
TEST_F(ConfigObjectManagerTest, ABodyLengthOneBlockPastTheFileIsRefused) {
    for (const size_t descriptionLength : {size_t{0}, size_t{3000}}) {
        SCOPED_TRACE(descriptionLength);
        TempFolder own;
        {
            Session session(own, 1, kSignature, kPassword, false);
            session.manager->Open();
            session.manager->BeginUpdate();
            session.AddUser(u"Bob", u"secret")
                .SetDescription(std::u16string(descriptionLength, u'd'));
            session.manager->EndUpdate();
        }
        const std::string path = own.Path() + "/WDBConfig.WDBCfg";
        const std::vector<uint8_t> bytes = ReadAll(path);
        // Makes sure that the two lengths really give one file up to 4096 bytes and one above it;
        // otherwise both passes would test the same way of reading.
        ASSERT_EQ(bytes.size() > 4096, descriptionLength > 0);
        const auto bodyLength = static_cast<uint32_t>(bytes.size() - 56);
        // Adding 8 keeps the length a whole number of blocks, so just the end of the file can give
        // it away. The true length goes through the same rewriting of bytes and must load, which
        // shows that the rewriting is not what causes the refusal.
        for (const uint32_t stated : {bodyLength + 8, bodyLength}) {
            std::vector<uint8_t> changed = bytes;
            for (int i = 0; i < 4; ++i) {
                changed[45 + static_cast<size_t>(i)] = static_cast<uint8_t>(stated >> (8 * i));
            }
            WriteAll(path, changed);
            Session session(own, 1, kSignature, kPassword, false);
            if (stated > bodyLength) {
                ExpectWDBError([&] { session.manager->Open(); }, kErrorMetadata);
            } else {
                session.manager->Open();
                EXPECT_NE(session.config.Users().FindByName(u"Bob", false), nullptr);
            }
        }
    }
}

// Every single damaged byte of a body is either read or refused with an engine error.
TEST_F(ConfigObjectManagerTest, DamagedBodiesNeverCrash) {
    {
        Session session(folder, 1, kSignature, kPassword, false);
        session.manager->Open();
        session.manager->BeginUpdate();
        TWDBUser& bob = session.AddUser(u"Bob", u"secret");
        // Gives Bob a granted role as well, so that the stored IDs and names of grants are among
        // the bytes damaged below.
        bob.GrantRole(*session.config.SystemUser(), *session.config.PublicRole());
        session.manager->EndUpdate();
    }
    const std::vector<uint8_t> bytes = ReadAll(ConfigPath());
    for (size_t i = TWDBConfigFileHeader::kEncodedSize; i < bytes.size(); ++i) {
        {
            std::vector<uint8_t> damaged = bytes;
            // Even offsets have all eight bits turned over and odd ones just the highest: 0x02
            // becomes 0xFD at an even offset and 0x82 at an odd one. This gives both wild values
            // and large or negative ones.
            damaged[i] ^= (i % 2 == 0) ? 0xFF : 0x80;
            WriteAll(ConfigPath(), damaged);
            // Opening without an error is as good as an engine error, since many bytes are plain
            // text or values that may change. Any other standard exception, such as one from a
            // huge allocation, fails the test and names the offset.
            try {
                Session session(folder, 1, kSignature, kPassword, false);
                session.manager->Open();
            } catch (const EWDBException&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "byte " << i << ": " << e.what();
            }
        }
    }
}

TEST_F(ConfigObjectManagerTest, ReadOnlyFileRefusesUpdates) {
    CreateFile();
    ASSERT_EQ(::chmod(ConfigPath().c_str(), 0444), 0);
    Session session(folder);
    session.manager->Open();
    // File modes do not hold back the superuser, so under such an account the tree is not marked
    // read-only and there is nothing to test.
    if (!session.config.ReadOnly()) {
        GTEST_SKIP() << "this user may write any file";
    }
    ExpectWDBError([&] { session.manager->BeginUpdate(); }, kErrorUpdateFile,
                   u"There was an error updating the configuration WDBConfig (The file is "
                   u"read-only)");
}

// A disk manager whose streams refuse the next body-sized write, or the next copied chunk,
// once when asked to.
class FailingFileManager : public TWDBOSFileManager {
public:
    FailingFileManager() : TWDBOSFileManager(nullptr) {}

    class Stream : public TWDBFileStream {
    public:
        Stream(TWDBFile& file, FailingFileManager& manager)
            : TWDBFileStream(file), FManager(manager) {}
        int32_t Write(const void* buffer, int32_t count) override {
            // Picks out the body write by its size: a header write has exactly the header's size
            // and passes. The body in the test must therefore be larger than a header. The flag is
            // cleared first, so the write that restores the file can succeed.
            if (FManager.FailNextBodyWrite && count > TWDBConfigFileHeader::kEncodedSize) {
                FManager.FailNextBodyWrite = false;
                return -1;
            }
            return TWDBFileStream::Write(buffer, count);
        }
        // Copies of whole files come through here. Returning 0 reports that nothing was written,
        // as on a full disk, without raising an error itself; noticing the short count is left to
        // the caller.
        int32_t WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                               int32_t count) override {
            if (FManager.FailNextCopy) {
                FManager.FailNextCopy = false;
                return 0;
            }
            return TWDBFileStream::WriteFromBytes(bytes, offset, count);
        }

    private:
        FailingFileManager& FManager;
    };

    // The stream keeps a reference to this manager to read its flags, so the manager has to
    // outlive its streams.
    std::unique_ptr<TWDBFileStream> NewFileStream(TWDBFile& file) override {
        return std::make_unique<Stream>(file, *this);
    }

    bool FailNextBodyWrite = false;
    bool FailNextCopy = false;
};

// A failed body write restores the file from its backup; a backup that cannot be written
// whole stops the update before the file is touched (restoring a short copy would lose the
// rest of the file when the body write fails too).
TEST_F(ConfigObjectManagerTest, FailedWriteRestoresTheFileFromItsBackup) {
    CreateFile();
    const std::vector<uint8_t> before = ReadAll(ConfigPath());
    for (const bool failBackup : {false, true}) {
        SCOPED_TRACE(failBackup);
        // Put together by hand because Session has the ordinary file manager built in. The objects
        // are new in each pass, so a flag left set by the pass with the failing backup does not
        // reach another one.
        TWDBConfig config(1);
        config.SetName(u"WDBConfig");
        FailingFileManager files;
        TestLockManager locks(config, files);
        locks.SetLockFileName(folder.File("WDBConfig.WDBLck"));
        locks.Open();
        {
            TestConfigManager manager(config, files, locks, std::u16string(kSignature),
                                      std::u16string(kPassword), true);
            manager.InitFromEngine();
            manager.SetFileName(folder.File("WDBConfig.WDBCfg"));
            manager.SetBackupFileName(folder.File("WDBConfig.WDBCfg.Old"));
            manager.Open();
            manager.BeginUpdate();
            auto item = config.Users().NewItem();
            item->SetName(u"Lost");
            static_cast<TWDBUser&>(*item).SetPassword(u"x");
            config.Users().Add(std::move(item));
            // Set this late so that opening the file and beginning the update still work. With
            // failBackup the copy fails first, and the body write is not reached.
            files.FailNextBodyWrite = true;
            files.FailNextCopy = failBackup;
            ExpectWDBError([&] { manager.EndUpdate(); }, kErrorUpdateFile);
            // Both passes must end with the old bytes: once because the backup was copied back
            // over the damaged file, once because the file was not touched.
            EXPECT_EQ(ReadAll(ConfigPath()), before);
            EXPECT_FALSE(files.FileExists(folder.File("WDBConfig.WDBCfg.Old")));
            // A failed EndUpdate does not end the update. The caller still has to cancel it, which
            // also drops the user that could not be stored.
            EXPECT_TRUE(manager.Updating());
            manager.CancelUpdate();
            EXPECT_EQ(config.Users().FindByName(u"Lost", false), nullptr);
            EXPECT_NE(config.Users().FindByName(u"Bob", false), nullptr);
        }
        locks.Close();
    }
}

// A root whose record is 13 bytes long.
class ThirteenBytes : public TWDBLockableConfigObject {
public:
    // It has no parent and makes itself the root, as the manager works on a root object.
    ThirteenBytes() : TWDBLockableConfigObject(nullptr) { SetRoot(this); }
    int32_t GetCharacterSet() const override { return 1; }
    bool IsModified() const override { return FModified; }
    void SetModified(bool value) override { FModified = value; }
    // 13 is not a multiple of 8, so the manager has to add three bytes of its own.
    void SaveToStream(TWDBMemoryStream& stream, bool) const override {
        const uint8_t bytes[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        stream.Write(bytes, 13);
    }
    // Moves past the record without looking at it, so that the position ends where a real load
    // would leave it.
    void LoadFromStream(TWDBMemoryStream& stream) override { stream.Seek(13, 1); }
    // The catalog root's areas.
    int64_t GetLockOffset(int32_t type) const override {
        return type == kLockTypeTransaction ? 8192 : type >= kLockTypeRead ? 8193 : 0;
    }
    int64_t GetLockLength(int32_t type) const override {
        return type == kLockTypeTransaction ? 1 : type >= kLockTypeRead ? 4096 : 0;
    }
    void Validate() override {}

private:
    bool FModified = false;
};

TEST_F(ConfigObjectManagerTest, PadsTheBodyToWholeBlocks) {
    ThirteenBytes root;
    TWDBOSFileManager files(nullptr);
    TestLockManager locks(root, files);
    locks.SetLockFileName(folder.File("t.WDBLck"));
    locks.Open();
    {
        TestConfigManager manager(root, files, locks, std::u16string(kSignature),
                                  std::u16string(kPassword), false);
        manager.InitFromEngine();
        manager.SetFileName(folder.File("t.WDBCat"));
        manager.Open();
        // The length recorded is the filled one, 16, and not the 13 bytes the record has.
        EXPECT_EQ(manager.BodyLength(), 16);
    }
    locks.Close();
    const std::vector<uint8_t> bytes = ReadAll(folder.Path() + "/t.WDBCat");
    // 56 bytes of header and 16 of body. The last record byte is at 68, and the filling takes 69
    // to 71.
    ASSERT_EQ(bytes.size(), 72u);
    EXPECT_EQ(bytes[45], 16);
    for (size_t i = 49; i < 56; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    EXPECT_EQ(bytes[56 + 12], 13);
    EXPECT_EQ(bytes[69], 0);
    EXPECT_EQ(bytes[71], 0);
}

// A database's catalog in its own file: what one process writes, another reads back.
TEST_F(ConfigObjectManagerTest, CatalogKeepsItsTablesInItsFile) {
    TWDBConfig config(1);
    TWDBOSFileManager files(nullptr);
    // Each call builds a new catalog, lock manager and manager, so the second call can know of the
    // table just what the first one left in the file. The inner block destroys the manager before
    // the locks are closed.
    auto session = [&](auto&& work) {
        TWDBCatalog catalog(&config);
        catalog.SetName(u"QVN");
        TestLockManager locks(catalog, files);
        locks.SetLockFileName(folder.File("QVN.WDBLck"));
        locks.Open();
        {
            TestConfigManager manager(catalog, files, locks, std::u16string(kSignature),
                                      std::u16string(kPassword), true);
            manager.InitFromEngine();
            manager.SetFileName(folder.File("QVN.WDBCat"));
            manager.SetBackupFileName(folder.File("QVN.WDBCat.Old"));
            manager.Open();
            work(catalog, manager);
            manager.Close();
        }
        locks.Close();
    };
    session([](TWDBCatalog& catalog, TWDBConfigObjectManager& manager) {
        manager.BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
        auto& table = static_cast<TWDBBaseTable&>(*item);
        table.SetName(u"Equipment");
        table.SetTableNumber(catalog.GetFreeTableNumber());
        table.AddRowIDColumn();
        table.AddColumn(u"Unit", TWDBDataType::Char, 20);
        table.EnsurePrimaryKey();
        // Moving the pointer hands over ownership but does not move the table itself, so the
        // reference taken above can still be used on the next line.
        catalog.DefaultSchema().BaseTables().Add(std::move(item));
        table.UpdateStructureChecksum();  // after validation fixed the row size
        manager.EndUpdate();
    });
    session([](TWDBCatalog& catalog, TWDBConfigObjectManager& manager) {
        manager.BeginRead();
        auto* table = static_cast<TWDBBaseTable*>(
            catalog.DefaultSchema().BaseTables().FindByName(u"Equipment", false));
        ASSERT_NE(table, nullptr);
        // The first free number in a new catalog is 1. The two columns are the row ID and Unit,
        // and the one constraint is the primary key.
        EXPECT_EQ(table->TableNumber(), 1);
        EXPECT_EQ(table->Columns().Count(), 2);
        EXPECT_EQ(table->Constraints().Count(), 1);
        // Compares the checksum stored in the file with one computed from the loaded structure, so
        // a column or constraint that came back changed would show.
        EXPECT_EQ(table->StructureChecksum(), table->ComputeChecksum());
        EXPECT_EQ(catalog.Schemas().Count(), 2);
        manager.EndRead();
    });
}

}  // namespace
}  // namespace wrendb
