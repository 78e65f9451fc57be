/* The power-cut file system's operations (FUSE low level, by inode). Each
 * changes the live side, notes written pages, and journals its metadata
 * for the ext4 model; gate() counts it as a cut point first. */
#define _GNU_SOURCE
#include "powercut_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>

/* Answers the kernel's requests by looking an inode up by number and replying from its live side.
   Requests that only read pass pc_dead first. Changes to names, data or attributes fetch the inode
   before pc_gate so that the trace can name it, and test it for NULL only afterwards; then they
   check the request, change the live side, and record it between pc_op_begin and pc_op_end before
   replying. The record calls take the inode rather than values, so the live fields must be final
   by then. Syncs go to pc_sync_file and pc_sync_dir instead. Inode pointers stay good throughout,
   since the handlers here free none. */
static const double kNoCache = 0.0; /* entry and attribute timeouts: nothing stale survives */

/* Every operation: fails once the power is gone. */
int pc_dead(fuse_req_t req) {
  pc.operations++;
  if (!pc.dead) return 0;
  fuse_reply_err(req, EIO);
  return 1;
}

/* Every operation that changes something is a cut point: the N-th one does
 * not happen, the power goes just before it. Nonzero: the request was
 * answered (EIO). */
int pc_gate(fuse_req_t req, const char *what, const struct pc_inode *n, const char *name) {
  /* Comes before the count, so a request that arrives after the cut raises operations but gets no
     change number and no trace line. */
  if (pc_dead(req)) return 1;
  /* The number is taken before the handler checks the request, so one that then fails, such as a
     mkdir of an existing name, uses up a number as well. */
  pc.mutations++;
  /* Written before the cut is decided, so the operation that gets cut is in the trace too.
     Creating "log" as change 3 in a directory whose hint is "/db" prints "3 create /db/log"; the
     root's hint is empty, which gives "/log". */
  if (pc.trace)
    fprintf(pc.trace, "%llu %s %s%s%s\n", (unsigned long long)pc.mutations, what, n ? n->hint : "?",
            name ? "/" : "", name ? name : "");
  /* With cut_at 3, changes 1 and 2 return 0 and go ahead; change 3 takes the cut and is answered
     here. The caller must then return at once, because a request may be answered only once. */
  if (pc.cut_at == 0 || pc.mutations < pc.cut_at) return 0;
  pc_take_cut();
  fuse_reply_err(req, EIO);
  return 1;
}

static void fill_stat(const struct pc_inode *n, struct stat *st) {
  const struct pc_attrs *a = &n->live.a;
  memset(st, 0, sizeof *st);
  st->st_ino = n->ino;
  st->st_mode = a->mode;
  st->st_nlink = n->nlink;
  st->st_uid = a->uid;
  st->st_gid = a->gid;
  /* A directory has no data, so its size is made up from its names, one page per 128: 127 names
     give 4096, 128 give 8192. */
  st->st_size = S_ISDIR(a->mode) ? (off_t)(PC_PAGE * (1 + n->live.d.n / 128)) : (off_t)a->size;
  st->st_blksize = PC_PAGE;
  /* Whole pages counted in 512-byte units: 5000 bytes take 2 pages, so 16 blocks. Holes count like
     written data, as the live buffer holds them as zeros. */
  st->st_blocks = (blkcnt_t)((st->st_size + PC_PAGE - 1) / PC_PAGE * (PC_PAGE / 512));
  st->st_atim = a->atime;
  st->st_mtim = a->mtime;
  st->st_ctim = a->ctime;
}

static void reply_entry(fuse_req_t req, const struct pc_inode *n) {
  struct fuse_entry_param e = {.ino = n->ino, .generation = n->gen, .attr_timeout = kNoCache,
                               .entry_timeout = kNoCache};
  fill_stat(n, &e.attr);
  fuse_reply_entry(req, &e);
}

/* The directory and, when named, its entry; 0 with an answered request. */
static struct pc_inode *dir_of(fuse_req_t req, fuse_ino_t ino) {
  struct pc_inode *d = pc_get(ino);
  if (d == NULL) fuse_reply_err(req, ENOENT);
  else if (!S_ISDIR(d->live.a.mode)) fuse_reply_err(req, ENOTDIR);
  else return d;
  return NULL;
}

/* NULL when the name is absent. The result outlives later changes to the directory's array,
   because an entry holds an inode number and not the inode itself. */
