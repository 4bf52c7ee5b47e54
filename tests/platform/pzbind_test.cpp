// The runtime binding's parse entry, driven with a grammar small enough to
// write by hand ($accept: S end$; S: A), so that every way out of a parse
// can be forced from its reduce routine.
#include "platform/parser/pzbind.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kge.h"
#include "support/kge_host.h"
#include "support/testheap.h"

namespace {

constexpr int16_t kNo = -32768;
constexpr int kA = 259;   // token code of terminal 3

// States: 0 start (A shifts to 1), 1 reduces S: A, 2 has S (end$ shifts to
// 3), 3 accepts.
const int16_t kDact[] = {0, 2, 0, 1};
const int16_t kDgoto[] = {-1, 2};
const int16_t kAct[] = {0, kNo, 1, kNo};
const int16_t kGoto[] = {kNo, kNo};
const int16_t kAtabl[] = {0, 0, 3, 1};
const int16_t kChek[] = {-1, -1, 1, 3};
const int16_t kLhsn[] = {0, 0, 1};
const int16_t kRhsc[] = {0, 2, 1};
const int16_t kTkno[] = {0, 257, 258, kA};
const char *const kYddb[] = {"-no such reduction-", "$accept:  S end$", "S:  A"};
const char *const kTmdb[] = {"-end of file-", "end$", "error", "A", "-list end-"};
const std::array<int16_t, kA + 1> kMap = [] {
  std::array<int16_t, kA + 1> m{};
  m.fill(2);
  m[0] = m[257] = 1;
  m[kA] = 3;
  return m;
}();

const pzbindTables kTables = {kDact, kDgoto, kAct, kGoto, kAtabl, kChek, kLhsn, kRhsc,
                              nullptr, nullptr, kMap.data(), kTkno, nullptr, kYddb, kTmdb,
                              nullptr, 2, 3, 3, uint16_t(kMap.size())};

// The parse's client: a scripted token list and what the runtime told it.
struct Client {
  std::vector<pztokn> toks;
  size_t next = 0;
  int lexed = 0, released = 0;
  std::vector<int> reductions;
  std::vector<int> debug;                  // debug message numbers
  std::vector<std::vector<std::string>> syntax;   // arguments of each syntax message
  // Runs before a reduction; false leaves the stack as it is.
  std::function<bool(pzctx *, int)> onReduce;

  explicit Client(int count) {
    static char text[] = "a";
    for (int i = 0; i < count; i++) {
      pztokn t{};
      t.kind_pztokn = kA;
      t.text_pztokn = text;
      toks.push_back(t);
    }
    toks.push_back(pztokn{});   // end of input
  }
};

Client *cli(void *p) { return static_cast<Client *>(p); }

pztokn *lexer(void *p, int request, pztokn *) {
  Client *c = cli(p);
  if (request == 1) {
    c->lexed++;
    return &c->toks[c->next < c->toks.size() - 1 ? c->next++ : c->next];
  }
  if (request == 4) c->released++;
  return nullptr;
}

int reduce(pzctx *ctx, int prod) {
  Client *c = cli(ctx->cli_pzctx);
  c->reductions.push_back(prod);
  if (c->onReduce && !c->onReduce(ctx, prod)) return 0;
  int n = kRhsc[prod], top = ctx->top_pzctx;
  pzstke *stk = ctx->stk_pzctx;
  pztokn *tok = n > 0 ? stk[top - n + 1].tok_pzstke : nullptr;
  for (int k = 2; k <= n; k++) {
    pztokn *t = stk[top - n + k].tok_pzstke;
    if (!t || --t->refc_pztokn > 0) continue;
    ctx->rel_pzctx(ctx->cli_pzctx, 4, t);
    if (ctx->cur_pzctx == t) ctx->cur_pzctx = nullptr;
  }
  ctx->top_pzctx = int16_t(top - n);
  ctx->cval_pzctx(ctx->push_pzctx, &ctx->res_pzctx);
  int nt = kLhsn[prod];
  return pz5spus7(ctx, pz5goto7(ctx, stk[top - n].state_pzstke, nt), nt, ctx->push_pzctx, tok);
}

const char kProduct[] = "tstpzp";
const pzbindGrammar kGrammar = {kProduct, &kTables, reduce, pzbindCopyValue, pzbindCopyEntry,
                                700, 800, 804};

pzCbks callbacks(bool own_memory) {
  pzCbks cb{};
  cb.lexer_pzCbks = lexer;
  if (own_memory) {
    cb.alloc_pzCbks = [](void *, size_t n) { return qt::heap_alloc(n, "parser test"); };
    cb.free_pzCbks = [](void *, void *p) { qt::heap_free(p, "parser test"); };
  }
  cb.dbgmsg_pzCbks = [](void *p, int num, int, int, pz7arl *) { cli(p)->debug.push_back(num); };
  cb.logmsg_pzCbks = [](void *p, int num, int, int, pz7arl *args) {
    EXPECT_EQ(num, 49601);
    std::vector<std::string> out;
    pz7arle e;
    for (uint32_t i = 0; pz7arlge(args, i, &e); i++)
      out.push_back(e.type_pz7arle == 1 ? std::string(e.text_pz7arle) : std::to_string(e.num_pz7arle));
    cli(p)->syntax.push_back(out);
  };
  return cb;
}

lemctx *msgs() { return lpminit(0)->msg_lpmpctx; }

// Memory handed out by either road and not given back.
long liveMemory() { return qt::heap_live() + long(lmmlive(lpminit(0)->mem_lpmpctx)); }

// The newest pending failure of the message library, "" when none.
std::string pending() {
  char prod[32] = "", fac[32] = "";
  if (!lemgpd(msgs(), 1, prod, sizeof prod)) return "";
  lemgef(msgs(), 1, fac, sizeof fac);
  return std::string(prod) + "/" + fac;
}

TEST(ParserBinding, ParsesWithEitherMemoryRoad) {
  struct Case {
    int tokens;
    int result;
    std::vector<int> reductions;
    std::vector<std::vector<std::string>> syntax;   // token, then the expected terminals
  };
  // Message numbers are the grammar's: terminal t is 800 + t.
  const Case cases[] = {
      {1, 0, {2, 1}, {}},
      {0, 1, {}, {{"801", "803"}}},
      {2, 1, {2}, {{"a", "801"}}},
  };
  for (bool own_memory : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.tokens) + (own_memory ? " tokens, client memory" : " tokens"));
      long live = liveMemory();
      Client client(c.tokens);
      pzCbks cb = callbacks(own_memory);
      EXPECT_EQ(pzbindParse(kGrammar, &client, &cb, 0, 0), c.result);
      EXPECT_EQ(client.reductions, c.reductions);
      EXPECT_EQ(client.syntax, c.syntax);
      EXPECT_TRUE(client.debug.empty());
      EXPECT_EQ(client.released, client.lexed);
      EXPECT_EQ(liveMemory(), live);
      EXPECT_EQ(pending(), "");
    }
  }
}

