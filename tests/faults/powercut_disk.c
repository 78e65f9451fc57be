/* What reaches the disk: the journal of the ext4 model, the pages written
 * since each file's last sync, the syncs, and the cut that decides what
 * survives (powercut_fs.c states the model). */
#define _GNU_SOURCE
#include "powercut_fs.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static struct {
  int taken;
  size_t journal_kept, journal_total;
  size_t pages_kept, pages_total;
} cut;

static void *must(void *p) {
  if (p == NULL) abort();
  return p;
}

/* splitmix64: the cut's choices, from the seed alone. */
static uint64_t next_random(void) {
  uint64_t z = (pc.rng += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

static uint64_t below(uint64_t n) { return n ? next_random() % n : 0; }

/* ------------------------------------------------------------ journal */

void pc_op_begin(void) {
  if (pc.model != PC_EXT4) return;
  struct pc_journal *j = &pc.journal;
  if (j->n == j->cap) {
    j->cap = j->cap ? 2 * j->cap : 64;
    j->v = must(realloc(j->v, j->cap * sizeof *j->v));
  }
  j->v[j->n++] = (struct pc_op){0};
  pc.in_op = 1;
}

static struct pc_rec *add_rec(enum pc_rec_kind kind, uint64_t ino) {
  if (!pc.in_op) return NULL;
  struct pc_op *op = &pc.journal.v[pc.journal.n - 1];
  if (op->n == op->cap) {
    op->cap = op->cap ? 2 * op->cap : 4;
    op->v = must(realloc(op->v, op->cap * sizeof *op->v));
  }
  struct pc_rec *r = &op->v[op->n++];
  *r = (struct pc_rec){.kind = kind, .ino = ino};
  return r;
}

void pc_op_attr(const struct pc_inode *n) {
  struct pc_rec *r = add_rec(PC_REC_ATTR, n->ino);
  if (r) r->a = n->live.a;
}

void pc_op_xattrs(const struct pc_inode *n) {
  struct pc_rec *r = add_rec(PC_REC_XATTRS, n->ino);
  if (r) pc_xattrs_copy(&r->x, &n->live.x);
}

void pc_op_entry(uint64_t dir, const char *name, uint64_t target) {
  struct pc_rec *r = add_rec(PC_REC_ENTRY, dir);
  if (r) {
    r->name = must(strdup(name));
    r->target = target;
  }
}

static void op_free(struct pc_op *op) {
  for (size_t i = 0; i < op->n; i++) {
    pc_xattrs_free(&op->v[i].x);
    free(op->v[i].name);
  }
  free(op->v);
  *op = (struct pc_op){0};
}

void pc_op_end(void) {
  if (!pc.in_op) return;
  pc.in_op = 0;
  if (pc.journal.v[pc.journal.n - 1].n == 0) op_free(&pc.journal.v[--pc.journal.n]);
}

static void apply_rec(const struct pc_rec *r) {
  struct pc_inode *n = pc_get(r->ino);
  switch (r->kind) {
    case PC_REC_ATTR:
      n->disk.a = r->a;
      if (S_ISREG(n->disk.a.mode)) pc_bytes_resize(&n->disk.data, r->a.size);
      break;
    case PC_REC_XATTRS:
      pc_xattrs_copy(&n->disk.x, &r->x);
      break;
    case PC_REC_ENTRY:
      if (r->target) {
        pc_dir_put(&n->disk.d, r->name, r->target);
      } else {
        long at = pc_dir_find(&n->disk.d, r->name);
        if (at >= 0) pc_dir_remove(&n->disk.d, (size_t)at);
      }
      break;
  }
}

static void apply_ops(size_t count) {
  for (size_t i = 0; i < count; i++)
    for (size_t k = 0; k < pc.journal.v[i].n; k++) apply_rec(&pc.journal.v[i].v[k]);
}

static void commit(void) {
  apply_ops(pc.journal.n);
  pc_journal_free();
}

void pc_journal_free(void) {
  for (size_t i = 0; i < pc.journal.n; i++) op_free(&pc.journal.v[i]);
  free(pc.journal.v);
  pc.journal = (struct pc_journal){0};
}

/* ------------------------------------------------------------ pages */

static struct pc_page *page_at(struct pc_inode *n, uint64_t index) {
  size_t lo = 0, hi = n->npages;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (n->pages[mid].index < index)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < n->npages && n->pages[lo].index == index) return &n->pages[lo];
  n->pages = must(realloc(n->pages, (n->npages + 1) * sizeof *n->pages));
  memmove(&n->pages[lo + 1], &n->pages[lo], (n->npages - lo) * sizeof *n->pages);
  n->npages++;
  n->pages[lo] = (struct pc_page){.index = index};
  return &n->pages[lo];
}

static void free_versions(struct pc_page *p) {
  for (size_t k = 0; k < p->n; k++) free(p->versions[k]);
  free(p->versions);
  p->versions = NULL;
  p->n = 0;
}

/* The page as the live file has it now becomes one more version. */
static void push_version(struct pc_inode *n, struct pc_page *p) {
  unsigned char *v = must(calloc(1, PC_PAGE));
  uint64_t at = p->index * PC_PAGE;
  if (at < n->live.data.len) {
    size_t len = n->live.data.len - at < PC_PAGE ? n->live.data.len - at : PC_PAGE;
    memcpy(v, n->live.data.p + at, len);
  }
  p->versions = must(realloc(p->versions, (p->n + 1) * sizeof *p->versions));
  p->versions[p->n++] = v;
}

void pc_note_pages(struct pc_inode *n, uint64_t off, uint64_t len) {
  if (len == 0) return;
  for (uint64_t i = off / PC_PAGE; i <= (off + len - 1) / PC_PAGE; i++) push_version(n, page_at(n, i));
}

/* After the live file was cut to size: pages wholly beyond it are freed,
 * so none of their versions can reach the disk any more (the blocks are
 * gone once the cut does, and until then the disk keeps its own); the
 * page the end falls in keeps only its version with the zeroed tail. */
void pc_note_shrink(struct pc_inode *n, uint64_t size) {
  size_t keep = 0;
  for (size_t i = 0; i < n->npages; i++) {
    if (n->pages[i].index * PC_PAGE >= size)
      free_versions(&n->pages[i]);
    else
      n->pages[keep++] = n->pages[i];
  }
  n->npages = keep;
  if (size % PC_PAGE) {
    struct pc_page *p = page_at(n, size / PC_PAGE);
    free_versions(p);
    push_version(n, p);
  }
}

void pc_pages_free(struct pc_inode *n) {
  for (size_t i = 0; i < n->npages; i++) free_versions(&n->pages[i]);
  free(n->pages);
  n->pages = NULL;
  n->npages = 0;
}

/* ------------------------------------------------------------ syncs */

void pc_sync_file(struct pc_inode *n, int datasync) {
  if (pc.model == PC_EXT4) commit();
  if (datasync && pc.model == PC_STRICT) {
    n->disk.a.size = n->live.a.size;
  } else {
    n->disk.a = n->live.a;
    pc_xattrs_copy(&n->disk.x, &n->live.x);
  }
  if (S_ISREG(n->live.a.mode)) pc_bytes_copy(&n->disk.data, &n->live.data);
  pc_pages_free(n);
}

void pc_sync_dir(struct pc_inode *n) {
  if (pc.model == PC_EXT4) {
    commit();
    return;
  }
  n->disk.a = n->live.a;
  pc_xattrs_copy(&n->disk.x, &n->live.x);
  pc_dir_copy(&n->disk.d, &n->live.d);
}

/* ------------------------------------------------------------ the cut */

static void land_pages(struct pc_inode *n) {
  for (size_t i = 0; i < n->npages; i++) {
    struct pc_page *p = &n->pages[i];
    cut.pages_total++;
    uint64_t choice = below(p->n + 1); /* 0: the disk's own; k: the k-th version */
    uint64_t at = p->index * PC_PAGE;
    if (choice == 0 || !S_ISREG(n->disk.a.mode)) continue;
    cut.pages_kept++;
    if (at >= n->disk.data.len) continue; /* beyond the size the disk has */
    size_t len = n->disk.data.len - at < PC_PAGE ? n->disk.data.len - at : PC_PAGE;
    memcpy(n->disk.data.p + at, p->versions[choice - 1], len);
  }
}

/* Marks what the disk's names reach from the root; a directory reached a
 * second time (renamed between two directories of which both were synced)
 * loses the later name. */
static void reach(uint64_t ino, unsigned char *seen) {
  seen[ino] = 1;
  struct pc_inode *d = pc_get(ino);
  for (size_t i = 0; i < d->disk.d.n;) {
    uint64_t c = d->disk.d.v[i].ino;
    struct pc_inode *child = pc_get(c);
    if (seen[c] && S_ISDIR(child->disk.a.mode)) {
      pc_dir_remove(&d->disk.d, i);
      continue;
    }
    if (S_ISDIR(child->disk.a.mode))
      reach(c, seen);
    else
      seen[c] = 1;
    i++;
  }
}

static void drop_unreached(void) {
  unsigned char *seen = must(calloc(pc.cap, 1));
  reach(FUSE_ROOT_ID, seen);
  for (uint64_t i = 0; i < pc.cap; i++) {
    struct pc_inode *n = pc.tab[i];
    if (n == NULL || seen[i]) continue;
    pc_side_free(&n->live);
    pc_side_free(&n->disk);
    pc_pages_free(n);
    free(n->hint);
    free(n);
    pc.tab[i] = NULL;
  }
  free(seen);
}

/* The power goes: a prefix of the journal lands (ext4), each written page
 * lands or not, and what the names reach is saved as the image. From then
 * on every operation fails. */
int pc_take_cut(void) {
  pc.dead = 1;
  cut.taken = 1;
  if (pc.model == PC_EXT4) {
    cut.journal_total = pc.journal.n;
    cut.journal_kept = below(pc.journal.n + 1);
    apply_ops(cut.journal_kept);
    pc_journal_free();
  }
  for (uint64_t i = 0; i < pc.cap; i++)
    if (pc.tab[i]) land_pages(pc.tab[i]);
  drop_unreached();
  int rc = pc.cut_image ? pc_save_image(pc.cut_image) : 0;
  if (rc != 0) perror("powercut_fs: saving the image");
  pc_write_counts();
  return rc;
}

void pc_write_counts(void) {
  if (pc.trace) fflush(pc.trace);
  if (pc.count_file == NULL) return;
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", pc.count_file);
  FILE *f = fopen(tmp, "w");
  if (f == NULL) return;
  fprintf(f, "mutations %llu\noperations %llu\ncut %s\n", (unsigned long long)pc.mutations,
          (unsigned long long)pc.operations, cut.taken ? "yes" : "no");
  if (cut.taken)
    fprintf(f, "journal %zu of %zu\npages %zu of %zu\n", cut.journal_kept, cut.journal_total, cut.pages_kept,
            cut.pages_total);
  fclose(f);
  rename(tmp, pc.count_file);
}
