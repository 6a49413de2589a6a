// The test that decides whether a parameter's value is secret.
#include "module/log/tqv_mask.h"

#include <cctype>
#include <cstring>

int tqv_is_secret_name(const char *name)
{
    if (!name)
        return 0;
    static const char *const words[] = {"PSWD", "PASSWD", "PASSWORD", "PHRASE", "SECRET", "KEY"};
    size_t len = strcspn(name, "=");
    for (const char *w : words) {
        size_t wl = strlen(w);
        for (size_t i = 0; i + wl <= len; ++i) {
            size_t k = 0;
            while (k < wl && toupper(static_cast<unsigned char>(name[i + k])) == w[k])
                ++k;
            if (k == wl)
                return 1;
        }
    }
    return 0;
}
