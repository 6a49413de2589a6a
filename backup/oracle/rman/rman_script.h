// The RMAN script model: a script's blocks, its commands and every operand
// record, the constructors the parser calls, reading a script file and
// writing a model back as script text.
//
// State: a script owns its blocks, a block its commands, a command its
// record, and every record the lists, records and strings it points to;
// nothing in the model is shared, and freeing frees each part once. Lists
// keep first and last so every append is constant time. A model is filled
// once by rman_parse and then only read, by one thread at a time.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

// Error area of the model and the tokenizers, and its codes.
constexpr int64_t RMAN_MODEL_AREA = 2049;
constexpr int64_t RMAN_ERR_NOMEM = 1;
constexpr int64_t RMAN_ERR_NULL = 13;
constexpr int64_t RMAN_ERR_FILE = 16;

// Largest script file read whole; a longer one is refused with code 16.
constexpr uint64_t RMAN_SCRIPT_MAX_BYTES = 64u << 20;

struct rman_string_node {
    char *text;
    rman_string_node *next;
};
struct rman_string_list {
    rman_string_node *first, *last;
};

struct size_spec {
    uint64_t value;
    char unit;
};

enum rman_command_type : int32_t {
    RMAN_ALLOCATE_CHANNEL = 1,
    RMAN_BACKUP = 2,
    RMAN_CONNECT = 3,
    RMAN_RELEASE_CHANNEL = 4,
    RMAN_SEND = 5,
    RMAN_IGNORE = 6,
};

enum alloc_operand_kind : int32_t {
    ALLOC_CONNECT = 0,
    ALLOC_FORMAT = 1,
    ALLOC_MAXOPENFILES = 2,
    ALLOC_MAXPIECESIZE = 3,
    ALLOC_PARMS = 4,
    ALLOC_RATE = 5,
    ALLOC_SEND = 6,
};

struct alloc_connect {
    char *user, *password, *service;
};
// value: alloc_connect*, rman_string_list*, uint64_t*, size_spec* or char*.
struct alloc_operand {
    alloc_operand_kind kind;
    void *value;
    alloc_operand *next;
};
struct alloc_operand_list {
    alloc_operand *first, *last;
};

struct rman_allocate_channel {
    int32_t auxiliary;
    char *channel;
    char *device_type;
    alloc_operand_list *operands;
};

struct rman_connect {
    char *type;  // "target" or "catalog"
    char *user, *password, *service;
};

struct rman_release_channel {
    char *channel;
};

struct rman_send {
    rman_string_list *channels;
    rman_string_list *device_types;
    char *command;
    attr *attributes;
    char *parms;
};

enum backup_operand_kind : int32_t {
    BOP_AS = 0,
    BOP_CHANNEL = 1,
    BOP_CHECK_LOGICAL = 2,
    BOP_COPIES = 3,
    BOP_DEVICE_TYPE = 4,
    BOP_DISKRATIO = 5,
    BOP_DURATION = 6,
    BOP_DB_FILE_NAME_CONVERT = 7,
    BOP_FILESPERSET = 8,
    BOP_FORCE = 9,
    BOP_FORMAT = 10,
    BOP_FOR_RECOVER_OF = 11,
    BOP_FULL = 12,
    BOP_INCREMENTAL = 13,
    BOP_KEEP = 14,
    BOP_MAXSETSIZE = 15,
    BOP_NOT_BACKED_UP = 16,
    BOP_NOCHECKSUM = 17,
    BOP_NOEXCLUDE = 18,
    BOP_POOL = 19,
    BOP_PROXY = 20,
    BOP_REUSE = 21,
    BOP_SKIP = 22,
    BOP_TAG = 23,
    BOP_VALIDATE = 24,
};

struct backup_as {
    int32_t backupset, compressed, copy;
};
struct duration_spec {
    uint64_t hours, minutes;
    int32_t partial, minimize_load, minimize_time;
};
struct name_convert {
    rman_string_list *patterns;
};
struct for_recovery_of_spec {
    char *tag;
    char *datafilecopy_format;
    int32_t copy;
};
struct incremental_spec {
    int32_t has_level;
    uint64_t level;
    int32_t has_scn;
    uint64_t scn;
    int32_t cumulative;
};
struct keep_option {
    int32_t keep, forever;
    char *until_time;
    int32_t logs;
};
struct not_backed_up_spec {
    int32_t count_form, has_times;
    uint64_t times;
    char *since_time;
};
struct proxy_spec {
    int32_t only;
};
struct skip_spec {
    int32_t inaccessible, offline, readonly;
};

