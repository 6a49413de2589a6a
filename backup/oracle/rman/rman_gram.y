/* The RMAN script grammar: block structure, the translated commands, the
   statements kept as words, and the BACKUP command with its operands and
   the lists of what it backs up. Actions build the script model; the first syntax error
   or failing action ends the parse. */
%define api.prefix {rman_yy}
%define parse.error simple
%expect 51

%code requires {
#include <cstdint>
#include "backup/oracle/rman/rman_script.h"
struct rman_text_pair {
    char *first;
    char *second;
};
struct rman_duration_options {
    int partial, minimize_load, minimize_time;
};
}

%code {
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/rman/rman_parse_actions.h"
#include "backup/oracle/rman/rman_parse_state.h"
#include "liblocal/core/qjalloc.h"

#define rman_yylex rman_next_token
void rman_yyerror(const char *message);

// Ends the parse with the error an action made.
#define FAIL(e)                      \
    do {                             \
        rman_parse_fail(e);          \
        YYABORT;                     \
    } while (0)
#define CHECK(e)                     \
    do {                             \
        if (tqv_error_t e_ = (e))    \
            FAIL(e_);                \
    } while (0)
#define IGN(text) CHECK(rman_parse_ignored_keyword(text))
}

%union {
    char *text;
    uint64_t number;
    char unit;
    rman_string_list *list;
    rman_text_pair pair;
    size_spec *size;
    alloc_operand *aop;
    alloc_operand_list *aops;
    backup_operand *bop;
    backup_operand_list *bops;
    backup_spec *spec;
    backup_spec_list *specs;
    backup_spec_operand *sop;
    backup_spec_operand_list *sops;
    alloc_connect *credentials;
    datafile_spec *datafiles;
    rman_duration_options duration_options;
    void *record;
}

%token <text> GENERIC LABEL
%token <number> NUMBER
%token <unit> UNIT
%token EOS DATAFILECOPY_FORMAT
%token AT "@" COLON ":" COMMA "," EQUALS "=" LPAREN "(" RPAREN ")" LBRACE "{" RBRACE "}" SLASH "/"
%token K_AFTER "after"
%token K_ALL "all"
%token K_ALLOCATE "allocate"
%token K_AND "and"
%token K_ARCHIVELOG "archivelog"
%token K_AREA "area"
%token K_AS "as"
%token K_AUXILLARY "auxillary"
%token K_BACKED "backed"
%token K_BACKUP "backup"
%token K_BACKUPSET "backupset"
%token K_BEFORE "before"
%token K_BETWEEN "between"
%token K_CATALOG "catalog"
%token K_CHANNEL "channel"
%token K_CHECK "check"
%token K_COMPLETED "completed"
%token K_COMPRESSED "compressed"
%token K_CONFIGURE "configure"
%token K_CONNECT "connect"
%token K_CONTROLFILE "controlfile"
%token K_CONTROLFILECOPY "controlfilecopy"
%token K_COPIES "copies"
%token K_COPY "copy"
%token K_CUMULATIVE "cumulative"
%token K_CURRENT "current"
%token K_DATABASE "database"
%token K_DATAFILE "datafile"
%token K_DATAFILECOPY "datafilecopy"
%token K_DB_FILE_NAME_CONVERT "db_file_name_convert"
%token K_DB_RECOVERY_FILE_DEST "db_recovery_file_dest"
%token K_DELETE "delete"
%token K_DEVICE "device"
%token K_DISKRATIO "diskratio"
%token K_DURATION "duration"
%token K_FILES "files"
%token K_FILESPERSET "filesperset"
%token K_FOR "for"
%token K_FORCE "force"
%token K_FOREVER "forever"
%token K_FORMAT "format"
%token K_FROM "from"
%token K_FULL "full"
%token K_INACCESSIBLE "inaccessible"
%token K_INCLUDE "include"
%token K_INCREMENTAL "incremental"
%token K_INPUT "input"
%token K_KEEP "keep"
%token K_LEVEL "level"
%token K_LIKE "like"
%token K_LOAD "load"
%token K_LOGICAL "logical"
%token K_LOGS "logs"
%token K_MAINTENANCE "maintenance"
%token K_MAXOPENFILES "maxopenfiles"
%token K_MAXPIECESIZE "maxpiecesize"
%token K_MAXSETSIZE "maxsetsize"
%token K_MINIMIZE "minimize"
%token K_NOCHECKSUM "nochecksum"
%token K_NODUPLICATES "noduplicates"
%token K_NOEXCLUDE "noexclude"
%token K_NOKEEP "nokeep"
%token K_NOLOGS "nologs"
%token K_NOT "not"
%token K_OF "of"
%token K_OFFLINE "offline"
%token K_ONLY "only"
%token K_PARMS "parms"
%token K_PARTIAL "partial"
%token K_PLUS "plus"
%token K_POOL "pool"
%token K_PROXY "proxy"
%token K_RATE "rate"
%token K_RCVCAT "rcvcat"
%token K_READONLY "readonly"
%token K_RECOVER "recover"
%token K_RECOVERY "recovery"
%token K_RELEASE "release"
%token K_REUSE "reuse"
%token K_RUN "run"
%token K_SCN "scn"
%token K_SEND "send"
%token K_SEQUENCE "sequence"
%token K_SINCE "since"
%token K_SKIP "skip"
%token K_SPFILE "spfile"
%token K_STANDBY "standby"
%token K_TABLESPACE "tablespace"
%token K_TAG "tag"
%token K_TARGET "target"
%token K_THREAD "thread"
%token K_TIME "time"
%token K_TIMES "times"
%token K_TYPE "type"
%token K_UNTIL "until"
%token K_UP "up"
%token K_VALIDATE "validate"
%token K_WITH "with"

