#include "kgehost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

DiagKge *of(kgsmp *ctx) { return static_cast<DiagKge *>(ctx->kgsmp0_); }

int hostPrintf(kgsmp *ctx, const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  of(ctx)->trace += buf;
  return n;
}
int hostWrite(kgsmp *ctx, const char *text, size_t len) {
  of(ctx)->trace.append(text, len);
  return int(len);
}
void hostFlush(kgsmp *) {}
int32_t hostEventLevel(kgsmp *, int32_t) { return 0; }
int hostDump(kgsmp *, int32_t) { return 0; }
void hostCrash(kgsmp *) { abort(); }

}  // namespace

DiagKge::DiagKge() {
  ctx_ = static_cast<kgsmp *>(calloc(1, sizeof(kgsmp)));
  sms_ = static_cast<kgsms *>(calloc(1, sizeof(kgsms)));
  memset(&sf_, 0, sizeof sf_);
  memset(&ws_, 0, sizeof ws_);
  memset(&skgm_, 0, sizeof skgm_);
  sf_.trace_printf = hostPrintf;
  sf_.trace_write = hostWrite;
  sf_.alert_write = hostWrite;
  sf_.trace_flush = hostFlush;
  sf_.event_level = hostEventLevel;
  sf_.dump = hostDump;
  sf_.incident_dump = hostDump;
  sf_.crash = hostCrash;
  sf_.wait_services = &ws_;
  sf_.product = "KALVO";
  sf_.facility = "DUD";
  sf_.language = "AMERICAN_AMERICA.US7ASCII";
  sf_.internal_error = 48001;
  sf_.fatal_error = 48002;
  sf_.process_memory_error = 48003;
  sf_.shared_memory_error = 48004;
  ctx_->kgsmp0_ = this;
  ctx_->kgsfpt_ = &sf_;
  ctx_->kgsdtf_ = &events_word;
  kgefpi(ctx_);
  ctx_->kgsmsp_ = sms_;
  slerc e;
  skgminit(&e, &skgm_, nullptr, nullptr);
  ctx_->kgeskgmcx_ = &skgm_;
  ctx_->kgefac_ = kgefaa(ctx_, "KALVO", "DUD", 0, nullptr, "AMERICAN_AMERICA.US7ASCII", 0, 2048,
                         48001, 48002);
}

DiagKge::~DiagKge() {
  kgefaf(ctx_);
  free(sms_);
  free(ctx_);
}

std::string DiagKge::stack() {
  std::string out;
  for (int32_t i = 0; i < kgetop(ctx_); ++i) {
    if (!out.empty()) out += ' ';
    out += std::to_string(kgeerr(ctx_, i));
    int32_t n = kgepct(ctx_, i);
    if (n > 0) {
      out += '(';
      for (int32_t j = 1; j <= n; ++j) {
        int32_t len = 0;
        const char *p = kgeprm(ctx_, i, j, &len);
        if (j > 1) out += ',';
        out.append(p ? p : "?", p ? size_t(len) : 1);
      }
      out += ')';
    }
  }
  return out;
}
