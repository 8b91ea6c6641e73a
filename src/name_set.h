#ifndef RENUMBER_NAME_SET_H
#define RENUMBER_NAME_SET_H

// A set of the file names of one run (each at most 13 characters, and at
// most 1998 of them kept at once: a run's old and new names): open
// addressing in a fixed table, so that the tool needs no allocation and no
// library containers.
struct NameSet {
    static const int slots = 2048;
    // An empty slot starts with a zero byte; a removed name with '\x01'.
    char names[slots][14];
};

bool name_set_contains(const NameSet &set, const char *name);
// The slot that holds the name, or -1: a name keeps its slot while it is in
// the set, so that tables beside the set can say more of it.
int name_set_slot(const NameSet &set, const char *name);
void name_set_insert(NameSet &set, const char *name);
void name_set_erase(NameSet &set, const char *name);

#endif