%type <text> label generic name connect_user connect_password connect_service channel_name device_type send_text send_parms
%type <list> name_list label_list generic_list number_list
%type <pair> label_range generic_range
%type <size> size_spec
%type <credentials> connect_string connect_credentials
%type <aop> alloc_operand
%type <aops> alloc_operands opt_alloc_operands
%type <bop> backup_operand_elements
%type <bops> backup_operand
%type <spec> backup_spec_contents backup_spec_element
%type <specs> backup_spec
%type <sop> backup_spec_operand_element
%type <sops> backup_spec_operand
%type <record> backup_as archivelog_record_spec archlog_range backupset_spec completed_time_spec
%type <record> controlfilecopy_spec copy_of_spec current_controlfile_spec datafilecopy_spec
%type <record> delete include duration_spec name_convert for_recovery_of_spec incremental
%type <record> keep_option not_backed_up_spec proxy skip_spec
%type <datafiles> datafile_spec
%type <number> opt_cumulative opt_noduplicates
%type <record> opt_thread
%type <text> datafilecopy_format_item datafilecopy_format_items
%type <duration_options> duration_options opt_duration_options
%type <list> send_channels send_device_types

%destructor { free($$); } <text>
%destructor { rman_string_list_free($$); } <list>
%destructor { free($$.first); free($$.second); } <pair>
%destructor { free($$); } <size>
%destructor { rman_free_credentials($$); } <credentials>
%destructor { rman_free_alloc_operand($$); } <aop>
%destructor { rman_alloc_operand_list_free($$); } <aops>
%destructor { rman_free_backup_operand($$); } <bop>
%destructor { rman_backup_operand_list_free($$); } <bops>
%destructor { rman_free_backup_spec($$); } <spec>
%destructor { rman_backup_spec_list_free($$); } <specs>
%destructor { rman_free_spec_operand($$); } <sop>
%destructor { rman_backup_spec_operand_list_free($$); } <sops>
%destructor { rman_free_datafile_spec($$); } <datafiles>
%destructor { rman_free_pending_record($$); } <record>

%start script_input

%%

script_input
    : %empty
    | statement_list
    ;

statement_list
    : statement
    | statement_list statement
    ;

statement
    : command
    | block_statement
    | untranslatable_command
    | ignored_keyword
    ;

command
    : backup_command { CHECK(rman_parse_complete(false)); }
    | connect_command { CHECK(rman_parse_complete(false)); }
    | release_channel { CHECK(rman_parse_complete(false)); }
    | send_command { CHECK(rman_parse_complete(false)); }
    | generic { CHECK(rman_parse_ignored_word($1, false)); }
    | label { CHECK(rman_parse_ignored_word($1, true)); }
    | EOS { CHECK(rman_parse_end_of_statement()); }
    ;

block_statement
    : allocate_channel { CHECK(rman_parse_complete(true)); }
    | run_start
    | run_end
    ;

untranslatable_command
    : allocate_maintenance_channel
        { FAIL(rman_parse_error("parse", 70541, "The allocate channel for maintance command cannot translated.")); }
    | "@" { FAIL(rman_parse_error("parse", 70542, "The @ command cannot be translated.")); }
    | K_CONFIGURE { FAIL(rman_parse_error("parse", 70543, "The configure command cannot be translated.")); }
    ;

run_start : K_RUN "{" { CHECK(rman_parse_run_start()); } ;
run_end : "}" { CHECK(rman_parse_run_end()); } ;

