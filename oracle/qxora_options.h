// Parameters that reach the SBT library as text: the one NAME=VALUE
// tokenizer that every reader uses, parameter files, RMAN "send" strings of
// the form QVR_ENV=(NAME=value, ...), the masking of a secret parameter's
// values inside such a text before it is logged, and the lookup of one
// attribute of a job record at the server's job daemon.
//
// Quote characters are the double quote, the single quote and the back
// quote; a quoted stretch ends only at the character that opened it. Errors
// are module error objects of area 121: 1 out of memory, 13 missing or
// malformed argument, 15 malformed send string, 16 file cannot be opened, 111
// no parameter list in the text. Messages show a text that holds
// QVR_ENCRYPTION_PHRASES as "****", and any other with the values of secret
// names masked (tqv_masked_options). No shared state.
#pragma once

#include <cstddef>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

constexpr int QXORA_AREA_OPTIONS = 121;

// 1 when the parameter's values are secret, by the module layer's one test
// (tqv_is_secret_name): QVR_ENCRYPTION_PHRASES and every name holding
// PASSWORD, PASSWD or PSWD in any case among them.
int qxora_is_secret_parm(const char *name);

// Parses one token at the start of text. On success *name is a new string,
// *values a new value list (none when the value yields no element) and
// *consumed the offset of the separator or end of text that ended the
// token. On error, or for a none or empty text, all three are cleared.
tqv_error_t qxora_parse_name_val_token(tqv_logger_t logger, const char *text, char **name,
                                       val **values, size_t *consumed, char separator);

// As qxora_parse_name_val_token, for a token of a list split at commas that
// follows the token named previous (none or empty for the first). After a
// secret name the token is the rest of that secret's value, cut at its comma:
// a refusal shows it, and the name it would have, as TQV_MASK_TEXT.
tqv_error_t qxora_parse_next_token(tqv_logger_t logger, const char *text, const char *previous,
                                   char **name, val **values, size_t *consumed, char separator);

// Adds the NAME=VALUE lines of a file to *list: "#" lines, lines without a
// value and lines longer than 511 characters are skipped; a name's first
// value is added, QVR_ENCRYPTION_PHRASES replaced with all its values.
tqv_error_t qxora_read_parameter_file(tqv_logger_t logger, const char *path, attr **list);

// Parses "QVR_ENV=(...)" or "ENV=(...)" (keyword in any case, the list up to
// the text's last ")") into *list, each name replacing its attribute. On
// error *list is freed and none.
tqv_error_t parms_string_to_attrlist(const char *text, attr **list);

// Overwrites with "*" every character of the values of the parameter name
// (exact case) inside the text's parentheses, in place, up to the last ")"
// as the send-string parser reads it. On error the caller must hide the
// whole text.
tqv_error_t masking_parm_value(const char *name, char *text, tqv_logger_t logger);

// The first value of attribute in the job record whose "job id" is job_id,
// asked of the server's job daemon within a bounded wait; a new string, or
// none when nothing matched or anything failed (errors are not logged).
char *get_attr_by_jobid(tqv_logger_t logger, const char *server, const char *job_id,
                        const char *attribute);
