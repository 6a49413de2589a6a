// The RMAN script model: lists, constructors, freeing, reading a script file
// and joining the tokenizers' words into script text.
#include "backup/oracle/rman/rman_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "backup/oracle/rman/rman_tokenize.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "oracle/qxora_options.h"

namespace {

// The error carries only the model's area and the out-of-memory code, with no message text, unlike
// the one null_arg raises with a message number and wording.
tqv_error_t nomem(const char *fn)
{
    return tqv_error_create(fn, RMAN_MODEL_AREA, RMAN_ERR_NOMEM);
}

tqv_error_t null_arg(const char *fn, int msgnum, const char *text)
{
    return tqv_error_raise(fn, RMAN_MODEL_AREA, RMAN_ERR_NULL, msgnum, text);
}

tqv_error_t null_command(const char *fn)
{
    return null_arg(fn, 65095, "The command pointer is NULL.");
}

// The scanner's blanks; a vertical tab or form feed is part of a word.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// True also for an empty string, though rman_string_list_append turns that away before asking.
// Line ends are tested apart because is_blank leaves them out, and a form feed makes the answer
// false because it belongs to a word.
bool only_blanks(const char *text)
{
    for (const char *p = text; *p; ++p)
        if (!is_blank(*p) && *p != '\n')
            return false;
    return true;
}

// Every run of blanks made one space, line ends kept, so that the scanner
// reads the same words back.
char *canon_blanks(const char *text)
{
    // Each input character yields at most one output character, so a buffer as long as the input
    // plus the terminator is enough.
    const size_t n = strlen(text);
    char *out = static_cast<char *>(malloc(n + 1));
    if (!out)
        return nullptr;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        if (is_blank(text[i])) {
            // A blank is written only when the last character written is not already a space, so
            // "a \t b" becomes "a b". Leading blanks also shrink to one space, and since a line
            // end is not a space, "a\n\t b" becomes "a\n b".
            if (at == 0 || out[at - 1] != ' ')
                out[at++] = ' ';
        } else {
            out[at++] = text[i];
        }
    }
    out[at] = 0;
    return out;
}

// Frees the record as well as its three strings, so the caller must not free it again.
void free_strings_of(alloc_connect *c)
{
    free(c->user);
    free(c->password);
    free(c->service);
    free(c);
}

// Makes a command of the type around an already built record.
tqv_error_t wrap_command(const char *fn, rman_command **out, rman_command_type type, void *record)
{
    // The output is set only once the command exists. On failure the record still belongs to the
    // caller, which is why the constructors below free it themselves when this returns an error.
    auto *command = static_cast<rman_command *>(calloc(1, sizeof(rman_command)));
    if (!command)
        return nomem(fn);
    command->type = type;
    command->record = record;
    *out = command;
    return nullptr;
}

// Null and empty texts both give null without counting as a failure. The flag is what tells an
// absent text from a failed copy, and since it is only ever raised, one test after several calls
// covers them all.
char *copy_if_given(const char *text, bool *failed)
{
    if (!text || !*text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy)
        *failed = true;
    return copy;
}

void free_block(rman_block *block)
{
    for (rman_command *c = block->first; c;) {
        // The successor is read first because rman_command_free releases the node that holds the
        // link.
        rman_command *next = c->next;
        rman_command_free(c);
        c = next;
    }
    free(block);
}

}  // namespace

// Appends a copy, so the caller keeps its own text. A null or empty text is a success that adds
// nothing and creates no list, so a caller may still hold a null list afterwards. If memory runs
// out, the list keeps the nodes it had.
tqv_error_t rman_string_list_append(rman_string_list **list, const char *text)
{
    static const char fn[] = "rman_string_list_append";
    if (!text || !*text)
        return nullptr;
    // Text made only of blanks and line ends is layout and is copied unchanged.
    // rman_script_get_text relies on this for its indentation: canon_blanks would turn its "\t"
    // into a space.
    char *copy = only_blanks(text) ? strdup(text) : canon_blanks(text);
    if (!copy)
        return nomem(fn);
    auto *node = static_cast<rman_string_node *>(calloc(1, sizeof(rman_string_node)));
    if (!node) {
        free(copy);
        return nomem(fn);
    }
    node->text = copy;
    // The list is created by the first text that is really added. Node and copy are ready by then,
    // so no failure can leave a new empty list behind.
    if (!*list) {
        *list = static_cast<rman_string_list *>(calloc(1, sizeof(rman_string_list)));
        if (!*list) {
            free(copy);
            free(node);
            return nomem(fn);
        }
    }
    if ((*list)->last)
        (*list)->last->next = node;
    else
        (*list)->first = node;
    (*list)->last = node;
    return nullptr;
}

