// The list mechanics the value, attribute and object lists share: append,
// head insert, unlink, cursor step, count, reverse, concatenate, free. A node
// is {element, next}; gt_slot gives a node's element. Internal to libgtb.
#pragma once

#include <cstdlib>

#include "cvn/libgtb/obj.h"
#include "liblocal/core/qjalloc.h"

inline gt_val_t *&gt_slot(gt_valnode *n)
{
    return n->val;
}
inline gt_attr_t *&gt_slot(gt_attrnode *n)
{
    return n->attr;
}
inline gt_obj_t *&gt_slot(gt_objnode *n)
{
    return n->obj;
}

template <typename Node>
Node *gt_list_node_new()
{
    return static_cast<Node *>(xcalloc(1, sizeof(Node)));
}

template <typename Node>
Node *gt_list_last(Node *list)
{
    if (!list)
        return nullptr;
    while (list->next)
        list = list->next;
    return list;
}

// Stores elem into an empty last node, else into a new node behind it.
template <typename Node, typename T>
void gt_list_append(Node **list, T *elem)
{
    Node *node;
    if (!*list) {
        node = *list = gt_list_node_new<Node>();
    } else {
        Node *last = gt_list_last(*list);
        if (!gt_slot(last)) {
            node = last;
        } else {
            node = gt_list_node_new<Node>();
            last->next = node;
        }
    }
    gt_slot(node) = elem;
}

// Stores elem into a lone empty head node, else into a new head node.
template <typename Node, typename T>
void gt_list_insert_head(Node **list, T *elem)
{
    Node *node = *list;
    if (!node || gt_slot(node) || node->next) {
        node = gt_list_node_new<Node>();
        node->next = *list;
        *list = node;
    }
    gt_slot(node) = elem;
}

// Unlinks and frees the first node holding exactly elem; true when found.
template <typename Node, typename T>
bool gt_list_unlink(Node **list, const T *elem)
{
    for (Node **at = list; *at; at = &(*at)->next) {
        if (gt_slot(*at) == elem) {
            Node *gone = *at;
            *at = gone->next;
            std::free(gone);
            return true;
        }
    }
    return false;
}

template <typename Node, typename T>
int gt_list_next(Node *list, T **out, gt_cursor_t *cursor)
{
    if (!out || !cursor)
        return 0;
    if (cursor->count == 0)
        cursor->node = list;
    Node *node = static_cast<Node *>(cursor->node);
    while (node && !gt_slot(node)) {
        node = node->next;
        cursor->count++;
    }
    if (!node) {
        cursor->node = nullptr;
        // Past the end: stay there even when nothing was counted.
        if (cursor->count == 0)
            cursor->count = 1;
        return 0;
    }
    *out = gt_slot(node);
    cursor->node = node->next;
    cursor->count++;
    return 1;
}

template <typename Node>
int32_t gt_list_count(const Node *list)
{
    int32_t n = 0;
    for (; list; list = list->next)
        n++;
    return n;
}

template <typename Node>
void gt_list_reverse(Node **list)
{
    Node *done = nullptr;
    while (*list) {
        Node *node = *list;
        *list = node->next;
        node->next = done;
        done = node;
    }
    *list = done;
}

template <typename Node>
void gt_list_concat(Node **list, Node *tail)
{
    if (!*list)
        *list = tail;
    else
        gt_list_last(*list)->next = tail;
}

// Frees every node, each present element through release first.
template <typename Node, typename Release>
void gt_list_free(Node *list, Release release)
{
    while (list) {
        Node *next = list->next;
        if (gt_slot(list))
            release(gt_slot(list));
        std::free(list);
        list = next;
    }
}
