#include "support/kge_host.h"
#include "support/printcap.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int host_trace_printf(kgsmp *ctx, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = qt::vappend(KgeHost::of(ctx)->trace, fmt, ap);
  va_end(ap);
  return n;
}

int host_trace_write(kgsmp *ctx, const char *text, size_t len) {
  KgeHost::of(ctx)->trace.append(text, len);
  return int(len);
}

int host_alert_write(kgsmp *ctx, const char *text, size_t len) {
  KgeHost::of(ctx)->alert.append(text, len);
  return int(len);
}

void host_trace_flush(kgsmp *ctx) { KgeHost::of(ctx)->flushes++; }

int host_trace_file_name(kgsmp *ctx, char *buf) {
  const std::string &name = KgeHost::of(ctx)->trace_file;
  memcpy(buf, name.c_str(), name.size() + 1);
  return int(name.size());
}

int32_t host_event_level(kgsmp *ctx, int32_t event) {
  KgeHost::of(ctx)->asked.push_back(event);
  auto &ev = KgeHost::of(ctx)->events;
  auto it = ev.find(event);
  return it == ev.end() ? 0 : it->second;
}

int host_dump(kgsmp *ctx, int32_t level) {
  KgeHost *h = KgeHost::of(ctx);
  h->dumps++;
  if (h->on_dump) h->on_dump(level);
  return 7;
}

int host_incident_dump(kgsmp *ctx, int32_t level) {
  KgeHost *h = KgeHost::of(ctx);
  h->incident_dumps++;
  if (h->on_dump) h->on_dump(level);
  return 3;
}

void host_crash(kgsmp *ctx) {
  KgeHost::of(ctx)->crashes++;
  throw KgeHostCrash{};
}

void host_pop(kgsmp *ctx, int32_t depth) { KgeHost::of(ctx)->pops.push_back(depth); }

int host_error_hook(kgsmp *ctx, kgefa *fac, int32_t err) {
  KgeHost::of(ctx)->hooks.emplace_back(fac, err);
  return 1;
}

void host_call_stack(kgsmp *ctx, kgsfcsr *req) {
  snprintf(req->buf_kgsfcsr, req->size_kgsfcsr, "%s", KgeHost::of(ctx)->callstack.c_str());
}

void host_after_trace(kgsmp *ctx) { KgeHost::of(ctx)->after_traces++; }

}  // namespace

KgeHost::KgeHost() {
  ctx_ = static_cast<kgsmp *>(calloc(1, sizeof(kgsmp)));
  sms_ = static_cast<kgsms *>(calloc(1, sizeof(kgsms)));
  memset(&sf_, 0, sizeof sf_);
  memset(&ws_, 0, sizeof ws_);
  memset(&skgm_, 0, sizeof skgm_);
  ws_.after_trace_kgsfws = host_after_trace;
  sf_.trace_printf = host_trace_printf;
  sf_.trace_write = host_trace_write;
  sf_.alert_write = host_alert_write;
  sf_.trace_flush = host_trace_flush;
  sf_.event_level = host_event_level;
  sf_.dump = host_dump;
  sf_.incident_dump = host_incident_dump;
  sf_.crash = host_crash;
  sf_.pop_hook = host_pop;
  sf_.error_hook = host_error_hook;
  sf_.call_stack = host_call_stack;
  sf_.wait_services = &ws_;
  sf_.product = "KALVO";
  sf_.facility = "DUD";
  sf_.language = "AMERICAN_AMERICA.US7ASCII";
  sf_.internal_error = 48001;
  sf_.fatal_error = 48002;
  sf_.process_memory_error = 48003;
  sf_.shared_memory_error = 48004;
  sf_.heap_check_event = 10235;
  sf_.list_check_event = 10020;

  ctx_->kgsmp0_ = this;
  ctx_->kgsfpt_ = &sf_;
  ctx_->kgsdtf_ = &events_word;
  kgefpi(ctx_);
  ctx_->kgsmsp_ = sms_;
  slerc e;
  skgminit(&e, &skgm_, nullptr, nullptr);
  ctx_->kgeskgmcx_ = &skgm_;
  ctx_->kgefac_ = kgefaa(ctx_, "KALVO", "DUD", 0, nullptr, "AMERICAN_AMERICA.US7ASCII", 0, 2048, 48001, 48002);
}

KgeHost::~KgeHost() {
  kgefaf(ctx_);
  free(sms_);
  free(ctx_);
}

void KgeHost::set_event(int32_t event, int32_t level) {
  events[event] = level;
  events_word = 1;
}

void KgeHost::clear_events() {
  events.clear();
  events_word = 0;
}

void KgeHost::reset_output() {
  trace.clear();
  alert.clear();
  hooks.clear();
  pops.clear();
  asked.clear();
  dumps = incident_dumps = crashes = flushes = after_traces = 0;
}

std::string KgeHost::stack() { return kge_stack_text(ctx_); }

// Exposes the trace-file-name slot to the tests that switch it on.
int kge_host_trace_file_name(kgsmp *ctx, char *buf) { return host_trace_file_name(ctx, buf); }

std::string kge_stack_text(kgsmp *ctx) {
  std::string out;
  for (int32_t i = 0; i < kgetop(ctx); ++i) {
    if (!out.empty()) out += ' ';
    out += std::to_string(kgeerr(ctx, i));
    int32_t n = kgepct(ctx, i);
    if (n > 0) {
      out += '(';
      for (int32_t j = 1; j <= n; ++j) {
        int32_t len = 0;
        const char *p = kgeprm(ctx, i, j, &len);
        if (j > 1) out += ',';
        out.append(p ? p : "?", p ? size_t(len) : 1);
      }
      out += ')';
    }
  }
  return out;
}
