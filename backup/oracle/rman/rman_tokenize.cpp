// The RMAN command tokenizers and the joining of their words into text.
#include "backup/oracle/rman/rman_tokenize.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns the parsed command model back into RMAN script words. rman_tokenize_command picks a
// tokenizer by command type; that one walks the command's record and appends words to the caller's
// token list through the small put helpers, and rman_join_tokens then lays the finished list out
// as one text. The token list is the state they share, so words stand in the script in the order
// of the calls, and an error leaves the words already appended in place. This table holds the
// words rman_is_plain_word refuses to write bare as a name.
const char *const Keywords[] = {"after",
                                "all",
                                "allocate",
                                "and",
                                "archivelog",
                                "area",
                                "as",
                                "auxillary",
                                "backed",
                                "backup",
                                "backupset",
                                "before",
                                "between",
                                "catalog",
                                "channel",
                                "check",
                                "completed",
                                "compressed",
                                "configure",
                                "connect",
                                "controlfile",
                                "controlfilecopy",
                                "copies",
                                "copy",
                                "cumulative",
                                "current",
                                "database",
                                "datafile",
                                "datafilecopy",
                                "db_file_name_convert",
                                "db_recovery_file_dest",
                                "delete",
                                "device",
                                "diskratio",
                                "duration",
                                "files",
                                "filesperset",
                                "for",
                                "force",
                                "forever",
                                "format",
                                "from",
                                "full",
                                "inaccessible",
                                "include",
                                "incremental",
                                "input",
                                "keep",
                                "level",
                                "like",
                                "load",
                                "logical",
                                "logs",
                                "maintenance",
                                "maxopenfiles",
                                "maxpiecesize",
                                "maxsetsize",
                                "minimize",
                                "nochecksum",
                                "noduplicates",
                                "noexclude",
                                "nokeep",
                                "nologs",
                                "not",
                                "of",
                                "offline",
                                "only",
                                "parms",
                                "partial",
                                "plus",
                                "pool",
                                "proxy",
                                "rate",
                                "rcvcat",
                                "readonly",
                                "recover",
                                "recovery",
                                "release",
                                "reuse",
                                "run",
                                "scn",
                                "send",
                                "sequence",
                                "since",
                                "skip",
                                "spfile",
                                "standby",
                                "tablespace",
                                "tag",
                                "target",
                                "thread",
                                "time",
                                "times",
                                "type",
                                "until",
                                "up",
                                "validate",
                                "with",
                                "datafilecopyformat"};

// Appends each word in turn; stops at the first failure.
tqv_error_t put(rman_string_list **tokens, std::initializer_list<const char *> words)
{
    // rman_string_list_append ignores a null or empty word, so callers pass nullptr for an
    // optional word instead of branching: {"delete", nullptr, "input"} gives "delete input". Words
    // appended before a failure stay in the list.
    for (const char *w : words)
        if (tqv_error_t err = rman_string_list_append(tokens, w))
            return err;
    return nullptr;
}

// Writes the number as one decimal token. The largest 64-bit value has 20 digits, so the buffer
// cannot cut it.
tqv_error_t put_number(rman_string_list **tokens, uint64_t n)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%" PRIu64, n);
    return rman_string_list_append(tokens, buf);
}

// For operands whose value is a pointer to a uint64_t. A missing value is written as 0, so the
// keyword before it still gets a number.
tqv_error_t put_boxed(rman_string_list **tokens, const void *value)
{
    return put_number(tokens, value ? *static_cast<const uint64_t *>(value) : 0);
}

// Writes number and unit as one token with a blank between them: value 10 with unit G gives "10
// G". A missing record gives "0 K".
tqv_error_t put_size(rman_string_list **tokens, const void *value)
{
    const auto *s = static_cast<const size_spec *>(value);
    char buf[128];
    snprintf(buf, sizeof buf, "%" PRIu64 " %c", s ? s->value : 0, s ? s->unit : 'K');
    return rman_string_list_append(tokens, buf);
}

// A null text becomes a pair of empty quotes, not a skipped word: the token then holds two
// characters, so the append does not drop it as empty. An operand that needs a value thus keeps
// its place in the script.
tqv_error_t put_quoted(rman_string_list **tokens, const char *text)
{
    char *q = nullptr;
    if (tqv_error_t err = add_quotes(&q, text ? text : ""))
        return err;
    tqv_error_t err = rman_string_list_append(tokens, q);
    // The list holds its own copy, so the quoted buffer is freed here whether or not the append
    // worked.
    free(q);
    return err;
}

// A name the model keeps without quotes: written bare when the scanner reads
// it back as the same bare word, quoted otherwise.
tqv_error_t put_name(rman_string_list **tokens, const char *text)
{
    // With a plain word such as ch1 the token is ch1; a name such as 12 or tag goes out as '12' or
    // 'tag'. A null name falls through to the quoted form and gives ''.
    if (text && rman_is_plain_word(text))
        return rman_string_list_append(tokens, text);
    return put_quoted(tokens, text);
}

// Walks a word list and lets the callback write each element, so one loop serves quoted, bare and
// mixed lists. The comma is a token of its own, put before every element but the first: two names
// a and b come out as a , b. A null or empty list writes nothing, and the first error ends the
// walk.
template <class Each>
tqv_error_t put_list(rman_string_list **tokens, const rman_string_list *list, Each each)
{
    for (const rman_string_node *n = list ? list->first : nullptr; n; n = n->next) {
        if (n != list->first)
            if (tqv_error_t err = rman_string_list_append(tokens, ","))
                return err;
        if (tqv_error_t err = each(n->text))
            return err;
    }
    return nullptr;
}

