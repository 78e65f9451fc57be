/* The power-cut file system's state: inodes as the kernel sees them now
 * (live) and as the disk keeps them (disk), the journal of the ext4 model,
 * the pages written since each file's last sync. See powercut_fs.c for the
 * model itself. Single-threaded: every operation runs to its end before the
 * next one starts, so nothing here takes a lock. */
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#define PC_PAGE 4096u

/* Answers the request with an error and leaves the operation. */
#define PC_FAIL(req, err)      \
  do {                         \
    fuse_reply_err(req, err);  \
    return;                    \
  } while (0)

struct pc_bytes {
  unsigned char *p;
  size_t len, cap;
};

struct pc_xattr {
  char *name;
  struct pc_bytes value;
};

struct pc_xattrs {
  struct pc_xattr *v;
  size_t n;
};

struct pc_dentry {
  char *name;
  uint64_t ino;
  uint64_t cookie; /* readdir offset: stable while entries come and go */
};

struct pc_dir {
  struct pc_dentry *v;
  size_t n, cap;
  uint64_t next_cookie;
};

struct pc_attrs {
  uint32_t mode, uid, gid;
  uint64_t size;
  struct timespec atime, mtime, ctime;
};

/* One side of an inode. For a regular file data.len == a.size always. */
struct pc_side {
  struct pc_attrs a;
  struct pc_bytes data;
  struct pc_xattrs x;
  struct pc_dir d;
};

/* A page written since the file's last sync: each version is the page as
 * one write (or truncate) left it, oldest first. */
struct pc_page {
  uint64_t index;
  size_t n;
  unsigned char **versions;
};

struct pc_inode {
  uint64_t ino, gen;
  struct pc_side live, disk;
  uint32_t nlink;   /* live names; a directory: 2 + its subdirectories */
  uint64_t parent;  /* a directory's live parent, for ".." */
  struct pc_page *pages;
  size_t npages;
  char *hint;       /* a path it had, for the trace */
};

enum pc_model { PC_STRICT, PC_EXT4 };

/* ext4 model: one record of a journalled operation. */
enum pc_rec_kind { PC_REC_ATTR, PC_REC_XATTRS, PC_REC_ENTRY };

struct pc_rec {
  enum pc_rec_kind kind;
  uint64_t ino;      /* the inode; ENTRY: the directory */
  struct pc_attrs a; /* ATTR */
  struct pc_xattrs x;/* XATTRS */
  char *name;        /* ENTRY */
  uint64_t target;   /* ENTRY: the inode named, 0 to remove the name */
};

/* The records of one operation reach the disk together or not at all. */
struct pc_op {
  struct pc_rec *v;
  size_t n, cap;
};

struct pc_journal {
  struct pc_op *v;
  size_t n, cap;
};

struct pc_fs {
  struct pc_inode **tab; /* indexed by inode number; NULL: none */
  size_t cap;
  uint64_t next_ino;
  enum pc_model model;
  struct pc_journal journal;
  int in_op; /* a journal operation is open */
  uint64_t cut_at; /* 0: never */
  uint64_t rng;
  uint64_t mutations, operations;
  int dead;
  const char *cut_image, *count_file;
  FILE *trace;
};

extern struct pc_fs pc;

/* powercut_store.c: buffers, attributes, directories, inodes, images. */
void pc_bytes_resize(struct pc_bytes *b, size_t len);
void pc_bytes_put(struct pc_bytes *b, size_t off, const void *src, size_t n);
void pc_bytes_copy(struct pc_bytes *dst, const struct pc_bytes *src);
void pc_bytes_free(struct pc_bytes *b);
struct pc_xattr *pc_xattr_find(struct pc_xattrs *x, const char *name);
void pc_xattr_set(struct pc_xattrs *x, const char *name, const void *value, size_t len);
int pc_xattr_remove(struct pc_xattrs *x, const char *name);
void pc_xattrs_copy(struct pc_xattrs *dst, const struct pc_xattrs *src);
void pc_xattrs_free(struct pc_xattrs *x);
long pc_dir_find(const struct pc_dir *d, const char *name);
void pc_dir_put(struct pc_dir *d, const char *name, uint64_t ino);
void pc_dir_remove(struct pc_dir *d, size_t at);
void pc_dir_copy(struct pc_dir *dst, const struct pc_dir *src);
void pc_dir_free(struct pc_dir *d);
void pc_side_copy(struct pc_side *dst, const struct pc_side *src);
void pc_side_free(struct pc_side *s);
struct pc_inode *pc_get(uint64_t ino);
struct pc_inode *pc_inode_new(uint32_t mode, uint32_t uid, uint32_t gid, const char *hint);
void pc_set_hint(struct pc_inode *n, const char *parent_hint, const char *name);
int pc_load_tree(const char *dir);
int pc_load_image(const char *path);
int pc_save_image(const char *path);
void pc_free_all(void);
uint64_t pc_random_u64(void);
struct timespec pc_now(void);

/* powercut_disk.c: what reaches the disk, and the cut. */
void pc_op_begin(void);
void pc_op_attr(const struct pc_inode *n);
void pc_op_xattrs(const struct pc_inode *n);
void pc_op_entry(uint64_t dir, const char *name, uint64_t target);
void pc_op_end(void);
void pc_note_pages(struct pc_inode *n, uint64_t off, uint64_t len);
void pc_note_shrink(struct pc_inode *n, uint64_t size);
void pc_pages_free(struct pc_inode *n);
void pc_sync_file(struct pc_inode *n, int datasync);
void pc_sync_dir(struct pc_inode *n);
int pc_take_cut(void);
void pc_journal_free(void);
void pc_write_counts(void);

/* powercut_ops.c: the operations on names and data; pc_dead answers EIO
 * once the power is gone, pc_gate also counts a change as a cut point. */
extern const struct fuse_lowlevel_ops pc_ops;
int pc_dead(fuse_req_t req);
int pc_gate(fuse_req_t req, const char *what, const struct pc_inode *n, const char *name);

/* powercut_xops.c: extended attributes, ioctl, fallocate, copies, seeks. */
void pc_setxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *value, size_t size, int flags);
void pc_getxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size);
void pc_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size);
void pc_removexattr(fuse_req_t req, fuse_ino_t ino, const char *name);
void pc_access(fuse_req_t req, fuse_ino_t ino, int mask);
void pc_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void *arg, struct fuse_file_info *fi,
              unsigned flags, const void *in_buf, size_t in_bufsz, size_t out_bufsz);
void pc_fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, struct fuse_file_info *fi);
void pc_copy_file_range(fuse_req_t req, fuse_ino_t ino_in, off_t off_in, struct fuse_file_info *fi_in,
                        fuse_ino_t ino_out, off_t off_out, struct fuse_file_info *fi_out, size_t len, int flags);
void pc_lseek(fuse_req_t req, fuse_ino_t ino, off_t off, int whence, struct fuse_file_info *fi);
void pc_put_data(struct pc_inode *n, uint64_t off, const void *buf, size_t size);
