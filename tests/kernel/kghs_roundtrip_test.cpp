// Every stream kind writes a body, goes back to its start and reads the same
// bytes back; the sizes sit at the edges of the kinds' buffers and segments.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kghsc.h"
#include "kernel/kghsfs.h"
#include "kernel/kghsrs.h"
#include "kernel/kghssc.h"
#include "kgh_host.h"
#include "stream_util.h"
#include "support/testutil.h"

namespace {

using kghtest::Host;

// Holds borrowed pointers only: the context and heap belong to the Host and the string to a local
// of the test body, so an Env must not outlive the loop round that made it.
struct Env {
  kgsmp *ctx;
  kghds *heap;
  const std::string *dir;
};

// One kind: write the data through its write slot in pieces, then give
// back a stream positioned at the start for reading.
struct Kind {
  const char *name;
  // Sizes above this are skipped for the kind. For the array it is 65535, so of the listed sizes
  // only 100000 is left out.
  uint32_t maxSize;
  std::function<kghsrs_stream *(Env &, std::vector<std::shared_ptr<void>> &)> writer;
  // May return the stream it was given, rewound, or a new one that reads what the old one stored.
  // In both cases the memory behind it has to be in the shared vector, which is why both functions
  // receive it.
  std::function<kghsrs_stream *(Env &, kghsrs_stream *, std::vector<std::shared_ptr<void>> &)> reader;
};

// Slot order must match the declaration of kghsrs_cbk, as the initializer is positional. Flush,
// close, mark, release and jump go to the null versions. The array kind has to store this table in
// the header itself, because it is set up by hand and not by an init call.
kghsrs_cbk g_arcbk = {kghsrsar_type,   kghsrsar_read,      kghsrsar_readcbk,   kghsrsar_readinto,
                      kghsrsar_write,  kghsrsar_writecbk,  kghsrsar_writefrom, kghsrsar_getptr,
                      kghsrsar_seek,   kghsrsnull_flush,   kghsrsnull_close,   kghsrsar_bufsize,
                      kghsrsnull_mark, kghsrsnull_release, kghsrsnull_jump};

// Hands out zeroed raw memory and runs neither constructor nor destructor, so it suits plain
// structs only. The size is sizeof(T) plus extra: keep<uint8_t>(o, 100) gives 101 bytes, one more
// than the stream is told about. The block lives until the vector goes away, so a reader's new
// stream may still point at what the writer allocated.
template <class T>
T *keep(std::vector<std::shared_ptr<void>> &owned, size_t extra = 0) {
  auto p = std::shared_ptr<void>(::operator new(sizeof(T) + extra), [](void *q) { ::operator delete(q); });
  owned.push_back(p);
  memset(p.get(), 0, sizeof(T) + extra);
  return static_cast<T *>(p.get());
}

std::vector<Kind> kinds() {
  std::vector<Kind> v;
  v.push_back({"array", 65535,
               [](Env &, std::vector<std::shared_ptr<void>> &o) {
                 auto *a = keep<kghsrsar>(o);
                 auto *mem = keep<uint8_t>(o, 65535);
                 a->hdr.prov = reinterpret_cast<uintptr_t>(mem);
                 a->hdr.cbk = &g_arcbk;
                 a->len = 65535;
                 return &a->hdr;
               },
               [](Env &e, kghsrs_stream *s, std::vector<std::shared_ptr<void>> &) {
                 auto *a = reinterpret_cast<kghsrsar *>(s);
                 // Has to come before the seek, which sets the position back to 0 and would lose
                 // the count. After 100 bytes were written the length drops from 65535 to 100, and
                 // reading ends there instead of running on into the zeroed rest.
                 a->len = a->pos;  // the data written
                 kghsrsar_seek(e.ctx, s, 0, 2);
                 return s;
               }});
  v.push_back({"segmented array", 0xFFFFFFFF,
               [](Env &e, std::vector<std::shared_ptr<void>> &o) {
                 auto *s = keep<kghsrssa>(o);
                 auto *first = keep<uint8_t>(o, 100);
                 // The first buffer holds 100 bytes, so the sizes 99, 100 and 101 end just before,
                 // at and just after the point where the stream needs memory from the heap.
                 kghsrssaInit(e.ctx, s, e.heap, first, 100, KGHSRSSA_WRITE);
                 return &s->hdr;
               },
               [](Env &e, kghsrs_stream *s, std::vector<std::shared_ptr<void>> &) {
                 // Takes the stream out of write mode before it is rewound and read.
                 kghsrssaSetMode(reinterpret_cast<kghsrssa *>(s), 0);
                 kghsrssa_seek(e.ctx, s, 0, 2);
                 return s;
               }});
  v.push_back({"compact", 0xFFFFFFFF,
               [](Env &e, std::vector<std::shared_ptr<void>> &o) {
                 auto *d = keep<kghsc_compact_stream>(o);
                 // With elements of 333 bytes, the sizes 332, 333 and 334 fall around the first
                 // element's end, and 999 fills three elements exactly.
                 kghscInit(e.ctx, d, nullptr, 0, e.heap, 333, KGHSC_CREATE);
                 return &d->hdr;
               },
               [](Env &e, kghsrs_stream *s, std::vector<std::shared_ptr<void>> &) {
                 kghscSeek(e.ctx, s, 0, 2);
                 return s;
               }});
  v.push_back({"file", 0xFFFFFFFF,
               [](Env &e, std::vector<std::shared_ptr<void>> &o) {
                 auto *f = keep<kghsfsCtx>(o);
                 kghsfsInit(e.ctx, f, e.dir->c_str(), "rt.dat", nullptr, 0, 0x02);
                 return &f->hdr;
               },
               [](Env &e, kghsrs_stream *s, std::vector<std::shared_ptr<void>> &o) {
                 // The written file is closed before the same name is opened again with the other
                 // mode, so two handles are never open on it at once. The new stream starts at the
                 // beginning, so no seek is needed.
                 s->cbk->close(e.ctx, s);
                 auto *f = keep<kghsfsCtx>(o);
                 kghsfsInit(e.ctx, f, e.dir->c_str(), "rt.dat", nullptr, 0, 0x01);
                 return &f->hdr;
               }});
  // A pass-through cache over a segmented-array stream: the cache fills the
  // segments in place and commits them with relative seeks.
  v.push_back({"cache over segmented array", 0xFFFFFFFF,
               [](Env &e, std::vector<std::shared_ptr<void>> &o) {
                 auto *s = keep<kghsrssa>(o);
                 kghsrssaInit(e.ctx, s, e.heap, nullptr, 0, KGHSRSSA_WRITE);
                 auto *c = keep<kghsscStreamCache>(o);
                 EXPECT_EQ(kghsscInitStreamCache(e.ctx, c, &s->hdr, nullptr, 0, KGHSSC_F_WRITE), 0);
                 return &c->hdr;
               },
               [](Env &e, kghsrs_stream *cs, std::vector<std::shared_ptr<void>> &o) {
                 auto *c = reinterpret_cast<kghsscStreamCache *>(cs);
                 // The cache is closed before the stream below it is switched to reading and
                 // rewound, since closing still works on that stream. The cache's own struct stays
                 // allocated in the vector, so its pointer to the lower stream can be followed
                 // afterwards.
                 kghssc_close(e.ctx, cs);
                 auto *s = reinterpret_cast<kghsrssa *>(c->under);
                 kghsrssaSetMode(s, 0);
                 kghsrssa_seek(e.ctx, &s->hdr, 0, 2);
                 auto *r = keep<kghsscStreamCache>(o);
                 kghsscInitStreamCache(e.ctx, r, &s->hdr, nullptr, 0, 0);
                 return &r->hdr;
               }});
  // A cache over a file stream with an attached buffer, read back buffered.
  v.push_back({"cache over file", 0xFFFFFFFF,
               [](Env &e, std::vector<std::shared_ptr<void>> &o) {
                 auto *buf = keep<uint8_t>(o, 4096);
                 auto *f = keep<kghsfsCtx>(o);
                 kghsfsInit(e.ctx, f, e.dir->c_str(), "rtc.dat", buf, 4096, 0x02);
                 auto *c = keep<kghsscStreamCache>(o);
                 EXPECT_EQ(kghsscInitStreamCache(e.ctx, c, &f->hdr, nullptr, 0, KGHSSC_F_WRITE), 0);
                 return &c->hdr;
               },
               [](Env &e, kghsrs_stream *cs, std::vector<std::shared_ptr<void>> &o) {
                 auto *c = reinterpret_cast<kghsscStreamCache *>(cs);
                 kghssc_close(e.ctx, cs);
                 // Closing runs from the outside in: first the cache, which writes through the
                 // file stream, then the file stream, whose 4096-byte buffer is also in play. Only
                 // then is the file opened for reading.
                 c->under->cbk->close(e.ctx, c->under);
                 auto *f = keep<kghsfsCtx>(o);
                 kghsfsInit(e.ctx, f, e.dir->c_str(), "rtc.dat", nullptr, 0, 0x01);
                 auto *buf = keep<uint8_t>(o, 1000);
                 auto *r = keep<kghsscStreamCache>(o);
                 // Here the cache gets a 1000-byte buffer of its own and init returns 1, where the
                 // inits without a buffer are expected to return 0. The file stream below has no
                 // buffer this time.
                 EXPECT_EQ(kghsscInitStreamCache(e.ctx, r, &f->hdr, buf, 1000, 0), 1);
                 return &r->hdr;
               }});
  return v;
}

// Runs each kind with each size and piece length as a separate round trip. For size 0 no write
// call is made at all, so the reader has to cope with a stream that was only opened.
TEST(KghsRoundTrip, EveryKindReadsBackWhatItWrote) {
  const uint32_t sizes[] = {0, 1, 99, 100, 101, 332, 333, 334, 999, 3999, 4000, 4001, 4100, 10000, 65535, 100000};
  const uint32_t pieces[] = {1, 7, 4096};
  for (const Kind &k : kinds()) {
    for (uint32_t size : sizes) {
      if (size > k.maxSize) continue;
      for (uint32_t piece : pieces) {
        // Single-byte writes are limited to sizes up to 5000, which bounds the number of calls;
        // 10000, 65535 and 100000 run with pieces of 7 and 4096 only.
        if (piece == 1 && size > 5000) continue;
        // Host and directory are new in each round, so a file left by an earlier size cannot be
        // read back by mistake. They are declared before the owned memory and so are destroyed
        // after it.
        Host host;
        qt::TempDir dir;
        const std::string dirpath = dir.path();
        Env e{host.ctx(), host.SubHeap(host.top(), 16384, "roundtrip"), &dirpath};
        std::vector<std::shared_ptr<void>> owned;
        std::vector<uint8_t> data = streamtest::pattern(size, size + piece);
        kghsrs_stream *w = k.writer(e, owned);
        for (uint32_t at = 0; at < size; at += piece) {
          // The count goes in as the length offered and comes back as the length taken, so it is
          // set anew for each call. Size 100 in pieces of 7 gives 14 full writes and a last one of
          // 2 bytes.
          uint32_t n = std::min(piece, size - at);
          ASSERT_EQ(w->cbk->write(e.ctx, w, &n, data.data() + at), 0) << k.name << " " << size;
          ASSERT_EQ(n, std::min(piece, size - at)) << k.name << " " << size;
        }
        kghsrs_stream *r = k.reader(e, w, owned);
        std::vector<uint8_t> back;
        uint8_t buf[1500];
        // The guard ends the loop if a stream keeps delivering without reaching an end; the size
        // check below then reports it.
        for (int guard = 0; guard < 100000; ++guard) {
          uint32_t n = sizeof buf;
          int st = r->cbk->read(e.ctx, r, &n, buf);
          // The bytes are added before the status is looked at, so data that arrives together with
          // an end status still counts. Some kinds end with a nonzero status, the compact stream
          // with status 0 and a count of 0, hence both tests in the next line.
          back.insert(back.end(), buf, buf + n);
          if (st != 0 || n == 0) break;
        }
        EXPECT_EQ(back.size(), size) << k.name << " size " << size << " piece " << piece;
        EXPECT_TRUE(back == data) << k.name << " size " << size << " piece " << piece;
        const int type = r->cbk->type(e.ctx, r);
        // An open file has to be closed before the temporary directory is removed at the end of
        // the round. It is either the stream itself or the one below a cache; a cache over a
        // segmented array has no file to close.
        if (type == KGHSRS_TYPE_FILE) r->cbk->close(e.ctx, r);
        if (type == KGHSRS_TYPE_CACHE) {
          auto *c = reinterpret_cast<kghsscStreamCache *>(r);
          if (c->under->cbk->type(e.ctx, c->under) == KGHSRS_TYPE_FILE) c->under->cbk->close(e.ctx, c->under);
        }
      }
    }
  }
}

}  // namespace
