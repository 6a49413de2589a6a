// The RMAN command tokenizers: each command record of the script model
// turned back into the words of an RMAN command, which the grammar and RMAN
// read again. They never change the model; on error the words appended so
// far stay in the list, which the caller then drops.
#pragma once

#include "backup/oracle/rman/rman_script.h"

// Without include_credentials no user name or password is written.
tqv_error_t rman_ALLOCATE_CHANNEL_tokenize(rman_script *script, rman_allocate_channel *command,
                                           rman_string_list **tokens, int include_credentials);
tqv_error_t rman_CONNECT_tokenize(rman_script *script, rman_connect *command,
                                  rman_string_list **tokens, int include_credentials);
tqv_error_t rman_BACKUP_tokenize(rman_script *script, rman_backup *command,
                                 rman_string_list **tokens);
tqv_error_t rman_RELEASE_CHANNEL_tokenize(rman_script *script, rman_release_channel *command,
                                          rman_string_list **tokens);
tqv_error_t rman_SEND_tokenize(rman_script *script, rman_send *command, rman_string_list **tokens);
// One statement a line; the list's ";" words separate the statements.
tqv_error_t rman_IGNORE_tokenize(rman_script *script, rman_string_list *command,
                                 rman_string_list **tokens);
// Writes nothing for a none list.
tqv_error_t rman_BACKUP_SPEC_OPERAND_tokenize(rman_script *script,
                                              backup_spec_operand_list *operands,
                                              rman_string_list **tokens);
// *out: a new text, the given one in quotes. Single quotes, or double quotes
// when the text holds a single quote and no double one, so the scanner
// reads the same text back.
tqv_error_t add_quotes(char **out, const char *text);

// The command's tokenizer by its type; other types write nothing.
tqv_error_t rman_tokenize_command(rman_script *script, rman_command *command,
                                  rman_string_list **tokens, int include_credentials);
// The words joined as script text: a blank after every word but "\n", in a
// zeroed buffer of the words' lengths plus one each plus 2048, cut to a
// multiple of 1024. *text: a new buffer the caller frees.
tqv_error_t rman_join_tokens(const rman_string_list *tokens, char **text);

// 1 when the scanner reads text back as one bare word (not a keyword, a
// number or a unit).
int rman_is_plain_word(const char *text);
