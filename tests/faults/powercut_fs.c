/* powercut_fs: a file system in memory (FUSE, low level) that models what
 * a disk keeps when the power goes, for sweeping cut points over a run.
 *
 *   powercut_fs MOUNTPOINT -f -o source=DIR | -o image=FILE
 *       [-o model=strict|ext4] [-o cut_at=N] [-o seed=S] [-o cut_image=FILE]
 *       [-o count=FILE] [-o trace=FILE]
 *
 * STATE. Every inode has a live side (what the kernel sees: attributes,
 * data, extended attributes, a directory's names) and a disk side (what
 * survives a cut). source=DIR loads a host tree as fully durable, both
 * sides equal: regular files and directories (nothing else), modes,
 * owners, the three times to the nanosecond, user.* extended attributes
 * (a host file's hard links load as separate files). image=FILE loads what
 * a cut saved. Inode numbers are our own (st_ino; the root is 1; never
 * reused while an image lives on) and every inode has a 64-bit generation,
 * fresh from getrandom() when the inode is made; both are on the disk and
 * survive a cut and restart. FS_IOC_GETVERSION (argument a long) answers
 * the generation, FS_IOC32_GETVERSION (an int) its low half. The kernel
 * caches no entry and no attribute (timeouts 0) and writes reach us at once
 * (no writeback cache). flock, POSIX locks and leases are the kernel's own,
 * local to the mount. Reads never move atime. The mount takes
 * default_permissions and allow_other.
 *
 * CUT POINTS. Every operation that changes something counts, once, whether
 * it succeeds or not: create, mkdir, unlink, rmdir, rename (any flags),
 * link, setattr (chmod, chown, truncate, utimens), write, fallocate,
 * copy_file_range, setxattr, removexattr, fsync, fdatasync, fsyncdir.
 * Lookups, reads, opens and the like do not. With cut_at=N the N-th one
 * does not happen: the power goes right before it. The file system then
 * works out what survives, saves it as the image cut_image, and answers
 * every operation with EIO (the disk is gone) until unmounted. SIGUSR1
 * takes the cut at once (after the last change: point count+1). count=FILE
 * receives the number of changes and of all operations at the cut, on
 * SIGUSR2 and at unmount; trace=FILE one line per change, "N what path".
 * A restart is a new mount of the image, made while the old mount still
 * stands, so that the kernel gives it another device number (st_dev).
 *
 * WHAT SURVIVES, model=strict (the default): only what a sync made durable.
 * fsync of a file: its data, size, mode, owner, times and extended
 * attributes (fdatasync: data and size). fsyncdir (fsync of a directory):
 * its names, which name leads to which inode, so the creations, removals
 * and renames within it, and its own attributes. Nothing else: a file's
 * fsync leaves its name as the disk had it, and a rename between two
 * directories needs both synced (the target's alone: both names stay; the
 * source's alone: neither). A durable name of an inode never synced leads
 * to the inode's last durable state: a new file is empty, with the mode,
 * owner and times it was created with.
 *
 * WHAT SURVIVES, model=ext4: every change of metadata is one operation of
 * an ordered journal: create, mkdir, link, unlink, rmdir, rename (with
 * every inode and directory it touches), a change of size (truncate,
 * fallocate, a write past the end), chmod, chown, utimens, the times a
 * write sets, an extended attribute. Any fsync, fdatasync or fsyncdir
 * commits the whole journal up to then, plus (fsync) that file's data. At
 * the cut a prefix of the journal not yet committed also lands (the
 * periodic commit): whole operations, in order, from none to all, the
 * length chosen at random. Only synced data are sure; a size that lands
 * without the data written below it reads there as the old bytes or zeros
 * (the pessimistic side of ext4's ordered mode).
 *
 * DATA, both models: each 4 KiB page written since its file's last sync
 * (by write, copy_file_range, a zeroing fallocate, or the tail a shrinking
 * truncate zeroes) comes back as the disk had it or as any one of the
 * versions that the writes since left it in, chosen at random for each
 * page on its own: pages reach the disk in any order, and a write across
 * pages can survive in part. A page that a truncate freed keeps no version
 * written before it. Data beyond the size that the disk has after the cut
 * are dropped; a size beyond the data reads as zeros. Every random choice
 * of the cut comes from seed=S (default: a random seed).
 *
 * After the cut, what no durable name reaches from the root is gone; a
 * directory named by two directories (both synced around a rename) keeps
 * the first name found. Nothing runs out: no disk full, no quota.
 */
#define _GNU_SOURCE
#include "powercut_fs.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

struct pc_fs pc;

