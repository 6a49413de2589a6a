// The RMAN grammar's actions: block structure, ignored words, the commands
// and the records of the BACKUP command.
#include "backup/oracle/rman/rman_parse_actions.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <rman_gram.h>  // generated from rman_gram.y
#include "liblocal/core/qjalloc.h"

namespace {

using free_fn = void (*)(void *);

// Records built but not yet taken by an operand, a backed-up item or a
// command, with how each is freed.
std::unordered_map<void *, free_fn> &pending_records()
{
    static std::unordered_map<void *, free_fn> records;
    return records;
}

void *track(void *record, free_fn how)
{
    pending_records()[record] = how;
    return record;
}

// The consumer takes the record: it is no longer pending.
void *take(void *record)
{
    if (record)
        pending_records().erase(record);
    return record;
}

template <class T>
T *zeroed()
{
    return static_cast<T *>(xcalloc(1, sizeof(T)));
}

void free_range(void *v)
{
    auto *r = static_cast<archlog_range *>(v);
    free(r->from_time);
    free(r->until_time);
    free(r);
}

void free_completed(void *v)
{
    auto *c = static_cast<completed_time_spec *>(v);
    free(c->first_time);
    free(c->second_time);
    free(c);
}

void free_archivelog(void *v)
{
    rman_backup_spec_value_free(BSPEC_ARCHIVELOG, v);
}
void free_backupset(void *v)
{
    rman_backup_spec_value_free(BSPEC_BACKUPSET, v);
}
void free_controlfilecopy(void *v)
{
    rman_backup_spec_value_free(BSPEC_CONTROLFILECOPY, v);
}
void free_copy_of(void *v)
{
    rman_backup_spec_value_free(BSPEC_COPY_OF, v);
}
void free_datafilecopy(void *v)
{
    rman_backup_spec_value_free(BSPEC_DATAFILECOPY, v);
}
void free_name_convert(void *v)
{
    rman_backup_operand_value_free(BOP_DB_FILE_NAME_CONVERT, v);
}
void free_for_recover(void *v)
{
    rman_backup_operand_value_free(BOP_FOR_RECOVER_OF, v);
}
void free_keep(void *v)
{
    rman_keep_option_free(static_cast<keep_option *>(v));
}
void free_not_backed_up(void *v)
{
    rman_not_backed_up_free(static_cast<not_backed_up_spec *>(v));
}

void append_pending(const char *text)
{
    rman_parse_state &s = Rman_state;
    s.script->has_ignored = 1;
    if (tqv_error_t err = rman_string_list_append(&s.pending_ignored, text))
        rman_parse_fail(err);
}

}  // namespace

rman_parse_state Rman_state;

void *xcalloc_list(size_t size)
{
    return xcalloc(1, size);
}

void rman_parse_fail(tqv_error_t err)
{
    if (!Rman_state.error)
        Rman_state.error = err;
    else
        tqv_error_destroy(err);
}

tqv_error_t rman_parse_error(const char *fn, int msgnum, const char *text)
{
    return tqv_error_raise(fn, RMAN_PARSE_AREA, RMAN_PARSE_CODE, msgnum, text);
}

tqv_error_t rman_parse_syntax_error()
{
    return tqv_error_raise("yyerror", RMAN_PARSE_AREA, RMAN_PARSE_CODE, 70539,
                           "The parser encountered invalid syntax in line %d", ARGDESC_INT,
                           std::to_string(Rman_state.line).c_str());
}

tqv_error_t rman_parse_ensure_block()
{
    rman_parse_state &s = Rman_state;
    if (s.current_block)
        return nullptr;
    rman_block *block = zeroed<rman_block>();
    if (tqv_error_t err = rman_script_add_block(s.script, block)) {
        free(block);
        return err;
    }
    s.current_block = block;
    return nullptr;
}

static tqv_error_t flush_pending()
{
    rman_parse_state &s = Rman_state;
    if (!s.pending_ignored)
        return nullptr;
    return rman_script_add_ignored_to_block(s.script, s.current_block, &s.pending_ignored);
}

tqv_error_t rman_parse_ignored_keyword(const char *text)
{
    if (tqv_error_t err = rman_parse_ensure_block())
        return err;
    append_pending(text);
    return nullptr;
}