static struct pc_inode *child(struct pc_inode *d, const char *name) {
  long at = pc_dir_find(&d->live.d, name);
  return at < 0 ? NULL : pc_get(d->live.d.v[at].ino);
}

/* Callers do this before they journal the directory's attributes; the other way round, the record
   would carry the old times. */
static void touch_dir(struct pc_inode *d) { d->live.a.mtime = d->live.a.ctime = pc_now(); }

static void pc_init(void *userdata, struct fuse_conn_info *conn) {
  (void)userdata;
  /* Without the writeback cache the kernel passes writes on as they are made instead of merging
     and delaying them, so the change numbers follow the program's own order. Without atomic
     O_TRUNC a truncating open arrives as a separate setattr, which pc_open depends on, as it does
     not look at the flag. Locks stay with the kernel, since pc_ops has no handler for them. */
  conn->want &= ~(unsigned)(FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_FLOCK_LOCKS |
                            FUSE_CAP_POSIX_LOCKS);
  if (conn->capable & FUSE_CAP_IOCTL_DIR) conn->want |= FUSE_CAP_IOCTL_DIR;
}

static void pc_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  if (pc_dead(req)) return;
  struct pc_inode *d = dir_of(req, parent), *n;
  if (d == NULL) return;
  if ((n = child(d, name)) == NULL) fuse_reply_err(req, ENOENT);
  else reply_entry(req, n);
}

static void pc_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  (void)ino, (void)nlookup; /* inodes live as long as the mount: numbers are never reused */
  fuse_reply_none(req);
}

static void pc_forget_multi(fuse_req_t req, size_t count, struct fuse_forget_data *forgets) {
  (void)count, (void)forgets;
  fuse_reply_none(req);
}

static void pc_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  (void)fi;
  if (pc_dead(req)) return;
  struct pc_inode *n = pc_get(ino);
  struct stat st;
  if (n == NULL) PC_FAIL(req, ENOENT);
  fill_stat(n, &st);
  fuse_reply_attr(req, &st, kNoCache);
}

/* Moves the buffer and the size together, which keeps data.len equal to a.size. Growth reads as
   zeros; only a shrink is passed on to the page versions. Journalling the new size is left to the
   caller. */
static void set_size(struct pc_inode *n, uint64_t size) {
  uint64_t old = n->live.a.size;
  pc_bytes_resize(&n->live.data, size);
  n->live.a.size = size;
  if (size < old) pc_note_shrink(n, size);
}

static void pc_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, struct fuse_file_info *fi) {
  (void)fi;
  struct pc_inode *n = pc_get(ino);
  if (pc_gate(req, "setattr", n, NULL)) return;
  if (n == NULL) PC_FAIL(req, ENOENT);
  struct pc_attrs *a = &n->live.a;
  struct timespec now = pc_now();
  /* Refused before the first assignment, so that a failed request leaves the mode and the owner
     untouched. */
  if ((to_set & FUSE_SET_ATTR_SIZE) && !S_ISREG(a->mode)) PC_FAIL(req, EISDIR);
  /* The file type cannot be changed from outside: 0100644 with a request for 0600 becomes 0100600. */
  if (to_set & FUSE_SET_ATTR_MODE) a->mode = (a->mode & S_IFMT) | (attr->st_mode & 07777);
  if (to_set & FUSE_SET_ATTR_UID) a->uid = attr->st_uid;
  if (to_set & FUSE_SET_ATTR_GID) a->gid = attr->st_gid;
  if (to_set & FUSE_SET_ATTR_SIZE) {
    set_size(n, (uint64_t)attr->st_size);
    a->mtime = now;
  }
  /* The times come after the size on purpose: an mtime given in the same request replaces the one
     the truncation set. The NOW flags are tested last and win when both forms are set. */
  if (to_set & FUSE_SET_ATTR_ATIME) a->atime = attr->st_atim;
  if (to_set & FUSE_SET_ATTR_ATIME_NOW) a->atime = now;
  if (to_set & FUSE_SET_ATTR_MTIME) a->mtime = attr->st_mtim;
  if (to_set & FUSE_SET_ATTR_MTIME_NOW) a->mtime = now;
  a->ctime = (to_set & FUSE_SET_ATTR_CTIME) ? attr->st_ctim : now;
  pc_op_begin();
  pc_op_attr(n);
  pc_op_end();
  struct stat st;
  fill_stat(n, &st);
  fuse_reply_attr(req, &st, kNoCache);
}

/* A new inode named in the directory: the inode and the name are one
 * journal operation, as a create is one transaction. */
