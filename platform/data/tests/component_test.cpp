/*
 * Checks the ownership and notification rules of components and the open and close sequence of
 * connections. TWatcher is a component that records what it is told, so the tests can compare
 * whole lists, order included. TTestConnection supplies the connect and disconnect steps with a
 * log instead of a server, and the event handlers write into that same log, which shows how steps
 * and events interleave. Several tests repeat a call to show that the second one has no effect.
 */
#include "platform/data/component.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/connection.h"
#include "platform/data/tests/memory_data_set.h"

namespace platform {
namespace {

// Records the insert notifications it gets and its renames.
class TWatcher : public TComponent {
public:
    // NotifyInsert runs in the body, after the base constructor has received the owner, so the
    // owner can already be reached when the news goes out.
    explicit TWatcher(TComponent* owner) : TComponent(owner) { NotifyInsert(); }
    void SetName(std::u16string name) override {
        // The name is copied into the list before it is moved on; the other way round the list
        // would record a moved-from string.
        Renames.push_back(name);
        TComponent::SetName(std::move(name));
    }
    std::vector<TComponent*> Inserted;
    std::vector<std::u16string> Renames;

protected:
    void Notification(TComponent* component, TOperation operation) override {
        // Other operations are ignored, so destroying a component leaves the recorded list as it
        // was.
        if (operation == TOperation::opInsert) {
            Inserted.push_back(component);
        }
    }
};

TEST(ComponentTest, OwnerListsItsComponentsAndSiblingsHearOfInserts) {
    TWatcher owner(nullptr);
    auto first = std::make_unique<TWatcher>(&owner);
    auto second = std::make_unique<TWatcher>(&owner);
    EXPECT_EQ(owner.Components(), (std::vector<TComponent*>{first.get(), second.get()}));
    // The owner hears of both, the first of the second, the second of nobody before it.
    EXPECT_EQ(owner.Inserted, (std::vector<TComponent*>{first.get(), second.get()}));
    EXPECT_EQ(first->Inserted, (std::vector<TComponent*>{second.get()}));
    EXPECT_TRUE(second->Inserted.empty());

    // Destroying a component takes it off its owner's list, leaving just the second one.
    first.reset();
    EXPECT_EQ(owner.ComponentCount(), 1);

    // A rename goes through the override.
    TComponent& base = *second;
    // Called through the base type, so the entry in Renames proves that SetName is virtual; the
    // name check then proves that the base still stores it.
    base.SetName(u"S");
    EXPECT_EQ(second->Renames, std::vector<std::u16string>{u"S"});
    EXPECT_EQ(second->Name(), u"S");
}

TEST(ComponentTest, OwnerDestroyedFirstClearsItsComponentsOwner) {
    // The owner lives on the heap so that it can be destroyed while the child, a local, is still
    // alive.
    auto owner = std::make_unique<TWatcher>(nullptr);
    TWatcher child(owner.get());
    owner.reset();
    EXPECT_EQ(child.Owner(), nullptr);
}

class TTestConnection : public TCustomConnection {
public:
    using TCustomConnection::TCustomConnection;
    // Closing has to happen in this destructor. Once the base destructor runs, the overrides and
    // FOpen of this class are gone and a virtual call no longer reaches them.
    ~TTestConnection() override { Close(); }
    bool FailConnect = false;
    std::vector<std::string> Log;

protected:
    void DoConnect() override {
        Log.push_back("connect");
        // The failure comes before FOpen is set, so a refused connection still reports itself as
        // not connected.
        if (FailConnect) {
            throw EDatabaseError(u"refused");
        }
        FOpen = true;
    }
    void DoDisconnect() override {
        Log.push_back("disconnect");
        FOpen = false;
    }
    bool GetConnected() const override { return FOpen; }

private:
    bool FOpen = false;
};

TEST(CustomConnectionTest, ConnectAndDisconnectRunTheirEventsOnce) {
    TTestConnection c;
    // Builds a handler that appends its own label to the connection's log. The connection is
    // captured by reference and the label by value, since the label parameter ends with the call.
    auto log = [&](const char* what) {
        return [&c, what](TCustomConnection&) { c.Log.push_back(what); };
    };
    c.BeforeConnect = log("before connect");
    c.AfterConnect = log("after connect");
    c.BeforeDisconnect = log("before disconnect");
    c.AfterDisconnect = log("after disconnect");
    c.Open();
    // The second Open finds the connection open and the second Close finds it closed, so neither
    // adds to the log.
    c.Open();
    c.Close();
    c.Close();
    EXPECT_EQ(c.Log,
              (std::vector<std::string>{"before connect", "connect", "after connect",
                                        "before disconnect", "disconnect", "after disconnect"}));

    // A refused connect stops after the connect step: no "after connect" appears, and as the
    // connection never opened, nothing is disconnected.
    c.Log.clear();
    c.FailConnect = true;
    EXPECT_THROW(c.Open(), EDatabaseError);
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.Log, (std::vector<std::string>{"before connect", "connect"}));
}

TEST(CustomConnectionTest, ClientsRegisterOnce) {
    TTestConnection c;
    testing::TMemoryDataSet a({}), b({});
    c.RegisterClient(&a);
    c.RegisterClient(&b);
    // Registering a client again neither adds an entry nor moves the old one, so b keeps index 1.
    c.RegisterClient(&a);
    ASSERT_EQ(c.DataSetCount(), 2);
    EXPECT_EQ(c.DataSets(1), &b);
    c.UnRegisterClient(&a);
    // Unregistering a client that is no longer listed does nothing. With a gone, b moves up to
    // index 0.
    c.UnRegisterClient(&a);
    ASSERT_EQ(c.DataSetCount(), 1);
    EXPECT_EQ(c.DataSets(0), &b);
}

}  // namespace
}  // namespace platform
