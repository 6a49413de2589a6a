#!/usr/bin/python3
"""The awkward tree of the file save and recover roads, and its listing.

  awkward_tree.py make DIR          builds the tree in DIR (made, must not exist)
  awkward_tree.py list DIR [--clamp32]
                                    one line per entry below DIR, sorted: name,
                                    kind, mode, owner, times, size, device numbers,
                                    link target, sha256, xattrs (ACLs among them),
                                    data extents (all-zero blocks left out) with
                                    the allocation in MiB, and hard-link group

The tree holds a path deeper than PATH_MAX (with files, a symlink, a hard
link, a FIFO and an xattr down there), names with a newline, Latin-1, invalid
UTF-8 and 255 bytes, sparse files (one past 4 GiB), a FIFO, devices, a
socket, hard links (a hard-linked symlink among them), symlinks of every
kind, xattrs and ACLs (a trusted.* xattr on a symlink: Linux refuses user.*
there), and times before 1970, at and after 2038-01-19 and from 2106 on.

--clamp32 lists the times as a record of signed 32-bit seconds holds them:
the nearest time it can hold. Everything goes through directory descriptors,
so names longer than PATH_MAX are reached like the others.
"""
import hashlib
import os
import socket
import stat
import subprocess
import sys

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

# (name, mtime, atime): the boundaries of a signed and of an unsigned 32-bit field.
TIMES = [
    (b"t-epoch", 0, 0),
    (b"t-1969", -1, -1),
    (b"t-1901", INT32_MIN, INT32_MIN),
    (b"t-1901-before", INT32_MIN - 1, INT32_MIN - 1),
    (b"t-2038-last", INT32_MAX, INT32_MAX),
    (b"t-2038-first", 2**31, 2**31 + 1000),
    (b"t-2038-after", 2_147_484_648, 2_147_484_648),
    (b"t-2106", 2**32, 2**32),
    (b"t-2261", 9_200_000_000, 9_200_000_000),
]


def noise(n, seed):
    """n bytes that do not compress, the same for the same seed."""
    out = bytearray()
    block = seed.to_bytes(8, "big")
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:n])