ignored_keyword
    : DATAFILECOPY_FORMAT { IGN("datafilecopy"); IGN("format"); }
    | NUMBER { IGN(std::to_string($1).c_str()); }
    | ":" { IGN(":"); }
    | "," { IGN(","); }
    | "=" { IGN("="); }
    | "(" { IGN("("); }
    | ")" { IGN(")"); }
    | K_AFTER { IGN("after"); }
    | K_ALL { IGN("all"); }
    | K_ALLOCATE { IGN("allocate"); }
    | K_AND { IGN("and"); }
    | K_ARCHIVELOG { IGN("archivelog"); }
    | K_AREA { IGN("area"); }
    | K_AS { IGN("as"); }
    | K_AUXILLARY { IGN("auxillary"); }
    | K_BACKED { IGN("backed"); }
    | K_BACKUP { IGN("backup"); }
    | K_BACKUPSET { IGN("backupset"); }
    | K_BEFORE { IGN("before"); }
    | K_BETWEEN { IGN("between"); }
    | K_CATALOG { IGN("catalog"); }
    | K_CHANNEL { IGN("channel"); }
    | K_CHECK { IGN("check"); }
    | K_COMPLETED { IGN("completed"); }
    | K_COMPRESSED { IGN("compressed"); }
    | K_CONNECT { IGN("connect"); }
    | K_CONTROLFILE { IGN("controlfile"); }
    | K_CONTROLFILECOPY { IGN("controlfilecopy"); }
    | K_COPIES { IGN("copies"); }
    | K_COPY { IGN("copy"); }
    | K_CUMULATIVE { IGN("cumulative"); }
    | K_CURRENT { IGN("current"); }
    | K_DATABASE { IGN("database"); }
    | K_DATAFILE { IGN("datafile"); }
    | K_DATAFILECOPY { IGN("datafilecopy"); }
    | K_DB_FILE_NAME_CONVERT { IGN("db_file_name_convert"); }
    | K_DB_RECOVERY_FILE_DEST { IGN("db_recovery_file_dest"); }
    | K_DELETE { IGN("delete"); }
    | K_DEVICE { IGN("device"); }
    | K_DISKRATIO { IGN("diskratio"); }
    | K_DURATION { IGN("duration"); }
    | K_FILES { IGN("files"); }
    | K_FILESPERSET { IGN("filesperset"); }
    | K_FOR { IGN("for"); }
    | K_FORCE { IGN("force"); }
    | K_FOREVER { IGN("forever"); }
    | K_FORMAT { IGN("format"); }
    | K_FROM { IGN("from"); }
    | K_FULL { IGN("full"); }
    | K_INACCESSIBLE { IGN("inaccessible"); }
    | K_INCLUDE { IGN("include"); }
    | K_INCREMENTAL { IGN("incremental"); }
    | K_INPUT { IGN("input"); }
    | K_KEEP { IGN("keep"); }
    | K_LEVEL { IGN("level"); }
    | K_LIKE { IGN("like"); }
    | K_LOAD { IGN("load"); }
    | K_LOGICAL { IGN("logical"); }
    | K_LOGS { IGN("logs"); }
    | K_MAINTENANCE { IGN("maintenance"); }
    | K_MAXOPENFILES { IGN("maxopenfiles"); }
    | K_MAXSETSIZE { IGN("maxsetsize"); }
    | K_MINIMIZE { IGN("minimize"); }
    | K_NOCHECKSUM { IGN("nochecksum"); }
    | K_NODUPLICATES { IGN("noduplicates"); }
    | K_NOEXCLUDE { IGN("noexclude"); }
    | K_NOKEEP { IGN("nokeep"); }
    | K_NOLOGS { IGN("nologs"); }
    | K_NOT { IGN("not"); }
    | K_OF { IGN("of"); }
    | K_OFFLINE { IGN("offline"); }
    | K_ONLY { IGN("only"); }
    | K_PARMS { IGN("parms"); }
    | K_PARTIAL { IGN("partial"); }
    | K_PLUS { IGN("plus"); }
    | K_POOL { IGN("pool"); }
    | K_PROXY { IGN("proxy"); }
    | K_RATE { IGN("rate"); }
    | K_RCVCAT { IGN("rcvcat"); }
    | K_READONLY { IGN("readonly"); }
    | K_RECOVER { IGN("recover"); }
    | K_RECOVERY { IGN("recovery"); }
    | K_RELEASE { IGN("release"); }
    | K_REUSE { IGN("reuse"); }
    | K_SCN { IGN("scn"); }
    | K_SEND { IGN("send"); }
    | K_SEQUENCE { IGN("sequence"); }
    | K_SINCE { IGN("since"); }
    | K_SKIP { IGN("skip"); }
    | K_SPFILE { IGN("spfile"); }
    | K_STANDBY { IGN("standby"); }
    | K_TABLESPACE { IGN("tablespace"); }
    | K_TAG { IGN("tag"); }
    | K_TARGET { IGN("target"); }
    | K_THREAD { IGN("thread"); }
    | K_TIME { IGN("time"); }
    | K_TIMES { IGN("times"); }
    | K_TYPE { IGN("type"); }
    | K_UNTIL { IGN("until"); }
    | K_UP { IGN("up"); }
    | K_VALIDATE { IGN("validate"); }
    | K_WITH { IGN("with"); }
    ;

/* Values */
label : LABEL { $$ = $1; } ;
generic : GENERIC { $$ = $1; } ;
name : label { $$ = $1; } | generic { $$ = $1; } ;
name_list
    : name { $$ = rman_list_start($1); }
    | name_list "," name { $$ = rman_list_add($1, $3); }
    ;
label_list
    : label { $$ = rman_list_start($1); }
    | label_list "," label { $$ = rman_list_add($1, $3); }
    ;
