// The SBT connector records: sizes, fields, lists, item bodies, transfers.
#include "mysql/conn/sbtpipe_msg.h"

#include <cstring>

#include "db2/shim/db2cn_wire.h"

namespace {

constexpr uint64_t kFileInfoEnd = 32;
constexpr uint64_t kListEnd = 9999;

// Value bytes of an item body entry by type.
size_t item_value_size(uint64_t type)
{
    switch (type) {
    case 1:
        return 512;
    case 5:
        return 64;
    case 9:
        return 80;
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
        return 8;
    default:
        return 0;
    }
}

bool item_is_text(uint64_t type)
{
    return type == 1 || type == 5 || type == 9;
}

}  // namespace

size_t sbtpipe_record_size(int32_t op)
{
    static const size_t sizes[] = {3248, 16, 24, 624, 544, 24,   24,   24, 528, 16, 2072,
                                   1152, 24, 24, 24,  536, 1048, 1064, 32, 40,  24};
    if (op < SBTPIPE_INIT2 || op > SBTPIPE_PCVALIDATE)
        return 0;
    return sizes[op - SBTPIPE_INIT2];
}

void sbtpipe_msg_init(sbtpipe_msg *msg, int32_t op, uint64_t flags)
{
    memset(msg->bytes, 0, sizeof msg->bytes);
    msg->size = sbtpipe_record_size(op);
    sbtpipe_put32(msg, 0, static_cast<uint32_t>(op));
    sbtpipe_put64(msg, sbtpipe_at::flags, flags);
}

void sbtpipe_put64(sbtpipe_msg *msg, size_t at, uint64_t value)
{
    memcpy(msg->bytes + at, &value, 8);
}

void sbtpipe_put32(sbtpipe_msg *msg, size_t at, uint32_t value)
{
    memcpy(msg->bytes + at, &value, 4);
}

uint64_t sbtpipe_get64(const sbtpipe_msg *msg, size_t at)
{
    uint64_t v;
    memcpy(&v, msg->bytes + at, 8);
    return v;
}

uint32_t sbtpipe_get32(const sbtpipe_msg *msg, size_t at)
{
    uint32_t v;
    memcpy(&v, msg->bytes + at, 4);
    return v;
}

void sbtpipe_put_text(sbtpipe_msg *msg, size_t at, size_t size, const char *text)
{
    if (!text)
        return;
    strncpy(reinterpret_cast<char *>(msg->bytes + at), text, size);
    msg->bytes[at + size - 1] = 0;
}

char *sbtpipe_text(sbtpipe_msg *msg, size_t at, size_t size)
{
    msg->bytes[at + size - 1] = 0;
    return reinterpret_cast<char *>(msg->bytes + at);
}

void sbtpipe_put_file_info(sbtpipe_msg *msg, size_t types_at, size_t text_at, size_t v3_at,
                           size_t v5_at, const sbtpipe_item *items)
{
    if (!items) {
        sbtpipe_put64(msg, types_at, kFileInfoEnd);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const sbtpipe_item &it = items[i];
        sbtpipe_put64(msg, types_at + 8 * i, it.type);
        if (it.type == 2)
            sbtpipe_put_text(msg, text_at, 9, static_cast<const char *>(it.value));
        else if ((it.type == 3 || it.type == 5) && it.value)
            sbtpipe_put64(msg, it.type == 3 ? v3_at : v5_at,
                          *static_cast<const uint64_t *>(it.value));
        else
            break;
    }
}

void sbtpipe_file_info(sbtpipe_msg *msg, size_t types_at, size_t text_at, size_t v3_at,
                       size_t v5_at, sbtpipe_item out[5])
{
    for (int i = 0; i < 4; ++i) {
        out[i].type = sbtpipe_get64(msg, types_at + 8 * i);
        switch (out[i].type) {
        case 2:
            out[i].value = sbtpipe_text(msg, text_at, 9);
            break;
        case 3:
            out[i].value = msg->bytes + v3_at;
            break;
        case 5:
            out[i].value = msg->bytes + v5_at;
            break;
        default:
            out[i].value = nullptr;
        }
    }
    out[4] = {kFileInfoEnd, nullptr};
}