class Maker:
    def __init__(self, root):
        os.makedirs(root, 0o755)
        self.fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        self.dir_times = []  # (dirfd-relative opener, name, mtime): set last

    def put(self, dfd, name, data, mode=0o644):
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode, dir_fd=dfd)
        os.write(fd, data)
        os.close(fd)
        os.chmod(name, mode, dir_fd=dfd)

    def mkdir(self, dfd, name, mode=0o755):
        os.mkdir(name, mode, dir_fd=dfd)
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=dfd)

    def xattr(self, dfd, name, key, value, follow=True):
        here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
        os.fchdir(dfd)
        try:
            os.setxattr(name, key, value, follow_symlinks=follow)
        finally:
            os.fchdir(here)
            os.close(here)

    def run_in(self, dfd, *argv):
        here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
        os.fchdir(dfd)
        try:
            subprocess.run(argv, check=True)
        finally:
            os.fchdir(here)
            os.close(here)

    def plain(self):
        d = self.mkdir(self.fd, b"plain")
        self.put(d, b"empty", b"")
        self.put(d, b"one", b"1")
        self.put(d, b"noise", noise(70000, 1), 0o640)
        self.put(d, b"setuid", b"#!/bin/sh\n", 0o4755)
        self.put(d, b"setgid", b"g", 0o2750)
        self.put(d, b"owned", b"o", 0o600)
        os.chown(b"owned", 1234, 5678, dir_fd=d)
        s = self.mkdir(d, b"sticky", 0o1777)
        self.put(s, b"inside", b"i")
        os.close(s)
        os.close(d)

    def sparse(self):
        d = self.mkdir(self.fd, b"sparse")
        fd = os.open(b"holes", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=d)
        for at, seed in ((0, 2), (1 << 20, 3), (6 << 20, 4)):
            os.pwrite(fd, noise(8192, seed), at)
        os.ftruncate(fd, 8 << 20)
        os.close(fd)
        fd = os.open(b"all-hole", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=d)
        os.ftruncate(fd, 4 << 20)
        os.close(fd)
        # Past the 32-bit size field: the size goes in the extended attribute.
        fd = os.open(b"past-4g", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=d)
        os.pwrite(fd, noise(4096, 5), (4 << 30) + (8 << 20))
        os.ftruncate(fd, 5 << 30)
        os.close(fd)
        os.close(d)

    def special(self):
        d = self.mkdir(self.fd, b"special")
        os.mkfifo(b"fifo", 0o640, dir_fd=d)
        os.mknod(b"char", stat.S_IFCHR | 0o620, os.makedev(1, 3), dir_fd=d)
        os.mknod(b"block", stat.S_IFBLK | 0o660, os.makedev(7, 200), dir_fd=d)
        os.mknod(b"char-big-minor", stat.S_IFCHR | 0o600, os.makedev(250, 70000), dir_fd=d)
        here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
        os.fchdir(d)
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(b"sock")
            s.close()
        finally:
            os.fchdir(here)
            os.close(here)
        os.chmod(b"sock", 0o755, dir_fd=d)
        os.close(d)

    def names(self):
        d = self.mkdir(self.fd, b"names")
        for n in (b"new\nline", b"latin1-\xe9t\xe9", b"bad-\xff\xfe-utf8", b"n" * 255,
                  b"blank name", b"-dash", b"*star?[x]", b"back\\slash", b"\xc3\xa9t\xc3\xa9"):
            self.put(d, n, n)
        self.mkdir(d, b"dir-\x80\n")
        os.close(d)

    def links(self):
        d = self.mkdir(self.fd, b"links")
        sub = self.mkdir(d, b"sub")
        self.put(d, b"target", noise(5000, 6))
        os.link(b"target", b"hl-a", src_dir_fd=d, dst_dir_fd=d)
        os.link(b"target", b"hl-c", src_dir_fd=d, dst_dir_fd=sub)
        self.put(d, b"two", b"two names")
        os.link(b"two", b"two-b", src_dir_fd=d, dst_dir_fd=d)
        for name, to in ((b"rel", b"target"), (b"dangling", b"nowhere"), (b"todir", b"sub"),
                         (b"loop", b"loop"), (b"dotdot", b"../plain/one"),
                         (b"abs-out", b"/etc/hostname"), (b"odd", b"\xff\nodd"),
                         (b"utf8", b"\xc3\xa9t\xc3\xa9"),
                         (b"long", b"x/" * 2000 + b"end")):
            os.symlink(to, name, dir_fd=d)
        os.symlink(b"../target", b"up", dir_fd=sub)
        # Two names of one symlink inode.
        os.symlink(b"target", b"symhl-a", dir_fd=d)
        os.link(b"symhl-a", b"symhl-b", src_dir_fd=d, dst_dir_fd=d, follow_symlinks=False)
        os.chown(b"rel", 1234, 5678, dir_fd=d, follow_symlinks=False)
        os.close(sub)
        os.close(d)

    def attrs(self):
        d = self.mkdir(self.fd, b"attrs")
        self.put(d, b"xattrs", b"x")
        self.xattr(d, b"xattrs", b"user.text", b"value")
        self.xattr(d, b"xattrs", b"user.binary", bytes(range(256)))
        self.xattr(d, b"xattrs", b"user.empty", b"")
        self.xattr(d, b"xattrs", b"trusted.krix", b"root only")
        self.put(d, b"acl", b"a", 0o640)
        self.run_in(d, "setfacl", "-m", "u:1234:rw,g:5678:r,m::rw", "acl")
        sub = self.mkdir(d, b"default-acl", 0o750)
        os.close(sub)
        self.run_in(d, "setfacl", "-d", "-m", "u:1234:rwx,o::-", "default-acl")
        self.xattr(d, b"default-acl", b"user.dir", b"on a directory")
        os.symlink(b"xattrs", b"link", dir_fd=d)
        self.xattr(d, b"link", b"trusted.onlink", b"symlink xattr", follow=False)
        os.close(d)

    def times(self):
        d = self.mkdir(self.fd, b"times")
        for name, mtime, atime in TIMES:
            self.put(d, name, name)
            os.utime(name, (atime, mtime), dir_fd=d)
        os.symlink(b"t-2106", b"link-2038", dir_fd=d)
        os.utime(b"link-2038", (2**31, 2**31), dir_fd=d, follow_symlinks=False)
        sub = self.mkdir(d, b"dir-2106")
        self.put(sub, b"f", b"f")
        os.close(sub)
        self.dir_times.append((b"times/dir-2106", 2**32 + 7))
        os.close(d)

    def deep(self):
        """Directories of 200-byte names until the path is past PATH_MAX twice over."""
        fd = self.mkdir(self.fd, b"deep")
        for i in range(45):
            nxt = self.mkdir(fd, (b"%03d-" % i) + b"d" * 196)
            os.close(fd)
            fd = nxt
        self.put(fd, b"file", noise(3000, 7))
        self.put(fd, b"tiny", b"t", 0o600)
        os.symlink(b"file", b"link", dir_fd=fd)
        os.link(b"file", b"file-2", src_dir_fd=fd, dst_dir_fd=fd)
        os.mkfifo(b"fifo", dir_fd=fd)
        self.xattr(fd, b"file", b"user.deep", b"below PATH_MAX")
        sub = self.mkdir(fd, b"below")
        self.put(sub, b"leaf", b"leaf")
        os.utime(b"leaf", (2**31 + 5, 2**31 + 5), dir_fd=sub)
        os.close(sub)
        os.close(fd)

    def make(self):
        self.plain()
        self.sparse()
        self.special()
        self.names()
        self.links()
        self.attrs()
        self.times()
        self.deep()
        # Directory times last, deepest first: their entries are all made.
        for rel, when in self.dir_times:
            os.utime(rel, (when, when), dir_fd=self.fd)
        os.utime(b"plain", (1_000_000_000, 1_000_000_000), dir_fd=self.fd)


