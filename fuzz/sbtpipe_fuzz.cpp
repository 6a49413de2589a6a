// The SBT connector's records and bodies as the other process reads them:
// the first byte selects an sbtinfo2 item body the library rebuilds (0; its
// item count in the next four bytes), a record the connector rebuilds its
// lists and texts from (1; operation code in the next four bytes) or a name
// list the connector splits (2). Every rebuilt pointer lies in what was
// received and every text ends there.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "mysql/conn/sbtpipe_msg.h"

namespace {

bool inside(const void *base, size_t size, const void *p, bool text)
{
    const auto *b = static_cast<const unsigned char *>(base);
    const auto *at = static_cast<const unsigned char *>(p);
    if (at < b || at >= b + size)
        return false;
    return !text || memchr(at, 0, static_cast<size_t>(b + size - at)) != nullptr;
}

void item_body(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    int32_t count;
    memcpy(&count, data, 4);
    std::string body(reinterpret_cast<const char *>(data + 4), size - 4);
    std::vector<sbtpipe_item> items;
    if (!sbtpipe_parse_item_body(body, count, &items))
        return;
    FZ_CHECK(!items.empty() && items.back().type == 9999);
    FZ_CHECK(static_cast<int32_t>(items.size()) == count);
    for (const sbtpipe_item &it : items) {
        const bool text = it.type == 1 || it.type == 5 || it.type == 9;
        if (it.value)
            FZ_CHECK(inside(body.data(), body.size(), it.value, text));
    }
    int32_t again = 0;
    FZ_CHECK(sbtpipe_item_body(items.data(), &again).size() == body.size());
}

void record(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    int32_t op;
    memcpy(&op, data, 4);
    if (sbtpipe_record_size(op) == 0)
        return;
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, op, 0);
    memcpy(m.bytes + 4, data + 4, std::min(size - 4, m.size - 4));
    namespace at = sbtpipe_at;
    sbtpipe_item list[11];
    if (op == SBTPIPE_INIT2) {
        sbtpipe_init_items(&m, list);
        for (const sbtpipe_item &it : list) {
            if (it.value)
                FZ_CHECK(inside(m.bytes, m.size, it.value, it.type == 6));
            if (it.type == 9999)
                break;
        }
    } else if (op == SBTPIPE_BACKUP || op == SBTPIPE_PCBACKUP) {
        const bool b = op == SBTPIPE_BACKUP;
        sbtpipe_file_info(&m, b ? at::backup_types : at::pcb_types,
                          b ? at::backup_text : at::pcb_text, b ? at::backup_v3 : at::pcb_v3,
                          b ? at::backup_v5 : at::pcb_v5, list);
        for (int i = 0; i < 5; ++i)
            if (list[i].value)
                FZ_CHECK(inside(m.bytes, m.size, list[i].value, list[i].type == 2));
        FZ_CHECK(list[4].type == 32);
        FZ_CHECK(strlen(sbtpipe_text(&m, b ? at::backup_name : at::pcb_name, SBTPIPE_NAME_FIELD)) <
                 SBTPIPE_NAME_FIELD);
    }
}

void name_list(const uint8_t *data, size_t size)
{
    std::string list(reinterpret_cast<const char *>(data), size);
    for (const std::string &name : sbtpipe_split_names(list))
        FZ_CHECK(!name.empty() && name.find('\n') == std::string::npos &&
                 name.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        item_body(data + 1, size - 1);
        break;
    case 1:
        record(data + 1, size - 1);
        break;
    default:
        name_list(data + 1, size - 1);
    }
    return 0;
}
