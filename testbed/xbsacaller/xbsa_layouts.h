/* A database's view of the XBSA shared object's records: the descriptor
 * layouts and entry types written from the interface's tables, shared by
 * the callers of the test bed (xbsacaller, the stand-in ON-Bar). Plain C. */
#pragma once

#include <stdint.h>
#include <time.h>

typedef long handle_t;

struct owner {
    char bsa[64];
    char app[64];
};

struct api_version {
    uint16_t issue, version, level;
};

struct data_block {
    uint16_t buffer_len;
    uint16_t num_bytes;
    void *buffer;
};

typedef int (*init_fn)(handle_t *, char (*)[64], struct owner *, char **);
typedef int (*handle_fn)(handle_t);
typedef int (*end_txn_fn)(handle_t, uint32_t);
typedef void (*version_fn)(struct api_version *);
typedef int (*last_error_fn)(uint32_t *, char *);
typedef int (*provider_fn)(uint32_t *, char *, char *);
typedef int (*send_fn)(handle_t, struct data_block *);

/* The full descriptors. */
struct name {
    char space[1024];
    char path[1024];
};
struct u64 {
    uint32_t left, right;
};
struct full_descriptor {
    uint32_t version;
    struct owner owner;
    struct name name;
    struct tm create_time;
    uint32_t copy_type;
    struct u64 copy_id;
    struct u64 restore_order;
    char lg_name[31];
    char copy_group[31];
    struct u64 size;
    char resource_type[31];
    uint32_t object_type;
    uint32_t object_status;
    void *encodings;
    char description[256];
    char info[512];
};
struct query_descriptor {
    struct owner owner;
    struct name name;
    struct tm created_from, created_to, expires_from, expires_to;
    uint32_t copy_type;
    char lg_name[31];
    char copy_group[31];
    char resource_type[31];
    uint32_t object_type;
    uint32_t object_status;
    char description[256];
};
struct data_block32 {
    uint32_t buffer_len;
    uint32_t num_bytes;
    void *buffer;
};
_Static_assert(sizeof(struct full_descriptor) == 3152, "object descriptor layout");
_Static_assert(sizeof(struct query_descriptor) == 2768, "query descriptor layout");

typedef int (*create_fn)(handle_t, struct full_descriptor *, struct data_block *);
typedef int (*wide_fn)(long, struct data_block32 *);
typedef int (*query_fn)(handle_t, struct query_descriptor *, struct full_descriptor *);
typedef int (*next_fn)(handle_t, struct full_descriptor *);
typedef int (*get_fn)(handle_t, struct full_descriptor *, struct data_block *);