tqv_error_t rman_parse_ignored_word(char *word, bool quoted)
{
    if (quoted) {
        // the quote the scanner reads back as this same text
        const char *q = strchr(word, '\'') ? "\"" : "'";
        append_pending((q + std::string(word) + q).c_str());
    } else {
        append_pending(word);
    }
    free(word);
    return nullptr;
}

tqv_error_t rman_parse_end_of_statement()
{
    if (Rman_state.pending_ignored)
        return rman_string_list_append(&Rman_state.pending_ignored, ";");
    return nullptr;
}

tqv_error_t rman_parse_complete(bool allocate)
{
    rman_parse_state &s = Rman_state;
    tqv_error_t err = rman_parse_ensure_block();
    if (!err)
        err = flush_pending();
    if (!err && allocate && !s.current_block->in_run)
        err = rman_parse_error("allocate_channel", 70544,
                               "The allocate channel command must be in a run block.");
    if (err) {
        rman_command_free(s.current_command);
        s.current_command = nullptr;
        return err;
    }
    err = rman_script_add_command_to_block(s.script, s.current_block, s.current_command);
    s.current_command = nullptr;
    return err;
}

tqv_error_t rman_parse_run_start()
{
    rman_parse_state &s = Rman_state;
    if (s.in_run_block)
        return rman_parse_error("run_start", 70545,
                                "The run command was called from within another run block");
    if (s.current_block) {
        if (tqv_error_t err = flush_pending())
            return err;
        s.current_block = nullptr;
    }
    rman_block *block = zeroed<rman_block>();
    block->in_run = 1;
    if (tqv_error_t err = rman_script_add_block(s.script, block)) {
        free(block);
        return err;
    }
    s.in_run_block = 1;
    s.current_block = block;
    return nullptr;
}

tqv_error_t rman_parse_run_end()
{
    rman_parse_state &s = Rman_state;
    if (!s.in_run_block)
        return rman_parse_error(
            "run_start", 70546,
            "The '}' symbol appeared somewhere other than the end of a run block.");
    if (tqv_error_t err = flush_pending())
        return err;
    rman_block *block = zeroed<rman_block>();
    if (tqv_error_t err = rman_script_add_block(s.script, block)) {
        free(block);
        return err;
    }
    s.current_block = block;
    s.in_run_block = 0;
    return nullptr;
}

tqv_error_t rman_parse_flush_at_end()
{
    if (!Rman_state.pending_ignored)
        return nullptr;
    if (tqv_error_t err = rman_parse_ensure_block())
        return err;
    return flush_pending();
}

void rman_parse_drop_pending()
{
    rman_parse_state &s = Rman_state;
    for (auto &[record, how] : pending_records())
        how(record);
    pending_records().clear();
    rman_command_free(s.current_command);
    s.current_command = nullptr;
    rman_string_list_free(s.pending_ignored);
    s.pending_ignored = nullptr;
    s.current_block = nullptr;
}

tqv_error_t rman_parse_connect(const char *type, alloc_connect *c)
{
    tqv_error_t err = rman_comm_CONNECT(&Rman_state.current_command, type, c->user, c->password,
                                        c->service);
    rman_free_credentials(c);
    return err;
}

tqv_error_t rman_parse_allocate(int auxiliary, char *channel, char *device_type,
                                alloc_operand_list *operands)
{
    tqv_error_t err = rman_comm_ALLOCATE_CHANNEL(&Rman_state.current_command, auxiliary, channel,
                                                 device_type, operands);
    if (err) {
        free(channel);
        free(device_type);
        rman_alloc_operand_list_free(operands);
    }
    return err;
}

tqv_error_t rman_parse_send(rman_string_list *channels, rman_string_list *device_types, char *text,
                            char *parms)
{
    tqv_error_t err = rman_comm_SEND(&Rman_state.current_command, channels, device_types, text,
                                     parms);
    if (err) {
        rman_string_list_free(channels);
        rman_string_list_free(device_types);
        free(text);
        free(parms);
    }
    return err;
}

tqv_error_t rman_parse_backup(backup_operand_list *operands, backup_spec_list *specs,
                              int plus_archivelog, backup_spec_operand_list *plus_operands)
{
    tqv_error_t err = rman_comm_BACKUP(&Rman_state.current_command, operands, specs,
                                       plus_archivelog, plus_operands);
    if (err) {
        rman_backup_operand_list_free(operands);
        rman_backup_spec_list_free(specs);
        rman_backup_spec_operand_list_free(plus_operands);
    }
    return err;
}