TEST(ParserBinding, DebugMessagesUseTheGrammarsNumbers) {
  Client client(1);
  pzCbks cb = callbacks(true);
  ASSERT_EQ(pzbindParse(kGrammar, &client, &cb, 0, 1), 0);
  ASSERT_FALSE(client.debug.empty());
  EXPECT_EQ(client.debug.front(), 701);   // the shift of the start state
  EXPECT_EQ(client.debug.back(), 702);    // accepted
  for (int n : client.debug) EXPECT_TRUE(n >= 700 && n < 708) << n;
}

TEST(ParserBinding, NoContextMeansNoParse) {
  Client client(1);
  pzCbks cb = callbacks(true);
  cb.alloc_pzCbks = [](void *, size_t) -> void * { return nullptr; };
  EXPECT_EQ(pzbindParse(kGrammar, &client, &cb, 0, 0), -1);
  EXPECT_EQ(client.lexed, 0);
}

// Failures raised through the message library while the parse runs: the
// binding's own (its product, facility "par") end the parse; any other goes
// on to the caller's frame. The context is freed either way.
TEST(ParserBinding, MessageLibraryFailures) {
  struct Case {
    const char *what;
    const char *prod;      // null: the reduce routine reports a short stack instead
    const char *fac;
    int result;            // -2: passed on to the caller
  };
  const Case cases[] = {
      {"the runtime's own", nullptr, nullptr, 0xFF},
      {"the binding's product", kProduct, "par", 1},
      {"another grammar's product", "dbgvpzp", "par", -2},
      {"the binding's product, another facility", kProduct, "xyz", -2},
      {"another library", "other", "fac", -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    long live = liveMemory();
    Client client(1);
    client.onReduce = [&c](pzctx *ctx, int) {
      if (c.prod) lemsig(msgs(), lemfaa(msgs(), 0, c.prod, c.fac, 0, 0), 77);
      ctx->status_pzctx = 4;
      return false;
    };
    pzCbks cb = callbacks(true);
    lemfr outer;
    lemptfs(msgs(), &outer);
    int result = -3;
    try {
      result = pzbindParse(kGrammar, &client, &cb, 0, 0);
    } catch (const lemexc &e) {
      result = -2;
      EXPECT_EQ(e.errnum, 77);
      EXPECT_EQ(pending(), std::string(c.prod) + "/" + c.fac);
      lemdec(msgs(), 1);
    }
    lemptfr(msgs(), &outer);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(client.reductions, std::vector<int>{2});
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(liveMemory(), live);
  }
}

// An error of the kernel layer raised inside a semantic action unwinds
// through the entry to the caller's protected block.
TEST(ParserBinding, KernelErrorsPassThrough) {
  KgeHost host;
  kgsmp *gp = host.ctx();
  long live = liveMemory();
  Client client(1);
  client.onReduce = [&](pzctx *, int) -> bool { kgesec0(gp, host.dud(), 2001); };
  pzCbks cb = callbacks(true);
  int handled = 0;
  int err = kge_protect(
      gp, [&] { pzbindParse(kGrammar, &client, &cb, 0, 0); }, [&](int e) { handled = e; });
  kgeres_where(gp, "parser test");
  EXPECT_EQ(err, 2001);
  EXPECT_EQ(handled, 2001);
  EXPECT_EQ(liveMemory(), live);
  EXPECT_EQ(pending(), "");
  // The entry still works afterwards.
  Client again(1);
  EXPECT_EQ(pzbindParse(kGrammar, &again, &cb, 0, 0), 0);
}

}  // namespace
