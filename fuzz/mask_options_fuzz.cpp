// Option texts through the one masking every library logs with: the first
// byte picks the check. Even: any text, masked twice, is masked once. Odd: a
// value (the input without the bytes that end an item or name another) given
// to a secret name inside options of the libraries' forms never comes out.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_common.h"
#include "module/log/tqv_mask.h"

namespace {

bool has_alnum(const std::string &s)
{
    for (unsigned char c : s)
        if (std::isalnum(c))
            return true;
    return false;
}

void value_is_hidden(uint8_t pick, const std::string &raw)
{
    static const char *const names[] = {"QVR_DFA_SI_ZV_PASSWORD", "zv vdisk password",
                                        "QVR_ENCRYPTION_PHRASES", "DB_PSWD"};
    const bool in_parens = pick & 2;
    std::string value;
    for (char c : raw)
        if (c && std::string("=:,;\r\n").find(c) == std::string::npos &&
            !(in_parens && (c == '(' || c == ')')))
            value += c;
    const std::string name = std::string(names[(pick >> 2) % 4]) + ((pick & 0x10) ? ":" : "=");
    const std::string before = in_parens ? "ENV=(A=1, " + name : "A=1," + name;
    const std::string after = in_parens ? ", B=2)" : ",B=2";
    const std::string text = before + value + after;
    // A value that the rest of the text holds anyway proves nothing.
    if (value.size() < 3 || !has_alnum(value) || (before + after).find(value) != std::string::npos)
        return;
    FZ_CHECK(tqv_masked_options(text.c_str()).find(value) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] & 1) {
        value_is_hidden(data[0], text);
        return 0;
    }
    text = text.substr(0, text.find('\0'));
    const std::string once = tqv_masked_options(text.c_str());
    FZ_CHECK(tqv_masked_options(once.c_str()) == once);
    return 0;
}