// For lists that are written in quotes whatever their words look like, such as formats, tags and
// tablespaces.
tqv_error_t put_quoted_list(rman_string_list **tokens, const rman_string_list *list)
{
    return put_list(tokens, list, [&](const char *t) { return put_quoted(tokens, t); });
}

// Like put_quoted_list, but put_name decides element by element, so bare and quoted names can
// stand in one list.
tqv_error_t put_names(rman_string_list **tokens, const rman_string_list *list)
{
    return put_list(tokens, list, [&](const char *t) { return put_name(tokens, t); });
}

// Builds user/password@service and writes it as a single quoted token, so the slash and the at
// sign stay inside the quotes. A missing part is left empty and its separator stays: without a
// service the token ends in @.
tqv_error_t put_credentials(rman_string_list **tokens, const char *user, const char *password,
                            const char *service)
{
    std::string text = std::string(user ? user : "") + "/" + (password ? password : "") + "@" +
                       (service ? service : "");
    return put_quoted(tokens, text.c_str());
}

// "keep until time" takes "logs" only without "=", "nologs" only with it.
tqv_error_t put_keep(rman_string_list **tokens, const keep_option *k)
{
    // A missing record is written like a record with keep off.
    if (!k || !k->keep)
        return put(tokens, {"nokeep"});
    if (tqv_error_t err = put(tokens, {"keep"}))
        return err;
    if (k->forever) {
        if (tqv_error_t err = put(tokens, {"forever"}))
            return err;
    } else {
        if (tqv_error_t err = put(tokens, {"until", "time"}))
            return err;
        // The "=" has to agree with the last word below. With logs set the result is keep until
        // time 'x' logs; with logs clear it is keep until time = 'x' nologs. Changing one of the
        // two places alone gives a form the grammar does not take.
        if (!k->logs)
            if (tqv_error_t err = put(tokens, {"="}))
                return err;
        if (tqv_error_t err = put_quoted(tokens, k->until_time))
            return err;
    }
    return put(tokens, {k->logs ? "logs" : "nologs"});
}

// Writes one of three forms: the bare not backed up, a count such as not backed up 3 times, or
// since time = with a quoted time. A missing record gives the bare form.
tqv_error_t put_not_backed_up(rman_string_list **tokens, const not_backed_up_spec *n)
{
    if (tqv_error_t err = put(tokens, {"not", "backed", "up"}))
        return err;
    if (!n)
        return nullptr;
    if (n->count_form) {
        // A count form without a number is complete as it stands, so the word times is left out
        // too.
        if (!n->has_times)
            return nullptr;
        if (tqv_error_t err = put_number(tokens, n->times))
            return err;
        return put(tokens, {"times"});
    }
    if (tqv_error_t err = put(tokens, {"since", "time", "="}))
        return err;
    return put_quoted(tokens, n->since_time);
}

tqv_error_t put_skip(rman_string_list **tokens, const skip_spec *s)
{
    // One word at most is written. If several flags are set, inaccessible wins over offline and
    // offline over readonly; with none set, or no record, the bare skip remains because put drops
    // the null word.
    const char *which = !s                ? nullptr
                        : s->inaccessible ? "inaccessible"
                        : s->offline      ? "offline"
                        : s->readonly     ? "readonly"
                                          : nullptr;
    return put(tokens, {"skip", which});
}

// has_thread decides, not the number, so a thread given as 0 is still written.
tqv_error_t put_thread(rman_string_list **tokens, const archlog_range *r)
{
    if (!r->has_thread)
        return nullptr;
    if (tqv_error_t err = put(tokens, {"thread"}))
        return err;
    return put_number(tokens, r->thread);
}

// The range with its bounds, in the form the script gave.
tqv_error_t put_range(rman_string_list **tokens, const archlog_range *r)
{
    tqv_error_t err = nullptr;
    // Times go through put here, which adds no quotes: the token is the text the model holds.
    // Number ranges are handled below, where put_number formats the bounds.
    if (r->by_time) {
        if (r->between) {
            err = put(tokens, {"time", "between", r->from_time});
            // The "and" is written together with its upper bound, so a missing until_time leaves
            // no dangling "and".
            if (!err && r->until_time)
                err = put(tokens, {"and", r->until_time});
        } else if (r->has_from) {
            err = put(tokens, {"from", "time", r->from_time});
        } else {
            err = put(tokens, {"until", "time", r->until_time});
        }
        return err;
    }
    // One word serves the three bounded number forms. For a sequence range from 100 to 200 in
    // thread 1 the tokens read sequence between 100 and 200 thread 1.
    const char *what = r->by_scn ? "scn" : "sequence";
    if (r->between) {
        err = put(tokens, {what, "between"});
        if (!err)
            err = put_number(tokens, r->from_number);
        if (!err)
            err = put(tokens, {"and"});
        if (!err)
            err = put_number(tokens, r->until_number);
    } else if (r->has_from) {
        err = put(tokens, {"from", what});
        if (!err)
            err = put_number(tokens, r->from_number);
    } else if (r->has_until) {
        err = put(tokens, {"until", what});
        if (!err)
            err = put_number(tokens, r->until_number);
    } else {
        // With no bound flag set the range is a single log, taken from the sequence field and not
        // from from_number or until_number.
        err = put(tokens, {"sequence"});
        if (!err)
            err = put_number(tokens, r->sequence);
    }
    // The thread follows the bounds and belongs to sequence ranges; a range by scn or by time ends
    // without it even if has_thread is set.
    if (!err && r->by_sequence)
        err = put_thread(tokens, r);
    return err;
}