rman_string_list *rman_list_start(char *text)
{
    return rman_list_add(nullptr, text);
}

rman_string_list *rman_list_add(rman_string_list *list, char *text)
{
    // a copy that cannot be made ends the parse; the list stays whole
    if (tqv_error_t err = rman_string_list_append(&list, text))
        rman_parse_fail(err);
    free(text);
    if (!list)  // an empty text: the list still exists for its owner
        list = zeroed<rman_string_list>();
    return list;
}

uint64_t *rman_box(uint64_t value)
{
    auto *box = zeroed<uint64_t>();
    *box = value;
    return box;
}

size_spec *rman_new_size(uint64_t value, char unit)
{
    auto *s = zeroed<size_spec>();
    *s = {value, unit};
    return s;
}

alloc_connect *rman_new_credentials(char *user, char *password, char *service)
{
    auto *c = zeroed<alloc_connect>();
    *c = {user, password, service};
    return c;
}

void rman_free_credentials(alloc_connect *c)
{
    if (!c)
        return;
    free(c->user);
    free(c->password);
    free(c->service);
    free(c);
}

tqv_error_t rman_split_connect_string(char *text, alloc_connect **out)
{
    std::string s(text);
    free(text);
    const size_t slash = s.find('/');
    const size_t at = slash == std::string::npos ? std::string::npos : s.rfind('@');
    if (slash == std::string::npos || at == std::string::npos || at < slash || slash == 0 ||
        at == slash + 1 || at + 1 == s.size())
        return tqv_error_create("parse", RMAN_PARSE_AREA, RMAN_PARSE_CODE);
    *out = rman_new_credentials(xstrdup(s.substr(0, slash).c_str()),
                                xstrdup(s.substr(slash + 1, at - slash - 1).c_str()),
                                xstrdup(s.substr(at + 1).c_str()));
    return nullptr;
}

alloc_operand *rman_new_alloc_operand(alloc_operand_kind kind, void *value)
{
    auto *op = zeroed<alloc_operand>();
    op->kind = kind;
    op->value = value;
    return op;
}

void rman_free_alloc_operand(alloc_operand *op)
{
    if (!op)
        return;
    auto *list = zeroed<alloc_operand_list>();
    list->first = list->last = op;
    rman_alloc_operand_list_free(list);
}

backup_operand *rman_new_bop(backup_operand_kind kind, void *value)
{
    auto *op = zeroed<backup_operand>();
    op->kind = kind;
    op->value = take(value);
    return op;
}

void rman_free_backup_operand(backup_operand *op)
{
    if (!op)
        return;
    rman_backup_operand_value_free(op->kind, op->value);
    free(op);
}

backup_spec *rman_new_spec(backup_spec_kind kind, void *value)
{
    auto *spec = zeroed<backup_spec>();
    spec->kind = kind;
    spec->value = take(value);
    return spec;
}

void rman_free_backup_spec(backup_spec *spec)
{
    if (!spec)
        return;
    rman_backup_spec_value_free(spec->kind, spec->value);
    rman_backup_spec_operand_list_free(spec->operands);
    free(spec);
}

backup_spec_operand *rman_new_sop(backup_spec_operand_kind kind, void *value)
{
    auto *op = zeroed<backup_spec_operand>();
    op->kind = kind;
    op->value = take(value);
    return op;
}

void rman_free_spec_operand(backup_spec_operand *op)
{
    if (!op)
        return;
    rman_backup_spec_operand_value_free(op->kind, op->value);
    free(op);
}

datafile_spec *rman_datafile_add(datafile_spec *spec, datafile_item_kind kind, void *value)
{
    auto *item = zeroed<datafile_item>();
    item->kind = kind;
    item->value = value;
    return rman_push(spec, item);
}

void rman_free_datafile_spec(datafile_spec *spec)
{
    if (spec)
        rman_datafile_spec_free(spec->first);
    free(spec);
}

void *rman_track_box(uint64_t *box)
{
    return track(box, free);
}

void rman_free_pending_record(void *record)
{
    auto found = pending_records().find(record);
    if (found == pending_records().end())
        return;
    free_fn how = found->second;
    pending_records().erase(found);
    how(record);
}

void *rman_new_as(int backupset, int compressed, int copy)
{
    auto *r = zeroed<backup_as>();
    *r = {backupset, compressed, copy};
    return track(r, free);
}

