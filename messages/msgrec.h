// Message and error records: the structured text of a numbered message with its
// typed arguments, and the error record that wraps it with code and identity.
#pragma once

#include <cstdint>
#include <cstdarg>

// Argument type tags.
enum {
    ARGDESC_STRING = 0,
    ARGDESC_INT = 1,
    ARGDESC_LONG = 2,
    ARGDESC_POINTER = 4,
    ARGDESC_UINT = 5,
    ARGDESC_ATTRIBUTE = 10,
    ARGDESC_LITERAL = 11,
    ARGDESC_HOST = 12,
    ARGDESC_USER = 13,
    ARGDESC_ADDRESS = 14,
    ARGDESC_PROGRAM = 20,
    ARGDESC_DEVICE = 21,
    ARGDESC_VOLUME = 22,
    ARGDESC_FILE = 23,
    ARGDESC_ERRSTR = 24,
    ARGDESC_RESTYPE = 25,
    ARGDESC_GROUP = 26,
    ARGDESC_POOL = 27,
    ARGDESC_CHAR = 29,
    ARGDESC_SAVETIME = 34,
    ARGDESC_TIME = 35,
    ARGDESC_INT64 = 36,
    ARGDESC_NAME = 42,
    ARGDESC_PROPER = 44,
    ARGDESC_STBUF = 49,
    ARGDESC_SAVESET = 51,
    ARGDESC_ERRINFO = 52,
};

// Message number of a ring record that is not in use.
constexpr int32_t MSG_ID_UNUSED = -5;

struct msgarg {
    int32_t argdesc;
    char *arg;
};

struct structext {
    int32_t id;
    char *form;
    int32_t argcount;
    msgarg **args;
};

struct errinfo {
    int32_t code;
    char *text;
    int64_t time;
    uint32_t thread_id;
    int32_t pid;
    uint32_t act_id;
    char host[256];
    char *program;
    struct structext structext;  // elaborated: the member takes the type's name
};

struct olderrinfo;  // messages/errtype.h

// The post hook: takes over the logging path; what it returns is msg_post's result.
typedef int (*msg_post_func_t)(uint32_t flags, errinfo *err);

struct qj_msg_data_t {
    uint32_t mode;
    char *progname;
    int32_t pid;
    char host[256];
    uint32_t act_id;
    uint32_t log_flags;
    msg_post_func_t post_func;
};

extern qj_msg_data_t qj_msg_data;
extern int32_t MsgForceId;

constexpr int MSGTEXT_BUF_SIZE = 3072;
constexpr int MSGTEXT_RING = 200;
constexpr int ERRINFO_RING = 32;
constexpr int MSG_ACT_ID_MAX = 63999;

// Record creation and release. Records come from the calling thread's ring of
// 32: one stays valid until that thread takes 32 more, is never passed to
// free(), and may be read by other threads only within that time. Memory never
// fails; absent means an absent format, or a form or literal that does not parse.
errinfo *msg_create(int msgnum, int code, const char *format, ...);
errinfo *msg_vcreate(int msgnum, int code, const char *format, va_list ap);
errinfo *msg_create_from_structext(int code, const structext *st);
errinfo *msg_create_from_stbuf(int code, const char *stbuf);
errinfo *msg_create_from_mlit(int code, const char *lit);
errinfo *msg_create_from_olderrinfo(const olderrinfo *old);
// The thread's next ring record, its old contents released and emptied.
errinfo *msg_get_next_errinfo();
// Releases the record's texts and message, never the record itself; absent is ignored.
void msg_free(errinfo *err);
void msg_set_act_id(errinfo *err, uint32_t act_id);
uint32_t msg_get_act_id();
void msg_set_activityID(uint32_t act_id);

// Structured texts. create/new hand out the thread's next pool record (32 by
// default), valid until the pool comes round again and never passed to free();
// populate fills the caller's record. Each copies the format and every value
// and keeps no pointer given; absent only for an absent format (or record).
// populate and copy overwrite the destination's contents without releasing them.
structext *msg_structext_create(int msgnum, const char *format, ...);
structext *msg_vstructext_create(int msgnum, const char *format, va_list ap);
structext *msg_structext_populate(structext *st, int msgnum, const char *format, ...);
structext *msg_vstructext_populate(structext *st, int msgnum, const char *format, va_list ap);
structext *msg_structext_new(int msgnum, const char *format, int argcount, const int *tags,
                             const char *const *values);
// Deep copy into dst, returned (absent dst: absent); an unused src clears dst.
structext *msg_structext_copy(const structext *src, structext *dst);
// Releases the contents and marks the record unused; a heap record itself stays
// the caller's to free.
void msg_structext_free(structext *st);
void msg_structext_depopulate(structext *st);

// Process data.
void qj_msg_once();
void msg_data_init();
void msg_data_reset();
void qj_set_msg_log_flags(uint32_t flags);
uint32_t qj_get_msg_log_flags();

// Literals and argument texts, each in the next of the thread's 200 short
// buffers (3072 bytes, the text cut to fit): valid until the thread takes 200
// more, never freed by the caller; never absent.
char *msg_mlit_create(unsigned msgnum, const char *text);
char *msg_string_to_mlit(const char *text);
char *msg_lit_create(int msgnum, const char *text);
char *inttostr(int v);
char *longtostr(long v);
char *ulongtostr(unsigned long v);
char *floattostr(float v);
char *ptrtostr(const void *v);
char *uinttostr(unsigned v);
char *chartostr(char v);

// Used by the other message services.
// The thread's next short buffer; *size (may be absent) gets its size, 3072.
char *msg_next_short_buf(int *size);
// The thread's next pool record, its old contents released (a debug line above
// level 8 when it was still in use).
structext *msg_get_next_structext();
// Fills time, thread, process, activity, host and a copy of the program name
// (the record's, released by msg_free; an old one is not released).
void msg_stamp_identity(errinfo *err);
// Stores a copy of the value (an ERRINFO value as its text-buffer form); an
// absent value stores "null" and writes a line to standard error.
void msg_set_arg(msgarg *arg, int tag, const void *value, int msgnum);