void sbtpipe_put_init_items(sbtpipe_msg *msg, const sbtpipe_item *items)
{
    if (!items) {
        sbtpipe_put64(msg, sbtpipe_at::init_items, kListEnd);
        return;
    }
    for (int i = 0; i < 10; ++i) {
        sbtpipe_put64(msg, sbtpipe_at::init_items + 16 * i, items[i].type);
        if (items[i].type == kListEnd)
            break;
    }
}

void sbtpipe_init_items(sbtpipe_msg *msg, sbtpipe_item out[11])
{
    sbtpipe_text(msg, sbtpipe_at::init_parms, SBTPIPE_PARMS_FIELD);
    int i = 0;
    for (; i < 10; ++i) {
        const size_t at = sbtpipe_at::init_items + 16 * i;
        out[i].type = sbtpipe_get64(msg, at);
        out[i].value = nullptr;
        if (out[i].type == 1 || out[i].type == 2)
            out[i].value = msg->bytes + at + 8;
        else if (out[i].type == 6)
            out[i].value = msg->bytes + sbtpipe_at::init_parms;
        if (out[i].type == kListEnd)
            return;
    }
    out[i] = {kListEnd, nullptr};
}

bool sbtpipe_name_list(char *const *names, sbtpipe_msg *msg, std::string *list)
{
    list->clear();
    int64_t count = 0, total = 0;
    for (char *const *n = names; n && *n; ++n) {
        const size_t len = strlen(*n);
        if (memchr(*n, '\n', len) || list->size() + len + 2 > SBTPIPE_LIST_MAX)
            return false;
        list->append(*n, len);
        list->push_back('\n');
        ++count;
        total += static_cast<int64_t>(len);
    }
    list->push_back('\0');
    sbtpipe_put32(msg, sbtpipe_at::f16, static_cast<uint32_t>(count));
    sbtpipe_put32(msg, sbtpipe_at::f20, static_cast<uint32_t>(total));
    return true;
}

std::vector<std::string> sbtpipe_split_names(std::string &list)
{
    std::vector<std::string> out;
    if (!list.empty())
        list.back() = '\0';
    const std::string text(list.c_str());
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        if (nl > at)
            out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

std::string sbtpipe_item_body(const sbtpipe_item *items, int32_t *count)
{
    std::string body;
    *count = 0;
    // A list without its end item stops at the bound rather than running on.
    for (const sbtpipe_item *it = items; it && *count < 4096; ++it) {
        const int64_t type = static_cast<int64_t>(it->type);
        body.append(reinterpret_cast<const char *>(&type), 8);
        ++*count;
        if (it->type == kListEnd)
            break;
        const size_t n = item_value_size(it->type);
        std::string value(n, '\0');
        if (it->value && item_is_text(it->type))
            strncpy(value.data(), static_cast<const char *>(it->value), n - 1);
        else if (it->value && n == 8)
            memcpy(value.data(), it->value, 8);
        body += value;
    }
    return body;
}

bool sbtpipe_parse_item_body(std::string &body, int32_t count, std::vector<sbtpipe_item> *out)
{
    out->clear();
    size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t type;
        if (body.size() - at < 8)
            return false;
        memcpy(&type, body.data() + at, 8);
        at += 8;
        const size_t n = item_value_size(static_cast<uint64_t>(type));
        if (body.size() - at < n)
            return false;
        void *value = n ? body.data() + at : nullptr;
        if (item_is_text(static_cast<uint64_t>(type)))
            body[at + n - 1] = '\0';
        out->push_back({static_cast<uint64_t>(type), value});
        at += n;
        if (static_cast<uint64_t>(type) == kListEnd)
            return i + 1 == count && at == body.size();
    }
    return false;
}

int sbtpipe_read(int fd, void *buffer, size_t n, int64_t deadline_us)
{
    return read_cn_pipe(nullptr, fd, buffer, n, "sbtpipe", deadline_us);
}

int sbtpipe_write(int fd, const void *buffer, size_t n, int64_t deadline_us)
{
    return write_cn_pipe(nullptr, fd, buffer, n, "sbtpipe", deadline_us);
}