// Writes what stands inside the parentheses of one backup spec, without the parentheses or the
// spec's operands, which rman_BACKUP_tokenize adds. The kind decides what value points to, so the
// two must agree. In the kinds that carry a record, the keyword comes first and a null record ends
// the spec there.
tqv_error_t put_spec(rman_string_list **tokens, const backup_spec *spec)
{
    const void *v = spec->value;
    switch (spec->kind) {
    case BSPEC_ARCHIVELOG: {
        const auto *a = static_cast<const archivelog_record_spec *>(v);
        if (tqv_error_t err = put(tokens, {"archivelog"}))
            return err;
        if (!a)
            return nullptr;
        // The tests run from the widest form to the narrowest: all, then like, then a range. The
        // first that applies ends the spec, so a record with all set is written without its
        // pattern or range.
        if (a->all)
            return put(tokens, {"all"});
        if (a->like)  // the grammar takes the pattern as a bare word only
            return put(tokens, {"like", a->like_pattern});
        return a->range ? put_range(tokens, a->range) : nullptr;
    }
    case BSPEC_BACKUPSET: {
        const auto *b = static_cast<const backupset_spec *>(v);
        if (tqv_error_t err = put(tokens, {"backupset"}))
            return err;
        if (!b)
            return nullptr;
        if (b->all)
            return put(tokens, {"all"});
        // A completed-time record takes precedence over the keys, which are written when neither
        // it nor all is set.
        if (const completed_time_spec *c = b->completed) {
            if (tqv_error_t err = put(tokens, {"completed"}))
                return err;
            if (c->after) {
                if (tqv_error_t err = put(tokens, {"after", "="}))
                    return err;
                return put_quoted(tokens, c->second_time);
            }
            if (c->before) {
                if (tqv_error_t err = put(tokens, {"before", "="}))
                    return err;
                return put_quoted(tokens, c->first_time);
            }
            if (tqv_error_t err = put(tokens, {"between"}))
                return err;
            if (tqv_error_t err = put_quoted(tokens, c->first_time))
                return err;
            // Without a second time the spec stops after the first one, so no "and" is left
            // without a bound.
            if (!c->second_time)
                return nullptr;
            if (tqv_error_t err = put(tokens, {"and"}))
                return err;
            return put_quoted(tokens, c->second_time);
        }
        // keys are numbers, which the grammar reads only bare
        return put_list(tokens, b->keys,
                        [&](const char *t) { return rman_string_list_append(tokens, t); });
    }
    case BSPEC_CONTROLFILECOPY: {
        const auto *c = static_cast<const controlfilecopy_spec *>(v);
        if (tqv_error_t err = put(tokens, {"controlfilecopy"}))
            return err;
        if (!c)
            return nullptr;
        if (c->all)
            return put(tokens, {"all"});
        // An empty pattern counts as no pattern, so the name below still gets its turn. With
        // neither pattern nor name the bare controlfilecopy is left.
        if (c->like_pattern && *c->like_pattern) {
            if (tqv_error_t err = put(tokens, {"like"}))
                return err;
            return put_quoted(tokens, c->like_pattern);
        }
        return c->name && *c->name ? put_quoted(tokens, c->name) : nullptr;
    }
    case BSPEC_COPY_OF: {
        const auto *c = static_cast<const copy_of_spec *>(v);
        if (tqv_error_t err = put(tokens, {"copy", "of"}))
            return err;
        if (!c)
            return nullptr;
        if (c->database)
            return put(tokens, {"database"});
        // Datafiles are written bare, as in copy of datafile 3 , 4, while tablespaces are quoted.
        // The test is on the list pointer, so an empty but present datafile list still selects the
        // datafile form.
        if (c->datafiles) {
            if (tqv_error_t err = put(tokens, {"datafile"}))
                return err;
            return put_list(tokens, c->datafiles,
                            [&](const char *t) { return rman_string_list_append(tokens, t); });
        }
        if (tqv_error_t err = put(tokens, {"tablespace"}))
            return err;
        return put_quoted_list(tokens, c->tablespaces);
    }
    case BSPEC_CURRENT_CONTROLFILE: {
        const auto *c = static_cast<const current_controlfile_spec *>(v);
        if (tqv_error_t err = put(tokens, {"current", "controlfile"}))
            return err;
        return c && c->for_standby ? put(tokens, {"for", "standby"}) : nullptr;
    }
    case BSPEC_DATABASE:
        return put(tokens, {"database"});
    case BSPEC_DATAFILECOPY: {
        const auto *d = static_cast<const datafilecopy_spec *>(v);
        if (tqv_error_t err = put(tokens, {"datafilecopy"}))
            return err;
        if (!d)
            return nullptr;
        // Kept as a word or nullptr so that the forms below can append it without a test; put
        // skips the null.
        const char *nodup = d->noduplicates ? "noduplicates" : nullptr;
        if (d->all)
            return put(tokens, {"all", nodup});
        if (d->like_pattern && *d->like_pattern) {
            if (tqv_error_t err = put(tokens, {"like"}))
                return err;
            if (tqv_error_t err = put_quoted(tokens, d->like_pattern))
                return err;
            return put(tokens, {nodup});
        }
        if (d->tags) {
            if (tqv_error_t err = put(tokens, {"from", "tag", "="}))
                return err;
            if (tqv_error_t err = put_quoted_list(tokens, d->tags))
                return err;
            return put(tokens, {nodup});
        }
        return put_quoted_list(tokens, d->names);
    }
    case BSPEC_DATAFILE: {
        if (tqv_error_t err = put(tokens, {"datafile"}))
            return err;
        const auto *d = static_cast<const datafile_spec *>(v);
        // Numbers and names may be mixed in one list: a number is written bare and a name quoted,
        // for example datafile 3 , '/u01/a.dbf'. The item's kind says which type value has, so a
        // wrong kind would misread the pointer.
        for (const datafile_item *i = d ? d->first : nullptr; i; i = i->next) {
            if (i != d->first)
                if (tqv_error_t err = put(tokens, {","}))
                    return err;
            tqv_error_t err = i->kind == DATAFILE_NUMBER
                                  ? put_boxed(tokens, i->value)
                                  : put_quoted(tokens, static_cast<const char *>(i->value));
            if (err)
                return err;
        }
        return nullptr;
    }
    case BSPEC_RECOVERY_AREA:
        return put(tokens, {"recovery", "area"});
    case BSPEC_DB_RECOVERY_FILE_DEST:
        return put(tokens, {"db_recovery_file_dest"});
    case BSPEC_RECOVERY_FILES:
        return put(tokens, {"recovery", "files"});
    case BSPEC_SPFILE:
        return put(tokens, {"spfile"});
    case BSPEC_TABLESPACE:
        if (tqv_error_t err = put(tokens, {"tablespace"}))
            return err;
        return put_quoted_list(tokens, static_cast<const rman_string_list *>(v));
    }
    // Reached when kind holds a value outside the enumeration: nothing is written and no error is
    // returned. A new kind therefore needs its own case, or its spec comes out as empty
    // parentheses.
    return nullptr;
}

