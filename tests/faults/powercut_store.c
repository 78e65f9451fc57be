/* The power-cut file system's storage: growable buffers, extended
 * attributes, directories, the inode table, and the two ways a mount starts
 * (a host tree taken as fully durable, or an image saved at a cut). */
#define _GNU_SOURCE
#include "powercut_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Keeps the file system's state in memory and moves it to and from the host. The inode table owns
   its inodes, and each inode owns two separate sides, so copies between sides are deep and either
   can be freed alone. A mount starts by filling one side and copying it to the other: a host tree
   goes from live to disk, an image from disk to live. Only then are link counts, and for an image
   the parents and hints, worked out from the names. Running out of memory aborts the process here,
   so callers do not check allocations. */
static void *must(void *p) {
  if (p == NULL) {
    fprintf(stderr, "powercut_fs: out of memory\n");
    abort();
  }
  return p;
}

static char *dup_str(const char *s) { return must(strdup(s)); }

/* Capacity doubles from 64 and never shrinks: a length of 5000 gets 8192 bytes. */
void pc_bytes_resize(struct pc_bytes *b, size_t len) {
  if (len > b->cap) {
    size_t cap = b->cap ? b->cap : 64;
    while (cap < len) cap *= 2;
    b->p = must(realloc(b->p, cap));
    b->cap = cap;
  }
  /* Clears what a shrink left behind as well: cut from 100 to 10 and grown to 50, bytes 10 to 49
     read as zeros and not as the old data. */
  if (len > b->len) memset(b->p + b->len, 0, len - b->len);
  b->len = len;
}

void pc_bytes_put(struct pc_bytes *b, size_t off, const void *src, size_t n) {
  /* A write past the end grows the buffer first, which fills any gap with zeros; one inside it
     leaves the length alone. */
  if (off + n > b->len) pc_bytes_resize(b, off + n);
  /* An empty source may come with a NULL pointer, which memcpy must not be given. */
  if (n) memcpy(b->p + off, src, n);
}

void pc_bytes_copy(struct pc_bytes *dst, const struct pc_bytes *src) {
  /* Forgetting the old length first makes the result exactly as long as the source: 30 bytes
     copied over 100 give 30. The old allocation is kept for reuse. */
  dst->len = 0;
  pc_bytes_put(dst, 0, src->p, src->len);
}

void pc_bytes_free(struct pc_bytes *b) {
  free(b->p);
  b->p = NULL;
  b->len = b->cap = 0;
}

/* The pointer is good until an attribute is added, which may move the array, or removed, which may
   put another one in its place. */
struct pc_xattr *pc_xattr_find(struct pc_xattrs *x, const char *name) {
  for (size_t i = 0; i < x->n; i++)
    if (strcmp(x->v[i].name, name) == 0) return &x->v[i];
  return NULL;
}

void pc_xattr_set(struct pc_xattrs *x, const char *name, const void *value, size_t len) {
  struct pc_xattr *e = pc_xattr_find(x, name);
  if (e == NULL) {
    x->v = must(realloc(x->v, (x->n + 1) * sizeof *x->v));
    e = &x->v[x->n++];
    e->name = dup_str(name);
    e->value = (struct pc_bytes){0};
  }
  /* Without this a shorter value would keep the tail of the one it replaces. */
  e->value.len = 0;
  pc_bytes_put(&e->value, 0, value, len);
}

/* The last attribute fills the hole, so the order can change; nothing here depends on it. Returns
   1 when the name was there and 0 when it was not. */
int pc_xattr_remove(struct pc_xattrs *x, const char *name) {
  struct pc_xattr *e = pc_xattr_find(x, name);
  if (e == NULL) return 0;
  free(e->name);
  pc_bytes_free(&e->value);
  *e = x->v[--x->n];
  return 1;
}

