// Message files (lms.h): per-facility catalogues found and read at run time,
// cached lookups of texts by number.
#include "platform/nls/lms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef QUILL_BUILD_DIR
#define QUILL_BUILD_DIR "."
#endif

// The names are read when the catalogue is opened, the texts at its first
// lookup: most processes open a catalogue and never show a message.
struct lmscat {
  std::string path;
  std::string facility, product;     // upper case
  std::once_flag read;               // the texts below, once
  std::vector<uint32_t> numbers;     // ascending
  std::vector<uint32_t> at, len;     // each text in body, same order
  std::unique_ptr<char[]> body;      // the file, each text ended by a NUL
};

namespace {

constexpr uint32_t kHndMagic = 0x4C4D5348u;    // "LMSH"
constexpr uint32_t kCacheMagic = 0x4C4D5343u;  // "LMSC"

struct CacheSlot {
  uint32_t number;
  uint32_t index1;  // index + 1 into the catalogue, 0 when empty
};

}  // namespace

// The header; its slots follow it in the caller's area.
struct lmscache {
  uint32_t magic;
  uint32_t nslots;
  const lmscat *cat;  // the catalogue the slots point into
};

namespace {

static_assert(sizeof(lmscache) + alignof(lmscache) + sizeof(CacheSlot) <= LMS_CACHE_MIN,
              "the smallest cache holds its header and a slot");

CacheSlot *slots_of(lmscache *c) { return reinterpret_cast<CacheSlot *>(c + 1); }

// The caller's area may start anywhere; the header sits at its first
// aligned byte.
lmscache *cache_at(void *area) {
  uintptr_t p = reinterpret_cast<uintptr_t>(area);
  p = (p + alignof(lmscache) - 1) & ~uintptr_t(alignof(lmscache) - 1);
  return reinterpret_cast<lmscache *>(p);
}

// Catalogues are read once per file version and kept for the process: the
// handles point into them without locks.
std::mutex registry_mutex;
std::map<std::string, std::unique_ptr<lmscat>> registry;

bool name_ok(const char *s) {
  size_t n = strlen(s);
  if (n == 0 || n >= 16) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isalnum(static_cast<unsigned char>(s[i])) && s[i] != '_') return false;
  return true;
}

