// Traces of the arguments of the public XBSA calls, the names of the
// enumerated values and the byte dumps of texts.
#pragma once

#include <cstdarg>
#include <string>

#include "xbsa/qxbsa_handle.h"

int _qxbsa_print_args(qxbsa_session_t *s, int id, va_list args);
int _qxbsa_print_datablock(qxbsa_session_t *s, const DataBlock *block);
int _qxbsa_print_objectdescriptor(qxbsa_session_t *s, const ObjectDescriptor *d);
int _qxbsa_print_querydescriptor(qxbsa_session_t *s, const QueryDescriptor *d);
int _qxbsa_print_char_vector(qxbsa_session_t *s, char **vector, const char *label);
int _qxbsa_get_copytype_str(qxbsa_session_t *s, const char **name, const BSA_CopyType *value);
int _qxbsa_get_objectstatus_str(qxbsa_session_t *s, const char **name,
                                const BSA_ObjectStatus *value);
int _qxbsa_get_objecttype_str(qxbsa_session_t *s, const char **name, const BSA_ObjectType *value);
int _qxbsa_dump_obj_desc_i18n(qxbsa_session_t *s, const ObjectDescriptor *d);
int _qxbsa_dump_query_desc_i18n(qxbsa_session_t *s, const QueryDescriptor *d);
int _qxbsa_dump_obj_name_i18n(qxbsa_session_t *s, const ObjectName *name);
// A new text (the caller frees it); absent for an absent text.
char *_qxbsa_hex_dump(const char *text);
// The vote's name ("unknown" for other values).
const char *qxbsa_vote_name(unsigned vote);

// 1 when the key's value must never reach a trace, dump or returned vector.
int qxbsa_is_secret_entry(const char *entry);
// The entry as traces and dumps may show it (tqv_masked_options): the
// values of secret names, its own and those of its value's items, masked.
std::string qxbsa_masked_entry(const char *entry);
