/*
 * Checks that a BaseType tag is an address and not a text, and that a derived class answers for
 * itself before it asks its base. MapCommand plays the derived class, and its answers are taken
 * through a BaseType reference.
 */
#include "AR/Common/BaseType.h"

#include <gtest/gtest.h>

#include <cstring>

using AR::Common::BaseType;

namespace {

const char kMapCommandName[] = "MapCommand";
// Two array objects have different addresses even when their text is equal.
const char kOtherName[] = "MapCommand";  // same text, different tag

class MapCommand : public BaseType {
public:
    static const void* getClassType() { return kMapCommandName; }
    static const char* getClassTypeName() { return kMapCommandName; }
    const void* getType() const override { return kMapCommandName; }
    const char* getTypeName() const override { return kMapCommandName; }
    // The own tag ends the search at once, the tag of BaseType is passed up to the base, and
    // nullptr matches neither.
    bool isOfType(const void* tag) const override { return tag == kMapCommandName || BaseType::isOfType(tag); }
};

}  // namespace

TEST(BaseType, TagIsTheAddressOfTheClassName) {
    const BaseType base;
    EXPECT_STREQ(base.getTypeName(), "BaseType");
    EXPECT_EQ(base.getType(), static_cast<const void*>(base.getTypeName()));
    EXPECT_EQ(BaseType::getClassType(), base.getType());
    EXPECT_STREQ(BaseType::getClassTypeName(), "BaseType");
    EXPECT_TRUE(base.isOfType(BaseType::getClassType()));
    EXPECT_FALSE(base.isOfType(MapCommand::getClassType()));
    EXPECT_FALSE(base.isOfType("BaseType"));  // a text equal to the name is not the tag
}

TEST(BaseType, DerivedClassAnswersForItsChain) {
    const MapCommand command;
    const BaseType& asBase = command;
    EXPECT_STREQ(asBase.getTypeName(), "MapCommand");
    EXPECT_EQ(asBase.getType(), MapCommand::getClassType());
    EXPECT_TRUE(asBase.isOfType(MapCommand::getClassType()));
    EXPECT_TRUE(asBase.isOfType(BaseType::getClassType()));
    EXPECT_FALSE(asBase.isOfType(kOtherName));
    EXPECT_FALSE(asBase.isOfType(nullptr));
}