// Writes one operand that stands before the specs. The kind fixes the type behind value. Flag
// kinds do not look at value, and the record kinds accept a null one, falling back to the bare
// keyword, a zero or an empty quoted text.
tqv_error_t put_backup_operand(rman_string_list **tokens, const backup_operand *o)
{
    const void *v = o->value;
    switch (o->kind) {
    case BOP_AS: {
        const auto *a = static_cast<const backup_as *>(v);
        if (tqv_error_t err = put(tokens, {"as"}))
            return err;
        if (!a)
            return nullptr;
        // Compressed is tested first because it implies a backup set: the words are compressed
        // backupset whether or not the backupset flag is set as well.
        if (a->compressed)
            return put(tokens, {"compressed", "backupset"});
        return put(tokens, {a->backupset ? "backupset" : a->copy ? "copy" : nullptr});
    }
    case BOP_CHANNEL:
        if (tqv_error_t err = put(tokens, {"channel", "="}))
            return err;
        return put_quoted(tokens, static_cast<const char *>(v));
    case BOP_CHECK_LOGICAL:
        return put(tokens, {"check", "logical"});
    case BOP_COPIES:
    case BOP_DISKRATIO:
    case BOP_FILESPERSET:
    case BOP_POOL: {
        // These four operands share one shape, word = number, so just the word differs. The last
        // branch stands for filesperset; a kind added to the case labels needs a test of its own
        // here, or it would be written as filesperset.
        const char *word = o->kind == BOP_COPIES      ? "copies"
                           : o->kind == BOP_DISKRATIO ? "diskratio"
                           : o->kind == BOP_POOL      ? "pool"
                                                      : "filesperset";
        if (tqv_error_t err = put(tokens, {word, "="}))
            return err;
        return put_boxed(tokens, v);
    }
    case BOP_DEVICE_TYPE:
        if (tqv_error_t err = put(tokens, {"device", "type", "="}))
            return err;
        return put_quoted(tokens, static_cast<const char *>(v));
    case BOP_DURATION: {
        const auto *d = static_cast<const duration_spec *>(v);
        if (tqv_error_t err = put(tokens, {"duration"}))
            return err;
        // Hours, colon and minutes are three tokens and the minutes are not padded: 2 hours and 5
        // minutes read duration 2 : 5. A missing record gives 0 : 0.
        if (tqv_error_t err = put_number(tokens, d ? d->hours : 0))
            return err;
        if (tqv_error_t err = put(tokens, {":"}))
            return err;
        if (tqv_error_t err = put_number(tokens, d ? d->minutes : 0))
            return err;
        if (!d)
            return nullptr;
        // The three flags are independent and are written in this fixed order. With partial and
        // minimize_load set, the text ends in partial minimize load.
        if (d->partial)
            if (tqv_error_t err = put(tokens, {"partial"}))
                return err;
        if (d->minimize_load)
            if (tqv_error_t err = put(tokens, {"minimize", "load"}))
                return err;
        return d->minimize_time ? put(tokens, {"minimize", "time"}) : nullptr;
    }
    case BOP_DB_FILE_NAME_CONVERT: {
        const auto *n = static_cast<const name_convert *>(v);
        if (tqv_error_t err = put(tokens, {"db_file_name_convert", "=", "("}))
            return err;
        // The patterns follow the list order, which put_names keeps.
        if (tqv_error_t err = put_names(tokens, n ? n->patterns : nullptr))
            return err;
        return put(tokens, {")"});
    }
    case BOP_FORCE:
        return put(tokens, {"force"});
    case BOP_FORMAT:
        if (tqv_error_t err = put(tokens, {"format", "="}))
            return err;
        return put_quoted_list(tokens, static_cast<const rman_string_list *>(v));
    case BOP_FOR_RECOVER_OF: {
        const auto *f = static_cast<const for_recovery_of_spec *>(v);
        if (tqv_error_t err = put(tokens, {"for", "recover", "of"}))
            return err;
        if (!f)
            return nullptr;
        // The copy form takes an optional tag and an optional datafile copy format, and leaves out
        // whichever is null or empty. The other form needs its tag, so it is written even when
        // empty, as tag = ''.
        if (f->copy) {
            if (tqv_error_t err = put(tokens, {"copy"}))
                return err;
            if (f->tag && *f->tag) {
                if (tqv_error_t err = put(tokens, {"with", "tag", "="}))
                    return err;
                if (tqv_error_t err = put_quoted(tokens, f->tag))
                    return err;
            }
            if (f->datafilecopy_format && *f->datafilecopy_format) {
                if (tqv_error_t err = put(tokens, {"datafilecopy", "format", "="}))
                    return err;
                return put_quoted(tokens, f->datafilecopy_format);
            }
            return nullptr;
        }
        if (tqv_error_t err = put(tokens, {"tag", "="}))
            return err;
        return put_quoted(tokens, f->tag);
    }
    case BOP_FULL:
        return put(tokens, {"full"});
    case BOP_INCREMENTAL: {
        const auto *i = static_cast<const incremental_spec *>(v);
        if (tqv_error_t err = put(tokens, {"incremental"}))
            return err;
        if (!i)
            return nullptr;
        // The flag and not the value tells whether a level was given, since level 0 is a valid
        // level and must be written. Level 1 with cumulative set gives incremental level 1
        // cumulative; an scn start comes between the two.
        if (i->has_level) {
            if (tqv_error_t err = put(tokens, {"level"}))
                return err;
            if (tqv_error_t err = put_number(tokens, i->level))
                return err;
        }
        if (i->has_scn) {
            if (tqv_error_t err = put(tokens, {"from", "scn"}))
                return err;
            if (tqv_error_t err = put_number(tokens, i->scn))
                return err;
        }
        return i->cumulative ? put(tokens, {"cumulative"}) : nullptr;
    }
    case BOP_KEEP:
        return put_keep(tokens, static_cast<const keep_option *>(v));
    case BOP_MAXSETSIZE:
        if (tqv_error_t err = put(tokens, {"maxsetsize", "="}))
            return err;
        return put_size(tokens, v);
    case BOP_NOT_BACKED_UP:
        return put_not_backed_up(tokens, static_cast<const not_backed_up_spec *>(v));
    case BOP_NOCHECKSUM:
        return put(tokens, {"nochecksum"});
    case BOP_NOEXCLUDE:
        return put(tokens, {"noexclude"});
    case BOP_PROXY: {
        const auto *p = static_cast<const proxy_spec *>(v);
        return put(tokens, {"proxy", p && p->only ? "only" : nullptr});
    }
    case BOP_REUSE:
        return put(tokens, {"reuse"});
    case BOP_SKIP:
        return put_skip(tokens, static_cast<const skip_spec *>(v));
    case BOP_TAG:
        // The backup-level tag is written without "=" and quoted; the tag of a single spec, in
        // put_spec_operand, has the "=" and may be bare.
        if (tqv_error_t err = put(tokens, {"tag"}))
            return err;
        return put_quoted(tokens, static_cast<const char *>(v));
    case BOP_VALIDATE:
        return put(tokens, {"validate"});
    }
    return nullptr;
}

