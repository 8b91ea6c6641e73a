#include "name_set.h"

#include <cstdint>
#include <cstring>

namespace {

const char removed_mark = '\x01';

std::uint32_t hash_of(const char *name) {
    std::uint32_t hash = 2166136261u;
    for (; *name; ++name) {
        hash ^= static_cast<unsigned char>(*name);
        hash *= 16777619u;
    }
    return hash;
}

// The slot that holds the name, or -1.
int slot_of(const NameSet &set, const char *name) {
    for (std::uint32_t i = hash_of(name), probes = 0; probes < NameSet::slots; ++i, ++probes) {
        const char *slot = set.names[i % NameSet::slots];
        if (slot[0] == '\0')
            return -1;
        if (std::strcmp(slot, name) == 0)
            return static_cast<int>(i % NameSet::slots);
    }
    return -1;
}

} // namespace

bool name_set_contains(const NameSet &set, const char *name) {
    return slot_of(set, name) >= 0;
}

int name_set_slot(const NameSet &set, const char *name) {
    return slot_of(set, name);
}

void name_set_insert(NameSet &set, const char *name) {
    // One pass: the name found, or the end of its run of slots, where it
    // goes into the first slot of a removed name on the way, if any.
    int free_slot = -1;
    for (std::uint32_t i = hash_of(name), probes = 0; probes < NameSet::slots; ++i, ++probes) {
        const int index = static_cast<int>(i % NameSet::slots);
        const char *slot = set.names[index];
        if (slot[0] == removed_mark) {
            if (free_slot < 0)
                free_slot = index;
            continue;
        }
        if (slot[0] == '\0') {
            if (free_slot < 0)
                free_slot = index;
            break;
        }
        if (std::strcmp(slot, name) == 0)
            return;
    }
    if (free_slot < 0)
        return;
    std::strncpy(set.names[free_slot], name, sizeof set.names[0] - 1);
    set.names[free_slot][sizeof set.names[0] - 1] = '\0';
}

void name_set_erase(NameSet &set, const char *name) {
    const int slot = slot_of(set, name);
    if (slot >= 0) {
        set.names[slot][0] = removed_mark;
        set.names[slot][1] = '\0';
    }
}
