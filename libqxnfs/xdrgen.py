#!/usr/bin/env python3
"""xdrgen.py IN.x OUTDIR BASE [--args-by-pointer]

Reads an XDR description (the RFC 4506 language with rpcgen's program
definitions) and writes OUTDIR/BASE.h and OUTDIR/BASE.cpp: the in-memory
records as an XDR compiler lays them out, one xdr_<name> routine per record
on the project's XDR primitives, and one client stub per procedure.

Stubs take the argument by value unless --args-by-pointer is given.
"""
import os
import re
import sys

# Integer types of the XDR library itself: (C type, primitive).
BUILTIN = {
    'int': ('int32_t', '__qjmo_xdr_int32_t'),
    'unsigned int': ('uint32_t', '__qjmo_xdr_uint32_t'),
    'hyper': ('int64_t', '__qjmo_xdr_int64_t'),
    'unsigned hyper': ('uint64_t', '__qjmo_xdr_uint64_t'),
    'bool': ('bool_t', '__qjmo_xdr_bool'),
    'float': ('float', '__qjmo_xdr_float'),
    'double': ('double', '__qjmo_xdr_double'),
    'int32_t': ('int32_t', '__qjmo_xdr_int32_t'),
    'uint32_t': ('uint32_t', '__qjmo_xdr_uint32_t'),
    'int64_t': ('int64_t', '__qjmo_xdr_int64_t'),
    'uint64_t': ('uint64_t', '__qjmo_xdr_uint64_t'),
}
# Typedefs of a library integer that get no routine of their own.
PLAIN_ALIASES = {'int32', 'uint32', 'int64', 'uint64'}
CXX_KEYWORDS = {'class', 'delete', 'new', 'operator', 'private', 'protected', 'public',
                'template', 'this', 'throw', 'try', 'catch', 'typename', 'namespace',
                'virtual', 'friend', 'export', 'explicit', 'mutable', 'using', 'bool'}

TOKEN = re.compile(r'\s*(?:(0x[0-9A-Fa-f]+|-?\d+)|([A-Za-z_]\w*)|([{}()\[\]<>;:,=*]))')


class XdrError(Exception):
    pass