void rman_string_list_free(rman_string_list *list)
{
    if (!list)
        return;
    for (rman_string_node *n = list->first; n;) {
        rman_string_node *next = n->next;
        free(n->text);
        free(n);
        n = next;
    }
    free(list);
}

// Copies the file name but only borrows the logger, which rman_script_free leaves alone. A null
// file name gives a null script, the same answer as running out of memory.
rman_script_t *rman_script_new(tqv_logger_t logger, const char *file_name)
{
    auto *script = static_cast<rman_script *>(calloc(1, sizeof(rman_script)));
    if (!script)
        return nullptr;
    script->file_name = file_name ? strdup(file_name) : nullptr;
    if (!script->file_name) {
        free(script);
        return nullptr;
    }
    script->logger = logger;
    return script;
}

void rman_script_free(rman_script_t *script)
{
    if (!script)
        return;
    free(script->file_name);
    for (rman_block *b = script->first; b;) {
        rman_block *next = b->next;
        free_block(b);
        b = next;
    }
    // The parse state is process-wide and may still point at a block of this script. The blocks
    // are already gone here, which is fine because that state only forgets its current block and
    // does not free it. Avoid freeing one script while another is being parsed.
    rman_parse_reset();
    memset(script, 0, sizeof *script);
    free(script);
}

// The script owns the block once it is linked, and rman_script_free frees it. The block's own next
// pointer is not touched, so it must be null on entry, or the last pointer would no longer mark
// the end of the chain.
tqv_error_t rman_script_add_block(rman_script *script, rman_block *block)
{
    static const char fn[] = "rman_script_add_block";
    if (!script)
        return null_arg(fn, 65092, "The RMAN script is NULL.");
    tqv_logger_entry_msg(script->logger, fn);
    if (script->last)
        script->last->next = block;
    else
        script->first = block;
    script->last = block;
    tqv_logger_exit_msg(script->logger, fn, nullptr);
    return nullptr;
}

// The block owns the command from here on. The script serves only to find the logger and may be
// null, while block and command must be real. As with blocks, the command must arrive with a null
// next pointer.
tqv_error_t rman_script_add_command_to_block(rman_script *script, rman_block *block,
                                             rman_command *command)
{
    static const char fn[] = "rman_script_add_command_to_block";
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    if (block->last)
        block->last->next = command;
    else
        block->first = command;
    block->last = command;
    tqv_logger_exit_msg(logger, fn, nullptr);
    return nullptr;
}

