// The text form of console objects: sinks (stream, log lines, a caller's
// buffer, a growing string), the printers of every item, the message form
// of an object list and the object files of a list.
//
// Every entry point sets up its sink, writes the item and releases the sink
// (the caller's stream, buffer or string stays the caller's); 1 on success,
// 0 when the item is absent or cannot be written (an invalid type, an
// absent string or data, a ref of another kind, a full buffer, a failed
// write). What was written before a failure stays in the sink.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cvn/libgtb/obj.h"

// A text sink: write(context, indent, text) -> 1 or 0. A positive indent is
// written first as one tab per 8 columns and a blank per remaining column.
struct gt_writer_t {
    int (*write)(void *context, int indent, const char *text);
    void *context;
};

// The stream sink over fp, which stays the caller's.
gt_writer_t gt_stream_writer(FILE *fp);

// Type names of the text form ("int" ... "uint"); absent for an invalid type.
const char *gt_type_name(int32_t type);
// The text of one non-list value as the form writes it, a new string in
// *out (free()); 0 when it cannot be written.
int gt_type_info(const gt_val_t *v, char **out);

// Writers over any sink, at an indent in columns.
int gt_write_val(const gt_writer_t *w, const gt_val_t *v, int indent);
int gt_write_vallist(const gt_writer_t *w, gt_vallist_t list, int indent);
int gt_write_attr(const gt_writer_t *w, const gt_attr_t *a, int indent);
int gt_write_attrlist(const gt_writer_t *w, gt_attrlist_t list, int indent);
int gt_write_obj(const gt_writer_t *w, const gt_obj_t *obj, int indent);
int gt_write_objlist(const gt_writer_t *w, gt_objlist_t list, int indent);
// Each object after "sendmsg" and its meta "cvnchat_msgtype" and
// "cvnchat_srcfile" values; both meta attributes are removed from the
// object, and the print fails when either is missing.
int gt_write_objlist_msg(const gt_writer_t *w, gt_objlist_t list, int indent);

// To the log sink (lines through the message printer), indent 0; a failure
// prints its numbered message.
int gt_objlist_print(gt_objlist_t list);
int gt_obj_print(const gt_obj_t *obj);
int gt_attrlist_print(gt_attrlist_t list);
int gt_attr_print(const gt_attr_t *a);
int gt_vallist_print(gt_vallist_t list);
int gt_val_print(const gt_val_t *v);

// To a stream.
int gt_objlist_fprint(FILE *fp, gt_objlist_t list);
int gt_obj_fprint(FILE *fp, const gt_obj_t *obj);
int gt_val_fprint(FILE *fp, const gt_val_t *v);
int gt_objlist_fprint_msg(FILE *fp, gt_objlist_t list);

// Into a caller's buffer of size >= 1 (emptied first, always terminated).
int gt_objlist_sprint(char *buf, size_t size, gt_objlist_t list);
int gt_obj_sprint(char *buf, size_t size, const gt_obj_t *obj);
int gt_attrlist_sprint(char *buf, size_t size, gt_attrlist_t list);
int gt_attr_sprint(char *buf, size_t size, const gt_attr_t *a);
int gt_vallist_sprint(char *buf, size_t size, gt_vallist_t list);
int gt_val_sprint(char *buf, size_t size, const gt_val_t *v);
int gt_objlist_sprint_msg(char *buf, size_t size, gt_objlist_t list);

// Into a new string in *out (which must be absent; free() it), then ";".
int gt_vallist_asprint(char **out, gt_vallist_t list);

// Writes each object into <cwd>/<parent path>/<name>.oil from its meta
// attributes "name" and "parent"; stops at the first object that cannot be
// written (the files before it stay). A ".." piece, a name holding "/" and
// a path of 1024 bytes or more are refused; the file is not followed
// through a symbolic link.
int gt_objlist_write_files(gt_objlist_t list);
