// Small services of the XBSA layer: owned texts and NAME=VALUE vectors, the
// product information, client facts and the save-stream wrapper choice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xbsa/qxbsa_session.h"

struct attr;
struct val;
struct asdf_wrapper;

// One link of a wrapper list; the wrapper descriptors themselves are shared
// constants, so the list keeps its own cells.
struct qxbsa_wrapper_cell {
    const asdf_wrapper *wrapper;
    qxbsa_wrapper_cell *next;
};
void qxbsa_free_wrapper_list(qxbsa_wrapper_cell *list);

// Seconds of a date or date expression, relative to now; -1 for an absent
// text or one that does not read. Takes no session.
int64_t _qxbsa_dateStrToTimeT(const char *text);

void _qxbsa_replace_char_pointer(qxbsa_session_t *s, char **slot, char *text);
int _qxbsa_delete_char_vector(qxbsa_session_t *s, char ***vector);
int _qxbsa_duplicate_char_vector(qxbsa_session_t *s, char ***dest, char **source);
// Length of a NAME=VALUE entry's name, 0 for an entry without "=" or an
// empty name.
size_t qxbsa_entry_name_length(const char *entry);
// *value: the value of the vector's entry of that name (still the vector's),
// BSA_RC_MATCH_EXISTS; BSA_RC_NO_MATCH without one.
int _qxbsa_get_environ(qxbsa_session_t *s, const char **value, const char *name, char **vector);
// Sets NAME=VALUE in the vector, replacing an entry of that name or growing
// the vector by one; 3 without memory.
int _qxbsa_set_environ(qxbsa_session_t *s, char ***vector, const char *name, const char *value);
int _qxbsa_read_resource_file(qxbsa_session_t *s, qxbsa_options_t *o);
int _qxbsa_get_client_attributes(qxbsa_session_t *s, attr **list);
int _qxbsa_network_vallist(qxbsa_session_t *s, val **values);
int _qxbsa_find_compression(qxbsa_session_t *s, qxbsa_wrapper_cell **list, const char *value);
int _qxbsa_find_aes_encryption(qxbsa_session_t *s, qxbsa_wrapper_cell **list, const char *value);
int _qxbsa_find_encryption(qxbsa_session_t *s, qxbsa_wrapper_cell **list, const char *value);
