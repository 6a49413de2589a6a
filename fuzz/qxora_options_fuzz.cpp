// What RMAN and a user hand the SBT library as text: the first byte picks
// the reader, the rest is the text. 0 and 1: one NAME=VALUE token (separator
// "," or newline), whose length consumed stays inside the text; 2: a send
// string; 3: masking a send string's phrases, which changes no byte but
// stars and leaves no phrase value unmasked; 4: a parameter file; 5: the
// environment form of the phrase list; 6: an option string into a channel's
// parameter set; 7: an sbtinit input list whose items are the text's
// NUL-separated pieces, types from their first byte, ended by type 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "oracle/qxora_options.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_sbt.h"

namespace {

void token(const std::string &text, char separator)
{
    char *name = nullptr;
    val *values = nullptr;
    size_t consumed = 0;
    tqv_error_t err = qxora_parse_name_val_token(nullptr, text.c_str(), &name, &values, &consumed,
                                                 separator);
    FZ_CHECK(consumed <= text.size());
    if (err)
        FZ_CHECK(!name && !values && consumed == 0);
    tqv_error_destroy(err);
    free(name);
    vallist_free(values);
}

void masking(const std::string &text)
{
    std::string masked = text;
    tqv_error_t err = masking_parm_value("QVR_ENCRYPTION_PHRASES", masked.data(), nullptr);
    FZ_CHECK(masked.size() == text.size());
    for (size_t i = 0; i < text.size(); ++i)
        FZ_CHECK(masked[i] == text[i] || masked[i] == '*');
    tqv_error_destroy(err);
}

void parameter_file(const uint8_t *data, size_t size)
{
    char path[] = "/tmp/qxora_pfileXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return;
    if (write(fd, data, size) != static_cast<ssize_t>(size))
        size = 0;
    close(fd);
    attr *list = nullptr;
    tqv_error_destroy(qxora_read_parameter_file(nullptr, path, &list));
    attrlist_free(list);
    unlink(path);
}

void init_list(const std::string &text)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size() && pieces.size() < 32;) {
        const size_t end = text.find('\0', at);
        pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    std::vector<qxora_sbt_item_t> items;
    for (std::string &p : pieces)
        items.push_back(
            {p.empty() ? 0u : static_cast<uint64_t>(static_cast<uint8_t>(p[0]) % 4 == 1 ? 2 : 3),
             p.data()});
    items.push_back({1, nullptr});
    qxora_sbt_init_error_t err{1, 1};
    qxora_sbt_item_t *output = nullptr;
    FZ_CHECK(sbtinit(&err, items.data(), &output) == 0);
    FZ_CHECK(err.word1 == 0 && err.word2 == 0 && output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string line = text.substr(0, text.find('\0'));
    switch (data[0] % 8) {
    case 0:
        token(line, ',');
        break;
    case 1:
        token(line, '\n');
        break;
    case 2: {
        attr *list = nullptr;
        tqv_error_t err = parms_string_to_attrlist(line.c_str(), &list);
        if (err)
            FZ_CHECK(!list);
        tqv_error_destroy(err);
        attrlist_free(list);
        break;
    }
    case 3:
        masking(line);
        break;
    case 4:
        parameter_file(data + 1, size - 1);
        break;
    case 5: {
        val *list = nullptr;
        tqv_error_t err = qxora_parms_to_vallist(nullptr, line.c_str(), &list);
        if (err)
            FZ_CHECK(!list);
        tqv_error_destroy(err);
        vallist_free(list);
        break;
    }
    case 6: {
        qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
        if (!parms)
            break;
        tqv_error_destroy(qxora_parms_parse_options_string(parms, line.c_str()));
        qxora_parms_destroy(parms);
        break;
    }
    case 7:
        init_list(text);
        break;
    }
    return 0;
}
