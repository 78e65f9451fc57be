/* The power-cut file system's other operations: extended attributes, the
 * generation ioctl, fallocate, copy_file_range and SEEK_DATA/SEEK_HOLE. */
#define _GNU_SOURCE
#include "powercut_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

/* Answers FUSE requests from in-memory inodes whose live member holds the current attributes, data
   and extended attributes. The handlers that change a file pass pc_gate first, with the
   operation's name; those that only read or query stop at pc_dead instead. Arguments are checked
   before live is touched, so a refused request leaves the inode as it was. Attribute and xattr
   changes go into live first and are then recorded between pc_op_begin and pc_op_end, while copied
   data is handed to pc_put_data. */
static void journal_xattrs(struct pc_inode *n) {
  n->live.a.ctime = pc_now();
  pc_op_begin();
  pc_op_attr(n);
  pc_op_xattrs(n);
  pc_op_end();
}

void pc_setxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *value, size_t size, int flags) {
  struct pc_inode *n = pc_get(ino);
  if (pc_gate(req, "setxattr", n, name)) return;
  /* The gate above has already been given n, which may be NULL. PC_FAIL must leave the handler,
     since n is dereferenced right after. */
  if (n == NULL) PC_FAIL(req, ENOENT);
  if (strncmp(name, "system.", 7) == 0) PC_FAIL(req, EOPNOTSUPP); /* no ACLs */
  if (size > 65536) PC_FAIL(req, E2BIG);
  /* With neither flag set, the value is created or replaced, whichever applies. */
  int exists = pc_xattr_find(&n->live.x, name) != NULL;
  if ((flags & XATTR_CREATE) && exists) PC_FAIL(req, EEXIST);
  if ((flags & XATTR_REPLACE) && !exists) PC_FAIL(req, ENODATA);
  pc_xattr_set(&n->live.x, name, value, size);
  journal_xattrs(n);
  fuse_reply_err(req, 0);
}

void pc_getxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size) {
  if (pc_dead(req)) return;
  struct pc_inode *n = pc_get(ino);
  if (n == NULL) PC_FAIL(req, ENOENT);
  struct pc_xattr *e = pc_xattr_find(&n->live.x, name);
  if (e == NULL) PC_FAIL(req, ENODATA);
  /* A size of 0 asks only for the length, so that the caller can allocate a buffer and call again. */
  if (size == 0) {
    fuse_reply_xattr(req, e->value.len);
    return;
  }
  if (size < e->value.len) PC_FAIL(req, ERANGE);
  fuse_reply_buf(req, (const char *)e->value.p, e->value.len);
}

void pc_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  if (pc_dead(req)) return;
  struct pc_inode *n = pc_get(ino);
  if (n == NULL) PC_FAIL(req, ENOENT);
  /* The list is each name with its terminating NUL, end to end: "user.a" and "user.b" make 14
     bytes. */
  struct pc_bytes names = {0};
  for (size_t i = 0; i < n->live.x.n; i++)
    pc_bytes_put(&names, names.len, n->live.x.v[i].name, strlen(n->live.x.v[i].name) + 1);
  if (size == 0) fuse_reply_xattr(req, names.len);
  else if (size < names.len) fuse_reply_err(req, ERANGE);
  else fuse_reply_buf(req, (const char *)names.p, names.len);
  pc_bytes_free(&names);
}

void pc_removexattr(fuse_req_t req, fuse_ino_t ino, const char *name) {
  struct pc_inode *n = pc_get(ino);
  if (pc_gate(req, "removexattr", n, name)) return;
  if (n == NULL) PC_FAIL(req, ENOENT);
  /* The removal doubles as the existence test, so a missing name changes no ctime and journals
     nothing. */
  if (!pc_xattr_remove(&n->live.x, name)) PC_FAIL(req, ENODATA);
  journal_xattrs(n);
  fuse_reply_err(req, 0);
}

/* The kernel checks permissions itself (default_permissions). */
void pc_access(fuse_req_t req, fuse_ino_t ino, int mask) {
  (void)ino, (void)mask;
  if (!pc_dead(req)) fuse_reply_err(req, 0);
}

/* FS_IOC_GETVERSION answers the whole 64-bit generation (its argument is a
 * long); FS_IOC32_GETVERSION its low 32 bits. */
void pc_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void *arg, struct fuse_file_info *fi,
              unsigned flags, const void *in_buf, size_t in_bufsz, size_t out_bufsz) {
  (void)arg, (void)fi, (void)flags, (void)in_buf, (void)in_bufsz;
  if (pc_dead(req)) return;
  struct pc_inode *n = pc_get(ino);
  if (n == NULL) PC_FAIL(req, ENOENT);
  if (cmd != FS_IOC_GETVERSION && cmd != FS_IOC32_GETVERSION) PC_FAIL(req, ENOTTY);
  /* The size encoded in the command picks the answer's width: 8 bytes where long has 64 bits, 4
     for the 32-bit command. */
  size_t want = _IOC_SIZE(cmd);
  if (out_bufsz < want) PC_FAIL(req, EINVAL);
  uint64_t gen = n->gen;
  uint32_t low = (uint32_t)gen;
  fuse_reply_ioctl(req, 0, want == sizeof gen ? (const void *)&gen : (const void *)&low, want);
}

