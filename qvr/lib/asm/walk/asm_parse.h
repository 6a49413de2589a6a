// The directive parser: ".qvr" files of the walked directories, prototype
// directive texts (a file, standard input or memory) and their directory
// sections, path normalisation of section headers, and the accumulator
// into which parsed directives go.
#pragma once

#include <cstddef>
#include <cstdio>

struct asmspec;
struct dirasm;
struct protospec;

// Tokens of the scanner.
enum asm_token : int {
    ASM_TOK_END = 0,
    ASM_TOK_TRACE = 258,
    ASM_TOK_COLON = 259,
    ASM_TOK_EOL = 260,
    ASM_TOK_PLUS = 261,
    ASM_TOK_BAD = 262,
    ASM_TOK_WORD = 263,
    ASM_TOK_DIRECTORY = 264,
};

// Line reader: the next line into buf (at most size - 1 bytes, NUL ended),
// buf itself, or absent at the end.
typedef char *(*asm_line_reader)(char *buf, int size, void *source);

// 0 accepted, 1 aborted. Parses the text of reader into the thread's
// accumulator; Name names the text in messages.
int Asm_parse_text(asm_line_reader reader, void *source);
// A directory's own directive file: 1 parsed, 0 not.
int asm_parse(FILE *stream);
// Prototype texts: 1 parsed, 0 not. "-" is standard input; absent: 1.
int protofile(const char *path);
int protomem(const char *text, const char *name);
int protofile_nochdir(const char *path);
int protomem_nochdir(const char *text, const char *name);

// Memory line reader: *cursor advances past the newline; absent at the end.
char *fgets_mem(char *buf, int size, const char **cursor);

// 1 accepted (out holds the normalized directory with a trailing
// separator), 0 rejected. out has room for 12288 bytes.
int dir_normalize(const char *dir, char *out);
void initpsp(const char *dir);
protospec *asm_pslookup(const char *dir, const char *last);

void initdap(dirasm *d);
// 1 appended; 0 for a bad mark (nothing is linked then).
int addap(char mark, asmspec *spec);

// The one external module whose name need not end in "asm".
constexpr const char *EXTASM_PROGRESS_MODULE = "zivavivoza";
