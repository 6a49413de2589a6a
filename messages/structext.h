// Serial forms of a structured text and of a whole error record: the
// text-buffer form (stbuf), the wire forms (stxdrbuf, errbuf), the XML form and
// the value-list form, with their readers and the renderers of stored forms.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "messages/msgrec.h"

struct val;

// Largest form or argument text a reader accepts.
constexpr int STBUF_MAX_FIELD = 24576;
// Writers cut every argument text to this many bytes.
constexpr int STBUF_ARG_CUT = 2047;

// Text-buffer form.
char *msg_structext_to_stbuf(const structext *st);
char *msg_structext_to_stbuf_whole(const structext *st);
structext *msg_stbuf_to_structext(const char *text);
char *msg_string_to_stbuf(const char *text);
structext *msg_string_to_structext(const char *text);
char *msg_idlit_to_stbuf(const char *lit);
template <typename... Args>
char *msg_stbuf_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                       const Args &...args) requires msg_args<Args...>;
char *msg_vstbuf_create(int msgnum, const char *format, va_list ap);
template <typename... Args>
char *msg_stbuf_populate(int msgnum, char *buf, size_t size, msg_format<msg_pairs<Args...>> format,
                         const Args &...args) requires msg_args<Args...>;
char *render_stbuf(const char *locale, const char *stbuf);
// Internal: reads the form held in the first `len` bytes of `text`. With
// `raw_line` set it also takes the message part of a raw log line, whose count
// is written when it is 0 and which may end with the line's newline.
structext *msg_stbuf_range_to_structext(const char *text, size_t len, int raw_line);

// Wire forms: the rendered text first, its length returned in *len.
char *msg_structext_to_stxdrbuf(const structext *st, int *len);
structext *msg_stxdrbuf_to_structext(const char *text, structext *dst, int len);
char *msg_errinfo_to_errbuf(const errinfo *err, int *len);
errinfo *msg_errbuf_to_errinfo(const char *text, errinfo *dst, int len);

// XML form.
char *msg_structext_to_xmlstr(const structext *st);
structext *msg_xmlstr_to_structext(const char *text);
template <typename... Args>
char *msg_xmlstr_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                        const Args &...args) requires msg_args<Args...>;
template <typename... Args>
char *msg_xmlbuf_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                        const Args &...args) requires msg_args<Args...>;
char *msg_stbuf_to_xmlstr(const char *stbuf);
int is_structext_xml(const char *text);
char *render_xmlstr(const char *locale, const char *text);
char *msg_xml_escape(const char *text);
char *msg_xml_unescape(const char *text);

// Value-list form.
val *msg_structext_to_vallist(const structext *st);
// A pool record of the thread (msg_structext_free, never free); absent when the
// count is negative or more than the list holds.
structext *msg_vallist_to_structext(const val *list);

// Attribute "<name>_I18N" carries the text-buffer forms of attribute <name>.
char *get_nonI18N_attr(const char *name);

// The C-variadic engines of the checked calls above (see messages/msgrec.h).
namespace msg_engine {
char *msg_stbuf_create(int msgnum, const char *format, ...);
char *msg_stbuf_populate(int msgnum, char *buf, size_t size, const char *format, ...);
char *msg_xmlstr_create(int msgnum, const char *format, ...);
char *msg_xmlbuf_create(int msgnum, const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
char *msg_stbuf_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                       const Args &...args) requires msg_args<Args...>
{
    return msg_engine::msg_stbuf_create(msgnum, format.text, msg_arg_pass(args)...);
}

template <typename... Args>
char *msg_stbuf_populate(int msgnum, char *buf, size_t size, msg_format<msg_pairs<Args...>> format,
                         const Args &...args) requires msg_args<Args...>
{
    return msg_engine::msg_stbuf_populate(msgnum, buf, size, format.text, msg_arg_pass(args)...);
}

template <typename... Args>
char *msg_xmlstr_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                        const Args &...args) requires msg_args<Args...>
{
    return msg_engine::msg_xmlstr_create(msgnum, format.text, msg_arg_pass(args)...);
}

template <typename... Args>
char *msg_xmlbuf_create(int msgnum, msg_format<msg_pairs<Args...>> format,
                        const Args &...args) requires msg_args<Args...>
{
    return msg_engine::msg_xmlbuf_create(msgnum, format.text, msg_arg_pass(args)...);
}
