// User lists: resource attribute values that name users, hosts, groups,
// netgroups or combinations of caller attributes, and the checks of an
// authenticated caller against them.
#pragma once

#include <cstddef>

#include "messages/msgrec.h"
#include "messages/vallist.h"

struct qjmoauth_parms;

enum user_entry_kind {
    USER_ENTRY_NETGROUP = 1,
    USER_ENTRY_PLAIN = 2,
    USER_ENTRY_USERAT = 3,
    USER_ENTRY_DIRECTIVE = 4,
    USER_ENTRY_ATTRLIST = 5,
};

enum user_item_kind {
    USER_ITEM_USERHOSTDOMAIN = 1,
    USER_ITEM_ISROOT = 2,
    USER_ITEM_USER = 3,
    USER_ITEM_GROUP = 4,
    USER_ITEM_HOST = 5,
    USER_ITEM_DOMAIN = 6,
    USER_ITEM_DOMAINTYPE = 7,
    USER_ITEM_DOMAINSID = 8,
    USER_ITEM_USERSID = 9,
    USER_ITEM_DOMAINPDC = 10,
    USER_ITEM_INSTNAME = 11,
    USER_ITEM_EMPTY = 12,
};

// Directive flags.
constexpr int USERLIST_LOGUSER = 1;
constexpr int USERLIST_TRACE = 2;
constexpr int USERLIST_LOGDENY = 4;
constexpr int USERLIST_LOGGRANT = 8;

constexpr size_t USERLIST_WORD_MAX = 1023;
constexpr size_t USERLIST_MATCHBUF = 8480;

struct user_entry_item {
    user_entry_item *next;
    int kind;
    char *user;
    char *host;
    char *domain;
    char *group;
    char *domaintype;
    char *domainsid;
    char *usersid;
    char *domainpdc;
    char *instname;
};

struct user_entry {
    int kind;
    char *first;             // netgroup, plain, directive: the name; user at: the user
    char *second;            // user at: the host or domain
    user_entry_item *items;  // attribute list
};

// Parser input and output. `words` collects every word read (caller frees it
// with vallist_free); `entry` is new (free_user_entry).
struct userlist_parse_state {
    const char *text;
    user_entry *entry;
    val *words;
};

typedef int (*userlist_host_cmp_fn)(const char *pattern, const char *host);

// 0 parsed, 1 syntax error, 2 out of memory.
int qj_userlist_parse(userlist_parse_state *state);

int is_in_userlist(const qjmoauth_parms *parms, const val *list, const char *host,
                   userlist_host_cmp_fn host_compare, const char *access, int local_grant,
                   int plain_users);
errinfo *userlist_check(const val *list, const val *accepted, void *unused = nullptr);
int is_local_root(const qjmoauth_parms *parms);

user_entry **vallist_to_userentry(const val *list);
int userentry_list_match(user_entry *const *a, user_entry *const *b);
void free_user_entry(user_entry *entry);
void free_user_entry_list(user_entry **list);

// Writes the record to standard error, one field per line.
void print_qjmoauth_parms(const qjmoauth_parms *parms);