void pc_xattrs_copy(struct pc_xattrs *dst, const struct pc_xattrs *src) {
  /* Empties the target first, so attributes that the source lacks do not survive. The two must not
     be the same object. */
  pc_xattrs_free(dst);
  for (size_t i = 0; i < src->n; i++) pc_xattr_set(dst, src->v[i].name, src->v[i].value.p, src->v[i].value.len);
}

void pc_xattrs_free(struct pc_xattrs *x) {
  for (size_t i = 0; i < x->n; i++) {
    free(x->v[i].name);
    pc_bytes_free(&x->v[i].value);
  }
  free(x->v);
  x->v = NULL;
  x->n = 0;
}

/* The index is good only until the next removal, which shifts the entries behind it. */
long pc_dir_find(const struct pc_dir *d, const char *name) {
  for (size_t i = 0; i < d->n; i++)
    if (strcmp(d->v[i].name, name) == 0) return (long)i;
  return -1;
}

/* Names the inode; an existing name is pointed at it, a new one appended
 * (cookies rise along the array, which readdir relies on). */
void pc_dir_put(struct pc_dir *d, const char *name, uint64_t ino) {
  long at = pc_dir_find(d, name);
  if (at >= 0) {
    d->v[at].ino = ino;
    return;
  }
  if (d->n == d->cap) {
    d->cap = d->cap ? 2 * d->cap : 8;
    d->v = must(realloc(d->v, d->cap * sizeof *d->v));
  }
  if (d->next_cookie < 3) d->next_cookie = 3; /* 1 and 2 are "." and ".." */
  d->v[d->n++] = (struct pc_dentry){dup_str(name), ino, d->next_cookie++};
}

void pc_dir_remove(struct pc_dir *d, size_t at) {
  free(d->v[at].name);
  /* Shifts instead of swapping in the last entry, to keep the cookies rising: 3, 4, 5 without the
     middle one is 3, 5, and a listing that stopped at 4 goes on with 5. */
  memmove(&d->v[at], &d->v[at + 1], (d->n - at - 1) * sizeof *d->v);
  d->n--;
}

void pc_dir_copy(struct pc_dir *dst, const struct pc_dir *src) {
  /* This resets next_cookie too, so the copy is numbered afresh: cookies 3, 7, 9 become 3, 4, 5.
     An offset from one side therefore means nothing on the other. */
  pc_dir_free(dst);
  for (size_t i = 0; i < src->n; i++) pc_dir_put(dst, src->v[i].name, src->v[i].ino);
}

void pc_dir_free(struct pc_dir *d) {
  for (size_t i = 0; i < d->n; i++) free(d->v[i].name);
  free(d->v);
  *d = (struct pc_dir){0};
}

void pc_side_copy(struct pc_side *dst, const struct pc_side *src) {
  dst->a = src->a;
  pc_bytes_copy(&dst->data, &src->data);
  pc_xattrs_copy(&dst->x, &src->x);
  pc_dir_copy(&dst->d, &src->d);
}

void pc_side_free(struct pc_side *s) {
  pc_bytes_free(&s->data);
  pc_xattrs_free(&s->x);
  pc_dir_free(&s->d);
}

uint64_t pc_random_u64(void) {
  uint64_t v;
  if (getrandom(&v, sizeof v, 0) != (ssize_t)sizeof v) abort();
  return v;
}

struct timespec pc_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

/* Number 0 is never given out and its slot stays empty, so it yields NULL like an unknown number
   does. */
struct pc_inode *pc_get(uint64_t ino) { return ino < pc.cap ? pc.tab[ino] : NULL; }