std::string upper(const char *s) {
  std::string r(s);
  for (char &c : r) c = char(toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string lower(const std::string &s) {
  std::string r(s);
  for (char &c : r) c = char(tolower(static_cast<unsigned char>(c)));
  return r;
}

// Reads at most limit bytes of the file into a new buffer one byte longer;
// false when it is no regular file. A file cut meanwhile is read as far
// as it goes. Plain descriptor reads: a first stream object costs the
// process its locale set-up.
bool read_file(const std::string &path, size_t limit, std::unique_ptr<char[]> *out, size_t *size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= off_t(UINT32_MAX)) {
    close(fd);
    return false;
  }
  size_t want = std::min(size_t(st.st_size), limit);
  // Not cleared: every byte is read over.
  out->reset(new char[want + 1]);
  char *base = out->get();
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(fd, base + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  *size = got;
  return true;
}

// A name line ("facility DUD", "product KALVO") into the catalogue.
void name_line(lmscat *cat, const char *line, size_t n) {
  std::string text(line, n);
  size_t sp = text.find_first_of(" \t");
  std::string key = text.substr(0, sp);
  std::string value = sp == std::string::npos ? "" : text.substr(sp + 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (key == "facility") cat->facility = upper(value.c_str());
  else if (key == "product") cat->product = upper(value.c_str());
}

// The names of the lines before the first text (all lines with all_lines);
// false when the names are not both known by then or the head read ends
// before a text does.
bool read_names(lmscat *cat, const char *base, size_t size, bool whole, bool all_lines) {
  for (size_t pos = 0; pos < size;) {
    const char *nl = static_cast<const char *>(memchr(base + pos, '\n', size - pos));
    if (!nl && !whole) return false;
    size_t stop = nl ? size_t(nl - base) : size, next = stop + 1;
    if (stop > pos && base[stop - 1] == '\r') --stop;
    const char *line = base + pos;
    size_t n = stop - pos;
    pos = next;
    if (n == 0 || line[0] == '#') continue;
    if (isdigit(static_cast<unsigned char>(line[0]))) {
      if (all_lines) continue;
      return !cat->facility.empty() && !cat->product.empty();
    }
    name_line(cat, line, n);
  }
  return whole && (all_lines || (!cat->facility.empty() && !cat->product.empty()));
}

// One read of the whole file, then one pass over its lines in place. The
// names read then must be those the catalogue was opened by: a file that
// now names another facility or product shows no text.
void parse(lmscat *cat) {
  size_t size = 0;
  if (!read_file(cat->path, SIZE_MAX, &cat->body, &size)) return;
  char *base = cat->body.get();
  const std::string facility = cat->facility, product = cat->product;
  // Texts are ended in place: a last line without its newline gets one.
  base[size] = '\n';
  struct Row {
    uint32_t number, at, len;
  };
  std::vector<Row> rows;
  rows.reserve(size / 24);
  bool sorted = true;
  for (size_t pos = 0, end = size + 1; pos < end;) {
    char *nl = static_cast<char *>(memchr(base + pos, '\n', end - pos));
    size_t stop = size_t(nl - base), next = stop + 1;
    *nl = '\0';
    if (stop > pos && base[stop - 1] == '\r') base[--stop] = '\0';
    const char *line = base + pos;
    size_t n = stop - pos;
    size_t from = pos;
    pos = next;
    if (n == 0 || line[0] == '#') continue;
    if (isdigit(static_cast<unsigned char>(line[0]))) {
      size_t i = 0;
      uint64_t num = 0;
      while (i < n && isdigit(static_cast<unsigned char>(line[i])) && num <= 0xFFFFFFFFull)
        num = num * 10 + uint64_t(line[i++] - '0');
      if (num > 0xFFFFFFFFull) continue;
      if (i < n && line[i] != ' ' && line[i] != '\t') continue;
      uint32_t t = i < n ? uint32_t(from + i + 1) : uint32_t(stop);
      if (!rows.empty() && rows.back().number > num) sorted = false;
      rows.push_back({uint32_t(num), t, uint32_t(stop - t)});
      continue;
    }
    name_line(cat, line, n);
  }
  if (cat->facility != facility || cat->product != product) {
    cat->facility = facility;
    cat->product = product;
    return;
  }
  // The first text of a number wins; the catalogue test keeps them unique.
  if (!sorted)
    std::stable_sort(rows.begin(), rows.end(), [](const Row &x, const Row &y) { return x.number < y.number; });
  cat->numbers.reserve(rows.size());
  cat->at.reserve(rows.size());
  cat->len.reserve(rows.size());
  for (const Row &r : rows) {
    if (!cat->numbers.empty() && cat->numbers.back() == r.number) continue;
    cat->numbers.push_back(r.number);
    cat->at.push_back(r.at);
    cat->len.push_back(r.len);
  }
}

// The texts of the catalogue, read at the first lookup.
const lmscat *texts(const lmscat *cat) {
  auto *c = const_cast<lmscat *>(cat);
  std::call_once(c->read, [c] { parse(c); });
  return cat;
}

// A catalogue opened by its names: the head of the file is enough where it
// names both before the first text.
std::unique_ptr<lmscat> open_names(const std::string &path) {
  constexpr size_t kHead = 4096;
  std::unique_ptr<char[]> head;
  size_t size = 0;
  if (!read_file(path, kHead, &head, &size)) return nullptr;
  auto cat = std::make_unique<lmscat>();
  cat->path = path;
  if (!read_names(cat.get(), head.get(), size, size < kHead, false)) {
    // Names after the texts, or a head longer than what was read: every
    // line tells, as the texts' pass reads them.
    if (!read_file(path, SIZE_MAX, &head, &size)) return nullptr;
    cat->facility.clear();
    cat->product.clear();
    read_names(cat.get(), head.get(), size, true, true);
  }
  return cat;
}

const lmscat *load(const std::string &path, const std::string &prod, const std::string &fac) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  char ver[96];
  snprintf(ver, sizeof ver, "|%llu|%llu|%lld|%ld", (unsigned long long)st.st_dev,
           (unsigned long long)st.st_ino, (long long)st.st_size, (long)st.st_mtim.tv_nsec);
  std::string key = path + ver + std::to_string((long long)st.st_mtim.tv_sec);
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry.find(key);
  if (it == registry.end()) {
    auto cat = open_names(path);
    if (!cat) return nullptr;
    it = registry.emplace(key, std::move(cat)).first;
  }
  const lmscat *cat = it->second.get();
  if (cat->facility != fac || cat->product != prod) return nullptr;
  return cat;
}

const lmscat *find_catalogue(const std::string &prod, const std::string &fac) {
  const std::string file = "/mesg/" + lower(fac) + ".msg";
  if (const char *home = getenv("TALVEK_HOME"); home && *home) {
    if (const lmscat *c = load(home + file, prod, fac)) return c;
  }
  return load(QUILL_BUILD_DIR + file, prod, fac);
}

// Index of the number in the catalogue, or -1.
long lookup(const lmscat *cat, uint32_t number) {
  texts(cat);
  auto it = std::lower_bound(cat->numbers.begin(), cat->numbers.end(), number);
  if (it == cat->numbers.end() || *it != number) return -1;
  return long(it - cat->numbers.begin());
}

long cached_lookup(lmshd *h, uint32_t number) {
  lmscache *c = h->cache_lmshd;
  if (!c || c->magic != kCacheMagic) return lookup(h->cat_lmshd, number);
  if (c->cat != h->cat_lmshd) {
    // Bound to a handle of another catalogue since: its slots mean nothing.
    memset(slots_of(c), 0, c->nslots * sizeof(CacheSlot));
    c->cat = h->cat_lmshd;
  }
  CacheSlot &s = slots_of(c)[number % c->nslots];
  if (s.index1 && s.number == number) return long(s.index1) - 1;
  long idx = lookup(h->cat_lmshd, number);
  if (idx >= 0) {
    s.number = number;
    s.index1 = uint32_t(idx + 1);
  }
  return idx;
}

void put_text(char *buf, size_t size, const char *text, size_t len) {
  if (!buf || size == 0) return;
  size_t n = len < size - 1 ? len : size - 1;
  memcpy(buf, text, n);
  buf[n] = '\0';
}

}  // namespace

extern "C" {

lmshd *lmsaicmt(lmshd *hnd, int32_t, const char *product, const char *facility, int32_t,
                lxlhd *, lxglo *, int32_t *err, ...) {
  if (!hnd) {
    if (err) *err = LMS_NOFILE;
    return nullptr;
  }
  memset(hnd, 0, sizeof *hnd);
  hnd->mgc_lmshd = kHndMagic;
  // Names become a file name: only plain identifiers are looked up.
  bool ok = product && facility && name_ok(product) && name_ok(facility);
  if (ok) {
    snprintf(hnd->prod_lmshd, sizeof hnd->prod_lmshd, "%s", upper(product).c_str());
    snprintf(hnd->fac_lmshd, sizeof hnd->fac_lmshd, "%s", upper(facility).c_str());
    hnd->cat_lmshd = find_catalogue(hnd->prod_lmshd, hnd->fac_lmshd);
  }
  hnd->sts_lmshd = hnd->cat_lmshd ? LMS_OK : LMS_NOFILE;
  if (err) *err = hnd->sts_lmshd;
  return hnd->cat_lmshd ? hnd : nullptr;
}

const char *lmsagbf(lmshd *hnd, uint32_t number, char *buf, size_t size) {
  thread_local char orphan[40];  // for a caller that passes no handle at all
  long idx = -1;
  if (hnd && hnd->mgc_lmshd == kHndMagic && hnd->cat_lmshd) idx = cached_lookup(hnd, number);
  if (idx >= 0) {
    hnd->sts_lmshd = LMS_OK;
    const lmscat *cat = hnd->cat_lmshd;
    const char *t = cat->body.get() + cat->at[size_t(idx)];
    if (!buf) return t;
    put_text(buf, size, t, cat->len[size_t(idx)]);
    return buf;
  }
  char *nf = hnd ? hnd->nf_lmshd : orphan;
  size_t nfsize = hnd ? sizeof hnd->nf_lmshd : sizeof orphan;
  int n = snprintf(nf, nfsize, "message %u not found", number);
  if (hnd) hnd->sts_lmshd = LMS_NOTFOUND;
  if (!buf) return nf;
  put_text(buf, size, nf, size_t(n));
  return buf;
}

int32_t lmsatrm(lmshd *hnd) {
  if (hnd) memset(hnd, 0, sizeof *hnd);
  return 0;
}

int32_t lmsacin(void *cache, size_t size, int32_t) {
  if (!cache || size < LMS_CACHE_MIN) return 1;
  lmscache *c = cache_at(cache);
  size_t skip = size_t(reinterpret_cast<char *>(c) - static_cast<char *>(cache));
  memset(cache, 0, size);
  c->nslots = uint32_t((size - skip - sizeof(lmscache)) / sizeof(CacheSlot));
  c->magic = kCacheMagic;
  return 0;
}

int32_t lmsacbn(lmshd *hnd, void *cache, int32_t) {
  lmscache *c = cache ? cache_at(cache) : nullptr;
  if (!hnd || hnd->mgc_lmshd != kHndMagic || !c || c->magic != kCacheMagic) return 1;
  hnd->cache_lmshd = c;
  return 0;
}

}  // extern "C"