// Counterpart of put_backup_operand for operands inside a spec's parentheses or after plus
// archivelog. The two enumerations number the same words differently, so a kind of one must not be
// passed to the other. Channel and tag go through put_name here and are quoted when they need it.
tqv_error_t put_spec_operand(rman_string_list **tokens, const backup_spec_operand *o)
{
    const void *v = o->value;
    switch (o->kind) {
    case BSOP_CHANNEL:
        if (tqv_error_t err = put(tokens, {"channel", "="}))
            return err;
        return put_name(tokens, static_cast<const char *>(v));
    case BSOP_DELETE_INPUT: {
        const auto *d = static_cast<const delete_input_spec *>(v);
        // The optional word stands in the middle: delete all input with the flag set, delete input
        // without it or without a record.
        return put(tokens, {"delete", d && d->all ? "all" : nullptr, "input"});
    }
    case BSOP_DISKRATIO:
    case BSOP_FILESPERSET:
    case BSOP_POOL: {
        const char *word = o->kind == BSOP_DISKRATIO ? "diskratio"
                           : o->kind == BSOP_POOL    ? "pool"
                                                     : "filesperset";
        if (tqv_error_t err = put(tokens, {word, "="}))
            return err;
        return put_boxed(tokens, v);
    }
    case BSOP_FORCE:
        return put(tokens, {"force"});
    case BSOP_FORMAT:
        if (tqv_error_t err = put(tokens, {"format", "="}))
            return err;
        return put_quoted_list(tokens, static_cast<const rman_string_list *>(v));
    case BSOP_FROM_TAG:
        if (tqv_error_t err = put(tokens, {"from", "tag", "="}))
            return err;
        return put_quoted(tokens, static_cast<const char *>(v));
    case BSOP_INCLUDE_CURRENT_CONTROLFILE: {
        const auto *i = static_cast<const include_controlfile_spec *>(v);
        if (tqv_error_t err = put(tokens, {"include", "current", "controlfile"}))
            return err;
        return i && i->for_standby ? put(tokens, {"for", "standby"}) : nullptr;
    }
    case BSOP_KEEP:
        return put_keep(tokens, static_cast<const keep_option *>(v));
    case BSOP_MAXSETSIZE:
        if (tqv_error_t err = put(tokens, {"maxsetsize", "="}))
            return err;
        return put_size(tokens, v);
    case BSOP_NOT_BACKED_UP:
        return put_not_backed_up(tokens, static_cast<const not_backed_up_spec *>(v));
    case BSOP_NOEXCLUDE:
        return put(tokens, {"noexclude"});
    case BSOP_REUSE:
        return put(tokens, {"reuse"});
    case BSOP_SKIP:
        return put_skip(tokens, static_cast<const skip_spec *>(v));
    case BSOP_TAG:
        if (tqv_error_t err = put(tokens, {"tag", "="}))
            return err;
        return put_name(tokens, static_cast<const char *>(v));
    }
    return nullptr;
}

// The common error of the tokenizers for a missing record, 2049/13. fn carries the name of the
// tokenizer that found it.
tqv_error_t null_record(const char *fn)
{
    return tqv_error_raise(fn, RMAN_MODEL_AREA, RMAN_ERR_NULL, 65095,
                           "The command pointer is NULL.");
}