// value: the kind's record, a boxed uint64_t, a char*, a rman_string_list*,
// or none for a flag kind.
struct backup_operand {
    backup_operand_kind kind;
    void *value;
    backup_operand *next;
};
struct backup_operand_list {
    backup_operand *first, *last;
};

enum backup_spec_kind : int32_t {
    BSPEC_ARCHIVELOG = 0,
    BSPEC_BACKUPSET = 1,
    BSPEC_CONTROLFILECOPY = 2,
    BSPEC_COPY_OF = 3,
    BSPEC_CURRENT_CONTROLFILE = 4,
    BSPEC_DATABASE = 5,
    BSPEC_DATAFILECOPY = 6,
    BSPEC_DATAFILE = 7,
    BSPEC_RECOVERY_AREA = 8,
    BSPEC_DB_RECOVERY_FILE_DEST = 9,
    BSPEC_RECOVERY_FILES = 10,
    BSPEC_SPFILE = 11,
    BSPEC_TABLESPACE = 12,
};

// One archived-log range. has_from, has_until and between say which form
// the script wrote, so the range is written back with its bounds.
struct archlog_range {
    int32_t by_scn, by_sequence, by_time;
    uint64_t from_number;
    uint64_t sequence;
    uint64_t until_number;
    char *from_time;
    char *until_time;
    int32_t has_thread;
    uint64_t thread;
    int32_t has_from, has_until, between;
};
struct archivelog_record_spec {
    int32_t all;
    int32_t like;
    char *like_pattern;
    archlog_range *range;
};
struct completed_time_spec {
    int32_t after, before, between;
    char *first_time;
    char *second_time;
};
struct backupset_spec {
    int32_t all;
    completed_time_spec *completed;
    rman_string_list *keys;
};
struct controlfilecopy_spec {
    char *name;
    int32_t all;
    char *like_pattern;
};
struct copy_of_spec {
    int32_t database;
    rman_string_list *datafiles;
    rman_string_list *tablespaces;
};
struct current_controlfile_spec {
    int32_t for_standby;
};
struct datafilecopy_spec {
    int32_t all;
    rman_string_list *names;
    rman_string_list *tags;
    int32_t noduplicates;
    char *like_pattern;
};

enum datafile_item_kind : int32_t { DATAFILE_NAME = 0, DATAFILE_NUMBER = 1 };
// value: char* for a name, boxed uint64_t for a number.
struct datafile_item {
    datafile_item_kind kind;
    void *value;
    datafile_item *next;
};
struct datafile_spec {
    datafile_item *first, *last;
};

enum backup_spec_operand_kind : int32_t {
    BSOP_CHANNEL = 0,
    BSOP_DELETE_INPUT = 1,
    BSOP_DISKRATIO = 2,
    BSOP_FILESPERSET = 3,
    BSOP_FORCE = 4,
    BSOP_FORMAT = 5,
    BSOP_FROM_TAG = 6,
    BSOP_INCLUDE_CURRENT_CONTROLFILE = 7,
    BSOP_KEEP = 8,
    BSOP_MAXSETSIZE = 9,
    BSOP_NOT_BACKED_UP = 10,
    BSOP_NOEXCLUDE = 11,
    BSOP_POOL = 12,
    BSOP_REUSE = 13,
    BSOP_SKIP = 14,
    BSOP_TAG = 15,
};

struct delete_input_spec {
    int32_t all;
};
struct include_controlfile_spec {
    int32_t for_standby;
};

struct backup_spec_operand {
    backup_spec_operand_kind kind;
    void *value;
    backup_spec_operand *next;
};
struct backup_spec_operand_list {
    backup_spec_operand *first, *last;
};

struct backup_spec {
    backup_spec_kind kind;
    void *value;
    backup_spec_operand_list *operands;
    backup_spec *next;
};
struct backup_spec_list {
    backup_spec *first, *last;
};

struct rman_backup {
    backup_operand_list *operands;
    backup_spec_list *specs;
    int32_t plus_archivelog;
    backup_spec_operand_list *plus_archivelog_operands;
};

// record: the type's record; for IGNORE the rman_string_list of its words.
struct rman_command {
    rman_command_type type;
    void *record;
    rman_command *next;
};

struct rman_block {
    int32_t in_run;
    rman_command *first, *last;
    rman_block *next;
};