// Turns the collected words into one RMAN_IGNORE command at the end of the block. When no words
// are pending, nothing is added and the call succeeds.
tqv_error_t rman_script_add_ignored_to_block(rman_script *script, rman_block *block,
                                             rman_string_list **tokens)
{
    static const char fn[] = "rman_script_add_ignored_to_block";
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    if (!tokens) {
        err = null_arg(fn, 65582, "The token pointer is NULL.");
    } else if (*tokens) {
        rman_command *command = nullptr;
        // The list itself becomes the command's record. The caller's pointer is cleared only after
        // success, so the words have one owner at any time: the command, or on error still the
        // caller.
        err = rman_comm_IGNORE(&command, *tokens);
        if (!err) {
            *tokens = nullptr;
            rman_script_add_command_to_block(script, block, command);
        }
    }
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

// The record keeps the given pointers without copying them, and rman_command_free later frees
// them, so they must come from the heap. On an error they still belong to the caller.
tqv_error_t rman_comm_ALLOCATE_CHANNEL(rman_command **out, int auxiliary, char *channel,
                                       char *device_type, alloc_operand_list *operands)
{
    static const char fn[] = "rman_comm_ALLOCATE_CHANNEL";
    if (!out)
        return null_command(fn);
    auto *record = static_cast<rman_allocate_channel *>(calloc(1, sizeof(rman_allocate_channel)));
    if (!record)
        return nomem(fn);
    *record = {auxiliary, channel, device_type, operands};
    tqv_error_t err = wrap_command(fn, out, RMAN_ALLOCATE_CHANNEL, record);
    // Only the shell is freed. The texts and operands it points to go back to the caller
    // untouched.
    if (err)
        free(record);
    return err;
}

// Unlike the ALLOCATE, BACKUP and SEND constructors, this one copies its texts, so the caller
// still owns what it passed in, whether the call succeeds or fails. Empty parts are stored as
// null.
tqv_error_t rman_comm_CONNECT(rman_command **out, const char *type, const char *user,
                              const char *password, const char *service)
{
    static const char fn[] = "rman_comm_CONNECT";
    if (!out)
        return null_command(fn);
    auto *record = static_cast<rman_connect *>(calloc(1, sizeof(rman_connect)));
    if (!record)
        return nomem(fn);
    bool failed = false;
    record->type = copy_if_given(type, &failed);
    record->user = copy_if_given(user, &failed);
    record->password = copy_if_given(password, &failed);
    record->service = copy_if_given(service, &failed);
    // All four copies are tried before the flag is looked at. The record came zeroed and a failed
    // copy is null, so the cleanup below can free every field whatever went wrong.
    tqv_error_t err = failed ? nomem(fn) : wrap_command(fn, out, RMAN_CONNECT, record);
    if (err) {
        free(record->type);
        free(record->user);
        free(record->password);
        free(record->service);
        free(record);
    }
    return err;
}

// Takes over both operand lists and the spec list on success and leaves them with the caller on
// error, so a caller must free them only when an error comes back.
tqv_error_t rman_comm_BACKUP(rman_command **out, backup_operand_list *operands,
                             backup_spec_list *specs, int plus_archivelog,
                             backup_spec_operand_list *plus_archivelog_operands)
{
    static const char fn[] = "rman_comm_BACKUP";
    if (!out)
        return null_command(fn);
    auto *record = static_cast<rman_backup *>(calloc(1, sizeof(rman_backup)));
    if (!record)
        return nomem(fn);
    *record = {operands, specs, plus_archivelog, plus_archivelog_operands};
    tqv_error_t err = wrap_command(fn, out, RMAN_BACKUP, record);
    if (err)
        free(record);
    return err;
}

tqv_error_t rman_comm_RELEASE_CHANNEL(rman_command **out, const char *channel)
{
    static const char fn[] = "rman_comm_RELEASE_CHANNEL";
    if (!out)
        return null_command(fn);
    auto *record = static_cast<rman_release_channel *>(calloc(1, sizeof(rman_release_channel)));
    if (!record)
        return nomem(fn);
    // A missing channel is stored as an empty string, so a null here can only mean that the copy
    // failed, and a finished record has a channel text.
    record->channel = strdup(channel ? channel : "");
    tqv_error_t err = record->channel ? wrap_command(fn, out, RMAN_RELEASE_CHANNEL, record)
                                      : nomem(fn);
    if (err) {
        free(record->channel);
        free(record);
    }
    return err;
}

// On success the command owns the stored lists and texts as well as the attributes parsed from the
// command text. On error the arguments remain the caller's.
tqv_error_t rman_comm_SEND(rman_command **out, rman_string_list *channels,
                           rman_string_list *device_types, char *command, char *parms)
{
    static const char fn[] = "rman_comm_SEND";
    if (!out)
        return null_command(fn);
    attr *attributes = nullptr;
    // Parsing comes before the record is allocated, so a text that cannot be parsed ends the call
    // with nothing to undo. Every later failure has to free the attribute list too.
    if (tqv_error_t err = parms_string_to_attrlist(command, &attributes))
        return err;
    auto *record = static_cast<rman_send *>(calloc(1, sizeof(rman_send)));
    if (!record) {
        attrlist_free(attributes);
        return nomem(fn);
    }
    if (channels)
        record->channels = channels;
    else
        record->device_types = device_types;
    // The text is kept beside the attributes parsed from it, and rman_command_free releases both.
    record->command = command;
    record->attributes = attributes;
    record->parms = parms;
    tqv_error_t err = wrap_command(fn, out, RMAN_SEND, record);
    if (err) {
        attrlist_free(attributes);
        free(record);
    }
    return err;
}

tqv_error_t rman_comm_IGNORE(rman_command **out, rman_string_list *tokens)
{
    static const char fn[] = "rman_comm_IGNORE";
    if (!out)
        return null_command(fn);
    // There is no record struct for this type: the word list is stored directly as the record, and
    // rman_command_free casts it back to a list.
    return wrap_command(fn, out, RMAN_IGNORE, tokens);
}

// The kind decides how a value is freed, so it must match what the value really is. A new kind
// whose value owns further memory needs its own case, because the default frees a single block.
void rman_alloc_operand_list_free(alloc_operand_list *list)
{
    if (!list)
        return;
    for (alloc_operand *o = list->first; o;) {
        alloc_operand *next = o->next;
        switch (o->kind) {
        case ALLOC_CONNECT:
            if (o->value)
                free_strings_of(static_cast<alloc_connect *>(o->value));
            break;
        case ALLOC_FORMAT:
            rman_string_list_free(static_cast<rman_string_list *>(o->value));
            break;
        default:
            free(o->value);
            break;
        }
        free(o);
        o = next;
    }
    free(list);
}

void rman_keep_option_free(keep_option *keep)
{
    if (keep)
        free(keep->until_time);
    free(keep);
}

void rman_not_backed_up_free(not_backed_up_spec *spec)
{
    if (spec)
        free(spec->since_time);
    free(spec);
}

// Cases that break leave the outer record to the shared free at the end. Cases that return have
// passed the value to a helper that already freed it, and reaching the shared free would free it
// twice.
void rman_backup_operand_value_free(backup_operand_kind kind, void *value)
{
    if (!value)
        return;
    switch (kind) {
    case BOP_DB_FILE_NAME_CONVERT:
        // The patterns sit inside a record of their own, so both go: the list here and the record
        // at the end. BOP_FORMAT has no such record, its value being the list itself.
        rman_string_list_free(static_cast<name_convert *>(value)->patterns);
        break;
    case BOP_FORMAT:
        rman_string_list_free(static_cast<rman_string_list *>(value));
        return;
    case BOP_FOR_RECOVER_OF: {
        auto *f = static_cast<for_recovery_of_spec *>(value);
        free(f->tag);
        free(f->datafilecopy_format);
        break;
    }
    case BOP_KEEP:
        rman_keep_option_free(static_cast<keep_option *>(value));
        return;
    case BOP_NOT_BACKED_UP:
        rman_not_backed_up_free(static_cast<not_backed_up_spec *>(value));
        return;
    default:
        break;
    }
    free(value);
}

void rman_backup_operand_list_free(backup_operand_list *list)
{
    if (!list)
        return;
    for (backup_operand *o = list->first; o;) {
        backup_operand *next = o->next;
        rman_backup_operand_value_free(o->kind, o->value);
        free(o);
        o = next;
    }
    free(list);
}

// Frees the items but not the spec that holds them, since only the first item is passed in.
// Whoever owns the spec frees it separately, as rman_backup_spec_value_free does with its final
// free.
void rman_datafile_spec_free(datafile_item *first)
{
    for (datafile_item *i = first; i;) {
        datafile_item *next = i->next;
        free(i->value);
        free(i);
        i = next;
    }
}

// Follows the same break and return rule as rman_backup_operand_value_free. Nested records such as
// the archivelog range or the completion times are taken apart from the inside out, because their
// texts can be reached only through them.
void rman_backup_spec_value_free(backup_spec_kind kind, void *value)
{
    if (!value)
        return;
    switch (kind) {
    case BSPEC_ARCHIVELOG: {
        auto *a = static_cast<archivelog_record_spec *>(value);
        free(a->like_pattern);
        if (a->range) {
            free(a->range->from_time);
            free(a->range->until_time);
            free(a->range);
        }
        break;
    }
    case BSPEC_BACKUPSET: {
        auto *b = static_cast<backupset_spec *>(value);
        if (b->completed) {
            free(b->completed->first_time);
            free(b->completed->second_time);
            free(b->completed);
        }
        rman_string_list_free(b->keys);
        break;
    }
    case BSPEC_CONTROLFILECOPY: {
        auto *c = static_cast<controlfilecopy_spec *>(value);
        free(c->name);
        free(c->like_pattern);
        break;
    }
    case BSPEC_COPY_OF: {
        auto *c = static_cast<copy_of_spec *>(value);
        rman_string_list_free(c->datafiles);
        rman_string_list_free(c->tablespaces);
        break;
    }
    case BSPEC_DATAFILECOPY: {
        auto *d = static_cast<datafilecopy_spec *>(value);
        rman_string_list_free(d->names);
        rman_string_list_free(d->tags);
        free(d->like_pattern);
        break;
    }
    case BSPEC_DATAFILE:
        rman_datafile_spec_free(static_cast<datafile_spec *>(value)->first);
        break;
    case BSPEC_TABLESPACE:
        rman_string_list_free(static_cast<rman_string_list *>(value));
        // The tablespace list is the value itself and is already gone, so this case must not fall
        // through to the final free.
        return;
    default:
        break;
    }
    free(value);
}

void rman_backup_spec_operand_value_free(backup_spec_operand_kind kind, void *value)
{
    if (!value)
        return;
    switch (kind) {
    case BSOP_FORMAT:
        rman_string_list_free(static_cast<rman_string_list *>(value));
        return;
    case BSOP_KEEP:
        rman_keep_option_free(static_cast<keep_option *>(value));
        return;
    case BSOP_NOT_BACKED_UP:
        rman_not_backed_up_free(static_cast<not_backed_up_spec *>(value));
        return;
    default:
        free(value);
        return;
    }
}

void rman_backup_spec_operand_list_free(backup_spec_operand_list *list)
{
    if (!list)
        return;
    for (backup_spec_operand *o = list->first; o;) {
        backup_spec_operand *next = o->next;
        rman_backup_spec_operand_value_free(o->kind, o->value);
        free(o);
        o = next;
    }
    free(list);
}

void rman_backup_spec_list_free(backup_spec_list *list)
{
    if (!list)
        return;
    for (backup_spec *s = list->first; s;) {
        backup_spec *next = s->next;
        // A spec owns two separate things, its value and its own operand list. Freeing the value
        // does not touch the operands.
        rman_backup_spec_value_free(s->kind, s->value);
        rman_backup_spec_operand_list_free(s->operands);
        free(s);
        s = next;
    }
    free(list);
}

// Frees one command with everything it owns and does not follow the next pointer, so a caller
// walking a chain must read the successor first and must not leave the command linked. The null
// tests on the records let a command without a record be freed too.
void rman_command_free(rman_command *command)
{
    if (!command)
        return;
    switch (command->type) {
    case RMAN_ALLOCATE_CHANNEL: {
        auto *a = static_cast<rman_allocate_channel *>(command->record);
        if (a) {
            free(a->channel);
            free(a->device_type);
            rman_alloc_operand_list_free(a->operands);
        }
        free(a);
        break;
    }
    case RMAN_BACKUP: {
        auto *b = static_cast<rman_backup *>(command->record);
        if (b) {
            rman_backup_operand_list_free(b->operands);
            rman_backup_spec_list_free(b->specs);
            rman_backup_spec_operand_list_free(b->plus_archivelog_operands);
        }
        free(b);
        break;
    }
    case RMAN_CONNECT: {
        auto *c = static_cast<rman_connect *>(command->record);
        if (c) {
            free(c->type);
            free(c->user);
            free(c->password);
            free(c->service);
        }
        free(c);
        break;
    }
    case RMAN_RELEASE_CHANNEL: {
        auto *r = static_cast<rman_release_channel *>(command->record);
        if (r)
            free(r->channel);
        free(r);
        break;
    }
    case RMAN_SEND: {
        auto *s = static_cast<rman_send *>(command->record);
        if (s) {
            rman_string_list_free(s->channels);
            rman_string_list_free(s->device_types);
            free(s->command);
            attrlist_free(s->attributes);
            free(s->parms);
        }
        free(s);
        break;
    }
    case RMAN_IGNORE:
        rman_string_list_free(static_cast<rman_string_list *>(command->record));
        break;
    }
    free(command);
}

// On success the caller receives a heap buffer ending in a null byte and must free it. On error
// the output pointer is left as it was.
tqv_error_t rman_script_read_file(rman_script *script, char **text)
{
    static const char fn[] = "rman_script_read_file";
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    // Each return after this point goes through here, so the entry message is matched by an exit
    // message carrying the same error the caller gets.
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (!text)
        return done(null_arg(fn, 65093, "A pointer to store the text was not provided."));
    if (!script)
        return done(null_arg(fn, 65092, "The RMAN script is NULL."));
    const char *name = script->file_name;
    qj_stat_t sb{};
    if (qj_lstat(name, &sb) != 0)
        return done(tqv_error_raise(fn, RMAN_MODEL_AREA, RMAN_ERR_FILE, 24593,
                                    "Could not lstat - %s", ARGDESC_STRING, name));
    auto not_read = [&]() {
        return tqv_error_raise(fn, RMAN_MODEL_AREA, RMAN_ERR_FILE, 65094,
                               "The backup command file %s could not be opened.", ARGDESC_STRING,
                               name);
    };
    // The size lstat gave is only a first guess: the file is read to its end,
    // under the cap, whether it shrank or grew meanwhile.
    uint64_t size = sb.st_size > 0 ? static_cast<uint64_t>(sb.st_size) : 0;
    if (size > RMAN_SCRIPT_MAX_BYTES)
        return done(not_read());
    // Rounds to the next multiple of 1024 that is strictly above the size, leaving room for the
    // terminator: 0 and 1023 both give 1024, while 1024 gives 2048.
    size_t capacity = static_cast<size_t>((size + 1024) / 1024 * 1024);
    char *buffer = static_cast<char *>(calloc(1, capacity));
    if (!buffer)
        return done(nomem(fn));
    int fd = qj_open(name, O_RDONLY, 0, 0);
    if (fd < 0) {
        free(buffer);
        return done(not_read());
    }
    size_t used = 0;
    tqv_error_t err = nullptr;
    for (;;) {
        // One byte is held back for the terminator. Growing before the buffer is full also keeps
        // the read request at one byte or more, so a result of 0 means end of file. A file of 1023
        // bytes fills its 1024-byte buffer and doubles it once just to see that end.
        if (used + 1 >= capacity) {
            // The cap is tested against the current capacity, before doubling, so the buffer may
            // pass the cap once but does not grow again after that.
            if (capacity > RMAN_SCRIPT_MAX_BYTES) {
                err = not_read();
                break;
            }
            // The result goes into a second pointer because a failed realloc leaves the old block
            // allocated, and the cleanup after the loop still has to free it.
            char *bigger = static_cast<char *>(realloc(buffer, capacity * 2));
            if (!bigger) {
                err = nomem(fn);
                break;
            }
            // realloc leaves the added half unset, whereas the first buffer came zeroed.
            memset(bigger + capacity, 0, capacity);
            buffer = bigger;
            capacity *= 2;
        }
        ssize_t n = read(fd, buffer + used, capacity - 1 - used);
        // A read interrupted by a signal has moved no data and is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = not_read();
            break;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    qj_close(fd);
    if (err) {
        free(buffer);
        return done(err);
    }
    buffer[used] = 0;
    *text = buffer;
    return done(nullptr);
}

// Builds the text in two stages: the whole script becomes one list of words, then rman_join_tokens
// makes the text from it. The first error stops the loops and skips the joining.
tqv_error_t rman_script_get_text(rman_script *script, char **text, int include_credentials)
{
    static const char fn[] = "rman_script_get_text";
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (!text)
        return done(null_arg(fn, 65583, "The text pointer is NULL"));
    if (!script)
        return done(null_arg(fn, 65092, "The RMAN script is NULL."));
    rman_string_list *tokens = nullptr;
    tqv_error_t err = nullptr;
    for (rman_block *b = script->first; b && !err; b = b->next) {
        // A block without commands leaves no trace in the text, not even an empty run with braces.
        if (!b->first)
            continue;
        // A run block opens with a line end, "run", "{" and another line end, and closes with "}"
        // and a line end. Each command in between is preceded by a tab. Commands of other blocks
        // get no framing here.
        if (b->in_run)
            for (const char *w : {"\n", "run", "{", "\n"})
                if (!err)
                    err = rman_string_list_append(&tokens, w);
        for (rman_command *c = b->first; c && !err; c = c->next) {
            if (b->in_run)
                err = rman_string_list_append(&tokens, "\t");
            if (!err)
                err = rman_tokenize_command(script, c, &tokens, include_credentials);
        }
        if (b->in_run && !err)
            for (const char *w : {"}", "\n"})
                if (!err)
                    err = rman_string_list_append(&tokens, w);
    }
    if (!err)
        err = rman_join_tokens(tokens, text);
    // The list is only a work area and is freed on success and on error alike. It is still null
    // when no words were added, which the free accepts.
    rman_string_list_free(tokens);
    return done(err);
}
