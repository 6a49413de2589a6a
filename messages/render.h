// Message rendering: a structured text, or a number, an English format and
// (tag, value) pairs, turned into text in one language.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "messages/msgformat.h"
#include "messages/msgrec.h"

// A rendered message: the record's fields as texts. All but `text` are owned;
// `text` lies in a render buffer.
struct rendered_msgs {
    char *code;
    char *thread;
    char *pid;
    char *act_id;
    char *host;
    char *program;
    char *msgnum;
    char *text;
};

const char *get_localized_form(int msgnum, const char *locale, const char *english);
char *render_structext(const char *locale, const structext *st);
void render_structext_dynamic(char **place, const char *locale, const structext *st);
template <typename... Args>
char *render_string(int msgnum, const char *locale, msg_format<msg_pairs<Args...>> format,
                    const Args &...args) requires msg_args<Args...>;
char *render_literal(int msgnum, const char *locale, const char *text, char *buf);
char *render_literal_var(int msgnum, const char *locale, const char *text, char *buf);
char *render_literal_id(const char *locale, const char *lit, char *buf);
rendered_msgs *msg_render(const errinfo *err, const char *locale);
void free_rendered_msgs(rendered_msgs **place);

// Converter tables for i18n_vsnprintf_map. The context of both is the locale
// name (const char *, absent for the process's locale). The source of
// msg_va_arg_converters is a msg_pair_cursor, that of
// msg_structext_arg_converters a msg_structext_cursor. A cursor that has run
// out gives "null" for a text and 0 for a number, so a format (a translation,
// a peer's message) that asks for more arguments than there are stays safe.
struct msg_pair_cursor {
    va_list ap;
    int remaining;  // pairs the list still holds
};
struct msg_structext_cursor {
    msgarg *const *args;
    int remaining;  // arguments not yet taken
};
extern const i18n_fetch_fn msg_va_arg_converters[I18N_NUM_KINDS];
extern const i18n_fetch_fn msg_structext_arg_converters[I18N_NUM_KINDS];

// Used by the other message topics.
int render_structext_into(char *dst, size_t size, char **place, const char *locale,
                          const structext *st);
char *render_pairs(int msgnum, const char *locale, const char *format, va_list ap);
// `format` is the chosen (possibly translated) form; `pairs` is the number of
// (tag, value) pairs in the list, which the converters never read beyond.
int i18n_vsnprintf_pairs(char *dst, size_t size, char **place, const char *locale,
                         const char *format, int pairs, va_list ap);
const char *msg_arg_text(const char *locale, int tag, const char *text);
char *render_nested_stbuf(const char *locale, const char *stbuf);
char *msg_next_render_buf(int *size);

// The C-variadic engines of the checked calls above (see messages/msgrec.h).
namespace msg_engine {
char *render_string(int msgnum, const char *locale, const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
char *render_string(int msgnum, const char *locale, msg_format<msg_pairs<Args...>> format,
                    const Args &...args) requires msg_args<Args...>
{
    return msg_engine::render_string(msgnum, locale, format.text, msg_arg_pass(args)...);
}
