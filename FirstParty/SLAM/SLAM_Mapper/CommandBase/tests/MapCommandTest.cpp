// The map-command base: type identity, property bits, texts and subscribers.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/CommandBase/MapCommand.h"
#include "SLAM/Mapper/MapCommands/MapCommandEmpty.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/BaseType.h"
#include "AR/Common/Logger.h"

#include <gtest/gtest.h>

#include <cstring>

namespace SLAM {
namespace Mapper {

// A small family: Parent below MapCommand, Child below Parent, Sibling beside Parent.
class TestParentCommand : public MapCommand {
public:
    explicit TestParentCommand(const MapId& id) : MapCommand(id) {}
    SLAM_MAPPER_DECLARE_TYPE;
    AR::Common::String describe() override { return AR::Common::String("TestParentCommand"); }
    int execute(Mapper*) override { return 1; }
};

// Inherits describe() and execute() from TestParentCommand, so the two differ in type identity
// alone.
class TestChildCommand : public TestParentCommand {
public:
    explicit TestChildCommand(const MapId& id) : TestParentCommand(id) {}
    SLAM_MAPPER_DECLARE_TYPE;
};

class TestSiblingCommand : public MapCommand {
public:
    explicit TestSiblingCommand(const MapId& id) : MapCommand(id) {}
    SLAM_MAPPER_DECLARE_TYPE;
    AR::Common::String describe() override { return AR::Common::String("TestSiblingCommand"); }
    int execute(Mapper*) override { return 1; }
};

// These stand outside the unnamed namespace below because the macro defines class members, which
// must be in a namespace enclosing the class. Each use adds its own name array, so the three tags
// are distinct addresses.
SLAM_MAPPER_DEFINE_TYPE(TestParentCommand, MapCommand)
SLAM_MAPPER_DEFINE_TYPE(TestChildCommand, TestParentCommand)
SLAM_MAPPER_DEFINE_TYPE(TestSiblingCommand, MapCommand)

namespace {

// Same text as the base's type name, at an address of its own.
const char kOtherMapCommandText[] = "MapCommand";

TEST(MapCommandTest, PropertyBitsHaveTheirValues) {
    EXPECT_EQ(MapCommand::PROPERTY_ADOPTS_NEW_GENERATION, 1u);
    EXPECT_EQ(MapCommand::PROPERTY_REMOVES_KEYFRAMES, 2u);
    EXPECT_EQ(MapCommand::PROPERTY_CREATES_NEW_MAP, 4u);
    EXPECT_EQ(MapCommand::PROPERTY_KEEPS_MAP_REVISION, 8u);
    // The extra parentheses matter: without them the line would declare a function taking a MapId
    // function parameter instead of creating a command.
    TestParentCommand command((MapId()));
    EXPECT_EQ(command.getProperties(), 1u);
}

TEST(MapCommandTest, IsOfTypeAnswersForItsOwnClassAndEveryClassAbove) {
    TestChildCommand child((MapId()));
    TestParentCommand parent((MapId()));
    struct Case {
        const MapCommand* command;
        const void* tag;
        bool expected;
    };
    // The search climbs from the object's own class towards the base. For child and the MapCommand
    // tag, the Child and Parent comparisons fail and the third one matches. It never goes down or
    // sideways, so parent denies the Child tag and both deny the Sibling tag.
    const Case cases[] = {
        {&child, TestChildCommand::getClassType(), true},
        {&child, TestParentCommand::getClassType(), true},
        {&child, MapCommand::getClassType(), true},
        {&child, AR::Common::BaseType::getClassType(), true},
        {&child, TestSiblingCommand::getClassType(), false},
        {&child, nullptr, false},
        {&child, kOtherMapCommandText, false},
        {&parent, TestParentCommand::getClassType(), true},
        {&parent, TestChildCommand::getClassType(), false},
        {&parent, TestSiblingCommand::getClassType(), false},
        {&parent, MapCommand::getClassType(), true},
        {&parent, AR::Common::BaseType::getClassType(), true},
    };
    for (const Case& c : cases) {
        // Printing a tag as text relies on each non-null tag being the address of a
        // null-terminated name.
        EXPECT_EQ(c.command->isOfType(c.tag), c.expected)
            << c.command->getTypeName() << " asked for " << (c.tag ? static_cast<const char*>(c.tag) : "null");
    }
}

TEST(MapCommandTest, TypeIsTheAddressOfTheClassName) {
    TestChildCommand child((MapId()));
    EXPECT_EQ(child.getType(), TestChildCommand::getClassType());
    EXPECT_STREQ(child.getTypeName(), "TestChildCommand");
    EXPECT_EQ(static_cast<const void*>(child.getTypeName()), child.getType());
    EXPECT_STREQ(MapCommand::getClassTypeName(), "MapCommand");
    // Equal texts, different addresses: different types.
    EXPECT_EQ(std::strcmp(kOtherMapCommandText, MapCommand::getClassTypeName()), 0);
    EXPECT_NE(static_cast<const void*>(kOtherMapCommandText), MapCommand::getClassType());
}

// The empty command answers with the base's tag and name, so getType() cannot tell it from
// MapCommand itself.
TEST(MapCommandTest, EmptyCommandKeepsTheBaseTypeAndSucceeds) {
    MapCommandEmpty command((MapId()));
    EXPECT_EQ(command.getType(), MapCommand::getClassType());
    EXPECT_STREQ(command.getTypeName(), "MapCommand");
    EXPECT_STREQ(command.describe().c_str(), "Empty command");
    EXPECT_EQ(command.getProperties(), 1u);
    // With a null mapper, execute must reach its success value of 1 without using the mapper.
    EXPECT_EQ(command.execute(nullptr), 1);
}

TEST(MapCommandTest, BaseDescribesEveryResultAsNoDescription) {
    TestParentCommand command((MapId()));
    // Covers negative, zero and positive results, since the base ignores the argument and gives
    // one text for all of them.
    for (int result : {-2, -1, 0, 1, 7}) EXPECT_STREQ(command.describeOutput(result).c_str(), "No Description");
}

TEST(MapCommandTest, SubscriberLogsStartAndFinishAtInfoOnly) {
    TestParentCommand command((MapId()));
    AR::Common::SmartPtr<MapCommandSubscriber> subscriber(new MapCommandSubscriber());
    {
        // The inner scope ends this capture before the second one, at another level, begins.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        subscriber->onMapCommandStart(&command);
        // The 5 must leave no trace: the expected line ends directly after "Finish".
        subscriber->onMapCommandFinish(&command, 5);
        EXPECT_EQ(log.countEnding("INFO: TestParentCommand::Start"), 1);
        EXPECT_EQ(log.countEnding("INFO: TestParentCommand::Finish"), 1);
    }
    // The same two calls are repeated under a capture at DEBUG level, where the INFO lines are
    // expected to be absent.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_DEBUG);
    subscriber->onMapCommandStart(&command);
    subscriber->onMapCommandFinish(&command, 5);
    EXPECT_EQ(quiet.lines().size(), 0u);
}

TEST(MapCommandTest, AddKFSubscriberHoldsTheResultAfterFinishAndZeroAfterStart) {
    AR::Common::SmartPtr<MapCommandSubscriberAddKF> subscriber(new MapCommandSubscriberAddKF());
    TestParentCommand command((MapId()));
    // Finish comes before the wait because both run on this one thread. The synchronizer keeps the
    // signal, so the wait returns at once; in the opposite order the test would block forever.
    subscriber->onMapCommandFinish(&command, 7);
    EXPECT_EQ(subscriber->waitForResult(), 7);
    // A reused subscriber drops the old 7 here. getResult() is read directly, because a start
    // sends no signal and waiting now would hang.
    subscriber->onMapCommandStart(&command);
    EXPECT_EQ(subscriber->getResult(), 0);
    // The first wait cleared its signal, so the second wait depends on this new one. A negative
    // result comes through unchanged.
    subscriber->onMapCommandFinish(&command, -3);
    EXPECT_EQ(subscriber->waitForResult(), -3);
}

TEST(MapCommandTest, CommandHoldsItsSubscriberAndMapId) {
    MapperTest::MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    AR::Common::SmartPtr<MapCommandSubscriber> subscriber(new MapCommandSubscriber());
    {
        TestParentCommand command(id);
        command.setSubscriber(subscriber.get());
        EXPECT_EQ(command.getMapId(), id);
        EXPECT_EQ(command.getSubscriber().get(), subscriber.get());
        // One reference belongs to the test's pointer and one to the command.
        EXPECT_EQ(subscriber->getRefCount(), 2);
        EXPECT_GT(command.getCreationTime().getAsNanoSeconds(), 0u);
    }
    // Destroying the command at the end of the scope released its reference, while the test's own
    // pointer keeps the subscriber alive.
    EXPECT_EQ(subscriber->getRefCount(), 1);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
