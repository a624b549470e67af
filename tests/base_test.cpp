// __OCBase: class name, destruction through the base, and the flag setters.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/orvaneframework.h"

namespace {

struct Tracked : __OCBase {
    explicit Tracked(int* destroyed) : _destroyed(destroyed) {}
    ~Tracked() override { ++*_destroyed; }
    const char* ClassName() override { return "Tracked"; }
    int* _destroyed;
};

}  // namespace

TEST(Base, AnswersItsClassNameAndDestroysThroughTheBase) {
    __OCBase base;
    EXPECT_STREQ(base.ClassName(), "__OCBase");
    int destroyed = 0;
    __OCBase* object = new Tracked(&destroyed);
    EXPECT_STREQ(object->ClassName(), "Tracked");
    delete object;
    EXPECT_EQ(destroyed, 1);
}

TEST(Base, Set16BitFlagChangesOnlyTheMaskBits) {
    struct Case {
        uint16_t word, mask;
        bool state;
        uint16_t result;
    } cases[] = {
        {0x0001, 0x0004, true, 0x0005},  {0x0005, 0x0004, false, 0x0001}, {0x0005, 0x0004, true, 0x0005},
        {0x0001, 0x0004, false, 0x0001}, {0xFFFF, 0x8001, false, 0x7FFE}, {0x0000, 0xFFFF, true, 0xFFFF},
        {0x1234, 0x0000, true, 0x1234},
    };
    for (const Case& c : cases) {
        uint16_t word = c.word;
        __OCBase::Set16BitFlag(&word, c.mask, c.state);
        EXPECT_EQ(word, c.result) << std::hex << c.word << " " << c.mask << " " << c.state;
    }
}

TEST(Base, Set32BitFlagChangesOnlyTheMaskBits) {
    struct Case {
        uint32_t word, mask;
        bool state;
        uint32_t result;
    } cases[] = {
        {0x40000080u, 0x00000080u, false, 0x40000000u},
        {0x00000000u, 0x40000000u, true, 0x40000000u},
        {0xFFFFFFFFu, 0x80000001u, false, 0x7FFFFFFEu},
        {0x12345678u, 0x00000000u, false, 0x12345678u},
    };
    for (const Case& c : cases) {
        uint32_t word = c.word;
        __OCBase::Set32BitFlag(&word, c.mask, c.state);
        EXPECT_EQ(word, c.result) << std::hex << c.word << " " << c.mask << " " << c.state;
    }
}

// Host entries are 146 bytes, so every other entry's flag word sits on a
// 2-byte boundary; the setters must neither fault nor touch the bytes
// around the word.
TEST(Base, FlagSettersWorkOnWordsAtTwoByteBoundaries) {
    alignas(4) unsigned char record[12];
    std::memset(record, 0xEE, sizeof record);
    const uint32_t word = 0x40000080u;
    std::memcpy(record + 2, &word, 4);
    __OCBase::Set32BitFlag(reinterpret_cast<uint32_t*>(record + 2), 0x80u, false);
    uint32_t after;
    std::memcpy(&after, record + 2, 4);
    EXPECT_EQ(after, 0x40000000u);
    const uint16_t half = 0x0001;
    std::memcpy(record + 7, &half, 2);
    __OCBase::Set16BitFlag(reinterpret_cast<uint16_t*>(record + 7), 0x0004, true);
    uint16_t halfAfter;
    std::memcpy(&halfAfter, record + 7, 2);
    EXPECT_EQ(halfAfter, 0x0005);
    for (int i : {0, 1, 6, 9, 10, 11}) EXPECT_EQ(record[i], 0xEE) << i;
}
