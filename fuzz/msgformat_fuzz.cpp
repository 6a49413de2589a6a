// A message form with its typed arguments, as a peer's record or a
// translation delivers them, through the renderer and the positional
// formatter. Input: first byte the argument count (low 3 bits) and the tag
// set; then the form and the argument texts, each ended by NUL.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "messages/msgformat.h"
#include "messages/msgrec.h"
#include "messages/render.h"

namespace {

const int kTags[] = {ARGDESC_STRING, ARGDESC_INT,     ARGDESC_LONG,   ARGDESC_UINT,
                     ARGDESC_INT64,  ARGDESC_TIME,    ARGDESC_STBUF,  ARGDESC_LITERAL,
                     ARGDESC_CHAR,   ARGDESC_POINTER, ARGDESC_ERRSTR, ARGDESC_ATTRIBUTE};
constexpr int kNumTags = sizeof kTags / sizeof kTags[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::vector<std::string> parts;
    std::string cur;
    for (char c : in.bytes) {
        if (c == '\0') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    const std::string &form = parts[0];
    int argc = in.select & 7;

    structext st{};
    st.id = 0;
    st.form = strdup(form.c_str());
    st.argcount = argc;
    st.args = static_cast<msgarg **>(calloc(argc ? argc : 1, sizeof(msgarg *)));
    for (int i = 0; i < argc; ++i) {
        st.args[i] = static_cast<msgarg *>(calloc(1, sizeof(msgarg)));
        st.args[i]->argdesc = kTags[(in.select >> 3) * (i + 1) % kNumTags];
        size_t k = static_cast<size_t>(i) + 1;
        st.args[i]->arg = strdup(k < parts.size() ? parts[k].c_str() : "");
    }

    (void)render_structext(nullptr, &st);
    char small[48];
    (void)render_structext_into(small, sizeof small, nullptr, nullptr, &st);

    // The scan gives the highest position plus one, however high; positions
    // beyond the slots are counted but never recorded.
    uint8_t kinds[I18N_NUM_SLOTS] = {};
    const int scanned = scan_formatted_args(form.c_str(), kinds);
    FZ_CHECK(scanned >= 1);
    FZ_CHECK(get_formatted_args_num(form.c_str()) == scanned - 1);
    for (int i = 1; i < I18N_NUM_SLOTS; ++i) {
        FZ_CHECK(kinds[i] < I18N_NUM_KINDS);
        FZ_CHECK(i < scanned || kinds[i] == 0);
    }
    FZ_CHECK(kinds[I18N_NUM_SLOTS - 1] == 0);

    msg_structext_cursor cur_args{st.args, argc};
    char *grown = nullptr;
    int made = i18n_vsnprintf_map(nullptr, 0, &grown, msg_structext_arg_converters, nullptr,
                                  form.c_str(), &cur_args);
    // A form naming a position beyond the slots is refused whole.
    if (scanned - 1 > I18N_MAX_POS)
        FZ_CHECK(made == 0 && grown == nullptr);
    free(grown);
    msg_structext_cursor cut{st.args, argc};
    (void)i18n_vsnprintf_map(small, sizeof small, nullptr, msg_structext_arg_converters, nullptr,
                             form.c_str(), &cut);
    msg_structext_free(&st);
    return 0;
}
