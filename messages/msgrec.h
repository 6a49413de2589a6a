// Message and error records: the structured text of a numbered message with its
// typed arguments, and the error record that wraps it with code and identity.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "messages/msgformat.h"

// Argument type tags. Each kind is a type of its own, so that the message
// calls below can refuse at compile time a value that the kind does not
// carry; each converts to its number wherever a tag is stored or compared.
// Not copyable: one given to a C-variadic call does not compile.
template <int Kind>
struct msg_argdesc {
    constexpr msg_argdesc() = default;
    msg_argdesc(const msg_argdesc &) = delete;
    msg_argdesc &operator=(const msg_argdesc &) = delete;
    constexpr operator int() const { return Kind; }
};
inline constexpr msg_argdesc<0> ARGDESC_STRING{};
inline constexpr msg_argdesc<1> ARGDESC_INT{};
inline constexpr msg_argdesc<2> ARGDESC_LONG{};
inline constexpr msg_argdesc<4> ARGDESC_POINTER{};
inline constexpr msg_argdesc<5> ARGDESC_UINT{};
inline constexpr msg_argdesc<10> ARGDESC_ATTRIBUTE{};
inline constexpr msg_argdesc<11> ARGDESC_LITERAL{};
inline constexpr msg_argdesc<12> ARGDESC_HOST{};
inline constexpr msg_argdesc<13> ARGDESC_USER{};
inline constexpr msg_argdesc<14> ARGDESC_ADDRESS{};
inline constexpr msg_argdesc<20> ARGDESC_PROGRAM{};
inline constexpr msg_argdesc<21> ARGDESC_DEVICE{};
inline constexpr msg_argdesc<22> ARGDESC_VOLUME{};
inline constexpr msg_argdesc<23> ARGDESC_FILE{};
inline constexpr msg_argdesc<24> ARGDESC_ERRSTR{};
inline constexpr msg_argdesc<25> ARGDESC_RESTYPE{};
inline constexpr msg_argdesc<26> ARGDESC_GROUP{};
inline constexpr msg_argdesc<27> ARGDESC_POOL{};
inline constexpr msg_argdesc<29> ARGDESC_CHAR{};
inline constexpr msg_argdesc<34> ARGDESC_SAVETIME{};
inline constexpr msg_argdesc<35> ARGDESC_TIME{};
inline constexpr msg_argdesc<36> ARGDESC_INT64{};
inline constexpr msg_argdesc<42> ARGDESC_NAME{};
inline constexpr msg_argdesc<44> ARGDESC_PROPER{};
inline constexpr msg_argdesc<49> ARGDESC_STBUF{};
inline constexpr msg_argdesc<51> ARGDESC_SAVESET{};
inline constexpr msg_argdesc<52> ARGDESC_ERRINFO{};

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

// What each kind carries: a text for every kind but ARGDESC_ERRINFO, whose
// value is a record. Every call that reads (kind, value) pairs after its
// format takes them only in this form; a value of another type (a number
// where the engine reads text) finds no function to call.
template <typename Tag, typename Value>
inline constexpr bool msg_arg_fits = false;
template <int Kind, typename Value>
inline constexpr bool msg_arg_fits<msg_argdesc<Kind>, Value> =
    std::is_convertible_v<const Value &, const char *>;
template <typename Value>
inline constexpr bool msg_arg_fits<msg_argdesc<52>, Value> =
    std::is_convertible_v<const Value &, const errinfo *>;

// A kind chosen at run time, for a text: made from any kind but ARGDESC_ERRINFO.
struct msg_text_kind {
    int kind;
    template <int Kind>
    constexpr msg_text_kind(const msg_argdesc<Kind> &) requires(Kind != 52) : kind(Kind)
    {}
};
template <typename Value>
inline constexpr bool msg_arg_fits<msg_text_kind, Value> =
    std::is_convertible_v<const Value &, const char *>;