def tokenize(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    # rpcgen pass-through and preprocessor lines carry no definitions.
    text = re.sub(r'^[ \t]*[%#].*$', '', text, flags=re.M)
    pos, out = 0, []
    while True:
        while pos < len(text) and text[pos].isspace():
            pos += 1
        if pos >= len(text):
            return out
        m = TOKEN.match(text, pos)
        if not m:
            line = text.count('\n', 0, pos) + 1
            raise XdrError(f'line {line}: unexpected {text[pos:pos + 20]!r}')
        out.append(m.group(m.lastindex))
        pos = m.end()


class Decl:
    """One declaration: kind is plain, fixed, var, opt or void; type is a
    type name, 'opaque' or 'string'; size is the bound or fixed length."""

    def __init__(self, kind, type_, name=None, size=None):
        self.kind, self.type, self.name, self.size = kind, type_, name, size


class Parser:
    def __init__(self, tokens):
        self.toks, self.i = tokens, 0

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else None

    def take(self, want=None):
        tok = self.peek()
        if tok is None or (want is not None and tok != want):
            raise XdrError(f'expected {want or "a token"} at token {self.i}, found {tok!r}')
        self.i += 1
        return tok

    def ident(self):
        tok = self.take()
        if not re.match(r'[A-Za-z_]\w*$', tok):
            raise XdrError(f'expected a name, found {tok!r}')
        return tok

    def value(self):
        tok = self.take()
        if not re.match(r'(0x[0-9A-Fa-f]+|-?\d+|[A-Za-z_]\w*)$', tok):
            raise XdrError(f'expected a value, found {tok!r}')
        return tok

    def definitions(self):
        defs = []
        while self.peek() is not None:
            kw = self.take()
            if kw == 'const':
                name = self.ident()
                self.take('=')
                defs.append(('const', name, self.value()))
            elif kw == 'enum':
                defs.append(('enum', self.ident(), self.enum_body()))
            elif kw == 'struct':
                defs.append(('struct', self.ident(), self.struct_body()))
            elif kw == 'union':
                name = self.ident()
                defs.append(('union', name) + self.union_body())
            elif kw == 'typedef':
                defs.append(('typedef', self.declaration()))
            elif kw == 'program':
                defs.append(('program',) + self.program())
            else:
                raise XdrError(f'unexpected {kw!r} at the top level')
            self.take(';')
        return defs

    def enum_body(self):
        self.take('{')
        items = []
        while True:
            name = self.ident()
            self.take('=')
            items.append((name, self.value()))
            if self.take() == '}':
                return items

    def struct_body(self):
        self.take('{')
        fields = []
        while self.peek() != '}':
            fields.append(self.declaration())
            self.take(';')
        self.take('}')
        return fields

    def union_body(self):
        self.take('switch')
        self.take('(')
        disc = self.declaration()
        self.take(')')
        self.take('{')
        arms, default = [], None
        while self.peek() != '}':
            if self.peek() == 'default':
                self.take()
                self.take(':')
                default = self.declaration()
            else:
                labels = []
                while self.peek() == 'case':
                    self.take()
                    labels.append(self.value())
                    self.take(':')
                arms.append((labels, self.declaration()))
            self.take(';')
        self.take('}')
        return disc, arms, default

    def type_spec(self):
        tok = self.take()
        if tok == 'unsigned':
            if self.peek() in ('int', 'hyper'):
                return 'unsigned ' + self.take()
            return 'unsigned int'
        if tok in ('struct', 'enum', 'union'):
            return self.ident()
        return tok

    def declaration(self):
        if self.peek() == 'void':
            self.take()
            return Decl('void', None)
        type_ = self.type_spec()
        if self.peek() == '*':
            self.take()
            return Decl('opt', type_, self.ident())
        name = self.ident()
        if self.peek() == '[':
            self.take()
            size = self.value()
            self.take(']')
            return Decl('fixed', type_, name, size)
        if self.peek() == '<':
            self.take()
            size = None if self.peek() == '>' else self.value()
            self.take('>')
            return Decl('var', type_, name, size)
        if type_ == 'string':
            raise XdrError(f'string {name} needs <>')
        return Decl('plain', type_, name)

    def program(self):
        name = self.ident()
        self.take('{')
        versions = []
        while self.peek() == 'version':
            self.take()
            vname = self.ident()
            self.take('{')
            procs = []
            while self.peek() != '}':
                res = self.type_spec()
                pname = self.ident()
                self.take('(')
                arg = self.type_spec()
                self.take(')')
                self.take('=')
                procs.append((res, pname, arg, self.value()))
                self.take(';')
            self.take('}')
            self.take('=')
            versions.append((vname, self.value(), procs))
            self.take(';')
        self.take('}')
        self.take('=')
        return name, self.value(), versions


class Emitter:
    def __init__(self, defs, src, base, by_pointer):
        self.defs, self.src, self.base, self.by_pointer = defs, src, base, by_pointer
        self.kinds = {}     # type name -> enum, struct, union, typedef
        self.aliases = {}   # typedef names that stand for a library integer
        self.typedefs = {}
        for d in defs:
            if d[0] in ('enum', 'struct', 'union'):
                self.kinds[d[1]] = d[0]
            elif d[0] == 'typedef':
                decl = d[1]
                if decl.name in PLAIN_ALIASES and decl.kind == 'plain' and decl.type in BUILTIN:
                    self.aliases[decl.name] = decl.type
                else:
                    self.kinds[decl.name] = 'typedef'
                    self.typedefs[decl.name] = decl
        self.h, self.c = [], []

    # -- names and types
    @staticmethod
    def member(name):
        return name + '_' if name in CXX_KEYWORDS else name

    def ctype(self, t):
        if t in BUILTIN:
            return BUILTIN[t][0]
        if t in self.aliases:
            return t
        if t not in self.kinds:
            raise XdrError(f'unknown type {t}')
        return t

    def proc(self, t):
        """The routine of a named type, as an expression."""
        if t in BUILTIN:
            return BUILTIN[t][1]
        if t in self.aliases:
            return BUILTIN[self.aliases[t]][1]
        self.ctype(t)
        return 'xdr_' + t

    def cdecl(self, d, indent):
        """The C++ member or typedef body for a declaration."""
        name = self.member(d.name)
        if d.type == 'opaque':
            if d.kind == 'fixed':
                return f'char {name}[{d.size}];'
            return f'struct {{\n{indent}    uint32_t {d.name}_len;\n{indent}    char *{d.name}_val;\n{indent}}} {name};'
        if d.type == 'string':
            return f'char *{name};'
        t = self.ctype(d.type)
        if d.kind == 'plain':
            return f'{t} {name};'
        if d.kind == 'opt':
            return f'{t} *{name};'
        if d.kind == 'fixed':
            return f'{t} {name}[{d.size}];'
        return f'struct {{\n{indent}    uint32_t {d.name}_len;\n{indent}    {t} *{d.name}_val;\n{indent}}} {name};'

    @staticmethod
    def bound(d):
        return d.size if d.size is not None else 'XDR_MAXCOUNT'

    def code(self, d, lv, prefix):
        """A call that runs declaration d on the object lv; prefix names the
        length and pointer members of a counted item."""
        if d.type == 'opaque':
            if d.kind == 'fixed':
                return f'__qjmo_xdr_opaque(xdrs, {lv}, {d.size})'
            return f'__qjmo_xdr_bytes(xdrs, &{lv}.{prefix}_val, &{lv}.{prefix}_len, {self.bound(d)})'
        if d.type == 'string':
            return f'__qjmo_xdr_string(xdrs, &{lv}, {self.bound(d)})'
        t, p = self.ctype(d.type), self.proc(d.type)
        cast = f'reinterpret_cast<xdrproc_t>({p})'
        if d.kind == 'plain':
            return f'{p}(xdrs, &{lv})'
        if d.kind == 'opt':
            return f'__qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&{lv}), sizeof({t}), {cast})'
        if d.kind == 'fixed':
            return f'__qjmo_xdr_vector(xdrs, reinterpret_cast<char *>({lv}), {d.size}, sizeof({t}), {cast})'
        return (f'__qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&{lv}.{prefix}_val), '
                f'&{lv}.{prefix}_len, {self.bound(d)}, sizeof({t}), {cast})')

    def link_field(self, name, fields):
        """The last field when it links to the next record of a chain."""
        if not fields:
            return None
        last = fields[-1]
        if last.kind == 'opt' and last.type == name:
            return last
        td = self.typedefs.get(last.type)
        if last.kind == 'plain' and td and td.kind == 'opt' and td.type == name:
            return last
        return None

    # -- output
    def run(self):
        h, c = self.h, self.c
        guard = f'// Generated by libqxnfs/xdrgen.py from {self.src}; do not edit.'
        h += [guard, '#pragma once', '', '#include <cstdint>', '',
              '#include "rpc/lib/clnt/clnt.h"', '#include "rpc/lib/xdr/xdr.h"', '']
        for d in self.defs:
            if d[0] in ('struct', 'union'):
                h.append(f'struct {d[1]};')
            elif d[0] == 'typedef' and d[1].kind == 'var' and d[1].type != 'string':
                h.append(f'struct {d[1].name};')
        h.append('')
        c += [guard, f'#include "{self.base}.h"', '', '#include <cstdlib>', '']
        for d in self.defs:
            getattr(self, 'emit_' + d[0])(*d[1:])
        return '\n'.join(h) + '\n', '\n'.join(c) + '\n'

    def proto(self, name):
        sig = f'bool_t xdr_{name}(XDR *xdrs, {name} *objp)'
        self.h.append(sig + ';')
        return sig

    def emit_const(self, name, value):
        n = int(value, 0)
        if -2**31 <= n < 2**31:
            t, lit = 'int32_t', value
        elif 0 <= n < 2**32:
            t, lit = 'uint32_t', value + 'u'
        else:
            t, lit = 'uint64_t', value + 'ull'
        self.h.append(f'constexpr {t} {name} = {lit};')

    def emit_enum(self, name, items):
        self.h.append(f'enum {name} : int32_t {{')
        self.h += [f'    {n} = {v},' for n, v in items]
        self.h.append('};')
        sig = self.proto(name)
        self.c += [sig, '{', '    int32_t v = static_cast<int32_t>(*objp);',
                   '    if (!__qjmo_xdr_enum(xdrs, &v))', '        return FALSE;',
                   f'    *objp = static_cast<{name}>(v);', '    return TRUE;', '}', '']

    def field_lines(self, fields, lv='objp->'):
        out = []
        for f in fields:
            out += [f'    if (!{self.code(f, lv + self.member(f.name), f.name)})',
                    '        return FALSE;']
        return out

    def emit_struct(self, name, fields):
        self.h.append(f'struct {name} {{')
        self.h += ['    ' + self.cdecl(f, '    ') for f in fields]
        self.h.append('};')
        link = self.link_field(name, fields)
        sig = self.proto(name)
        if not link:
            self.c += [sig, '{'] + self.field_lines(fields) + ['    return TRUE;', '}', '']
            return
        # A chain is walked in a loop, so that a long one from a peer cannot
        # exhaust the stack; the bytes are those of the nested optional form.
        nxt = self.member(link.name)
        body = f'xdr_{name}_fields'
        self.c += [f'static bool_t {body}(XDR *xdrs, {name} *objp)', '{']
        self.c += self.field_lines(fields[:-1]) + ['    return TRUE;', '}', '']
        self.c += [sig, '{',
                   '    if (xdrs->x_op == XDR_FREE) {',
                   f'        {name} *next = objp->{nxt};',
                   f'        objp->{nxt} = nullptr;',
                   f'        bool_t ok = {body}(xdrs, objp);',
                   '        while (next) {',
                   f'            {name} *after = next->{nxt};',
                   f'            {body}(xdrs, next);',
                   '            std::free(next);',
                   '            next = after;',
                   '        }',
                   '        return ok;',
                   '    }',
                   f'    for ({name} *cur = objp;;) {{',
                   f'        if (!{body}(xdrs, cur))',
                   '            return FALSE;',
                   f'        bool_t more = cur->{nxt} != nullptr;',
                   '        if (!__qjmo_xdr_bool(xdrs, &more))',
                   '            return FALSE;',
                   '        if (!more) {',
                   '            if (xdrs->x_op == XDR_DECODE)',
                   f'                cur->{nxt} = nullptr;',
                   '            return TRUE;',
                   '        }',
                   f'        if (!cur->{nxt}) {{',
                   f'            cur->{nxt} = static_cast<{name} *>(std::calloc(1, sizeof({name})));',
                   f'            if (!cur->{nxt})',
                   '                return FALSE;',
                   '        }',
                   f'        cur = cur->{nxt};',
                   '    }',
                   '}', '']

    def emit_union(self, name, disc, arms, default):
        dname = self.member(disc.name)
        self.h.append(f'struct {name} {{')
        self.h.append('    ' + self.cdecl(disc, '    '))
        data = [a[1] for a in arms if a[1].kind != 'void']
        if default is not None and default.kind != 'void':
            data.append(default)
        if data:
            self.h.append('    union {')
            self.h += ['        ' + self.cdecl(d, '        ') for d in data]
            self.h.append(f'    }} {name}_u;')
        self.h.append('};')
        sig = self.proto(name)
        sw = f'objp->{dname}'
        if self.kinds.get(disc.type) == 'enum':
            sw = f'static_cast<int32_t>({sw})'
        self.c += [sig, '{', f'    if (!{self.code(disc, "objp->" + dname, disc.name)})',
                   '        return FALSE;', f'    switch ({sw}) {{']

        def arm(d):
            if d.kind == 'void':
                return ['        return TRUE;']
            return [f'        return {self.code(d, f"objp->{name}_u.{self.member(d.name)}", d.name)};']
        for labels, d in arms:
            self.c += [f'    case {lab}:' for lab in labels] + arm(d)
        # No default arm: a discriminant without an arm fails.
        self.c += ['    default:'] + (arm(default) if default is not None else ['        return FALSE;'])
        self.c += ['    }', '}', '']

    def emit_typedef(self, d):
        if d.name in self.aliases:
            self.h.append(f'typedef {BUILTIN[d.type][0]} {d.name};')
            return
        if d.kind == 'var' and d.type != 'string':
            elem = 'char' if d.type == 'opaque' else self.ctype(d.type)
            self.h += [f'struct {d.name} {{', f'    uint32_t {d.name}_len;',
                       f'    {elem} *{d.name}_val;', '};']
        else:
            self.h.append('typedef ' + self.cdecl(d, ''))
        sig = self.proto(d.name)
        if d.kind == 'plain' and d.type != 'string':
            call = f'{self.proc(d.type)}(xdrs, objp)'
        else:
            call = self.code(d, '(*objp)', d.name)
        self.c += [sig, '{', f'    return {call};', '}', '']

    def emit_program(self, pname, pnum, versions):
        h, c = self.h, self.c
        h += ['', f'constexpr uint32_t {pname} = {pnum};']
        c.append(f'// The call time-out of the {pname} stubs.')
        c.append(f'static const struct timeval {self.base}_timeout = {{25, 0}};')
        c.append('')
        for vname, vnum, procs in versions:
            h.append(f'constexpr uint32_t {vname} = {vnum};')
            for res, name, arg, num in procs:
                h.append(f'constexpr uint32_t {name} = {num};')
            for res, name, arg, num in procs:
                stub = f'{name.lower()}_{vnum}'
                rtype = 'void' if res == 'void' else self.ctype(res)
                rproc = '__qjmo_xdr_void' if res == 'void' else self.proc(res)
                params = []
                if self.by_pointer:
                    atype = 'void' if arg == 'void' else self.ctype(arg)
                    params.append(f'{atype} *argp')
                    aaddr = 'argp'
                elif arg != 'void':
                    params.append(f'{self.ctype(arg)} arg')
                    aaddr = '&arg'
                else:
                    aaddr = 'nullptr'
                aproc = '__qjmo_xdr_void' if arg == 'void' else self.proc(arg)
                params += [f'{rtype} *clnt_res', 'CLIENT *clnt']
                sig = f'clnt_stat {stub}({", ".join(params)})'
                h.append(sig + ';')
                c += [sig, '{',
                      f'    return CLNT_CALL(clnt, {name}, reinterpret_cast<xdrproc_t>({aproc}),',
                      f'                     const_cast<void *>(static_cast<const void *>({aaddr})),',
                      f'                     reinterpret_cast<xdrproc_t>({rproc}), static_cast<void *>(clnt_res),',
                      f'                     {self.base}_timeout);',
                      '}', '']


def main(argv):
    args = [a for a in argv[1:] if not a.startswith('--')]
    if len(args) != 3:
        sys.exit(__doc__)
    src, outdir, base = args
    try:
        with open(src, encoding='utf-8') as fh:
            defs = Parser(tokenize(fh.read())).definitions()
        header, source = Emitter(defs, os.path.basename(src), base, '--args-by-pointer' in argv).run()
    except XdrError as e:
        sys.exit(f'{src}: {e}')
    for ext, text in (('.h', header), ('.cpp', source)):
        with open(f'{outdir}/{base}{ext}', 'w', encoding='utf-8') as fh:
            fh.write(text)


if __name__ == '__main__':
    main(sys.argv)