void *rman_new_archivelog(int all, char *like_pattern, archlog_range *range)
{
    auto *r = zeroed<archivelog_record_spec>();
    r->all = all;
    r->like = like_pattern != nullptr;
    r->like_pattern = like_pattern;
    r->range = static_cast<archlog_range *>(take(range));
    return track(r, free_archivelog);
}

void *rman_new_range_numbers(int by_scn, int has_from, int has_until, int between, uint64_t from,
                             uint64_t until, uint64_t sequence, void *thread)
{
    auto *r = zeroed<archlog_range>();
    r->by_scn = by_scn;
    r->by_sequence = !by_scn;
    r->has_from = has_from;
    r->has_until = has_until;
    r->between = between;
    r->from_number = from;
    r->until_number = until;
    r->sequence = sequence;
    if (thread) {
        r->has_thread = 1;
        r->thread = *static_cast<uint64_t *>(take(thread));
        free(thread);
    }
    return track(r, free_range);
}

void *rman_new_range_times(int has_from, int has_until, int between, char *from, char *until)
{
    auto *r = zeroed<archlog_range>();
    r->by_time = 1;
    r->has_from = has_from;
    r->has_until = has_until;
    r->between = between;
    r->from_time = from;
    r->until_time = until;
    return track(r, free_range);
}

void *rman_new_backupset(int all, completed_time_spec *completed, rman_string_list *keys)
{
    auto *r = zeroed<backupset_spec>();
    r->all = all;
    r->completed = static_cast<completed_time_spec *>(take(completed));
    r->keys = keys;
    return track(r, free_backupset);
}

void *rman_new_completed(int after, int before, int between, char *first, char *second)
{
    auto *r = zeroed<completed_time_spec>();
    *r = {after, before, between, first, second};
    return track(r, free_completed);
}

void *rman_new_controlfilecopy(char *name, int all, char *like_pattern)
{
    auto *r = zeroed<controlfilecopy_spec>();
    *r = {name, all, like_pattern};
    return track(r, free_controlfilecopy);
}

void *rman_new_copy_of(int database, rman_string_list *datafiles, rman_string_list *tablespaces)
{
    auto *r = zeroed<copy_of_spec>();
    *r = {database, datafiles, tablespaces};
    return track(r, free_copy_of);
}

void *rman_new_flag_record(int flag)
{
    // current_controlfile_spec, delete_input_spec, include_controlfile_spec
    // and proxy_spec are each one int32 flag
    auto *r = zeroed<current_controlfile_spec>();
    r->for_standby = flag;
    return track(r, free);
}

void *rman_new_datafilecopy(int all, rman_string_list *names, rman_string_list *tags,
                            int noduplicates, char *like_pattern)
{
    auto *r = zeroed<datafilecopy_spec>();
    *r = {all, names, tags, noduplicates, like_pattern};
    return track(r, free_datafilecopy);
}

void *rman_new_duration(uint64_t hours, uint64_t minutes, const rman_duration_options &o)
{
    auto *r = zeroed<duration_spec>();
    *r = {hours, minutes, o.partial, o.minimize_load, o.minimize_time};
    return track(r, free);
}

void *rman_new_name_convert(rman_string_list *patterns)
{
    auto *r = zeroed<name_convert>();
    r->patterns = patterns;
    return track(r, free_name_convert);
}

void *rman_new_for_recover(int copy, char *tag, char *datafilecopy_format)
{
    auto *r = zeroed<for_recovery_of_spec>();
    *r = {tag, datafilecopy_format, copy};
    return track(r, free_for_recover);
}

void *rman_new_incremental(int has_level, uint64_t level, int has_scn, uint64_t scn, int cumulative)
{
    auto *r = zeroed<incremental_spec>();
    *r = {has_level, level, has_scn, scn, cumulative};
    return track(r, free);
}

void *rman_new_keep(int keep, int forever, char *until_time, int logs)
{
    auto *r = zeroed<keep_option>();
    *r = {keep, forever, until_time, logs};
    return track(r, free_keep);
}

void *rman_new_not_backed_up(int count_form, int has_times, uint64_t times, char *since_time)
{
    auto *r = zeroed<not_backed_up_spec>();
    *r = {count_form, has_times, times, since_time};
    return track(r, free_not_backed_up);
}

void *rman_new_skip(int inaccessible, int offline, int readonly)
{
    auto *r = zeroed<skip_spec>();
    *r = {inaccessible, offline, readonly};
    return track(r, free);
}