struct rman_script {
    char *file_name;
    int32_t has_ignored;
    rman_block *first, *last;
    tqv_logger_t logger;  // borrowed
};
typedef rman_script rman_script_t;

// Appends a copy of text (white-space runs made one blank unless the text is
// blanks only); none or "" is ignored. Creates *list on first use. Returns
// none, or 2049/1 when a copy fails (the list is unchanged).
tqv_error_t rman_string_list_append(rman_string_list **list, const char *text);
void rman_string_list_free(rman_string_list *list);

// A zeroed model for the file (a copy of the name kept, the logger
// borrowed), or none when the copy fails. It reads nothing.
rman_script_t *rman_script_new(tqv_logger_t logger, const char *file_name);
// Frees the model and resets the parser's leftovers (rman_parse_reset);
// none does nothing. Not while a parse runs.
void rman_script_free(rman_script_t *script);

tqv_error_t rman_script_add_block(rman_script *script, rman_block *block);
// Always succeeds; the script serves only for logging.
tqv_error_t rman_script_add_command_to_block(rman_script *script, rman_block *block,
                                             rman_command *command);
// Wraps *tokens into an IGNORE command at the block's end and takes the list
// (*tokens becomes none); a none list does nothing.
tqv_error_t rman_script_add_ignored_to_block(rman_script *script, rman_block *block,
                                             rman_string_list **tokens);

// Constructors: on success *out holds the command, which owns the pointers
// given (CONNECT and RELEASE CHANNEL copy their texts). On failure nothing
// is returned and the pointers given stay the caller's.
tqv_error_t rman_comm_ALLOCATE_CHANNEL(rman_command **out, int auxiliary, char *channel,
                                       char *device_type, alloc_operand_list *operands);
tqv_error_t rman_comm_CONNECT(rman_command **out, const char *type, const char *user,
                              const char *password, const char *service);
tqv_error_t rman_comm_BACKUP(rman_command **out, backup_operand_list *operands,
                             backup_spec_list *specs, int plus_archivelog,
                             backup_spec_operand_list *plus_archivelog_operands);
tqv_error_t rman_comm_RELEASE_CHANNEL(rman_command **out, const char *channel);
// Fails with parms_string_to_attrlist's error when command is not an
// environment list.
tqv_error_t rman_comm_SEND(rman_command **out, rman_string_list *channels,
                           rman_string_list *device_types, char *command, char *parms);
tqv_error_t rman_comm_IGNORE(rman_command **out, rman_string_list *tokens);

// Frees one command and its record, or the record of one kind alone.
void rman_command_free(rman_command *command);
void rman_alloc_operand_list_free(alloc_operand_list *list);
void rman_backup_operand_list_free(backup_operand_list *list);
void rman_backup_operand_value_free(backup_operand_kind kind, void *value);
void rman_backup_spec_list_free(backup_spec_list *list);
void rman_backup_spec_value_free(backup_spec_kind kind, void *value);
void rman_backup_spec_operand_list_free(backup_spec_operand_list *list);
void rman_backup_spec_operand_value_free(backup_spec_operand_kind kind, void *value);
void rman_datafile_spec_free(datafile_item *first);
void rman_keep_option_free(keep_option *keep);
void rman_not_backed_up_free(not_backed_up_spec *spec);

// The whole file into a new NUL-terminated buffer the caller frees. Read to
// its end; a read error or a file above RMAN_SCRIPT_MAX_BYTES gives 2049/16.
tqv_error_t rman_script_read_file(rman_script *script, char **text);
// The model as script text (a new buffer the caller frees); without
// credentials no user name or password reaches the text.
tqv_error_t rman_script_get_text(rman_script *script, char **text, int include_credentials);

// Parses the script's file into the model, appending blocks (the parse
// driver's entry). One parse at a time in a process; not reentrant. Returns
// none, 2049/16 (file not opened or not read), 2048/27 (syntax and language
// errors) or a model error; what was built before an error stays.
tqv_error_t rman_parse(rman_script_t *script);
// Frees what the last parse left pending. Not while a parse runs.
void rman_parse_reset();

// Adds the wizard attributes that describe the script to *attrs. version
// gates two migrations (above 7609, above 7999); pool, when given and
// holding no text, receives the script's data volume pool.
tqv_error_t rman_xlate_rman_script_to_attrlist(rman_script_t *script, attr **attrs, int version,
                                               char **pool);
