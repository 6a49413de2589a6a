// The one test that decides whether a parameter's value is secret and must
// never reach a log line, a dump or an attribute print in clear text.
#pragma once

// The text that stands for a secret value.
inline constexpr const char TQV_MASK_TEXT[] = "******";

// 1 when the name holds PSWD, PASSWD, PASSWORD, PHRASE, SECRET or KEY in any
// case, else 0 (also for none). Only the name before a "=" counts when the
// text holds one.
int tqv_is_secret_name(const char *name);
