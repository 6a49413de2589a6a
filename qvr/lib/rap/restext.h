// Resource text: the tokenizer, the grammar of a resource, the readers for
// streams, descriptors and buffers with their error marking, the schedule
// check, and the two writers.
//
// Readers and writers share no state between calls beyond what the caller
// owns (counters, read state, resource); they may run in several threads on
// different inputs. The line counter is the caller's and runs across
// resources; only the error markers reset it. Every parse error has code
// 35021; a returned error is a record of the calling thread's message ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "qvr/lib/rap/resource.h"

struct attr;
struct val;
struct errinfo;

enum res_token_kind {
    RES_TOK_COMMA = 0,
    RES_TOK_COLON = 1,
    RES_TOK_SEMICOLON = 2,
    RES_TOK_NEWLINE = 3,
    RES_TOK_WORD = 4,
};

enum res_parse_state {
    EXPECT_NAME = 0,
    EXPECT_COLON = 1,
    EXPECT_VALUE = 2,
    AFTER_VALUE = 3,
    RES_DONE = 4,
};

// Longest word a reader accepts; a longer one is an error, never cut.
constexpr uint32_t RES_TOKEN_MAX = 1u << 20;
constexpr int RES_BLOCK_SIZE = 2048;

// Token buffer: grows by 2048 bytes; belongs to one parse (res_token_free).
struct res_token {
    int kind;
    uint32_t cap;
    char *text;  // NUL-terminated when a word is complete
};
void res_token_free(res_token *tok);

struct res_parse_ctx {
    attr *cur;        // attribute being filled; absent for "resource identifier"
    val *tail;        // last value of cur
    int state;        // res_parse_state
    int in_progress;  // a token is partly read
    int line;         // counters where the partial token stopped
    int column;
    int in_quotes;
    int escape;
    int in_word;
    int in_comment;
    int after_sep;
    uint32_t wpos;       // write position in the token buffer
    uint32_t quote_end;  // write position after the last closing quote
    uint32_t space;      // bytes left in the token buffer
    int in_resid;        // values are resource ids
    int bad_byte;        // a control byte was met (its value + 1)
    int overflow;        // a word passed RES_TOKEN_MAX
};

// Descriptor read state, kept across the resources of one file.
struct resfd_state {
    char line[RES_BLOCK_SIZE];
    int line_end;
    char block[RES_BLOCK_SIZE];
    int block_pos;
    ssize_t nread;  // of the last read
};

// 0 when a token is complete (kind in tok), non-zero when the input ran out
// first; the partial token stays in ctx and continues when the next call's
// counters match. pos absent: forgets the partial token and returns 0.
int gettoken_rap(const char **pos, size_t *left, int *line, int *column, res_token *tok,
                 res_parse_ctx *ctx);
// Applies one token; absent or an error (the state change made stays).
errinfo *res_parse_token(res_token *tok, res_parse_ctx *ctx, resource *res);

// Single-resource readers: clear *res first; on error its attributes stay
// for the caller to free. Absent res or counters: err_set(3, 17). A line
// longer than buf is read in pieces without losing any token.
errinfo *res_parsefp(FILE *fp, char *buf, int size, int *line, int *column, resource *res);
errinfo *res_parsefd(int fd, resfd_state *st, int *line, int *column, resource *res, int keep_going,
                     int *eof);
// *text is advanced past what was consumed.
errinfo *res_parsebuf(const char **text, int *line, int *column, resource *res);

// List readers: append resources with attributes to *list; on error free the
// whole list (absent) and return the error. reslist_parsefd also appends the
// marker line to the file (so fd must be writable for that part).
errinfo *reslist_parsefp(FILE *fp, char *buf, int size, int *line, int *column, reslist **list);
errinfo *reslist_parsefd(const char *name, int fd, int keep_going, reslist **list);
errinfo *reslist_parsebuf(const char **text, int *line, int *column, reslist **list);

// 0, or -1 after printing the error and a caret line (stderr); the attributes
// read are then freed.
int res_parseline(const char *text, resource *res);

// Append "# Parse error on line N: text" at the end and set *line to 0; a
// failed seek changes nothing.
void resfd_markerror(int fd, int *line, errinfo *err);
void resfp_markerror(FILE *fp, int *line, errinfo *err);

// Absent, or the schedule error of a "QVR schedule" whose action count does
// not fit its period.
errinfo *res_validate(const resource *res);

// Both writers leave out the attributes that the registered type of the
// resource marks not stored (ATTR_NOSTORE); an unknown type writes them all.
// 0, or -1 on a write error (what was written stays).
int res_store(FILE *fp, const resource *res);
// Length of the whole one-line text; fills buf (absent: measures only) as
// far as it holds, always terminated. Absent attrs: 0.
size_t res_storebuf(char *buf, size_t size, attr **attrs);