generic_list
    : generic { $$ = rman_list_start($1); }
    | generic_list "," generic { $$ = rman_list_add($1, $3); }
    ;
number_list
    : NUMBER { $$ = rman_list_start(xstrdup(std::to_string($1).c_str())); }
    | number_list "," NUMBER { $$ = rman_list_add($1, xstrdup(std::to_string($3).c_str())); }
    ;
label_range
    : label { $$ = {$1, nullptr}; }
    | label_range K_AND label { $$ = $1; free($$.second); $$.second = $3; }
    ;
generic_range
    : generic { $$ = {$1, nullptr}; }
    | generic K_AND generic { $$ = {$1, $3}; }
    ;
size_spec : NUMBER UNIT { $$ = rman_new_size($1, $2); } ;
opt_equals : %empty | "=" ;

/* CONNECT */
connect_command
    : K_CONNECT K_TARGET EOS
        { CHECK(rman_comm_CONNECT(&Rman_state.current_command, "target", nullptr, nullptr, nullptr)); }
    | K_CONNECT K_TARGET connect_string EOS
        { tqv_error_t e = rman_parse_connect("target", $3); $3 = nullptr; CHECK(e); }
    | K_CONNECT K_TARGET connect_credentials EOS
        { tqv_error_t e = rman_parse_connect("target", $3); $3 = nullptr; CHECK(e); }
    | K_CONNECT catalog_word connect_string EOS
        { tqv_error_t e = rman_parse_connect("catalog", $3); $3 = nullptr; CHECK(e); }
    | K_CONNECT catalog_word connect_credentials EOS
        { tqv_error_t e = rman_parse_connect("catalog", $3); $3 = nullptr; CHECK(e); }
    ;
catalog_word : K_CATALOG | K_RCVCAT ;
connect_string
    : label
        { tqv_error_t e = rman_split_connect_string($1, &$$); if (e) FAIL(e); }
    ;
connect_credentials
    : connect_user "/" connect_password { $$ = rman_new_credentials($1, $3, nullptr); }
    | connect_user "/" connect_password "@" connect_service { $$ = rman_new_credentials($1, $3, $5); }
    | "/" "@" { $$ = rman_new_credentials(nullptr, nullptr, nullptr); }
    ;
connect_user : generic { $$ = $1; } ;
connect_password : generic { $$ = $1; } ;
connect_service : generic { $$ = $1; } ;

/* ALLOCATE CHANNEL */
allocate_channel
    : K_ALLOCATE K_CHANNEL channel_name device_type opt_alloc_operands EOS
        { CHECK(rman_parse_allocate(0, $3, $4, $5)); }
    | K_ALLOCATE K_AUXILLARY K_CHANNEL channel_name device_type opt_alloc_operands EOS
        { CHECK(rman_parse_allocate(1, $4, $5, $6)); }
    ;
allocate_maintenance_channel
    : K_ALLOCATE K_CHANNEL K_FOR K_MAINTENANCE opt_equals device_type opt_alloc_operands EOS
        { free($6); rman_alloc_operand_list_free($7); }
    ;
channel_name : opt_equals name { $$ = $2; } ;
device_type
    : K_TYPE opt_equals name { $$ = $3; }
    | K_DEVICE K_TYPE opt_equals name { $$ = $4; }
    ;
opt_alloc_operands : %empty { $$ = nullptr; } | alloc_operands { $$ = $1; } ;
alloc_operands
    : alloc_operand { $$ = rman_push(static_cast<alloc_operand_list *>(nullptr), $1); }
    | alloc_operands alloc_operand { $$ = rman_push($1, $2); }
    ;
alloc_operand
    : K_CONNECT opt_equals connect_string { $$ = rman_new_alloc_operand(ALLOC_CONNECT, $3); }
    | K_FORMAT opt_equals name_list { $$ = rman_new_alloc_operand(ALLOC_FORMAT, $3); }
    | K_MAXOPENFILES opt_equals NUMBER { $$ = rman_new_alloc_operand(ALLOC_MAXOPENFILES, rman_box($3)); }
    | K_MAXPIECESIZE opt_equals size_spec { $$ = rman_new_alloc_operand(ALLOC_MAXPIECESIZE, $3); }
    | K_PARMS opt_equals label { $$ = rman_new_alloc_operand(ALLOC_PARMS, $3); }
    | K_RATE opt_equals size_spec { $$ = rman_new_alloc_operand(ALLOC_RATE, $3); }
    | K_SEND opt_equals label { $$ = rman_new_alloc_operand(ALLOC_SEND, $3); }
    ;

/* RELEASE CHANNEL and SEND */
release_channel
    : K_RELEASE K_CHANNEL opt_equals name EOS
        { tqv_error_t e = rman_comm_RELEASE_CHANNEL(&Rman_state.current_command, $4); free($4); CHECK(e); }
    ;