def clamp(t, on):
    return max(INT32_MIN, min(INT32_MAX, t)) if on else t


def escaped(name):
    out = []
    for b in name:
        c = chr(b)
        out.append(c if 0x21 <= b < 0x7F and c not in "\\|" else "\\x%02x" % b)
    return "".join(out)


BLOCK = 4096


def extents(fd):
    """The data as SEEK_DATA and SEEK_HOLE find it, less its all-zero blocks:
    a recover seeks over a hole and writes one zero byte at its end (the
    section format's own way), which allocates a block the original has not."""
    out, at = [], 0
    end = os.fstat(fd).st_size
    while at < end:
        try:
            data = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            break
        hole = os.lseek(fd, data, os.SEEK_HOLE)
        for off in range(data, hole, BLOCK):
            block = os.pread(fd, min(BLOCK, hole - off), off)
            if block.count(0) == len(block):
                continue
            if out and out[-1][1] == off:
                out[-1][1] = off + len(block)
            else:
                out.append([off, off + len(block)])
        at = hole
    return out


def digest(fd, data):
    """sha256 of the data extents' bytes: with the extents and the size listed
    beside it, that is the whole content (holes read as zeros)."""
    h = hashlib.sha256()
    for start, end in data:
        for off in range(start, end, 1 << 20):
            h.update(os.pread(fd, min(1 << 20, end - off), off))
    return h.hexdigest()


def xattrs_of(dfd, name):
    here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    os.fchdir(dfd)
    try:
        keys = sorted(os.listxattr(name, follow_symlinks=False))
        return ",".join("%s=%s" % (k, os.getxattr(name, k, follow_symlinks=False).hex())
                        for k in keys) or "-"
    finally:
        os.fchdir(here)
        os.close(here)


def listing(root, clamp32):
    lines, inodes = [], {}
    for top, dirs, files, dfd in os.fwalk(root, follow_symlinks=False):
        rel = os.path.relpath(top, root)
        names = [b"."] if rel == b"." else []
        for name in names + sorted(dirs) + sorted(files):
            path = rel if name == b"." else os.path.normpath(os.path.join(rel, name))
            st = os.stat(name, dir_fd=dfd, follow_symlinks=False)
            kind = stat.S_IFMT(st.st_mode)
            fields = [escaped(path), stat.filemode(st.st_mode)[0]]
            fields.append("-" if kind == stat.S_IFLNK else "%o" % stat.S_IMODE(st.st_mode))
            fields.append("%d:%d" % (st.st_uid, st.st_gid))
            fields.append("m%d" % clamp(st.st_mtime_ns // 10**9, clamp32))
            fields.append("%d" % st.st_size if kind in (stat.S_IFREG, stat.S_IFLNK) else "-")
            fields.append("%d,%d" % (os.major(st.st_rdev), os.minor(st.st_rdev))
                          if kind in (stat.S_IFCHR, stat.S_IFBLK) else "-")
            fields.append(escaped(os.readlink(name, dir_fd=dfd)) if kind == stat.S_IFLNK else "-")
            if kind == stat.S_IFREG:
                fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=dfd)
                data = extents(fd)
                # Holes filled with zeros show in the allocation (whole MiB).
                fields += [digest(fd, data), xattrs_of(dfd, name),
                           (",".join("%d-%d" % tuple(e) for e in data) or "-") +
                           "/%dM" % (st.st_blocks * 512 >> 20)]
                os.close(fd)
            else:
                fields += ["-", xattrs_of(dfd, name if name != b"." else b"."), "-"]
            if kind != stat.S_IFDIR and st.st_nlink > 1:
                inodes.setdefault(st.st_ino, []).append((path, len(lines)))
                fields.append("n%d" % st.st_nlink)
            else:
                fields.append("-")
            lines.append(fields)
    # A hard-link group is named by its first name, as sorted.
    for members in inodes.values():
        first = escaped(min(p for p, _ in members))
        for _, i in members:
            lines[i][-1] += "@" + first
    return sorted("|".join(f) for f in lines)


def main(argv):
    if len(argv) >= 3 and argv[1] == "make":
        Maker(os.fsencode(argv[2])).make()
        return 0
    if len(argv) >= 3 and argv[1] == "list":
        for line in listing(os.fsencode(argv[2]), "--clamp32" in argv[3:]):
            print(line)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
