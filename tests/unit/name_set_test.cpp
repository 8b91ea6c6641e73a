#include "name_set.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

// All 999 new names and all 999 old names of a run, in one set (the most a
// run keeps): each is found, and none that was not put in.
TEST(NameSet, HoldsEveryNameOfARun) {
    static NameSet set;
    char name[16];
    for (int frame = 1000; frame <= 1998; ++frame) {
        std::snprintf(name, sizeof name, "ramka%04d.bin", frame);
        name_set_insert(set, name);
    }
    for (int frame = 0; frame <= 998; ++frame) {
        std::snprintf(name, sizeof name, "ramka%03d.bin", frame);
        name_set_insert(set, name);
    }
    for (int frame = 1000; frame <= 1998; ++frame) {
        std::snprintf(name, sizeof name, "ramka%04d.bin", frame);
        EXPECT_TRUE(name_set_contains(set, name)) << name;
        std::snprintf(name, sizeof name, "ramka%03d.bin", frame - 1000);
        EXPECT_TRUE(name_set_contains(set, name)) << name;
    }
    for (const char *absent : {"ramka999.bin", "ramka1999.bin", "ramka0999.bin", "", "ramka"})
        EXPECT_FALSE(name_set_contains(set, absent)) << absent;
}

// A removed name is gone, the names that were put in after it (and may have
// been placed past it) are still found, and it can be put in again.
TEST(NameSet, RemovingANameKeepsTheOthers) {
    static NameSet set;
    char name[16];
    for (int frame = 0; frame < 999; ++frame) {
        std::snprintf(name, sizeof name, "ramka%03d.bin", frame);
        name_set_insert(set, name);
    }
    for (int frame = 0; frame < 999; frame += 2) {
        std::snprintf(name, sizeof name, "ramka%03d.bin", frame);
        name_set_erase(set, name);
    }
    for (int frame = 0; frame < 999; ++frame) {
        std::snprintf(name, sizeof name, "ramka%03d.bin", frame);
        EXPECT_EQ(name_set_contains(set, name), frame % 2 == 1) << name;
    }
    // A name put in again while it is there, perhaps past a removed one, is
    // not put in twice: one removal takes it away.
    for (int frame = 1; frame < 999; frame += 2) {
        std::snprintf(name, sizeof name, "ramka%03d.bin", frame);
        name_set_insert(set, name);
    }
    for (int frame = 1; frame < 999; frame += 2) {
        std::snprintf(name, sizeof name, "ramka%03d.bin", frame);
        name_set_erase(set, name);
        EXPECT_FALSE(name_set_contains(set, name)) << name;
    }
    name_set_insert(set, "ramka000.bin");
    EXPECT_TRUE(name_set_contains(set, "ramka000.bin"));
    name_set_erase(set, "ramka000.bin");
    name_set_erase(set, "ramka000.bin");
    EXPECT_FALSE(name_set_contains(set, "ramka000.bin"));
}

} // namespace