send_command
    : K_SEND send_text EOS { CHECK(rman_parse_send(nullptr, nullptr, $2, nullptr)); }
    | K_SEND send_text send_parms EOS { CHECK(rman_parse_send(nullptr, nullptr, $2, $3)); }
    | K_SEND send_channels send_text EOS { CHECK(rman_parse_send($2, nullptr, $3, nullptr)); }
    | K_SEND send_channels send_text send_parms EOS { CHECK(rman_parse_send($2, nullptr, $3, $4)); }
    | K_SEND send_device_types send_text EOS { CHECK(rman_parse_send(nullptr, $2, $3, nullptr)); }
    | K_SEND send_device_types send_text send_parms EOS { CHECK(rman_parse_send(nullptr, $2, $3, $4)); }
    ;
send_channels : K_CHANNEL opt_equals name_list { $$ = $3; } ;
send_device_types : K_DEVICE K_TYPE opt_equals name_list { $$ = $4; } ;
send_text : label { $$ = $1; } | "=" label { $$ = $2; } ;
send_parms : K_PARMS opt_equals label { $$ = $3; } ;

/* BACKUP */
backup_command
    : K_BACKUP backup_spec EOS
        { CHECK(rman_parse_backup(nullptr, $2, 0, nullptr)); }
    | K_BACKUP backup_operand backup_spec EOS
        { CHECK(rman_parse_backup($2, $3, 0, nullptr)); }
    | K_BACKUP backup_spec plus_archivelog EOS
        { CHECK(rman_parse_backup(nullptr, $2, 1, nullptr)); }
    | K_BACKUP backup_operand backup_spec plus_archivelog EOS
        { CHECK(rman_parse_backup($2, $3, 1, nullptr)); }
    | K_BACKUP backup_spec plus_archivelog backup_spec_operand EOS
        { CHECK(rman_parse_backup(nullptr, $2, 1, $4)); }
    | K_BACKUP backup_operand backup_spec plus_archivelog backup_spec_operand EOS
        { CHECK(rman_parse_backup($2, $3, 1, $5)); }
    ;
plus_archivelog : K_PLUS K_ARCHIVELOG ;
backup_operand
    : backup_operand_elements { $$ = rman_push(static_cast<backup_operand_list *>(nullptr), $1); }
    | backup_operand backup_operand_elements { $$ = rman_push($1, $2); }
    ;
backup_spec
    : backup_spec_contents { $$ = rman_push(static_cast<backup_spec_list *>(nullptr), $1); }
    | backup_spec backup_spec_contents { $$ = rman_push($1, $2); }
    ;
backup_spec_contents
    : backup_spec_element { $$ = $1; }
    | "(" backup_spec_element ")" { $$ = $2; }
    | backup_spec_element backup_spec_operand { $$ = $1; $$->operands = $2; }
    | "(" backup_spec_element backup_spec_operand ")" { $$ = $2; $$->operands = $3; }
    ;
backup_spec_operand
    : backup_spec_operand_element { $$ = rman_push(static_cast<backup_spec_operand_list *>(nullptr), $1); }
    | backup_spec_operand backup_spec_operand_element { $$ = rman_push($1, $2); }
    ;

backup_operand_elements
    : backup_as { $$ = rman_new_bop(BOP_AS, $1); }
    | K_CHANNEL channel_name { $$ = rman_new_bop(BOP_CHANNEL, $2); }
    | K_CHECK K_LOGICAL { $$ = rman_new_bop(BOP_CHECK_LOGICAL, nullptr); }
    | K_COPIES opt_equals NUMBER { $$ = rman_new_bop(BOP_COPIES, rman_box($3)); }
    | device_type { $$ = rman_new_bop(BOP_DEVICE_TYPE, $1); }
    | K_DISKRATIO opt_equals NUMBER { $$ = rman_new_bop(BOP_DISKRATIO, rman_box($3)); }
    | duration_spec { $$ = rman_new_bop(BOP_DURATION, $1); }
    | name_convert { $$ = rman_new_bop(BOP_DB_FILE_NAME_CONVERT, $1); }
    | K_FILESPERSET opt_equals NUMBER { $$ = rman_new_bop(BOP_FILESPERSET, rman_box($3)); }
    | K_FORCE { $$ = rman_new_bop(BOP_FORCE, nullptr); }
    | K_FORMAT opt_equals name_list { $$ = rman_new_bop(BOP_FORMAT, $3); }
    | for_recovery_of_spec { $$ = rman_new_bop(BOP_FOR_RECOVER_OF, $1); }
    | K_FULL { $$ = rman_new_bop(BOP_FULL, nullptr); }
    | incremental { $$ = rman_new_bop(BOP_INCREMENTAL, $1); }
    | keep_option { $$ = rman_new_bop(BOP_KEEP, $1); }
    | K_MAXSETSIZE opt_equals size_spec { $$ = rman_new_bop(BOP_MAXSETSIZE, $3); }
    | not_backed_up_spec { $$ = rman_new_bop(BOP_NOT_BACKED_UP, $1); }
    | K_NOCHECKSUM { $$ = rman_new_bop(BOP_NOCHECKSUM, nullptr); }
    | K_NOEXCLUDE { $$ = rman_new_bop(BOP_NOEXCLUDE, nullptr); }
    | K_POOL opt_equals NUMBER { $$ = rman_new_bop(BOP_POOL, rman_box($3)); }
    | proxy { $$ = rman_new_bop(BOP_PROXY, $1); }
    | K_REUSE { $$ = rman_new_bop(BOP_REUSE, nullptr); }
    | skip_spec { $$ = rman_new_bop(BOP_SKIP, $1); }
    | K_TAG opt_equals name { $$ = rman_new_bop(BOP_TAG, $3); }
    | K_VALIDATE { $$ = rman_new_bop(BOP_VALIDATE, nullptr); }
    ;

