// Resource text through the buffer and descriptor readers. First byte: the
// keep-going flag of the descriptor reader. What the buffer reader accepts
// must come back unchanged through the file writer.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/restext.h"

namespace {

// The writer drops a final line break of a text (a documented exception).
bool writable(const attr *list)
{
    for (const attr *a = list; a; a = a->next) {
        const size_t n = std::strlen(a->name);
        if (n && a->name[n - 1] == '\n')
            return false;
        for (const val *v = a->values; v; v = v->next) {
            const size_t m = std::strlen(v->text);
            if (m && v->text[m - 1] == '\n')
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::string text(in.bytes.begin(), in.bytes.end());

    const char *p = text.c_str();
    int line = 0, column = 0;
    reslist *list = nullptr;
    if (!reslist_parsebuf(&p, &line, &column, &list)) {
        for (reslist *r = list; r; r = r->next) {
            if (!writable(r->res.attrs))
                continue;
            char *out = nullptr;
            size_t outlen = 0;
            FILE *fp = open_memstream(&out, &outlen);
            FZ_CHECK(res_store(fp, &r->res) == 0);
            std::fclose(fp);
            resource back{};
            const char *q = out;
            int l2 = 0, c2 = 0;
            FZ_CHECK(res_parsebuf(&q, &l2, &c2, &back) == nullptr);
            FZ_CHECK(attrlist_equal(back.attrs, r->res.attrs));
            attrlist_free(back.attrs);
            std::free(out);
        }
    }
    reslist_free(list);

    int fd = memfd_create("restext", 0);
    if (fd < 0)
        return 0;
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        lseek(fd, 0, SEEK_SET) == 0) {
        list = nullptr;
        reslist_parsefd("fuzz", fd, in.select & 1, &list);
        reslist_free(list);
    }
    close(fd);
    return 0;
}