static struct pc_inode *slot(uint64_t ino) {
  if (ino >= pc.cap) {
    size_t cap = pc.cap ? pc.cap : 256;
    while (cap <= ino) cap *= 2;
    /* The table may move, but it holds pointers, so inodes that callers already have in hand stay
       where they are. */
    pc.tab = must(realloc(pc.tab, cap * sizeof *pc.tab));
    /* realloc leaves the new part unset, while pc_get and the loops over the table take NULL to
       mean no inode. */
    memset(pc.tab + pc.cap, 0, (cap - pc.cap) * sizeof *pc.tab);
    pc.cap = cap;
  }
  if (pc.tab[ino] == NULL) {
    pc.tab[ino] = must(calloc(1, sizeof **pc.tab));
    pc.tab[ino]->ino = ino;
  }
  /* Keeps next_ino above every number in use, whether the number was given out here or read from
     an image. */
  if (ino >= pc.next_ino) pc.next_ino = ino + 1;
  return pc.tab[ino];
}

/* A new inode, live and (as its creation's state) on the disk: a name that
 * reaches the disk before the inode is synced finds it so, empty. */
struct pc_inode *pc_inode_new(uint32_t mode, uint32_t uid, uint32_t gid, const char *hint) {
  struct pc_inode *n = slot(pc.next_ino);
  struct timespec now = pc_now();
  n->gen = pc_random_u64();
  n->live.a = (struct pc_attrs){mode, uid, gid, 0, now, now, now};
  n->disk.a = n->live.a;
  /* A file has no link until the caller has put its name into a directory and counted it. */
  n->nlink = S_ISDIR(mode) ? 2 : 0;
  n->hint = dup_str(hint);
  return n;
}

void pc_set_hint(struct pc_inode *n, const char *parent_hint, const char *name) {
  /* Two more than both strings, for the slash and the terminator: "/a" and "b" need 5 bytes. The
     parent's hint must not be this inode's own, which is freed next. */
  size_t len = strlen(parent_hint) + strlen(name) + 2;
  free(n->hint);
  n->hint = must(malloc(len));
  snprintf(n->hint, len, "%s/%s", parent_hint, name);
}

/* ------------------------------------------------------------ host tree */

static int load_xattrs(int fd, struct pc_xattrs *x) {
  char names[65536];
  ssize_t len = flistxattr(fd, names, sizeof names);
  /* A host file system without extended attributes counts as having none; other errors fail the
     load. */
  if (len < 0) return errno == ENOTSUP ? 0 : -1;
  /* The list is a run of terminated names, so each step skips one name and its zero byte. */
  for (char *name = names; name < names + len; name += strlen(name) + 1) {
    if (strncmp(name, "user.", 5) != 0) continue;
    unsigned char value[65536];
    ssize_t vlen = fgetxattr(fd, name, value, sizeof value);
    if (vlen < 0) return -1;
    pc_xattr_set(x, name, value, (size_t)vlen);
  }
  return 0;
}

static void take_stat(struct pc_inode *n, const struct stat *st) {
  /* The size starts at 0 and load_entry sets it once a file's data are in; a directory keeps 0, as
     fill_stat works its size out from the names. */
  n->live.a = (struct pc_attrs){st->st_mode, st->st_uid, st->st_gid, 0, st->st_atim, st->st_mtim, st->st_ctim};
  n->gen = pc_random_u64();
}

static int load_dir(int dirfd, struct pc_inode *dir, const char *hint);

static int load_entry(int dirfd, struct pc_inode *dir, const char *name, const char *dir_hint) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  /* Other kinds, symbolic links among them, are left out with a message and the load goes on. */
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "powercut_fs: %s/%s: only regular files and directories are loaded\n", dir_hint, name);
    return 0;
  }
  int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
  if (fd < 0) return -1;
  struct pc_inode *n = slot(pc.next_ino);
  take_stat(n, &st);
  pc_set_hint(n, dir_hint, name);
  int rc = load_xattrs(fd, &n->live.x);
  if (rc == 0 && S_ISREG(st.st_mode)) {
    pc_bytes_resize(&n->live.data, (size_t)st.st_size);
    for (size_t got = 0; got < n->live.data.len;) {
      /* A read may return less than asked for, hence the loop. Reaching the end early means the
         file shrank while it was being loaded, and fails the load like a read error. */
      ssize_t r = pread(fd, n->live.data.p + got, n->live.data.len - got, (off_t)got);
      if (r <= 0) {
        rc = -1;
        break;
      }
      got += (size_t)r;
    }
    n->live.a.size = n->live.data.len;
  }
  pc_dir_put(&dir->live.d, name, n->ino);
  if (rc == 0 && S_ISDIR(st.st_mode)) {
    n->parent = dir->ino;
    /* The descriptor has one owner: load_dir closes it through closedir or on its own failure, and
       the other branch closes it here. */
    rc = load_dir(fd, n, n->hint); /* takes fd */
  } else {
    close(fd);
  }
  return rc;
}