backup_spec_element
    : archivelog_record_spec { $$ = rman_new_spec(BSPEC_ARCHIVELOG, $1); }
    | backupset_spec { $$ = rman_new_spec(BSPEC_BACKUPSET, $1); }
    | controlfilecopy_spec { $$ = rman_new_spec(BSPEC_CONTROLFILECOPY, $1); }
    | copy_of_spec { $$ = rman_new_spec(BSPEC_COPY_OF, $1); }
    | current_controlfile_spec { $$ = rman_new_spec(BSPEC_CURRENT_CONTROLFILE, $1); }
    | K_DATABASE { $$ = rman_new_spec(BSPEC_DATABASE, nullptr); }
    | datafilecopy_spec { $$ = rman_new_spec(BSPEC_DATAFILECOPY, $1); }
    | K_DATAFILE datafile_spec { $$ = rman_new_spec(BSPEC_DATAFILE, $2); }
    | K_RECOVERY K_AREA { $$ = rman_new_spec(BSPEC_RECOVERY_AREA, nullptr); }
    | K_DB_RECOVERY_FILE_DEST { $$ = rman_new_spec(BSPEC_DB_RECOVERY_FILE_DEST, nullptr); }
    | K_RECOVERY K_FILES { $$ = rman_new_spec(BSPEC_RECOVERY_FILES, nullptr); }
    | K_SPFILE { $$ = rman_new_spec(BSPEC_SPFILE, nullptr); }
    | K_TABLESPACE name_list { $$ = rman_new_spec(BSPEC_TABLESPACE, $2); }
    ;

backup_spec_operand_element
    : K_CHANNEL channel_name { $$ = rman_new_sop(BSOP_CHANNEL, $2); }
    | delete { $$ = rman_new_sop(BSOP_DELETE_INPUT, $1); }
    | K_DISKRATIO opt_equals NUMBER { $$ = rman_new_sop(BSOP_DISKRATIO, rman_box($3)); }
    | K_FILESPERSET opt_equals NUMBER { $$ = rman_new_sop(BSOP_FILESPERSET, rman_box($3)); }
    | K_FORCE { $$ = rman_new_sop(BSOP_FORCE, nullptr); }
    | K_FORMAT opt_equals name_list { $$ = rman_new_sop(BSOP_FORMAT, $3); }
    | K_FROM K_TAG opt_equals name { $$ = rman_new_sop(BSOP_FROM_TAG, $4); }
    | include { $$ = rman_new_sop(BSOP_INCLUDE_CURRENT_CONTROLFILE, $1); }
    | keep_option { $$ = rman_new_sop(BSOP_KEEP, $1); }
    | K_MAXSETSIZE opt_equals size_spec { $$ = rman_new_sop(BSOP_MAXSETSIZE, $3); }
    | not_backed_up_spec { $$ = rman_new_sop(BSOP_NOT_BACKED_UP, $1); }
    | K_NOEXCLUDE { $$ = rman_new_sop(BSOP_NOEXCLUDE, nullptr); }
    | K_POOL opt_equals NUMBER { $$ = rman_new_sop(BSOP_POOL, rman_box($3)); }
    | K_REUSE { $$ = rman_new_sop(BSOP_REUSE, nullptr); }
    | skip_spec { $$ = rman_new_sop(BSOP_SKIP, $1); }
    | K_TAG opt_equals name { $$ = rman_new_sop(BSOP_TAG, $3); }
    ;

backup_as
    : K_AS K_BACKUPSET { $$ = rman_new_as(1, 0, 0); }
    | K_AS K_COMPRESSED K_BACKUPSET { $$ = rman_new_as(0, 1, 0); }
    | K_AS K_COPY { $$ = rman_new_as(0, 0, 1); }
    ;
archivelog_record_spec
    : K_ARCHIVELOG K_ALL { $$ = rman_new_archivelog(1, nullptr, nullptr); }
    | K_ARCHIVELOG K_LIKE generic { $$ = rman_new_archivelog(0, $3, nullptr); }
    | K_ARCHIVELOG archlog_range { $$ = rman_new_archivelog(0, nullptr, static_cast<archlog_range *>($2)); }
    ;