static struct pc_inode *make(fuse_req_t req, struct pc_inode *d, const char *name, mode_t mode) {
  const struct fuse_ctx *ctx = fuse_req_ctx(req);
  /* In a setgid directory the new inode takes the directory's group instead of the caller's. The
     empty hint only holds the place until pc_set_hint frees and replaces it on the next line. */
  struct pc_inode *n = pc_inode_new(mode, ctx->uid, (d->live.a.mode & S_ISGID) ? d->live.a.gid : ctx->gid, "");
  pc_set_hint(n, d->hint, name);
  pc_dir_put(&d->live.d, name, n->ino);
  /* pc_inode_new has already given a directory its 2 links, so only the parent gains one, for the
     child's ".."; a file starts at 0 and gets its first link here. */
  if (S_ISDIR(mode)) {
    n->parent = d->ino;
    d->nlink++;
  } else {
    n->nlink = 1;
  }
  touch_dir(d);
  pc_op_begin();
  pc_op_attr(n);
  pc_op_attr(d);
  pc_op_entry(d->ino, name, n->ino);
  pc_op_end();
  return n;
}

static void pc_mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode) {
  struct pc_inode *d = pc_get(parent);
  if (pc_gate(req, "mkdir", d, name)) return;
  /* The first lookup served the trace alone and may have given NULL or a file; dir_of answers
     those cases. */
  if ((d = dir_of(req, parent)) == NULL) return;
  if (child(d, name)) PC_FAIL(req, EEXIST);
  reply_entry(req, make(req, d, name, S_IFDIR | (mode & 07777)));
}

static void pc_create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, struct fuse_file_info *fi) {
  struct pc_inode *d = pc_get(parent), *n;
  if (pc_gate(req, "create", d, name)) return;
  if ((d = dir_of(req, parent)) == NULL) return;
  if ((n = child(d, name)) != NULL && (fi->flags & O_EXCL)) PC_FAIL(req, EEXIST);
  if (n != NULL && S_ISDIR(n->live.a.mode)) PC_FAIL(req, EISDIR);
  /* A new file is already empty and journalled by make. An existing one is opened as it is unless
     O_TRUNC asks for it to be emptied. */
  if (n == NULL) n = make(req, d, name, S_IFREG | (mode & 07777));
  else if (fi->flags & O_TRUNC) {
    set_size(n, 0);
    pc_op_begin();
    pc_op_attr(n);
    pc_op_end();
  }
  struct fuse_entry_param e = {.ino = n->ino, .generation = n->gen, .attr_timeout = kNoCache,
                               .entry_timeout = kNoCache};
  fill_stat(n, &e.attr);
  fi->keep_cache = 0;
  fuse_reply_create(req, &e, fi);
}

/* Removes the name; the inode stays while open (and for the disk's names). */
static void unname(struct pc_inode *d, const char *name, struct pc_inode *n) {
  /* The name must exist: pc_dir_find's -1 would become a huge index. Both callers have found the
     entry with child first. */
  pc_dir_remove(&d->live.d, (size_t)pc_dir_find(&d->live.d, name));
  if (S_ISDIR(n->live.a.mode)) {
    /* A directory has a single name, so losing it takes the count straight to 0, its own "."
       included, and the parent loses the link from "..". */
    n->nlink = 0;
    d->nlink--;
  } else {
    n->nlink--;
  }
  n->live.a.ctime = pc_now();
  touch_dir(d);
}

static void remove_entry(fuse_req_t req, fuse_ino_t parent, const char *name, int want_dir) {
  struct pc_inode *d = pc_get(parent), *n;
  if (pc_gate(req, want_dir ? "rmdir" : "unlink", d, name)) return;
  if ((d = dir_of(req, parent)) == NULL) return;
  if ((n = child(d, name)) == NULL) PC_FAIL(req, ENOENT);
  if (want_dir && !S_ISDIR(n->live.a.mode)) PC_FAIL(req, ENOTDIR);
  if (!want_dir && S_ISDIR(n->live.a.mode)) PC_FAIL(req, EISDIR);
  /* Decided on the live names, whether or not their removal has reached the disk. */
  if (want_dir && n->live.d.n) PC_FAIL(req, ENOTEMPTY);
  unname(d, name, n);
  /* The inode can still be recorded after its last name is gone, because unname frees nothing. */
  pc_op_begin();
  pc_op_attr(n);
  pc_op_attr(d);
  pc_op_entry(d->ino, name, 0);
  pc_op_end();
  fuse_reply_err(req, 0);
}

