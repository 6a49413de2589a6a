// The one test that decides whether a parameter's value is secret and must
// never reach a log line, a dump or an attribute print in clear text, and
// the one masking of option texts that every library logs through.
#pragma once

#include <string>

// The text that stands for a secret value.
inline constexpr const char TQV_MASK_TEXT[] = "******";

// 1 when the name holds PSWD, PASSWD, PASSWORD, PHRASE, SECRET or KEY in any
// case, else 0 (also for none). Only the name before a "=" counts when the
// text holds one.
int tqv_is_secret_name(const char *name);

// The option text as a log line, a dump or a message may show it: every
// NAME=VALUE or NAME:VALUE item whose name is secret (tqv_is_secret_name)
// keeps its name and has its value replaced by TQV_MASK_TEXT, quotes and
// parentheses around the value kept. Items follow one another in every form
// the libraries take ("A=1,B=2", "ENV=(A=1, B='x y')", NAME=VALUE lines, a
// value's own NAME:VALUE items): a name starts after a blank, ",", ";", a
// parenthesis, a quote or a line end. A value runs to its closing quote or
// parenthesis, or unquoted to the next ",", ";" or line end (or ")" inside
// parentheses); items after it that are no setting of their own (the rest
// of a value list "P=a,b", or "P=a,=b" and "P=a,b=") are masked with it.
// None gives an empty text.
std::string tqv_masked_options(const char *text);
// The value of one NAME=VALUE setting as tqv_masked_options shows it: the
// mask for a secret name, the value with its own secret items masked else.
std::string tqv_masked_value(const char *name, const char *value);
