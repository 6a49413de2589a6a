// Numbers as the message arguments take them: decimal texts in the caller's
// buffer, which must outlive the message call.
#pragma once

#include <cstdio>

struct save_num_buf {
    char text[24];
};

inline const char *save_num(save_num_buf &buf, long long value)
{
    snprintf(buf.text, sizeof buf.text, "%lld", value);
    return buf.text;
}