static void pc_unlink(fuse_req_t req, fuse_ino_t parent, const char *name) { remove_entry(req, parent, name, 0); }
static void pc_rmdir(fuse_req_t req, fuse_ino_t parent, const char *name) { remove_entry(req, parent, name, 1); }

/* Shifts the ".." link between parents: moving a directory from one with 3 links to one with 2
   leaves 2 and 3. Files hold no such link, and a rename within one directory changes no count. */
static void move_dir(struct pc_inode *n, struct pc_inode *from, struct pc_inode *to) {
  if (!S_ISDIR(n->live.a.mode) || from == to) return;
  from->nlink--;
  to->nlink++;
  n->parent = to->ino;
}

static void pc_rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent,
                      const char *newname, unsigned int flags) {
  struct pc_inode *d = pc_get(parent), *nd, *n, *t;
  if (pc_gate(req, flags & RENAME_EXCHANGE ? "exchange" : "rename", d, name)) return;
  if ((d = dir_of(req, parent)) == NULL || (nd = dir_of(req, newparent)) == NULL) return;
  if (flags & ~(unsigned)(RENAME_NOREPLACE | RENAME_EXCHANGE)) PC_FAIL(req, EINVAL);
  if ((n = child(d, name)) == NULL) PC_FAIL(req, ENOENT);
  t = child(nd, newname);
  if (t && (flags & RENAME_NOREPLACE)) PC_FAIL(req, EEXIST);
  if (!t && (flags & RENAME_EXCHANGE)) PC_FAIL(req, ENOENT);
  /* Both names already lead to one inode, so there is nothing to do and the rename succeeds, as
     POSIX has it; an error of 0 is the reply for success. */
  if (t == n) PC_FAIL(req, 0);
  if (flags & RENAME_EXCHANGE) {
    /* Both names exist, so pc_dir_put only points them at the other inode: neither array grows and
       the cookies stay as they are. */
    pc_dir_put(&d->live.d, name, t->ino);
    pc_dir_put(&nd->live.d, newname, n->ino);
    /* When both are directories the two calls cancel out in the link counts and only the parents
       are swapped. With one directory and one file, one link really moves. */
    move_dir(n, d, nd);
    move_dir(t, nd, d);
    t->live.a.ctime = pc_now();
    pc_set_hint(t, d->hint, name);
    pc_set_hint(n, nd->hint, newname);
  } else {
    /* The three checks come before the first change, so a refused rename leaves both directories
       as they were. */
    if (t && S_ISDIR(n->live.a.mode) && !S_ISDIR(t->live.a.mode)) PC_FAIL(req, ENOTDIR);
    if (t && !S_ISDIR(n->live.a.mode) && S_ISDIR(t->live.a.mode)) PC_FAIL(req, EISDIR);
    if (t && S_ISDIR(t->live.a.mode) && t->live.d.n) PC_FAIL(req, ENOTEMPTY);
    if (t) unname(nd, newname, t);
    /* The index is looked up only now, because unname may have shifted it when both names share a
       directory: with x, a, b, renaming b to x first removes x, and b moves from index 2 to 1. */
    pc_dir_remove(&d->live.d, (size_t)pc_dir_find(&d->live.d, name));
    pc_dir_put(&nd->live.d, newname, n->ino);
    move_dir(n, d, nd);
    /* Only the moved inode gets a new hint. What lies below a moved directory keeps its old path
       in the trace until it is renamed itself. */
    pc_set_hint(n, nd->hint, newname);
  }
  n->live.a.ctime = pc_now();
  touch_dir(d);
  touch_dir(nd);
  pc_op_begin();
  pc_op_attr(n);
  if (t) pc_op_attr(t);
  pc_op_attr(d);
  pc_op_attr(nd);
  /* In a plain rename the old name is recorded as removed; in an exchange it is recorded as naming
     the other inode. Both entries share one operation, so the disk cannot keep the one without the
     other. */
  pc_op_entry(d->ino, name, (flags & RENAME_EXCHANGE) ? t->ino : 0);
  pc_op_entry(nd->ino, newname, n->ino);
  pc_op_end();
  fuse_reply_err(req, 0);
}