archlog_range
    : K_FROM K_SCN NUMBER { $$ = rman_new_range_numbers(1, 1, 0, 0, $3, 0, 0, 0); }
    | K_SCN K_BETWEEN NUMBER K_AND NUMBER { $$ = rman_new_range_numbers(1, 1, 1, 1, $3, $5, 0, 0); }
    | K_UNTIL K_SCN NUMBER { $$ = rman_new_range_numbers(1, 0, 1, 0, 0, $3, 0, 0); }
    | K_FROM K_SEQUENCE NUMBER opt_thread { $$ = rman_new_range_numbers(0, 1, 0, 0, $3, 0, 0, $4); }
    | K_SEQUENCE NUMBER opt_thread { $$ = rman_new_range_numbers(0, 0, 0, 0, 0, 0, $2, $3); }
    | K_SEQUENCE K_BETWEEN NUMBER K_AND NUMBER opt_thread { $$ = rman_new_range_numbers(0, 1, 1, 1, $3, $5, 0, $6); }
    | K_UNTIL K_SEQUENCE NUMBER opt_thread { $$ = rman_new_range_numbers(0, 0, 1, 0, 0, $3, 0, $4); }
    | K_FROM K_TIME generic { $$ = rman_new_range_times(1, 0, 0, $3, nullptr); }
    | K_TIME K_BETWEEN generic_range { $$ = rman_new_range_times(1, $3.second != nullptr, 1, $3.first, $3.second); }
    | K_UNTIL K_TIME generic { $$ = rman_new_range_times(0, 1, 0, nullptr, $3); }
    ;
opt_thread
    : %empty { $$ = nullptr; }
    | K_THREAD NUMBER { $$ = rman_track_box(rman_box($2)); }
    ;
backupset_spec
    : K_BACKUPSET K_ALL { $$ = rman_new_backupset(1, nullptr, nullptr); }
    | K_BACKUPSET completed_time_spec { $$ = rman_new_backupset(0, static_cast<completed_time_spec *>($2), nullptr); }
    | K_BACKUPSET number_list { $$ = rman_new_backupset(0, nullptr, $2); }
    ;
completed_time_spec
    : K_COMPLETED K_AFTER opt_equals label { $$ = rman_new_completed(1, 0, 0, nullptr, $4); }
    | K_COMPLETED K_BEFORE opt_equals label { $$ = rman_new_completed(0, 1, 0, $4, nullptr); }
    | K_COMPLETED K_BETWEEN label_range { $$ = rman_new_completed(0, 0, 1, $3.first, $3.second); }
    ;
controlfilecopy_spec
    : K_CONTROLFILECOPY K_ALL { $$ = rman_new_controlfilecopy(nullptr, 1, nullptr); }
    | K_CONTROLFILECOPY label { $$ = rman_new_controlfilecopy($2, 0, nullptr); }
    | K_CONTROLFILECOPY K_LIKE label { $$ = rman_new_controlfilecopy(nullptr, 0, $3); }
    ;
copy_of_spec
    : K_COPY K_OF K_DATABASE { $$ = rman_new_copy_of(1, nullptr, nullptr); }
    | K_COPY K_OF K_DATAFILE generic_list { $$ = rman_new_copy_of(0, $4, nullptr); }
    | K_COPY K_OF K_TABLESPACE name_list { $$ = rman_new_copy_of(0, nullptr, $4); }
    ;
current_controlfile_spec
    : K_CURRENT K_CONTROLFILE { $$ = rman_new_flag_record(0); }
    | K_CURRENT K_CONTROLFILE K_FOR K_STANDBY { $$ = rman_new_flag_record(1); }
    ;
opt_noduplicates : %empty { $$ = 0; } | K_NODUPLICATES { $$ = 1; } ;
datafilecopy_spec
    : K_DATAFILECOPY K_ALL opt_noduplicates { $$ = rman_new_datafilecopy(1, nullptr, nullptr, $3, nullptr); }
    | K_DATAFILECOPY label_list { $$ = rman_new_datafilecopy(0, $2, nullptr, 0, nullptr); }
    | K_DATAFILECOPY K_LIKE label opt_noduplicates { $$ = rman_new_datafilecopy(0, nullptr, nullptr, $4, $3); }
    | K_DATAFILECOPY K_FROM K_TAG opt_equals name_list opt_noduplicates { $$ = rman_new_datafilecopy(0, nullptr, $5, $6, nullptr); }
    ;
datafile_spec
    : label { $$ = rman_datafile_add(nullptr, DATAFILE_NAME, $1); }
    | NUMBER { $$ = rman_datafile_add(nullptr, DATAFILE_NUMBER, rman_box($1)); }
    | datafile_spec "," label { $$ = rman_datafile_add($1, DATAFILE_NAME, $3); }
    | datafile_spec "," NUMBER { $$ = rman_datafile_add($1, DATAFILE_NUMBER, rman_box($3)); }
    ;
delete
    : K_DELETE K_INPUT { $$ = rman_new_flag_record(0); }
    | K_DELETE K_ALL K_INPUT { $$ = rman_new_flag_record(1); }
    ;
