// Stand-in entries of the client library for the client layer (kpcli.h); each
// answers 0.
#include "platform/kpcli/kpcli.h"

extern "C" {

const void *kpgsfp = nullptr;
const int16_t kpummalcrg = 0;

int kputzpinit(void *) { return 0; }
int kpushInit(void *) { return 0; }
size_t kpuhmcget(void *, int32_t, char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  return 0;
}
int kpplcServerPooled(void *) { return 0; }
int kpplcSyncState(void *) { return 0; }
int kpeilcsRegister(void *) { return 0; }

}  // extern "C"

// ---- the structure printer's type table -----------------------------------

#include <cstddef>

namespace {

constexpr uint16_t idx(uint32_t code) { return uint16_t(code < TTC_FIRST_HIGH ? code : code - TTC_HIGH_BIAS); }

// Scalars of fixed size (codes 3, 30, 31, 32 and 68 go by the field's size).
const ttctyp ty_char = {0, 1, 1, "char", 0, nullptr};
const ttctyp ty_ub1 = {0, 23, 1, "ub1", 0, nullptr};
const ttctyp ty_ub2 = {0, 25, 2, "ub2", 0, nullptr};
const ttctyp ty_ub4 = {0, 26, 4, "ub4", 0, nullptr};
const ttctyp ty_sb1 = {0, 27, 1, "sb1", 0, nullptr};
const ttctyp ty_sb2 = {0, 28, 2, "sb2", 0, nullptr};
const ttctyp ty_sb4 = {0, 29, 4, "sb4", 0, nullptr};
const ttctyp ty_ub8 = {0, 233, 8, "ub8", 0, nullptr};

const ttcfld f_process[] = {
    {3, 2, 0, 0, "lock_count"},
    {23, 1, 0, 2, "lock_state"},
    {26, 4, 0, KPCLI_GL_STF, "state"},
    {26, 4, 0, KPCLI_GL_MDF, "mode"},
    {1, 30, TTC_RAW, KPCLI_GL_GLSTR, "global_text[30]"},
};
const ttctyp ty_process = {TTC_STRUCT, TTC_PROCESS, KPCLI_GL_GLSTR + 30, "kpummgl", 5, f_process};

const ttcfld f_handle[] = {
    {23, 1, 0, 0, "flags_byte"},
    {23, 1, 0, KPUHH_TYPE_OFF, "handle_type"},
    {68, 8, 0, KPCLI_HDL_ENV, "environment"},
    {26, 4, 0, KPCLI_HDL_FLAGS, "flags"},
};
const ttctyp ty_env = {TTC_STRUCT, TTC_ENV, KPCLI_HDL_FLAGS + 4, "kpuenv", 4, f_handle};
const ttctyp ty_server = {TTC_STRUCT, TTC_SERVER, KPCLI_HDL_FLAGS + 4, "kpusrv", 4, f_handle};
const ttctyp ty_user = {TTC_STRUCT, TTC_USER, KPCLI_HDL_FLAGS + 4, "kpuusr", 4, f_handle};

#define TS(f) uint32_t(offsetof(kpclits, f))
const ttcfld f_test[] = {
    {26, 4, 0, TS(id), "id"},
    {3, 2, 0, TS(level), "level"},
    {27, 1, 0, TS(flag), "flag"},
    {1, 8, TTC_SECRET, TS(token), "token[8]"},
    {29, 4, TTC_RAW, TS(vals), "vals[4]"},
    {25, 2, TTC_COUNT, TS(nvals), "nvals"},
    {TTC_TEST, sizeof(void *), TTC_PTR, TS(self), "self"},
    {233, 8, 0, TS(big), "big"},
    {TTC_TESTBLK, 1, TTC_BLOCK, TS(block), "block"},
    {26, 4, TTC_COUNT, TS(blen), "blen"},
    {1, 12, TTC_RAW, TS(title), "title[12]"},
};
#undef TS
const ttctyp ty_test = {TTC_STRUCT, TTC_TEST, sizeof(kpclits), "kpclits", 11, f_test};
const ttctyp ty_testblk = {TTC_RAW, TTC_TESTBLK, 1, "kpclitb", 0, nullptr};

struct Table {
  const ttctyp *e[TTCPIE_SIZE] = {};
  constexpr Table() {
    e[1] = &ty_char;
    e[23] = &ty_ub1;
    e[25] = &ty_ub2;
    e[26] = &ty_ub4;
    e[27] = &ty_sb1;
    e[28] = &ty_sb2;
    e[29] = &ty_sb4;
    e[233] = &ty_ub8;
    e[idx(TTC_PROCESS)] = &ty_process;
    e[idx(TTC_ENV)] = &ty_env;
    e[idx(TTC_SERVER)] = &ty_server;
    e[idx(TTC_USER)] = &ty_user;
    e[idx(TTC_TEST)] = &ty_test;
    e[idx(TTC_TESTBLK)] = &ty_testblk;
  }
};
constexpr Table table;

}  // namespace

extern "C" {

const ttctyp *const ttcpie[TTCPIE_SIZE] = {
#define E(i) table.e[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192), E64(256), E64(320), E64(384), E64(448), E64(512), E64(576), E(640),
    E(641), E(642), E(643),
#undef E64
#undef E8
#undef E
};

// Handle types: 1 environment, 3 and 9 user sessions, 8 server.
const kpuhh hac_kpuhh[KPUHH_TYPES] = {
    {"KPUENV", TTC_ENV},  {"KPUERR", 0},  {"KPUSVC", TTC_USER}, {"KPUSTM", 0}, {"KPUDSC", 0},
    {"KPUBND", 0},        {"KPUDEF", 0},  {"KPUSRV", TTC_SERVER}, {"KPUSES", TTC_USER},
};

}  // extern "C"