static int load_dir(int fd, struct pc_inode *dir, const char *hint) {
  DIR *d = fdopendir(fd);
  if (d == NULL) {
    close(fd);
    return -1;
  }
  int rc = 0;
  struct dirent *e;
  while (rc == 0 && (e = readdir(d)) != NULL)
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) rc = load_entry(dirfd(d), dir, e->d_name, hint);
  closedir(d);
  return rc;
}

static void count_links(void);

/* Loads a host directory as the root, every inode wholly on the disk. */
int pc_load_tree(const char *path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  /* Numbering starts at the root's fixed number, so slot hands the first loaded entry the one
     after it. */
  pc.next_ino = FUSE_ROOT_ID;
  struct pc_inode *root = slot(FUSE_ROOT_ID);
  take_stat(root, &st);
  root->hint = dup_str("");
  root->parent = FUSE_ROOT_ID;
  /* Attributes come first, because load_dir closes the descriptor. */
  if (load_xattrs(fd, &root->live.x) != 0 || load_dir(fd, root, "") != 0) return -1;
  /* Copied only once the whole tree is in, so every directory's disk side has its full list of
     names. */
  for (uint64_t i = 0; i < pc.cap; i++)
    if (pc.tab[i]) pc_side_copy(&pc.tab[i]->disk, &pc.tab[i]->live);
  count_links();
  return 0;
}

static void count_links(void) {
  /* All counts are reset before any is raised, since a child may come before or after its
     directory in the table. A root holding a directory and a file ends with 3 links, the directory
     with 2 and the file with 1. */
  for (uint64_t i = 0; i < pc.cap; i++) {
    struct pc_inode *n = pc.tab[i];
    if (n) n->nlink = S_ISDIR(n->live.a.mode) ? 2 : 0;
  }
  for (uint64_t i = 0; i < pc.cap; i++) {
    struct pc_inode *n = pc.tab[i];
    if (n == NULL || !S_ISDIR(n->live.a.mode)) continue;
    for (size_t k = 0; k < n->live.d.n; k++) {
      /* Used unchecked, so each name must lead to an inode; pc_load_image makes sure of that
         before it calls this. */
      struct pc_inode *c = pc_get(n->live.d.v[k].ino);
      if (S_ISDIR(c->live.a.mode)) {
        n->nlink++;
        c->parent = n->ino;
      } else {
        c->nlink++;
      }
    }
  }
}

/* ------------------------------------------------------------ images */

/* An image: "PWRCUT01", the next inode number, the count of inodes, then
 * each inode: number, generation, mode, uid, gid, size, the three times,
 * its extended attributes, then its data (a file) or its names (a
 * directory). Little-endian as the host writes it: images stay on one
 * machine. */
static int put(FILE *f, const void *p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n ? 0 : -1; }
static int put64(FILE *f, uint64_t v) { return put(f, &v, sizeof v); }
/* The length goes first, so names and values need no terminator and may be empty. */
static int put_blob(FILE *f, const void *p, size_t n) { return put64(f, n) || put(f, p, n); }