include
    : K_INCLUDE K_CURRENT K_CONTROLFILE { $$ = rman_new_flag_record(0); }
    | K_INCLUDE K_CURRENT K_CONTROLFILE K_FOR K_STANDBY { $$ = rman_new_flag_record(1); }
    ;
duration_spec
    : K_DURATION NUMBER ":" NUMBER opt_duration_options { $$ = rman_new_duration($2, $4, $5); }
    ;
opt_duration_options : %empty { $$ = {0, 0, 0}; } | duration_options { $$ = $1; } ;
duration_options
    : K_PARTIAL { $$ = {1, 0, 0}; }
    | K_MINIMIZE K_LOAD { $$ = {0, 1, 0}; }
    | K_MINIMIZE K_TIME { $$ = {0, 0, 1}; }
    | duration_options K_PARTIAL { if ($1.partial) FAIL(rman_parse_syntax_error()); $$ = $1; $$.partial = 1; }
    | duration_options K_MINIMIZE K_LOAD { if ($1.minimize_load) FAIL(rman_parse_syntax_error()); $$ = $1; $$.minimize_load = 1; }
    | duration_options K_MINIMIZE K_TIME { if ($1.minimize_time) FAIL(rman_parse_syntax_error()); $$ = $1; $$.minimize_time = 1; }
    ;
name_convert
    : K_DB_FILE_NAME_CONVERT opt_equals name_list { $$ = rman_new_name_convert($3); }
    | K_DB_FILE_NAME_CONVERT opt_equals "(" name_list ")" { $$ = rman_new_name_convert($4); }
    ;
for_recovery_of_spec
    : K_FOR K_RECOVER K_OF K_COPY { $$ = rman_new_for_recover(1, nullptr, nullptr); }
    | K_FOR K_RECOVER K_OF K_COPY K_DATAFILECOPY K_FORMAT opt_equals name { $$ = rman_new_for_recover(1, nullptr, $8); }
    | K_FOR K_RECOVER K_OF K_COPY datafilecopy_format_items { $$ = rman_new_for_recover(1, nullptr, $5); }
    | K_FOR K_RECOVER K_OF K_COPY K_WITH K_TAG opt_equals name { $$ = rman_new_for_recover(1, $8, nullptr); }
    | K_FOR K_RECOVER K_OF K_TAG opt_equals name { $$ = rman_new_for_recover(0, $6, nullptr); }
    ;
datafilecopy_format_items
    : datafilecopy_format_item { $$ = $1; }
    | datafilecopy_format_items datafilecopy_format_item { free($1); $$ = $2; }
    ;
datafilecopy_format_item : DATAFILECOPY_FORMAT opt_equals name { $$ = $3; } ;
opt_cumulative : %empty { $$ = 0; } | K_CUMULATIVE { $$ = 1; } ;
incremental
    : K_INCREMENTAL K_LEVEL opt_equals NUMBER opt_cumulative { $$ = rman_new_incremental(1, $4, 0, 0, $5); }
    | K_INCREMENTAL K_FROM K_SCN opt_equals NUMBER opt_cumulative { $$ = rman_new_incremental(0, 0, 1, $5, $6); }
    ;
keep_option
    : K_KEEP K_FOREVER K_LOGS { $$ = rman_new_keep(1, 1, nullptr, 1); }
    | K_KEEP K_FOREVER K_NOLOGS { $$ = rman_new_keep(1, 1, nullptr, 0); }
    | K_KEEP K_UNTIL K_TIME name K_LOGS { $$ = rman_new_keep(1, 0, $4, 1); }
    | K_KEEP K_UNTIL K_TIME "=" name K_NOLOGS { $$ = rman_new_keep(1, 0, $5, 0); }
    | K_NOKEEP { $$ = rman_new_keep(0, 0, nullptr, 0); }
    ;
not_backed_up_spec
    : K_NOT K_BACKED K_UP { $$ = rman_new_not_backed_up(1, 0, 0, nullptr); }
    | K_NOT K_BACKED K_UP NUMBER K_TIMES { $$ = rman_new_not_backed_up(1, 1, $4, nullptr); }
    | K_NOT K_BACKED K_UP K_SINCE K_TIME opt_equals label { $$ = rman_new_not_backed_up(0, 0, 0, $7); }
    ;
proxy
    : K_PROXY { $$ = rman_new_flag_record(0); }
    | K_PROXY K_ONLY { $$ = rman_new_flag_record(1); }
    ;
skip_spec
    : K_SKIP K_INACCESSIBLE { $$ = rman_new_skip(1, 0, 0); }
    | K_SKIP K_OFFLINE { $$ = rman_new_skip(0, 1, 0); }
    | K_SKIP K_READONLY { $$ = rman_new_skip(0, 0, 1); }
    ;

%%

int rman_run_parser() { return rman_yyparse(); }

void rman_yyerror(const char *)
{
    rman_parse_fail(rman_parse_syntax_error());
}