static void journal_data(struct pc_inode *n) {
  n->live.a.mtime = n->live.a.ctime = pc_now();
  pc_op_begin();
  pc_op_attr(n);
  pc_op_end();
}

void pc_fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, struct fuse_file_info *fi) {
  (void)fi;
  struct pc_inode *n = pc_get(ino);
  if (pc_gate(req, "fallocate", n, NULL)) return;
  if (n == NULL) PC_FAIL(req, ENOENT);
  if (!S_ISREG(n->live.a.mode)) PC_FAIL(req, ENODEV);
  /* size keeps the length from before the call; the last test below relies on that after
     live.a.size has grown. */
  uint64_t end = (uint64_t)offset + (uint64_t)length, size = n->live.a.size;
  int keep = mode & FALLOC_FL_KEEP_SIZE;
  /* With KEEP_SIZE stripped, mode can be compared as a whole, so combined operations are refused. */
  mode &= ~FALLOC_FL_KEEP_SIZE;
  if (mode == FALLOC_FL_PUNCH_HOLE && !keep) PC_FAIL(req, EINVAL);
  if (mode != 0 && mode != FALLOC_FL_PUNCH_HOLE && mode != FALLOC_FL_ZERO_RANGE)
    PC_FAIL(req, EOPNOTSUPP);
  if (mode != 0 && (uint64_t)offset < size) { /* zeroed in place: written pages */
    /* Only bytes inside the file are zeroed: offset 4096 and length 8192 in a file of 6000 bytes
       clear 1904. */
    uint64_t stop = end < size ? end : size;
    memset(n->live.data.p + offset, 0, stop - (uint64_t)offset);
    pc_note_pages(n, (uint64_t)offset, stop - (uint64_t)offset);
  }
  /* Room alone is not modelled: the blocks a reservation takes are not
   * data, and the disk never runs full. */
  if (!keep && end > size) {
    /* Buffer and size must grow together: the zeroing above is bounded by a.size,
       pc_copy_file_range by data.len. */
    pc_bytes_resize(&n->live.data, end);
    n->live.a.size = end;
  }
  /* A reservation that leaves the size alone changes no times and journals nothing. */
  if (mode != 0 || (!keep && end > size)) journal_data(n);
  fuse_reply_err(req, 0);
}

void pc_copy_file_range(fuse_req_t req, fuse_ino_t ino_in, off_t off_in, struct fuse_file_info *fi_in,
                        fuse_ino_t ino_out, off_t off_out, struct fuse_file_info *fi_out, size_t len, int flags) {
  (void)fi_in, (void)fi_out;
  struct pc_inode *in = pc_get(ino_in), *out = pc_get(ino_out);
  if (pc_gate(req, "copy_file_range", out, NULL)) return;
  if (in == NULL || out == NULL) PC_FAIL(req, ENOENT);
  if (flags != 0) PC_FAIL(req, EINVAL);
  size_t size = in->live.data.len;
  /* Nothing to copy is a success of 0 bytes; past here n is at least 1, so a NULL from malloc
     means failure. */
  if ((uint64_t)off_in >= size || len == 0) {
    fuse_reply_write(req, 0);
    return;
  }
  /* Cuts the copy at the source's end: 10000 bytes, off_in 8192 and len 4096 give 1808.
     Subtracting avoids a sum that could overflow. */
  size_t n = size - (size_t)off_in < len ? size - (size_t)off_in : len;
  unsigned char *tmp = malloc(n); /* the two ranges may be of one file */
  if (tmp == NULL) PC_FAIL(req, ENOMEM);
  memcpy(tmp, in->live.data.p + off_in, n);
  pc_put_data(out, (uint64_t)off_out, tmp, n);
  free(tmp);
  fuse_reply_write(req, n);
}

/* The data have no holes: what the file holds is data up to its end. */
void pc_lseek(fuse_req_t req, fuse_ino_t ino, off_t off, int whence, struct fuse_file_info *fi) {
  (void)fi;
  if (pc_dead(req)) return;
  struct pc_inode *n = pc_get(ino);
  if (n == NULL) PC_FAIL(req, ENOENT);
  off_t size = (off_t)n->live.a.size;
  if (whence != SEEK_DATA && whence != SEEK_HOLE) PC_FAIL(req, EINVAL);
  /* The end itself is out of range, so an empty file gives ENXIO for either whence. */
  if (off < 0 || off >= size) PC_FAIL(req, ENXIO);
  fuse_reply_lseek(req, whence == SEEK_DATA ? off : size);
}
