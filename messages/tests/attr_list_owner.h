// An attribute list owned for the length of a test.
#pragma once

#include "messages/attrlist.h"

namespace attr_test {

struct List {
    attr *head = nullptr;
    List() = default;
    explicit List(attr *h) : head(h) {}
    ~List() { attrlist_free(head); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    attr **slot() { return &head; }
};

}  // namespace attr_test
