// Head words, allocation, release, checks and the log line of the
// dispatcher's records.
#include "qvr/lib/disp/disp_common.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_desc.h"
#include "qvr/lib/sessions/deviceless.h"

namespace {

// Stamps and reads the 64-bit head word at the start of a tagged record, and uses it to allocate
// and release parameter, result and return structures. The opcode and kind packed in that word
// select the type description in disp_opcode_table that drives the release, so a record has to be
// tagged before its contents can be freed. disp_free works on the contents first and the block
// last. Failed checks and log text are formatted here and passed on to the message handlers.
constexpr const char *kSrc = "qvr/lib/disp_common";

disp_tag tag_of(const void *p)
{
    return *static_cast<const disp_tag *>(p);
}

}  // namespace

void disp_assert_failed(const char *cond, const char *srcpath, int line)
{
    char text[1024];
    std::snprintf(text, sizeof text, "ASSERT(%s) failed in pid %d at %s: %d\n", cond,
                  static_cast<int>(getpid()), srcpath, line);
    deviceless_assert_handler(text);
}

void disp_tag_set(void *p, int opcode, int kind)
{
    if (p)
        *static_cast<disp_tag *>(p) = disp_make_tag(opcode, kind);
}

bool disp_is_disp_ptr(const void *p)
{
    // Reads a full eight bytes, so a non-null p must point to a readable block at least that long,
    // though just the low byte decides.
    return p && (tag_of(p) & 0xFF) == DISP_TAG_MAGIC;
}

int disp_get_opcode(const void *p)
{
    // The magic is not tested here. For example, the head word 0x02001CD1 has magic 0xD1, opcode
    // 0x1C (28) and kind 2.
    return p ? static_cast<int>((tag_of(p) >> 8) & 0xFFFF) : 0;
}

int disp_get_st_type(const void *p)
{
    return disp_is_disp_ptr(p) ? static_cast<int>((tag_of(p) >> 24) & 0xFF) : 0;
}

bool disp_is_valid_opcode(int op)
{
    return op >= 1 && op <= DISP_OPCODE_MAX;
}
bool disp_is_valid_st_type(int kind)
{
    return kind >= 1 && kind <= 3;
}
bool disp_is_valid_service_type(int t)
{
    return t >= 1 && t <= 6;
}
bool disp_is_valid_id(const disp_id_t *id)
{
    return id && id->value != 0;
}

int disp_opcode_service(int opcode)
{
    return disp_is_valid_opcode(opcode) ? disp_opcode_table[opcode].service : 0;
}

void *disp_params_new(int count, int opcode)
{
    DISP_CHECK(disp_is_valid_opcode(opcode), kSrc);
    // DISP_CHECK reports and then goes on, so the opcode is tested again before it indexes the
    // table.
    if (count <= 0 || !disp_is_valid_opcode(opcode))
        return nullptr;
    const disp_type_desc *t = disp_opcode_table[opcode].params_type;
    char *head = nullptr, **link = &head;
    for (int i = 0; i < count; ++i) {
        char *e = static_cast<char *>(std::calloc(1, t->size));
        if (!e) {
            // The elements come from calloc, so the last one already has a null link and the
            // partial chain can be released as it stands.
            disp_free(head);
            return nullptr;
        }
        disp_tag_set(e, opcode, DISP_STRUCT_PARAMS);
        *link = e;
        // link is the address of the slot to fill next: head at first, then the newest element's
        // next field, which keeps the order without a special first case.
        link = reinterpret_cast<char **>(e + t->next_off);
    }
    return head;
}

void *disp_alloc(int opcode, int kind)
{
    DISP_CHECK(disp_is_valid_opcode(opcode), kSrc);
    DISP_CHECK(disp_is_valid_st_type(kind), kSrc);
    if (!disp_is_valid_opcode(opcode) || kind != DISP_STRUCT_RESULT)
        return nullptr;
    void *p = std::calloc(1, disp_opcode_table[opcode].result_size);
    disp_tag_set(p, opcode, kind);
    return p;
}

void disp_free_contents(void *p)
{
    if (!disp_is_disp_ptr(p))
        return;
    const int op = disp_get_opcode(p);
    const int kind = disp_get_st_type(p);
    if (!disp_is_valid_opcode(op)) {
        DISP_CHECK(disp_is_valid_opcode(op), kSrc);
        return;
    }
    const disp_opcode_row &row = disp_opcode_table[op];
    switch (kind) {
    case DISP_STRUCT_RESULT:
        if (op == 28)
            disp_xdr_record(&__xdr, static_cast<char *>(p), row.result_type);
        else
            disp_xdr_chain(&__xdr, static_cast<char *>(p), row.result_type);
        break;
    case DISP_STRUCT_PARAMS:
        disp_xdr_chain(&__xdr, static_cast<char *>(p), row.params_type);
        break;
    case DISP_STRUCT_RET: {
        auto *r = static_cast<disp_ret_rpc *>(p);
        // The result goes first, through its own head word; clearing the pointer keeps
        // disp_xdr_ret from meeting released memory.
        disp_free(r->ret);
        r->ret = nullptr;
        disp_xdr_ret(&__xdr, r, op);
        break;
    }
    default:
        DISP_CHECK(FALSE, kSrc);
        break;
    }
}

void disp_free(void *p)
{
    if (!p)
        return;
    disp_free_contents(p);
    std::free(p);
}

void disp_log(int level, const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (!text[0])
        return;
    char line[4200];
    // At most 4,095 characters of text plus the 12 of the prefix fit in line without a second cut.
    std::snprintf(line, sizeof line, "Dispatcher: %s", text);
    int code = 50000;
    uint32_t flags = MSG_STDOUT;
    if (level >= 0 && level <= 2)
        code = 55000, flags = MSG_STDERR;
    else if (level == 3)
        code = 52000, flags = MSG_STDERR;
    else if (level >= 4 && level <= 8)
        code = 51000;
    msg_print(0, code, flags, "%s\n", ARGDESC_STRING, line);
}

void disp_log_error(const errinfo *err)
{
    if (!err)
        return;
    disp_log(2, "Dispatcher Error: %s", err->text && err->text[0] ? err->text : "?");
}