static int save_inode(FILE *f, const struct pc_inode *n) {
  const struct pc_attrs *a = &n->disk.a;
  /* load_inode reads the fields in this same order, each as 64 bits, so the two must change
     together. Up to and including the attribute count that is 13 fields, or 104 bytes. After a
     failure the chained tests write nothing more. */
  int rc = put64(f, n->ino) || put64(f, n->gen) || put64(f, a->mode) || put64(f, a->uid) || put64(f, a->gid) ||
           put64(f, a->size);
  const struct timespec *t[3] = {&a->atime, &a->mtime, &a->ctime};
  for (int i = 0; i < 3; i++) rc = rc || put64(f, (uint64_t)t[i]->tv_sec) || put64(f, (uint64_t)t[i]->tv_nsec);
  rc = rc || put64(f, n->disk.x.n);
  for (size_t i = 0; i < n->disk.x.n; i++)
    rc = rc || put_blob(f, n->disk.x.v[i].name, strlen(n->disk.x.v[i].name)) ||
         put_blob(f, n->disk.x.v[i].value.p, n->disk.x.v[i].value.len);
  if (S_ISREG(a->mode)) rc = rc || put_blob(f, n->disk.data.p, n->disk.data.len);
  if (S_ISDIR(a->mode)) {
    rc = rc || put64(f, n->disk.d.n);
    for (size_t i = 0; i < n->disk.d.n; i++)
      rc = rc || put_blob(f, n->disk.d.v[i].name, strlen(n->disk.d.v[i].name)) || put64(f, n->disk.d.v[i].ino);
  }
  return rc;
}

/* Saves the disk side of every inode that a name on the disk reaches from
 * the root; the caller has pruned what it does not reach. */
int pc_save_image(const char *path) {
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE *f = fopen(tmp, "wb");
  if (f == NULL) return -1;
  uint64_t count = 0;
  /* Counted ahead, because the number stands before the inodes and the loader reads exactly that
     many. */
  for (uint64_t i = 0; i < pc.cap; i++) count += pc.tab[i] != NULL;
  int rc = put(f, "PWRCUT01", 8) || put64(f, pc.next_ino) || put64(f, count);
  for (uint64_t i = 0; i < pc.cap; i++)
    if (pc.tab[i]) rc = rc || save_inode(f, pc.tab[i]);
  /* fflush hands the buffered bytes to the kernel and must come before fsync. The rename follows
     only when all of it worked, so the final path never holds a half-written image. */
  rc = rc || fflush(f) != 0 || fsync(fileno(f)) != 0;
  rc = fclose(f) != 0 || rc;
  return rc || rename(tmp, path) != 0 ? -1 : 0;
}

static int get(FILE *f, void *p, size_t n) { return n == 0 || fread(p, 1, n, f) == n ? 0 : -1; }
static int get64(FILE *f, uint64_t *v) { return get(f, v, sizeof *v); }

static char *get_str(FILE *f) {
  uint64_t len;
  /* The length is checked before it is used for the allocation, so a damaged image fails here
     instead of asking for a huge buffer. */
  if (get64(f, &len) != 0 || len > 65536) return NULL;
  char *s = must(malloc(len + 1));
  if (get(f, s, len) != 0) {
    free(s);
    return NULL;
  }
  s[len] = 0;
  return s;
}