// Entry and exit lines around one tokenizer's body.
template <class Body>
tqv_error_t logged(rman_script *script, const char *fn, Body body)
{
    // A null script is accepted and passes a null logger on, so a command can be written without
    // its script.
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    // The body is a lambda, so an early return inside it ends the body alone and the exit line is
    // still logged with the error. Code moved out of the lambda would lose that.
    tqv_error_t err = body();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

}  // namespace

// Tells whether a name can be written without quotes and read back as the same single word. It
// returns 1 for ch1 and 0 for null, empty text, 12, K, tag or a name with a blank. A caller that
// gets 0 has to quote the name or choose another form.
int rman_is_plain_word(const char *text)
{
    // '#' is refused at the start of a word only; a name such as a#1 passes.
    if (!text || !*text || *text == '#')
        return 0;
    bool all_digits = true;
    for (const char *p = text; *p; ++p) {
        // White space, quotes and the script's punctuation would end the word or split it, so a
        // single one of them rules out the bare form.
        if (strchr(" \t\r\n\"'(),/:;=@{}", *p))
            return 0;
        if (*p < '0' || *p > '9')
            all_digits = false;
    }
    // Digits alone would read back as a number: 12 is refused, while 12a passes.
    if (all_digits)
        return 0;
    // Concerns one-character texts: K, M and G are the letters of a size unit, so a channel named
    // K needs quotes while K1 does not.
    if (!text[1] && strchr("KMGkmg|", *text))
        return 0;
    for (const char *k : Keywords)
        if (strcasecmp(k, text) == 0)
            return 0;
    return 1;
}

// Puts text between quotes in a new buffer the caller frees. text must not be null, which
// put_quoted ensures for its callers. *out is set on success only.
tqv_error_t add_quotes(char **out, const char *text)
{
    // Two quotes and the terminator need three bytes beyond the text, so the spare 128 are enough
    // and snprintf does not cut.
    const size_t size = strlen(text) + 128;
    char *buffer = static_cast<char *>(malloc(size));
    if (!buffer)
        return tqv_error_create("add_quotes", RMAN_MODEL_AREA, RMAN_ERR_NOMEM);
    // Double quotes are used when the text holds an apostrophe and no double quote: it's becomes
    // "it's". Text without an apostrophe goes in single quotes, so say "x" becomes 'say "x"'.
    const bool doubled = strchr(text, '\'') && !strchr(text, '"');
    snprintf(buffer, size, doubled ? "\"%s\"" : "'%s'", text);
    *out = buffer;
    return nullptr;
}

// Writes the channel, its device type and then the operands in list order, for example allocate
// channel ch1 device type 'disk' maxopenfiles 8 ;. The name is bare where put_name allows it and
// the device type is quoted.
tqv_error_t rman_ALLOCATE_CHANNEL_tokenize(rman_script *script, rman_allocate_channel *command,
                                           rman_string_list **tokens, int include_credentials)
{
    static const char fn[] = "rman_ALLOCATE_CHANNEL_tokenize";
    return logged(script, fn, [&]() -> tqv_error_t {
        if (!command)
            return null_record(fn);
        if (!tokens)
            return tqv_error_raise(fn, RMAN_MODEL_AREA, RMAN_ERR_NULL, 65599,
                                   "The token list pointer is NULL.");
        if (tqv_error_t err = put(tokens, {"allocate", command->auxiliary ? "auxillary" : nullptr,
                                           "channel"}))
            return err;
        if (tqv_error_t err = put_name(tokens, command->channel))
            return err;
        if (tqv_error_t err = put(tokens, {"device", "type"}))
            return err;
        if (tqv_error_t err = put_quoted(tokens, command->device_type))
            return err;
        for (alloc_operand *o = command->operands ? command->operands->first : nullptr; o;
             o = o->next) {
            tqv_error_t err = nullptr;
            switch (o->kind) {
            case ALLOC_CONNECT:
                // Without credentials the whole operand is dropped, its connect keyword included,
                // so no half-written operand is left. Otherwise the record is read without a null
                // test, so a connect operand must carry one.
                if (include_credentials) {
                    const auto *c = static_cast<const alloc_connect *>(o->value);
                    err = put(tokens, {"connect", "="});
                    if (!err)
                        err = put_credentials(tokens, c->user, c->password, c->service);
                }
                break;
            case ALLOC_FORMAT:
                err = put(tokens, {"format"});
                if (!err)
                    err = put_quoted_list(tokens, static_cast<rman_string_list *>(o->value));
                break;
            case ALLOC_MAXOPENFILES:
                err = put(tokens, {"maxopenfiles"});
                if (!err)
                    err = put_boxed(tokens, o->value);
                break;
            case ALLOC_MAXPIECESIZE:
            case ALLOC_RATE:
                err = put(tokens, {o->kind == ALLOC_RATE ? "rate" : "maxpiecesize"});
                if (!err)
                    err = put_size(tokens, o->value);
                break;
            case ALLOC_PARMS:
            case ALLOC_SEND:
                err = put(tokens, {o->kind == ALLOC_SEND ? "send" : "parms"});
                if (!err)
                    err = put_quoted(tokens, static_cast<const char *>(o->value));
                break;
            }
            // The cases only set err and break, so this one test covers them and ends the walk at
            // the first failure.
            if (err)
                return err;
        }
        // The line break is a token of its own. rman_join_tokens puts no blank after it, so the
        // next command starts at the beginning of its line.
        return put(tokens, {";", "\n"});
    });
}

