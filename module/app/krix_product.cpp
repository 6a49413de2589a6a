// The module's product information: what-strings, version and release numbers.
#include "module/app/krix_product.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

// Release numbers and the build number are build settings.
#ifndef KRIX_MAJREL
#define KRIX_MAJREL 19
#endif
#ifndef KRIX_MINREL
#define KRIX_MINREL 2
#endif
#ifndef KRIX_INCREL
#define KRIX_INCREL 0
#endif
#ifndef KRIX_PATCHLVL
#define KRIX_PATCHLVL 0
#endif
#ifndef KRIX_BUILDNUM
#define KRIX_BUILDNUM 0
#endif

#define KRIX_STR2(x) #x
#define KRIX_STR(x) KRIX_STR2(x)
#define KRIX_FULL_NAME "Corvane Krix"
#define KRIX_VERSION      \
    KRIX_STR(KRIX_MAJREL) \
    "." KRIX_STR(KRIX_MINREL) "." KRIX_STR(KRIX_INCREL) "." KRIX_STR(KRIX_PATCHLVL)

const char *const product_strings[] = {
    "@(#) Module Name:  " KRIX_FULL_NAME,
    "@(#) Module Vers:  " KRIX_VERSION,
    "Krix",
    KRIX_STR(KRIX_MAJREL),
    KRIX_STR(KRIX_MINREL),
    KRIX_STR(KRIX_INCREL),
    KRIX_STR(KRIX_PATCHLVL),
    KRIX_FULL_NAME,
    KRIX_VERSION,
    nullptr,
};

const char product_build_string[] = "@(#) Build number: " KRIX_STR(KRIX_BUILDNUM);

namespace {

constexpr int PRODUCT_ENTRIES = 9;
constexpr size_t INFO_SIZE = 1024;

std::once_flag Info_once;
char Info_buffer[INFO_SIZE];

}  // namespace

const char *product_get_value(int index)
{
    if (index < 0 || index >= PRODUCT_ENTRIES)
        return "";
    const char *colon = strchr(product_strings[index], ':');
    if (!colon)
        return "";
    const char *p = colon + 1;
    while (*p && !isgraph(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

const char *product_get_module_name()
{
    return product_get_value(0);
}
const char *product_get_version()
{
    return product_get_value(1);
}
const char *product_get_module_nickname()
{
    return product_strings[2];
}
const char *product_get_majrel()
{
    return product_strings[3];
}
const char *product_get_minrel()
{
    return product_strings[4];
}
const char *product_get_increl()
{
    return product_strings[5];
}
const char *product_get_patchlvl()
{
    return product_strings[6];
}
const char *product_get_module_name_text_only()
{
    return product_strings[7];
}
const char *product_get_version_text_only()
{
    return product_strings[8];
}

const char *product_get_module_info_string()
{
    // Built once: clearing it again would race with readers of the returned text.
    std::call_once(Info_once, [] {
        memset(Info_buffer, 0, sizeof Info_buffer);
        snprintf(Info_buffer, sizeof Info_buffer, "%s %s %s", product_get_module_name(),
                 product_get_version(), product_build_string);
    });
    return Info_buffer;
}

void product_whatinfo()
{
    for (int i = 0; product_strings[i]; ++i)
        if (product_strings[i][0] == '\0')
            printf("%s\n", product_strings[i]);
}
