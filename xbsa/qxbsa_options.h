// The option table of an XBSA session and the processing of NAME=VALUE
// vectors into its options record (qxbsa_options_record.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "xbsa/qxbsa_options_record.h"
#include "xbsa/xbsa.h"

struct attr;
struct reslist;
struct qxbsa_session_t;

// One row of the option table.
struct qxbsa_option_entry {
    uint32_t id;
    const char *key;
    uint32_t resettable;
};

// The table in processing order, closed by an entry with no key.
const qxbsa_option_entry *qxbsa_option_table();

// The save-stream header that every read buffer carries; a read size must
// leave room for data past it.
inline constexpr uint32_t QXBSA_READ_HEADER_BYTES = 56;

int _qxbsa_open_options_session(qxbsa_session_t *s, qxbsa_options_t *o, char **environment);
int _qxbsa_set_options(qxbsa_session_t *s, qxbsa_options_t *o, char **vector);
int _qxbsa_process_env_vector(qxbsa_session_t *s, qxbsa_options_t *o, char **vector);
int _qxbsa_set_option(qxbsa_session_t *s, qxbsa_options_t *o, const qxbsa_option_entry *e,
                      const char *value);
int _qxbsa_set_boolean_option(qxbsa_session_t *s, uint32_t *flag, const char *key, char **vector);
int _qxbsa_create_resettable_env_vector(qxbsa_session_t *s, char ***out, char **source);
int _qxbsa_is_resettable_option(const char *entry);
int _qxbsa_set_extended_ss_attrs(qxbsa_session_t *s, const char *key, const char *value);
// The save set's pool attributes for the object's kind; the descriptor as
// the save path checked it, an absent one is 1074.
int _qxbsa_set_volume_pool(qxbsa_session_t *s, attr **ss_attrs, attr *pool_options,
                           ObjectDescriptor *descriptor);
int _qxbsa_close_options_session(qxbsa_session_t *s, qxbsa_options_t *o);
// Opens path for appending as the session's message file into *file (which
// must be absent); 3 with a message when it cannot be opened.
int _qxbsa_open_file(qxbsa_session_t *s, FILE **file, const char *path);
// Opens the session's message file: the named one, else the Informix debug
// file or xbsa.messages in the logs directory, else in the temporary one.
int _qxbsa_open_message_file(qxbsa_session_t *s, qxbsa_options_t *o);
int _qxbsa_close_file(qxbsa_session_t *s, FILE **file);
int _qxbsa_init_qxbsa_options_t(qxbsa_session_t *s, qxbsa_options_t *o);

// The server lookup of a session that names no server (the client
// library's); a new text or absent.
char *qxbsa_find_server(const char *index_client, const char *client);
