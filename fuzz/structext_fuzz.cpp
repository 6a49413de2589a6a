// The structured-text readers: text-buffer, wire (stxdrbuf, errbuf), XML and
// value-list forms. First byte: which form; the rest is the text. A form
// that reads must write back to a form that reads to the same text again.
#include <memory>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/structext.h"
#include "messages/vallist.h"

namespace {

// The text-buffer reader allocates its record; the XML and value-list
// readers fill one of the thread's pool records.
struct StFree {
    void operator()(structext *st) const
    {
        msg_structext_free(st);
        free(st);
    }
};
struct StPoolFree {
    void operator()(structext *st) const { msg_structext_free(st); }
};
using st_ptr = std::unique_ptr<structext, StFree>;
using pool_ptr = std::unique_ptr<structext, StPoolFree>;

std::string take(char *s)
{
    std::string r = s ? s : "";
    free(s);
    return r;
}

template <typename Ptr, typename Read, typename Write>
void stable(const std::string &text, Read read, Write write)
{
    Ptr st(read(text.c_str()));
    if (!st)
        return;
    std::string once = take(write(st.get()));
    Ptr again(read(once.c_str()));
    FZ_CHECK(again != nullptr);
    FZ_CHECK(take(write(again.get())) == once);
}

// The wire forms carry the rendered text first; its length comes from the
// input's first two bytes.
void wire_forms(const std::string &text, bool whole_record)
{
    if (text.size() < 2)
        return;
    int len = (static_cast<unsigned char>(text[0]) << 8 | static_cast<unsigned char>(text[1]));
    std::string rest = text.substr(2);
    len %= static_cast<int>(rest.size() + 2);
    if (whole_record) {
        errinfo e{};
        if (msg_errbuf_to_errinfo(rest.c_str(), &e, len)) {
            int n = 0;
            free(msg_errinfo_to_errbuf(&e, &n));
            free(e.text);
            free(e.program);
            msg_structext_free(&e.structext);
        }
        return;
    }
    structext st{};
    if (msg_stxdrbuf_to_structext(rest.c_str(), &st, len)) {
        int n = 0;
        std::string wire = take(msg_structext_to_stxdrbuf(&st, &n));
        structext back{};
        FZ_CHECK(n >= 0 && static_cast<size_t>(n) <= wire.size());
        FZ_CHECK(msg_stxdrbuf_to_structext(wire.c_str(), &back, n) == &back);
        msg_structext_free(&back);
        msg_structext_free(&st);
    }
}

void vallist_form(const std::string &text)
{
    val *list = nullptr, *tail = nullptr;
    size_t start = 0;
    for (int i = 0; i < 64 && start <= text.size(); ++i) {
        size_t nl = text.find('\n', start);
        std::string item = text.substr(start, nl == std::string::npos ? nl : nl - start);
        vallist_append(&list, &tail, item.c_str());
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    pool_ptr st(msg_vallist_to_structext(list));
    vallist_free(list);
    if (st) {
        val *back = msg_structext_to_vallist(st.get());
        pool_ptr again(msg_vallist_to_structext(back));
        FZ_CHECK(again != nullptr);
        vallist_free(back);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::string text(in.bytes.begin(), in.bytes.end());
    text = text.c_str();  // the readers take NUL-terminated texts
    switch (in.select % 7) {
    case 0:
        stable<st_ptr>(text, msg_stbuf_to_structext, msg_structext_to_stbuf_whole);
        break;
    case 1:
        stable<pool_ptr>(text, msg_xmlstr_to_structext, msg_structext_to_xmlstr);
        break;
    case 2:
        wire_forms(std::string(in.bytes.begin(), in.bytes.end()), false);
        break;
    case 3:
        wire_forms(std::string(in.bytes.begin(), in.bytes.end()), true);
        break;
    case 4:
        vallist_form(text);
        break;
    case 5:
        (void)render_stbuf(nullptr, text.c_str());
        free(render_xmlstr(nullptr, text.c_str()));
        break;
    case 6: {
        // A raw log line's message part: a range that need not be followed
        // by a NUL (an allocation of exactly its size, so over-reads show).
        std::vector<char> exact(in.bytes);
        st_ptr st(msg_stbuf_range_to_structext(exact.data(), exact.size(), 1));
        break;
    }
    }
    return 0;
}