struct options {
  char *source, *image, *model, *cut_image, *count, *trace;
  unsigned long long cut_at, seed;
  int seeded;
};

#define OPT(t, p, v) {t, offsetof(struct options, p), v}
static const struct fuse_opt kOptions[] = {
    OPT("source=%s", source, 0),       OPT("image=%s", image, 0),   OPT("model=%s", model, 0),
    OPT("cut_at=%llu", cut_at, 0),     OPT("seed=%llu", seed, 0),   OPT("seed=", seeded, 1),
    OPT("cut_image=%s", cut_image, 0), OPT("count=%s", count, 0),   OPT("trace=%s", trace, 0),
    FUSE_OPT_END,
};

static volatile sig_atomic_t cut_now, counts_now;

static void on_signal(int sig) {
  if (sig == SIGUSR1) cut_now = 1;
  else counts_now = 1;
}

/* Serves requests one at a time; a requested cut or count is taken between
 * two requests (the signals are let in only while waiting for one). */
static int serve(struct fuse_session *se) {
  sigset_t held, waiting;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR1);
  sigaddset(&held, SIGUSR2);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigprocmask(SIG_BLOCK, &held, &waiting);
  struct sigaction sa = {.sa_handler = on_signal}; /* no SA_RESTART: ppoll returns */
  sigaction(SIGUSR1, &sa, NULL);
  sigaction(SIGUSR2, &sa, NULL);
  struct fuse_buf buf = {0};
  int rc = 0;
  while (!fuse_session_exited(se)) {
    if (cut_now && !pc.dead) pc_take_cut();
    if (counts_now) pc_write_counts();
    cut_now = counts_now = 0;
    struct pollfd p = {.fd = fuse_session_fd(se), .events = POLLIN};
    if (ppoll(&p, 1, NULL, &waiting) < 0) {
      if (errno == EINTR) continue;
      rc = -errno;
      break;
    }
    int got = fuse_session_receive_buf(se, &buf);
    if (got == -EINTR || got == -EAGAIN) continue;
    if (got <= 0) {
      rc = got == -ENODEV ? 0 : got; /* unmounted */
      break;
    }
    fuse_session_process_buf(se, &buf);
  }
  free(buf.mem);
  return rc;
}

static int usage(const char *prog) {
  fprintf(stderr,
          "usage: %s MOUNTPOINT -f -o source=DIR|image=FILE [-o model=strict|ext4] [-o cut_at=N]\n"
          "       [-o seed=S] [-o cut_image=FILE] [-o count=FILE] [-o trace=FILE]\n",
          prog);
  return 2;
}

int main(int argc, char **argv) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  struct options o = {0};
  struct fuse_cmdline_opts cmd = {0};
  int rc = 1;
  if (fuse_opt_parse(&args, &o, kOptions, NULL) != 0 || fuse_parse_cmdline(&args, &cmd) != 0) return 2;
  if (cmd.mountpoint == NULL || (o.source == NULL) == (o.image == NULL) ||
      (o.model && strcmp(o.model, "strict") != 0 && strcmp(o.model, "ext4") != 0)) {
    rc = usage(argv[0]);
    goto out;
  }
  pc.model = o.model && strcmp(o.model, "ext4") == 0 ? PC_EXT4 : PC_STRICT;
  pc.cut_at = o.cut_at;
  pc.rng = o.seeded ? o.seed : pc_random_u64();
  pc.cut_image = o.cut_image;
  pc.count_file = o.count;
  if (o.trace && (pc.trace = fopen(o.trace, "w")) == NULL) {
    perror(o.trace);
    goto out;
  }
  if ((o.source ? pc_load_tree(o.source) : pc_load_image(o.image)) != 0) {
    fprintf(stderr, "powercut_fs: cannot load %s: %s\n", o.source ? o.source : o.image, strerror(errno));
    goto out;
  }
  fuse_opt_add_arg(&args, "-odefault_permissions,allow_other,fsname=powercut,subtype=powercut");
  struct fuse_session *se = fuse_session_new(&args, &pc_ops, sizeof pc_ops, NULL);
  if (se == NULL) goto out;
  if (fuse_set_signal_handlers(se) == 0) {
    if (fuse_session_mount(se, cmd.mountpoint) == 0) {
      fuse_daemonize(cmd.foreground);
      rc = serve(se) == 0 ? 0 : 1;
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  pc_write_counts();
out:
  if (pc.trace) fclose(pc.trace);
  pc_free_all();
  free(cmd.mountpoint);
  free(o.source), free(o.image), free(o.model), free(o.cut_image), free(o.count), free(o.trace);
  fuse_opt_free_args(&args);
  return rc;
}