// Picks the login form from the parts that are present. User, password and service together give
// one quoted text; user and password alone are written bare if both are plain words; otherwise a
// catalog connect or a partial login becomes / @. A target connect with no parts is written as
// connect target ;.
tqv_error_t rman_CONNECT_tokenize(rman_script *script, rman_connect *command,
                                  rman_string_list **tokens, int include_credentials)
{
    static const char fn[] = "rman_CONNECT_tokenize";
    return logged(script, fn, [&]() -> tqv_error_t {
        if (!command)
            return null_record(fn);
        // Without credentials the command is left out entirely, its semicolon and line break too,
        // and this counts as success.
        if (!include_credentials)
            return nullptr;
        // Any type other than "catalog", a null one included, is written as target.
        const bool catalog = command->type && strcmp(command->type, "catalog") == 0;
        if (tqv_error_t err = put(tokens, {"connect", catalog ? "catalog" : "target"}))
            return err;
        tqv_error_t err = nullptr;
        if (command->user && command->password && command->service) {
            err = put_credentials(tokens, command->user, command->password, command->service);
        } else if (command->user && command->password && rman_is_plain_word(command->user) &&
                   rman_is_plain_word(command->password)) {
            // user/password without a service has only the bare form
            err = put(tokens, {command->user, "/", command->password});
        } else if (catalog || command->user || command->password || command->service) {
            // nothing that can be written: the operating-system login form
            err = put(tokens, {"/", "@"});
        }
        if (err)
            return err;
        return put(tokens, {";", "\n"});
    });
}

// Serves two places in a backup command: the operands of each spec and those after plus
// archivelog. A null or empty list writes nothing and succeeds, but a null token list is an error.
tqv_error_t rman_BACKUP_SPEC_OPERAND_tokenize(rman_script *script,
                                              backup_spec_operand_list *operands,
                                              rman_string_list **tokens)
{
    static const char fn[] = "rman_BACKUP_SPEC_OPERAND_tokenize";
    return logged(script, fn, [&]() -> tqv_error_t {
        if (!tokens)
            return tqv_error_raise(fn, RMAN_MODEL_AREA, RMAN_ERR_NULL, 65600,
                                   "The tokens list pointer is NULL");
        for (backup_spec_operand *o = operands ? operands->first : nullptr; o; o = o->next)
            if (tqv_error_t err = put_spec_operand(tokens, o))
                return err;
        return nullptr;
    });
}

// Writes the command in a fixed order: operands, the specs, then plus archivelog with its
// operands. A full database backup tagged nightly reads backup full ( database tag = nightly )
// plus archivelog ;.
tqv_error_t rman_BACKUP_tokenize(rman_script *script, rman_backup *command,
                                 rman_string_list **tokens)
{
    static const char fn[] = "rman_BACKUP_tokenize";
    return logged(script, fn, [&]() -> tqv_error_t {
        if (!command)
            return null_record(fn);
        if (tqv_error_t err = put(tokens, {"backup"}))
            return err;
        for (backup_operand *o = command->operands ? command->operands->first : nullptr; o;
             o = o->next)
            if (tqv_error_t err = put_backup_operand(tokens, o))
                return err;
        for (backup_spec *s = command->specs ? command->specs->first : nullptr; s; s = s->next) {
            // Parentheses go round every spec, even a lone one. They tie the operands to their own
            // spec; without them a tag or format could be read as belonging to the next spec or to
            // the whole command.
            if (tqv_error_t err = put(tokens, {"("}))
                return err;
            if (tqv_error_t err = put_spec(tokens, s))
                return err;
            if (tqv_error_t err = rman_BACKUP_SPEC_OPERAND_tokenize(script, s->operands, tokens))
                return err;
            if (tqv_error_t err = put(tokens, {")"}))
                return err;
        }
        if (command->plus_archivelog) {
            // Two words in one token; the single blank between them survives the append. The
            // operands that follow belong to the archived logs, so they must not be written before
            // it.
            if (tqv_error_t err = put(tokens, {"plus archivelog"}))
                return err;
            if (tqv_error_t err = rman_BACKUP_SPEC_OPERAND_tokenize(
                    script, command->plus_archivelog_operands, tokens))
                return err;
        }
        return put(tokens, {";", "\n"});
    });
}

// The channel name is quoted here whatever it looks like, while the allocate command may write the
// same name bare: release channel = 'ch1' ;.
tqv_error_t rman_RELEASE_CHANNEL_tokenize(rman_script *script, rman_release_channel *command,
                                          rman_string_list **tokens)
{
    static const char fn[] = "rman_RELEASE_CHANNEL_tokenize";
    return logged(script, fn, [&]() -> tqv_error_t {
        if (!command)
            return null_record(fn);
        if (tqv_error_t err = put(tokens, {"release", "channel", "="}))
            return err;
        if (tqv_error_t err = put_quoted(tokens, command->channel))
            return err;
        return put(tokens, {";", "\n"});
    });
}

// Writes the optional target, then the command text and the parms, each if present. The attributes
// field is not used: the text comes from the command string itself.
tqv_error_t rman_SEND_tokenize(rman_script *script, rman_send *command, rman_string_list **tokens)
{
    static const char fn[] = "rman_SEND_tokenize";
    return logged(script, fn, [&]() -> tqv_error_t {
        if (!command)
            return null_record(fn);
        if (tqv_error_t err = put(tokens, {"send"}))
            return err;
        // Channels win over device types; if a record held both, the device types would not be
        // written.
        if (command->channels) {
            if (tqv_error_t err = put(tokens, {"channel", "="}))
                return err;
            if (tqv_error_t err = put_quoted_list(tokens, command->channels))
                return err;
        } else if (command->device_types) {
            if (tqv_error_t err = put(tokens, {"device", "type", "="}))
                return err;
            tqv_error_t err = put_list(tokens, command->device_types, [&](const char *t) {
                // The disk device is written bare, in the case the script used, and any other
                // device type is quoted.
                return strcasecmp(t, "disk") == 0 ? rman_string_list_append(tokens, t)
                                                  : put_quoted(tokens, t);
            });
            if (err)
                return err;
        }
        if (command->command)
            if (tqv_error_t err = put_quoted(tokens, command->command))
                return err;
        if (command->parms) {
            if (tqv_error_t err = put(tokens, {"parms"}))
                return err;
            if (tqv_error_t err = put_quoted(tokens, command->parms))
                return err;
        }
        return put(tokens, {";", "\n"});
    });
}

