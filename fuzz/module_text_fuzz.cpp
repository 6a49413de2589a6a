// The module layer's text readers as configuration files and option strings
// reach them: the first byte selects the reader (and its options), the rest
// is the text. Tokens, NAME=VALUE tokens, option strings written back and
// read again, and command strings split into argument vectors.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/parm/tqv_nameval.h"
#include "module/util/tqv_strutil.h"
#include "module/util/tqv_tokenize.h"

namespace {

// The text cut into lines the way the file reader gives them: each with its newline.
val *lines_of(const std::string &text)
{
    val *lines = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last part without a newline runs to the end of the text, so "a\nb" gives "a\n" and
        // "b". An empty text never enters the loop and gives a null list.
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        vallist_add(&lines, text.substr(start, end - start).c_str());
        start = end;
    }
    return lines;
}

// Drains the tokenizer until it reports an error or hands out a null token, which marks a normal
// end.
void tokens(const std::string &text, int keep_spaces)
{
    val *lines = lines_of(text);
    size_t line_count = 0;
    for (const val *v = lines; v; v = v->next)
        ++line_count;
    // The lines stay allocated until the tokenizer is destroyed, so it makes no difference here
    // whether it copies them or only points at them.
    tqv_tokenize_t t = tqv_tokenize_create(lines);
    FZ_CHECK(t);
    size_t total = 0;
    for (;;) {
        char *token = nullptr;
        tqv_error_t err = tqv_tokenize_get_next_token_skip_space_opt(t, &token, keep_spaces);
        if (err) {
            // An error must come without a token, so there is nothing to free before leaving the
            // loop.
            FZ_CHECK(!token && err->code == TQV_ERR_BAD_DATA);
            tqv_error_destroy(err);
            break;
        }
        if (!token)
            break;
        FZ_CHECK(tqv_tokenize_get_line_num(t) <= line_count);
        // The lengths are summed over all tokens, because a tokenizer that handed out the same
        // text twice could still pass a check of each token alone.
        total += strlen(token);
        FZ_CHECK(total <= text.size());
        free(token);
    }
    tqv_tokenize_destroy(t);
    vallist_free(lines);
}

void name_value(const std::string &text, char separator, char terminator, int strip)
{
    char *name = nullptr;
    val *values = nullptr;
    uint32_t consumed = 0;
    tqv_error_t err = tqv_parse_name_val_token(nullptr, text.c_str(), &name, &values, &consumed,
                                               separator, terminator, strip);
    if (err) {
        // A refusal must leave the three outputs at their starting values, which is why the early
        // return frees only the error.
        FZ_CHECK(!name && !values && consumed == 0 && err->code == TQV_ERR_NOT_NAME_VALUE);
        tqv_error_destroy(err);
        return;
    }
    FZ_CHECK(consumed <= strlen(text.c_str()));
    // Success may still come without a name, but a name that is given must not be empty.
    if (name)
        FZ_CHECK(*name && strlen(name) <= text.size());
    for (const val *v = values; v; v = v->next)
        FZ_CHECK(strlen(v->text) <= text.size());
    free(name);
    vallist_free(values);
}

void option_string(const std::string &text)
{
    attr *list = nullptr;
    tqv_error_t err = tqv_comma_str_to_attrlist(&list, text.c_str());
    // A parse error does not end the run: whatever the list holds by then, even null, goes on to
    // the writer. The error is released here because err is reused below.
    tqv_error_destroy(err);
    char *written = nullptr;
    err = tqv_attrlist_to_comma_str(list, &written, 0);
    if (!err && written) {
        attr *again = nullptr;
        // Only the reading is exercised here; the second list is not compared with the first.
        tqv_error_destroy(tqv_comma_str_to_attrlist(&again, written));
        attrlist_free(again);
    }
    tqv_error_destroy(err);
    free(written);
    attrlist_free(list);
}

void command_string(const std::string &text)
{
    int32_t argc = 0;
    char **argv = nullptr;
    tqv_error_t err = tqv_string_to_argv(text.c_str(), &argc, &argv);
    FZ_CHECK(!err);
    if (argv) {
        // The count excludes the closing null pointer, which must stand at argv[argc]. For "a b"
        // the text has 3 bytes and argc may be at most 3.
        FZ_CHECK(argc >= 1 && static_cast<size_t>(argc) <= text.size() && !argv[argc]);
        for (int i = 0; i < argc; ++i)
            free(argv[i]);
        free(argv);
    }
    char *canon = tqv_canon_whitespace(text.c_str());
    FZ_CHECK(canon && strlen(canon) <= strlen(text.c_str()));
    free(canon);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Cutting at the first NUL makes size() equal strlen() for the text passed on, and the length
    // checks above rely on that.
    const std::string z = text.c_str();  // the readers take C texts
    // The low two bits pick the reader and the next two its options. For example, 13 gives 13 % 4
    // = 1, then bit 2 picks ',' as the terminator and bit 3 turns strip on.
    switch (data[0] % 4) {
    case 0:
        tokens(z, (data[0] >> 2) & 1);
        break;
    case 1: {
        const char terminator = (data[0] >> 2) & 1 ? ',' : '\n';
        name_value(z, '=', terminator, (data[0] >> 3) & 1);
        break;
    }
    case 2:
        option_string(z);
        break;
    default:
        command_string(z);
        break;
    }
    return 0;
}
