// The message-catalogue reader: the revision, set-count and identification
// records of a catalogue and its message texts, which become message forms.
// The input holds the texts of messages 1/1, 1/2, 1/4, 1/15, 1/16 and 3/1,
// separated by NUL; the target writes them as a well-formed catalogue file
// (the system's layout), so that what is fuzzed is our reading of the texts,
// not the C library's check of the file layout.
#include <fcntl.h>
#include <nl_types.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "messages/locale.h"
#include "messages/render.h"

namespace {

constexpr uint32_t kMagic = 0x960408deu;

std::string catalogue_path()
{
    char dir[] = "/tmp/krix_catalog_fuzz.XXXXXX";
    FZ_CHECK(mkdtemp(dir) != nullptr);
    return std::string(dir) + "/corvne.cat";
}

// Header, the look-up table twice (both byte orders; one plane, one entry
// per message) and the strings.
std::string catalogue(const std::vector<std::string> &texts)
{
    static const uint32_t ids[][2] = {{1, 1}, {1, 2}, {1, 4}, {1, 15}, {1, 16}, {3, 1}};
    const uint32_t n = sizeof ids / sizeof ids[0];
    std::vector<uint32_t> words = {kMagic, 1, n};
    std::vector<uint32_t> table;
    std::string strings;
    for (uint32_t i = 0; i < n; ++i) {
        table.insert(table.end(), {ids[i][0], ids[i][1], static_cast<uint32_t>(strings.size())});
        strings += i < texts.size() ? texts[i] : std::string();
        strings += '\0';
    }
    words.insert(words.end(), table.begin(), table.end());
    for (uint32_t w : table)
        words.push_back(__builtin_bswap32(w));
    std::string file(reinterpret_cast<const char *>(words.data()), words.size() * 4);
    return file + strings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = catalogue_path();
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0')
            texts.emplace_back();
        else
            texts.back() += static_cast<char>(data[i]);
    }
    std::string file = catalogue(texts);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FZ_CHECK(fd >= 0);
    FZ_CHECK(write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
    close(fd);

    nl_catd catd = qj_force_catopen(path.c_str(), nullptr);
    FZ_CHECK(catd != reinterpret_cast<nl_catd>(-1));
    (void)qj_read_revision(catd);
    (void)qj_read_ident_revision(catd);
    int32_t count = qj_read_setcount(catd);
    FZ_CHECK(count > 0);
    for (int32_t msg : {15, 16, 1}) {
        int32_t set = 0, num = 0;
        qj_find_set(msg, count, &set, &num);
        const char *text = qj_readcat(catd, set, num);
        // A translated form meets the arguments of the English one.
        msgarg a0{ARGDESC_STRING, const_cast<char *>("x")};
        msgarg a1{ARGDESC_INT, const_cast<char *>("7")};
        msgarg *args[] = {&a0, &a1};
        structext st{0, const_cast<char *>(text), 2, args};
        (void)render_structext(nullptr, &st);
    }
    qj_force_catclose(catd);
    return 0;
}
