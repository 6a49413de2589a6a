// What the RMAN grammar's rules do: statement-level effects on the parse
// state, and the records each rule builds for the script model.
//
// Every record a rule hands upwards as a bare record (no list or command
// yet) is tracked as pending until a consumer takes it, so a parse that
// stops half-way frees it through the parser's cleanup or rman_parse_reset.
// Constructors that take texts, lists or records own them from the call on,
// and free them when they fail.
#pragma once

#include "backup/oracle/rman/rman_parse_state.h"
#include "backup/oracle/rman/rman_script.h"

struct rman_duration_options;

// Statement level. Each returns none or the error that ends the parse.
void rman_parse_fail(tqv_error_t err);
tqv_error_t rman_parse_error(const char *fn, int msgnum, const char *text);
tqv_error_t rman_parse_syntax_error();
tqv_error_t rman_parse_ensure_block();
tqv_error_t rman_parse_ignored_keyword(const char *text);
tqv_error_t rman_parse_ignored_word(char *word, bool quoted);
tqv_error_t rman_parse_end_of_statement();
tqv_error_t rman_parse_complete(bool allocate);
tqv_error_t rman_parse_run_start();
tqv_error_t rman_parse_run_end();
// At acceptance: ignored statements still pending become the last command.
tqv_error_t rman_parse_flush_at_end();
// Frees the pending records, the unappended command and the ignored words.
void rman_parse_drop_pending();

// Commands: each makes Rman_state.current_command.
tqv_error_t rman_parse_connect(const char *type, alloc_connect *credentials);
tqv_error_t rman_parse_allocate(int auxiliary, char *channel, char *device_type,
                                alloc_operand_list *operands);
tqv_error_t rman_parse_send(rman_string_list *channels, rman_string_list *device_types, char *text,
                            char *parms);
tqv_error_t rman_parse_backup(backup_operand_list *operands, backup_spec_list *specs,
                              int plus_archivelog, backup_spec_operand_list *plus_operands);

// Values.
rman_string_list *rman_list_start(char *text);
rman_string_list *rman_list_add(rman_string_list *list, char *text);
uint64_t *rman_box(uint64_t value);
size_spec *rman_new_size(uint64_t value, char unit);
alloc_connect *rman_new_credentials(char *user, char *password, char *service);
void rman_free_credentials(alloc_connect *credentials);
// Splits 'user/password@service' (first "/", last "@" after it); a part
// missing or empty is the malformed-connect-string error. Frees text.
tqv_error_t rman_split_connect_string(char *text, alloc_connect **out);

void *xcalloc_list(size_t size);

template <class List, class Node>
List *rman_push(List *list, Node *node)
{
    if (!list)
        list = static_cast<List *>(xcalloc_list(sizeof(List)));
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    return list;
}
alloc_operand *rman_new_alloc_operand(alloc_operand_kind kind, void *value);
void rman_free_alloc_operand(alloc_operand *op);
backup_operand *rman_new_bop(backup_operand_kind kind, void *value);
void rman_free_backup_operand(backup_operand *op);
backup_spec *rman_new_spec(backup_spec_kind kind, void *value);
void rman_free_backup_spec(backup_spec *spec);
backup_spec_operand *rman_new_sop(backup_spec_operand_kind kind, void *value);
void rman_free_spec_operand(backup_spec_operand *op);
datafile_spec *rman_datafile_add(datafile_spec *spec, datafile_item_kind kind, void *value);
void rman_free_datafile_spec(datafile_spec *spec);

// Bare records (tracked as pending).
void *rman_track_box(uint64_t *box);
void rman_free_pending_record(void *record);
void *rman_new_as(int backupset, int compressed, int copy);
void *rman_new_archivelog(int all, char *like_pattern, archlog_range *range);
void *rman_new_range_numbers(int by_scn, int has_from, int has_until, int between, uint64_t from,
                             uint64_t until, uint64_t sequence, void *thread);
void *rman_new_range_times(int has_from, int has_until, int between, char *from, char *until);
void *rman_new_backupset(int all, completed_time_spec *completed, rman_string_list *keys);
void *rman_new_completed(int after, int before, int between, char *first, char *second);
void *rman_new_controlfilecopy(char *name, int all, char *like_pattern);
void *rman_new_copy_of(int database, rman_string_list *datafiles, rman_string_list *tablespaces);
// The one-flag records (current controlfile, delete input, include, proxy).
void *rman_new_flag_record(int flag);
void *rman_new_datafilecopy(int all, rman_string_list *names, rman_string_list *tags,
                            int noduplicates, char *like_pattern);
void *rman_new_duration(uint64_t hours, uint64_t minutes, const rman_duration_options &options);
void *rman_new_name_convert(rman_string_list *patterns);
void *rman_new_for_recover(int copy, char *tag, char *datafilecopy_format);
void *rman_new_incremental(int has_level, uint64_t level, int has_scn, uint64_t scn,
                           int cumulative);
void *rman_new_keep(int keep, int forever, char *until_time, int logs);
void *rman_new_not_backed_up(int count_form, int has_times, uint64_t times, char *since_time);
void *rman_new_skip(int inaccessible, int offline, int readonly);