template <typename... Args>
struct msg_pairs_fit : std::true_type {};
template <typename Odd>
struct msg_pairs_fit<Odd> : std::false_type {};
template <typename Tag, typename Value, typename... Rest>
struct msg_pairs_fit<Tag, Value, Rest...>
    : std::bool_constant<msg_arg_fits<std::remove_cv_t<Tag>, Value> &&
                         msg_pairs_fit<Rest...>::value> {};

template <typename... Args>
concept msg_args = msg_pairs_fit<Args...>::value;

// Named in the compiler's error where a literal format's count is wrong;
// never defined.
void msg_format_count_differs_from_the_pairs_given();

// The format as the checked calls take it. A literal (or constexpr array) is
// counted at compile time as the engine counts (i18n_count_args) against the
// Count the call reads: one per (kind, value) pair, plus what the call adds.
// A const array that is not constexpr does not compile; a pointer, writable
// buffer or none is taken as it comes.
template <int Count>
struct msg_format {
    const char *text;
    template <size_t N>
    consteval msg_format(const char (&literal)[N]) : text(literal)
    {
        if (i18n_syntax::count_args(literal) != Count)
            msg_format_count_differs_from_the_pairs_given();
    }
    template <size_t N>
    constexpr msg_format(char (&buffer)[N]) : text(buffer)
    {}
    template <typename T>
    constexpr msg_format(T runtime) requires(std::is_same_v<T, const char *> ||
                                             std::is_same_v<T, char *>)
        : text(runtime)
    {}
    constexpr msg_format(std::nullptr_t) : text(nullptr) {}
};
// The number of (kind, value) pairs in a call's arguments.
template <typename... Args>
inline constexpr int msg_pairs = static_cast<int>(sizeof...(Args) / 2);

// What a checked front hands its C-variadic engine: the plain kind number
// and every value as the pointer the engine reads.
template <int Kind>
constexpr int msg_arg_pass(const msg_argdesc<Kind> &)
{
    return Kind;
}
constexpr int msg_arg_pass(const msg_text_kind &kind)
{
    return kind.kind;
}
inline const void *msg_arg_pass(const char *text)
{
    return text;
}
inline const void *msg_arg_pass(const errinfo *record)
{
    return record;
}
inline const void *msg_arg_pass(std::nullptr_t)
{
    return nullptr;
}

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
// The (kind, value) pairs follow the format, as many as it consumes (a
// literal format with another count does not compile).
template <typename... Args>
errinfo *msg_create(int msgnum, int code, msg_format<msg_pairs<Args...>> format,
                    const Args &...args) requires msg_args<Args...>;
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
template <typename... Args>
structext *msg_structext_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                                const Args &...args) requires msg_args<Args...>;
structext *msg_vstructext_create(int msgnum, const char *format, va_list ap);
template <typename... Args>
structext *msg_structext_populate(structext *st, int msgnum, msg_format<msg_pairs<Args...>> format,
                                  const Args &...args) requires msg_args<Args...>;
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

// The C-variadic engines behind the checked calls above: each reads an int
// kind and a const void * value per argument the format consumes. Only the
// checked calls call them.
namespace msg_engine {
errinfo *msg_create(int msgnum, int code, const char *format, ...);
structext *msg_structext_create(int msgnum, const char *format, ...);
structext *msg_structext_populate(structext *st, int msgnum, const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
errinfo *msg_create(int msgnum, int code, msg_format<msg_pairs<Args...>> format,
                    const Args &...args) requires msg_args<Args...>
{
    return msg_engine::msg_create(msgnum, code, format.text, msg_arg_pass(args)...);
}

template <typename... Args>
structext *msg_structext_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                                const Args &...args) requires msg_args<Args...>
{
    return msg_engine::msg_structext_create(msgnum, format.text, msg_arg_pass(args)...);
}

template <typename... Args>
structext *msg_structext_populate(structext *st, int msgnum, msg_format<msg_pairs<Args...>> format,
                                  const Args &...args) requires msg_args<Args...>
{
    return msg_engine::msg_structext_populate(st, msgnum, format.text, msg_arg_pass(args)...);
}
