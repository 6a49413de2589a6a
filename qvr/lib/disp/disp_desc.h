// The field-kind descriptors that the generic coder walks: one per type of
// disp_fields.h, with the place of its link, name and error fields, which
// the engine reads without knowing the type.
#pragma once

#include <cstdint>

#include "qvr/lib/disp/disp_common.h"

enum disp_kind : uint8_t {
    DISP_K_INT,
    DISP_K_UINT,
    DISP_K_ENUM,
    DISP_K_BOOL,
    DISP_K_LONG,
    DISP_K_ULONG,
    DISP_K_HYPER,
    DISP_K_UHYPER,
    DISP_K_DBL,
    DISP_K_STR,
    DISP_K_ATTRS,
    DISP_K_ERR,
    DISP_K_VALS,
    DISP_K_OPT,
    DISP_K_CHAIN,
    DISP_K_RESOURCE,
    DISP_K_RESLIST,
    DISP_K_RESIDLIST,
    DISP_K_SSIDS,
    DISP_K_UPDKEY,
    DISP_K_UPDVAL,
};

struct disp_field_desc {
    uint8_t kind;
    uint32_t off;
    const disp_type_desc *sub;  // OPT and CHAIN: the carried type
};

struct disp_type_desc {
    const char *name;
    uint32_t size;
    bool tagged;       // begins with a head word
    int32_t next_off;  // -1: no link
    int32_t name_off;  // -1: no name field
    int32_t err_off;   // -1: no error field
    uint32_t nfields;
    const disp_field_desc *fields;
};

#define DISP_DESC_DECL(T, SHAPE) extern const disp_type_desc disp_desc_##T;
DISP_TYPES(DISP_DESC_DECL)
#undef DISP_DESC_DECL

// The generic coders, in the stream's direction; false at the first field
// that fails (the free direction walks everything).
bool_t disp_xdr_record(XDR *x, char *obj, const disp_type_desc *t);
bool_t disp_xdr_chain(XDR *x, char *head, const disp_type_desc *t);
bool_t disp_xdr_args(XDR *x, disp_op_args *a, int opcode);
bool_t disp_xdr_ret(XDR *x, disp_ret_rpc *r, int opcode);