// Lays out skipped statements from their plain words, where a ";" word marks an end. The words a b
// ; ; c ; give a line with a b ;, then an indented line with c ;, then an empty line. The words
// themselves are not changed or quoted.
tqv_error_t rman_IGNORE_tokenize(rman_script *script, rman_string_list *command,
                                 rman_string_list **tokens)
{
    static const char fn[] = "rman_IGNORE_tokenize";
    return logged(script, fn, [&]() -> tqv_error_t {
        if (!command)
            return null_record(fn);
        // in_statement says that words have been written since the last ";". after_break says that
        // a line break has just been written for a ";". first stays true until the first word,
        // which gets no indent.
        bool first = true, in_statement = false, after_break = false;
        for (const rman_string_node *n = command->first; n; n = n->next) {
            tqv_error_t err = nullptr;
            if (strcmp(n->text, ";") == 0) {
                // A ";" that ends a statement is written with a line break. One with no words
                // before it is not written itself: right after a break it is swallowed and clears
                // the flag, otherwise it becomes an empty line. A run of them therefore adds a
                // line break for every second one.
                if (in_statement) {
                    err = put(tokens, {";", "\n"});
                    after_break = true;
                } else if (!after_break) {
                    err = put(tokens, {"\n"});
                    after_break = true;
                } else {
                    after_break = false;
                }
                in_statement = false;
            } else {
                // Each statement after the first starts with a tab. The test must come before
                // in_statement is set, or no statement would be indented.
                if (!in_statement && !first)
                    err = put(tokens, {"\t"});
                if (!err)
                    err = rman_string_list_append(tokens, n->text);
                in_statement = true;
                first = false;
            }
            if (err)
                return err;
        }
        // Written in every case: it ends a statement that had no ";", leaves an empty line after
        // one that had, and is the only output for an empty list.
        return put(tokens, {"\n"});
    });
}

// The one place that maps a type to the record behind the untyped pointer, so type and record must
// have been set together. command must not be null, while a null record is reported by the
// tokenizer. The credentials switch reaches the allocate and connect commands, the two whose
// records hold login parts.
tqv_error_t rman_tokenize_command(rman_script *script, rman_command *command,
                                  rman_string_list **tokens, int include_credentials)
{
    switch (command->type) {
    case RMAN_ALLOCATE_CHANNEL:
        return rman_ALLOCATE_CHANNEL_tokenize(script,
                                              static_cast<rman_allocate_channel *>(command->record),
                                              tokens, include_credentials);
    case RMAN_CONNECT:
        return rman_CONNECT_tokenize(script, static_cast<rman_connect *>(command->record), tokens,
                                     include_credentials);
    case RMAN_BACKUP:
        return rman_BACKUP_tokenize(script, static_cast<rman_backup *>(command->record), tokens);
    case RMAN_RELEASE_CHANNEL:
        return rman_RELEASE_CHANNEL_tokenize(script,
                                             static_cast<rman_release_channel *>(command->record),
                                             tokens);
    case RMAN_SEND:
        return rman_SEND_tokenize(script, static_cast<rman_send *>(command->record), tokens);
    case RMAN_IGNORE:
        return rman_IGNORE_tokenize(script, static_cast<rman_string_list *>(command->record),
                                    tokens);
    }
    // A type outside the enumeration writes nothing and succeeds.
    return nullptr;
}

// Joins the tokens with one blank after each, except after a line break: full, ;, and a break give
// "full ; " and the end of the line. A null or empty list gives an empty text. The caller frees
// the buffer, and *text is set on success only.
tqv_error_t rman_join_tokens(const rman_string_list *tokens, char **text)
{
    size_t sum = 0;
    // Counts one separator for each token, even for line breaks that get none, so the sum is an
    // upper bound of the text's length.
    for (const rman_string_node *n = tokens ? tokens->first : nullptr; n; n = n->next)
        sum += strlen(n->text) + 1;
    // Rounds down to whole kilobytes after adding two, which leaves more than 1024 bytes beyond
    // the sum: 1000 gives 2048 and 1024 gives 3072. Dropping the added part would let the rounding
    // cut into the text.
    const size_t size = (sum + 2048) / 1024 * 1024;
    // The zeroed buffer supplies the terminator, since the appends below copy characters without
    // one.
    char *buffer = static_cast<char *>(calloc(1, size));
    if (!buffer)
        return tqv_error_create("rman_script_get_text", RMAN_MODEL_AREA, RMAN_ERR_NOMEM);
    // qj_strlcat's bounded appends, with the end kept instead of searched for
    size_t at = 0;
    auto append = [&](const char *t, size_t length) {
        // The last byte is kept out of the room, so it stays zero and the text ends there at the
        // latest. at cannot pass size - 1, so the subtraction does not wrap.
        const size_t room = size - 1 - at;
        const size_t n = length < room ? length : room;
        memcpy(buffer + at, t, n);
        at += n;
    };
    for (const rman_string_node *n = tokens ? tokens->first : nullptr; n; n = n->next) {
        append(n->text, strlen(n->text));
        // No blank after a line break, so the next line starts with its own first word or tab.
        if (strcmp(n->text, "\n") != 0)
            append(" ", 1);
    }
    *text = buffer;
    return nullptr;
}