static void pc_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char *newname) {
  struct pc_inode *n = pc_get(ino), *d = pc_get(newparent);
  if (pc_gate(req, "link", d, newname)) return;
  if (n == NULL) PC_FAIL(req, ENOENT);
  if ((d = dir_of(req, newparent)) == NULL) return;
  /* A directory has one parent field and one ".." link, so a second name for it cannot be
     represented. */
  if (S_ISDIR(n->live.a.mode)) PC_FAIL(req, EPERM);
  if (child(d, newname)) PC_FAIL(req, EEXIST);
  pc_dir_put(&d->live.d, newname, n->ino);
  n->nlink++;
  n->live.a.ctime = pc_now();
  touch_dir(d);
  pc_op_begin();
  pc_op_attr(n);
  pc_op_attr(d);
  pc_op_entry(d->ino, newname, n->ino);
  pc_op_end();
  reply_entry(req, n);
}

static void pc_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  if (pc_dead(req)) return;
  struct pc_inode *n = pc_get(ino);
  if (n == NULL) PC_FAIL(req, ENOENT);
  if (S_ISDIR(n->live.a.mode)) PC_FAIL(req, EISDIR);
  fi->keep_cache = 0;
  fuse_reply_open(req, fi);
}

static void pc_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
  (void)fi;
  if (pc_dead(req)) return;
  struct pc_inode *n = pc_get(ino);
  if (n == NULL) PC_FAIL(req, ENOENT);
  size_t len = n->live.data.len;
  /* An empty reply is the end of the file; the test also keeps the subtraction below from
     wrapping. */
  if ((uint64_t)off >= len) {
    fuse_reply_buf(req, NULL, 0);
    return;
  }
  /* Cut short at the end of the data: 4096 bytes asked for at offset 8192 of a 10000-byte file
     give 1808. */
  fuse_reply_buf(req, (const char *)n->live.data.p + off, len - (size_t)off < size ? len - (size_t)off : size);
}

/* Data reach the live file and become page versions; the size and times
 * are metadata, journalled. */
void pc_put_data(struct pc_inode *n, uint64_t off, const void *buf, size_t size) {
  /* The bytes go in first, since pc_note_pages is given only a range and no buffer. Ten bytes at
     offset 8190 of an empty file make it 8200 long, with zeros before them, and the noted range
     touches pages 1 and 2. */
  pc_bytes_put(&n->live.data, off, buf, size);
  n->live.a.size = n->live.data.len;
  n->live.a.mtime = n->live.a.ctime = pc_now();
  pc_note_pages(n, off, size);
  pc_op_begin();
  pc_op_attr(n);
  pc_op_end();
}

static void pc_write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t off,
                     struct fuse_file_info *fi) {
  (void)fi;
  struct pc_inode *n = pc_get(ino);
  if (pc_gate(req, "write", n, NULL)) return;
  if (n == NULL) PC_FAIL(req, ENOENT);
  pc_put_data(n, (uint64_t)off, buf, size);
  fuse_reply_write(req, size);
}

static void pc_flush(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  (void)ino, (void)fi;
  /* Closing a file makes nothing durable and is no cut point; only the error after the cut shows
     here. */
  if (!pc_dead(req)) fuse_reply_err(req, 0);
}

static void pc_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  (void)ino, (void)fi;
  /* Counted but not passed through pc_dead, so a release succeeds even after the cut. */
  pc.operations++;
  fuse_reply_err(req, 0);
}

static void pc_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info *fi) {
  (void)fi;
  struct pc_inode *n = pc_get(ino);
  /* A sync is a cut point too: when the power goes at its number, pc_sync_file is not called and
     the caller gets EIO. */
  if (pc_gate(req, datasync ? "fdatasync" : "fsync", n, NULL)) return;
  if (n == NULL) PC_FAIL(req, ENOENT);
  pc_sync_file(n, datasync);
  fuse_reply_err(req, 0);
}

static void pc_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  if (pc_dead(req)) return;
  if (dir_of(req, ino)) fuse_reply_open(req, fi);
}

