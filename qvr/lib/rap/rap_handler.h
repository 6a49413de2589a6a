// Attribute handlers: the base rules every attribute shares and the ready
// handlers for common value kinds. Every handler has the attribute-handler
// signature of rap_type.h and returns an error of the calling thread's error
// ring (absent on success; release it with err_free). Handlers change the
// attribute's values and their description in place, take no lock (except a
// message ring's) and never put a value of an "encrypt" attribute in a
// message or debug line.
#pragma once

#include <cstdint>
#include <ctime>

#include "liblocal/core/qjobject.h"
#include "qvr/lib/rap/rap_type.h"

// The rules every attribute shares at each operation.
errinfo *hand_attr(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
// The shared value rules of a check; may replace, cut or sort the values.
errinfo *attr_typecheck(resinfo *info, attr *a);

// Handler data: a default string (const char *) or none.
errinfo *hand_string(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_text(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_rostring(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_time(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_qvrdate(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_address(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_port(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_unreserved_port(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_address_with_prefix(void *data, resource *res, attr *a, int op, resdb *db,
                                  resinfo *info);
// Hands the caller the legacy form on retrieval; migrates legacy values to
// the current encryption (and stores the resource) at initialisation.
errinfo *hand_legacy_crypt_support(void *data, resource *res, attr *a, int op, resdb *db,
                                   resinfo *info);

// Update with "ro" lifted for the server itself; "ro" is set again after.
errinfo *hand_user_RO_string(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_user_RO_number(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_user_RO_choice(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_user_RO_yesno(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_user_RO_text(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);

// Handler data: the maximum length in bytes (intptr_t), at least 3.
errinfo *hand_limitstring(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
// Handler data: the value list of choices (borrowed; copied at registration).
errinfo *hand_choice(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
// Handler data: nonzero (intptr_t) for a true / "Yes" default.
errinfo *hand_boolean(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_yesno(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
// Handler data: the default number (intptr_t), 0 for none.
errinfo *hand_number(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_uint64(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
// Handler data: a value list holding the minimum and the maximum.
errinfo *hand_range(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
// Hexadecimal strings within a length range; makes an engine identifier at
// initialisation when the attribute has no value (and stores the resource).
errinfo *hand_limitstringrange(void *data, resource *res, attr *a, int op, resdb *db,
                               resinfo *info);
// Length-checked secrets; errors name the attribute, never the value.
errinfo *hand_limit_password_string(void *data, resource *res, attr *a, int op, resdb *db,
                                    resinfo *info);

// Statistics block of hand_statistics: counter names and values, borrowed.
struct rap_statistics {
    time_t start;
    int32_t count;
    const char *const *names;
    uint64_t *counters;
};
// Server statistics record: in this order.
struct rap_server_stats_record {
    int32_t count1;
    int32_t count2;
    uint64_t count3;
    uint64_t count4;
    int32_t counts[12];
};
struct rap_server_statistics {
    time_t start;
    const char *const *names;  // 16
    rap_server_stats_record *record;
};
errinfo *hand_statistics(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
errinfo *hand_server_statistics(void *data, resource *res, attr *a, int op, resdb *db,
                                resinfo *info);

// Message ring of hand_message: the 32 newest messages. The owner creates it
// zeroed with calloc, with its lock, and frees it with rap_free_messages
// (which also destroys the lock).
constexpr int RAP_MESSAGES = 32;
struct rap_message_entry {
    uint64_t seq;
    time_t time;
    char *message;  // structured message text
    char *text2;
    int32_t num1;
    int32_t num2;
    char *text3;
};
struct rap_messages {
    uint64_t count;
    qj_mutex *lock;
    rap_message_entry entries[RAP_MESSAGES];
};
errinfo *hand_message(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info);
// Under the ring's lock; every text is copied (absent ones stay absent).
void rap_add_message(rap_messages *ring, const char *message, int32_t num1, int32_t num2,
                     const char *text2, const char *text3);
void rap_add_message_sequence(rap_messages *ring, const char *message, int32_t num1, int32_t num2,
                              const char *text2, const char *text3, uint64_t seq);
void rap_free_messages(rap_messages *ring);
