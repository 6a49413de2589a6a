// Id lists: singly linked lists of names (the file-system walker's names of
// application-specific modules). A list is its first element; the empty
// list is absent. Elements and names are the list owner's (idlistfree).
#pragma once

struct idlist {
    char *name;
    idlist *next;
};

// A new element with a copy of name; absent for an absent name, or when
// memory runs out (then message 3969 is accrued and written to standard
// error).
idlist *idalloc(const char *name);
// A copy element by element; absent for the empty list or when an element
// cannot be made (nothing is left behind then).
idlist *iddup(const idlist *list);
// 1 when both have the same length and pairwise equal names (exact).
int ideq(const idlist *a, const idlist *b);
// Posts each name followed by a blank.
void idlistprint(const idlist *list);
void idlistfree(idlist *list);