static void list(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, int plus) {
  if (pc_dead(req)) return;
  struct pc_inode *d = dir_of(req, ino);
  if (d == NULL) return;
  char *buf = calloc(1, size);
  size_t used = 0;
  if (buf == NULL) PC_FAIL(req, ENOMEM);
  /* Offset 0 lists both, 1 resumes at "..", and from 2 on the loop does not run. Real names start
     at cookie 3. */
  for (uint64_t cookie = (uint64_t)off + 1; cookie <= 2; cookie++) { /* "." and ".." */
    struct fuse_entry_param e = {.attr = {.st_ino = cookie == 1 ? d->ino : d->parent, .st_mode = S_IFDIR}};
    const char *name = cookie == 1 ? "." : "..";
    size_t need = plus ? fuse_add_direntry_plus(req, buf + used, size - used, name, &e, (off_t)cookie)
                       : fuse_add_direntry(req, buf + used, size - used, name, &e.attr, (off_t)cookie);
    /* The libfuse call returns the room an entry needs and writes nothing when it does not fit.
       The reply then ends with the last whole entry, and the kernel asks again from that entry's
       cookie. */
    if (need > size - used) goto full;
    used += need;
  }
  for (size_t i = 0; i < d->live.d.n; i++) {
    const struct pc_dentry *de = &d->live.d.v[i];
    /* Resuming by cookie and not by index means that a name removed between two calls makes the
       listing neither skip nor repeat another. */
    if (de->cookie <= (uint64_t)off) continue;
    const struct pc_inode *n = pc_get(de->ino);
    struct fuse_entry_param e = {.ino = n->ino, .generation = n->gen, .attr_timeout = kNoCache,
                                 .entry_timeout = kNoCache};
    fill_stat(n, &e.attr);
    size_t need = plus ? fuse_add_direntry_plus(req, buf + used, size - used, de->name, &e, (off_t)de->cookie)
                       : fuse_add_direntry(req, buf + used, size - used, de->name, &e.attr, (off_t)de->cookie);
    if (need > size - used) break;
    used += need;
  }
full:
  fuse_reply_buf(req, buf, used);
  free(buf);
}

static void pc_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
  (void)fi;
  list(req, ino, size, off, 0);
}

static void pc_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
  (void)fi;
  list(req, ino, size, off, 1);
}

static void pc_releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  (void)ino, (void)fi;
  pc.operations++;
  fuse_reply_err(req, 0);
}

static void pc_fsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info *fi) {
  (void)datasync, (void)fi;
  struct pc_inode *d = pc_get(ino);
  if (pc_gate(req, "fsyncdir", d, NULL)) return;
  if ((d = dir_of(req, ino)) == NULL) return;
  pc_sync_dir(d);
  fuse_reply_err(req, 0);
}

static void pc_statfs(fuse_req_t req, fuse_ino_t ino) {
  (void)ino;
  if (pc_dead(req)) return;
  uint64_t used = 0, files = 0;
  /* Usage is counted afresh from the live data, rounded up per inode to whole pages, and taken off
     fixed totals of 2^24 blocks (64 GiB) and 2^20 inodes. An unlinked inode still in the table
     counts as well. */
  for (uint64_t i = 0; i < pc.cap; i++)
    if (pc.tab[i]) {
      files++;
      used += (pc.tab[i]->live.data.len + PC_PAGE - 1) / PC_PAGE;
    }
  struct statvfs sv = {.f_bsize = PC_PAGE, .f_frsize = PC_PAGE, .f_blocks = 1u << 24, .f_files = 1u << 20,
                       .f_namemax = 255};
  sv.f_bfree = sv.f_bavail = sv.f_blocks - used;
  sv.f_ffree = sv.f_favail = sv.f_files - files;
  fuse_reply_statfs(req, &sv);
}

/* Symlink and mknod have no handler, so libfuse answers them with ENOSYS; a new regular file comes
   in through create. */
const struct fuse_lowlevel_ops pc_ops = {
    .init = pc_init,
    .lookup = pc_lookup,
    .forget = pc_forget,
    .forget_multi = pc_forget_multi,
    .getattr = pc_getattr,
    .setattr = pc_setattr,
    .mkdir = pc_mkdir,
    .unlink = pc_unlink,
    .rmdir = pc_rmdir,
    .rename = pc_rename,
    .link = pc_link,
    .open = pc_open,
    .read = pc_read,
    .write = pc_write,
    .flush = pc_flush,
    .release = pc_release,
    .fsync = pc_fsync,
    .opendir = pc_opendir,
    .readdir = pc_readdir,
    .readdirplus = pc_readdirplus,
    .releasedir = pc_releasedir,
    .fsyncdir = pc_fsyncdir,
    .statfs = pc_statfs,
    .setxattr = pc_setxattr,
    .getxattr = pc_getxattr,
    .listxattr = pc_listxattr,
    .removexattr = pc_removexattr,
    .access = pc_access,
    .create = pc_create,
    .ioctl = pc_ioctl,
    .fallocate = pc_fallocate,
    .copy_file_range = pc_copy_file_range,
    .lseek = pc_lseek,
};