static int load_inode(FILE *f) {
  uint64_t ino, v[4], t[6], nx;
  /* The number sets the size of the table, so its range is checked before slot grows anything. */
  if (get64(f, &ino) != 0 || ino == 0 || ino > (1u << 30)) return -1;
  struct pc_inode *n = slot(ino);
  if (get64(f, &n->gen) != 0) return -1;
  for (int i = 0; i < 4; i++)
    if (get64(f, &v[i]) != 0) return -1;
  for (int i = 0; i < 6; i++)
    if (get64(f, &t[i]) != 0) return -1;
  struct pc_attrs *a = &n->disk.a;
  *a = (struct pc_attrs){(uint32_t)v[0], (uint32_t)v[1], (uint32_t)v[2], v[3], {(time_t)t[0], (long)t[1]},
                         {(time_t)t[2], (long)t[3]}, {(time_t)t[4], (long)t[5]}};
  if (get64(f, &nx) != 0) return -1;
  for (uint64_t i = 0; i < nx; i++) {
    char *name = get_str(f);
    uint64_t len;
    if (name == NULL || get64(f, &len) != 0 || len > 65536) {
      free(name);
      return -1;
    }
    /* The extra byte keeps an empty value from becoming malloc(0), whose result may be NULL and
       would then abort in must. */
    unsigned char *value = must(malloc(len + 1));
    int rc = get(f, value, len);
    if (rc == 0) pc_xattr_set(&n->disk.x, name, value, len);
    free(name);
    free(value);
    if (rc != 0) return -1;
  }
  if (S_ISREG(a->mode)) {
    uint64_t len;
    /* The length is stored twice, and a mismatch would break the rule that data.len equals a.size. */
    if (get64(f, &len) != 0 || len != a->size) return -1;
    pc_bytes_resize(&n->disk.data, len);
    if (get(f, n->disk.data.p, len) != 0) return -1;
  }
  if (S_ISDIR(a->mode)) {
    uint64_t count, target;
    if (get64(f, &count) != 0) return -1;
    for (uint64_t i = 0; i < count; i++) {
      char *name = get_str(f);
      if (name == NULL || get64(f, &target) != 0) {
        free(name);
        return -1;
      }
      pc_dir_put(&n->disk.d, name, target);
      free(name);
    }
  }
  return 0;
}

static void set_hints(struct pc_inode *dir) {
  for (size_t i = 0; i < dir->live.d.n; i++) {
    struct pc_inode *c = pc_get(dir->live.d.v[i].ino);
    /* The directory's own hint must be set before its children's, so the walk goes down from the
       root. A file with several names ends up with the one visited last. */
    pc_set_hint(c, dir->hint, dir->live.d.v[i].name);
    if (S_ISDIR(c->live.a.mode)) set_hints(c);
  }
}

/* Loads an image saved at a cut: what the disk kept, now live again. */
int pc_load_image(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return -1;
  char magic[8];
  uint64_t next, count;
  int rc = get(f, magic, 8) || memcmp(magic, "PWRCUT01", 8) != 0 || get64(f, &next) || get64(f, &count);
  for (uint64_t i = 0; rc == 0 && i < count; i++) rc = load_inode(f);
  fclose(f);
  struct pc_inode *root = pc_get(FUSE_ROOT_ID);
  if (rc != 0 || root == NULL || !S_ISDIR(root->disk.a.mode)) return -1;
  for (uint64_t i = 0; i < pc.cap; i++) {
    struct pc_inode *n = pc.tab[i];
    if (n == NULL) continue;
    /* All inodes are loaded by now, so a name that finds none is a fault of the image and not a
       matter of order. The check also covers the later steps, which follow names without testing. */
    pc_side_copy(&n->live, &n->disk);
    for (size_t k = 0; k < n->live.d.n; k++)
      if (pc_get(n->live.d.v[k].ino) == NULL) return -1;
  }
  /* The saved number can lie above the highest inode present, as removed inodes leave gaps. With
     inode 7 the highest and 12 saved, the next new inode gets 12 and not 8. */
  if (next > pc.next_ino) pc.next_ino = next;
  root->hint = dup_str("");
  root->parent = FUSE_ROOT_ID;
  /* Images carry neither link counts nor parents nor hints; these two calls rebuild them from the
     names. */
  count_links();
  set_hints(root);
  return 0;
}

void pc_free_all(void) {
  for (uint64_t i = 0; i < pc.cap; i++) {
    struct pc_inode *n = pc.tab[i];
    if (n == NULL) continue;
    pc_side_free(&n->live);
    pc_side_free(&n->disk);
    /* The page versions hang off the inode and must go before it does. */
    pc_pages_free(n);
    free(n->hint);
    free(n);
  }
  free(pc.tab);
  pc.tab = NULL;
  pc.cap = 0;
  pc_journal_free();
}
