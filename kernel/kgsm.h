// The generic contexts of the kernel layer and the host's service-function
// table. The kernel layer keeps no global variables: per-process state lives
// in kgsmp, what the processes of an instance share in kgsms, per-user data in
// kgsmu; the host is reached only through the table kgsf installed in kgsmp.
#ifndef QUILL_KERNEL_KGSM_H
#define QUILL_KERNEL_KGSM_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgedef.h"

extern "C" {

typedef struct kgsms kgsms;
typedef struct kgsmu kgsmu;
typedef struct kgsf kgsf;
typedef struct kghds kghds;              // heap descriptor (heap manager)
typedef struct kgsfmem kgsfmem;          // top-level extent callbacks (heap manager)
typedef struct kgslt kgslt;              // a host latch
typedef struct kggrandctx kggrandctx;    // random generator state
typedef struct kglsimsg kglsimsg;        // shared-pool simulator's shared area
typedef struct kglsimpg kglsimpg;        // its process area
typedef struct kglsg kglsg;              // the library cache's shared area
typedef struct dbgc dbgc;                // diagnostic context
typedef struct lxglo lxglo;              // language global area
typedef struct lxlhd lxlhd;              // language handle
typedef struct kgs_heap_t kgs_heap_t;    // slab heap
typedef struct kgs_control_t kgs_control_t;
typedef struct skgm_cx skgm_cx;          // the OS layer's memory service
typedef struct kgb_instance_t kgb_instance_t;
typedef struct kgt_table_t kgt_table_t;
typedef void (*kgs_get_t)(void);
typedef void (*kgs_release_t)(void);
// The safe fill of process-private pools: address, byte, length, the
// element's comment and the heap's (0 without a heap).
typedef void (*kgs_memset_t)(void *addr, int byte, uint64_t len, const char *comment, const char *heap_comment);

// Areas of other kernel components embedded in the contexts. Each owner gives
// its area its fields; until then the room is reserved.
struct kghpg {                 // heap manager's process area
  uint32_t chkflags_kghpg;     // check flags
  int32_t errdepth_kghpg;      // nesting of heap error reports; every unwinding clears it
  uintptr_t reserved_kghpg[62];
};
struct kghmpg { uintptr_t reserved_kghmpg[8]; };          // heap stack state
struct kghmprotpg { uintptr_t reserved_kghmprotpg[32]; }; // overrun protection
struct kghstpg { uintptr_t reserved_kghstpg[4]; };        // statistics categories
struct kgsup { void *words_kgsup[5]; };                   // host's user and call links
struct kgstmPg { uint64_t reserved_kgstmPg[64]; };        // timestamp translation
typedef struct kgs_process_t kgs_process_t;     // recovery area (kernel/kgsrf)
typedef struct kgs_ring_entry_t kgs_ring_entry_t;
// The slab allocator's process area.
struct kgs_pga_reserve_t {
  kgs_process_t *process_kgspga;     // installed recovery area
  const void *poison_kgspga;         // poison pattern, 0 = 32 bytes of 0xFF
  uint32_t poison_len_kgspga;
  kgs_ring_entry_t *ring_kgspga;     // trace ring, 0 = none
  uint32_t ring_counter_kgspga;      // next entry number
  uint32_t ring_mask_kgspga;         // entries - 1, entries a power of two
  uintptr_t stack_kgspga[27];        // the stack heap's state
};
struct kghsg { uintptr_t reserved_kghsg[256]; };          // heap manager's shared area
struct kghrearr { uintptr_t reserved_kghrearr[1496]; };   // heap recovery array: 8 entries
struct kgs_sga_reserve_t { uintptr_t reserved_kgs_sga[32]; };
struct kgstmSg { uint64_t reserved_kgstmSg[8]; };
// The XML database's area: its trace bucket list and the heap it lives in.
struct qmdpg { void *bktlist_qmdpg; kghds *bktheap_qmdpg; };
// The client layer's words: its per-process record, thread-safety context,
// the client's memory callbacks with their context, and its heap statistics.
typedef void *(*kpggmal_t)(void *mctx, size_t size);
typedef void (*kpggmfr_t)(void *mctx, void *mem);
struct kpummpgastat { uintptr_t reserved_kpummpgastat[8]; };

// Field lists in declaration order: (C type, type text as published, name).
#define KGSMP_FIELDS(X) \
  X(kgsms *, "kgsms *", kgsmsp_) \
  X(kgsmu *, "kgsmu *", kgsmup_) \
  X(kghds *, "kghds *", kgsmpg_) \
  X(void *, "void *", kgsmp0_) \
  X(void *, "void *", kgsmp1_) \
  X(void *, "void *", kgsmp2_) \
  X(void *, "void *", kgsmp3_) \
  X(void *, "void *", kgsmp4_) \
  X(void *, "void *", kgsmp5_) \
  X(void *, "void *", kgsmp6_) \
  X(void *, "void *", kgsmp7_) \
  X(void *, "void *", kgsmp8_) \
  X(void *, "void *", kgsmp9_) \
  X(uint32_t, "ub4", kgsmpx_) \
  X(uint32_t, "ub4", kgsmpy_) \
  X(void *, "void *", kgsmpz_) \
  X(kghpg, "kghpg", kghpga_) \
  X(kghmpg, "kghmpg", kghmpga_) \
  X(kghmprotpg, "kghmprotpg", kghmprotpga_) \
  X(kghstpg, "kghstpg", kghstpga_) \
  X(uint32_t, "ub4", kghstdeszpga_) \
  X(kglsimpg *, "kglsimpg *", kglsimpga_) \
  X(kgefa *, "kgefa *", kgefac_) \
  X(lxglo *, "lxglo *", kgelxg_) \
  X(kgepg, "kgepg", kgepga_) \
  X(uint32_t, "ub4", kgeemsg_) \
  X(uint32_t, "ub4", kgestkguard_) \
  X(skgm_cx *, "skgm_cx *", kgeskgmcx_) \
  X(int32_t, "sword", kge_max_snap_) \
  X(int32_t, "sword", kge_current_snap_) \
  X(kge_error_snap *, "kge_error_snap *", kge_error_snap_arr_) \
  X(int32_t *, "sword *", kgsdtf_) \
  X(kggrandctx *, "kggrandctx *", kggrpga_) \
  X(const kgsf *, "const kgsf *", kgsfpt_) \
  X(kgsup, "kgsup", kgsupg_) \
  X(kgs_heap_t **, "kgs_heap_t **", kgs_top_pga_) \
  X(kgs_heap_t **, "kgs_heap_t **", kgs_top_sga_) \
  X(kgs_heap_t **, "kgs_heap_t **", kgs_top_uga_) \
  X(kgs_heap_t **, "kgs_heap_t **", kgs_top_cga_) \
  X(kgs_pga_reserve_t, "kgs_pga_reserve_t", kgs_pga_) \
  X(kgs_control_t *, "kgs_control_t *", kgs_pga_control_) \
  X(kgb_instance_t *, "kgb_instance_t *", kgs_pga_instance_) \
  X(kgs_control_t *, "kgs_control_t *", kgs_sga_control_) \
  X(kgb_instance_t *, "kgb_instance_t *", kgs_sga_instance_) \
  X(kgs_heap_t *, "kgs_heap_t *", kgs_pga_stack_) \
  X(kgs_get_t, "kgs_get_t", kgs_get_) \
  X(kgs_release_t, "kgs_release_t", kgs_release_) \
  X(kgs_memset_t, "kgs_memset_t", kgs_safe_memset_) \
  X(kgt_table_t *volatile, "kgt_table_t * volatile", kgt_pga_table_) \
  X(kgt_table_t *volatile, "kgt_table_t * volatile", kgt_sga_table_) \
  X(dbgc *, "dbgc *", dbgc_) \
  X(kgstmPg, "kgstmPg", kgstmPg_) \
  X(kghds *, "kghds *", kgsmqch_) \
  X(qmdpg, "qmdpg", qmdpga_) \
  X(void *, "void *", kpggpg_) \
  X(void *, "void *", kpgglts_) \
  X(void *, "void *", kpggmcx_) \
  X(kpggmal_t, "kpggmal_t", kpggmal_) \
  X(kpggmfr_t, "kpggmfr_t", kpggmfr_) \
  X(kpummpgastat, "kpummpgastat", kpummpgastat_) \
  X(kghds *, "kghds *", dbgrmkih_) \
  X(void *, "void *", dbgrmkit_)

#define KGSMS_FIELDS(X) \
  X(kghds *, "kghds *", kgsmsg_) \
  X(void *, "void *", kgsms0_) \
  X(void *, "void *", kgsms1_) \
  X(void *, "void *", kgsms2_) \
  X(void *, "void *", kgsms3_) \
  X(void *, "void *", kgsms4_) \
  X(void *, "void *", kgsms5_) \
  X(void *, "void *", kgsms6_) \
  X(void *, "void *", kgsms7_) \
  X(void *, "void *", kgsms8_) \
  X(void *, "void *", kgsms9_) \
  X(uint32_t, "ub4", kgsmsx_) \
  X(uint32_t, "ub4", kgsmsy_) \
  X(void *, "void *", kgsmsz_) \
  X(kgslt *, "kgslt *", kghlat_p) \
  X(int32_t, "sword", kghlat_plf_) \
  X(kgslt **, "kgslt **", kghclat_) \
  X(kghsg, "kghsg", kghsga_) \
  X(kghrearr, "kghrearr", kghrec_) \
  X(uintptr_t, "uword", kghla01_) \
  X(uintptr_t, "uword", kghla02_) \
  X(uintptr_t, "uword", kghla03_) \
  X(uintptr_t, "uword", kghla04_) \
  X(uintptr_t, "uword", kghla05_) \
  X(uintptr_t, "uword", kghla06_) \
  X(uintptr_t, "uword", kghla07_) \
  X(uintptr_t, "uword", kghla08_) \
  X(uintptr_t, "uword", kghla09_) \
  X(uintptr_t, "uword", kghla10_) \
  X(uintptr_t, "uword", kghla11_) \
  X(uintptr_t, "uword", kghla12_) \
  X(uintptr_t, "uword", kghla13_) \
  X(uintptr_t, "uword", kghla14_) \
  X(uintptr_t, "uword", kghla15_) \
  X(uintptr_t, "uword", kghla16_) \
  X(uintptr_t, "uword", kghla17_) \
  X(uintptr_t, "uword", kghla18_) \
  X(uintptr_t, "uword", kghla19_) \
  X(uintptr_t, "uword", kghla20_) \
  X(uintptr_t, "uword", kghla21_) \
  X(uintptr_t, "uword", kghla22_) \
  X(uintptr_t, "uword", kghla23_) \
  X(uintptr_t, "uword", kghla24_) \
  X(uintptr_t, "uword", kghla25_) \
  X(uintptr_t, "uword", kghla26_) \
  X(uintptr_t, "uword", kghla27_) \
  X(uintptr_t, "uword", kghla28_) \
  X(uintptr_t, "uword", kghla29_) \
  X(uintptr_t, "uword", kghla30_) \
  X(uintptr_t, "uword", kghla31_) \
  X(uintptr_t, "uword", kghla32_) \
  X(uintptr_t, "uword", kghla33_) \
  X(uintptr_t, "uword", kghla34_) \
  X(uintptr_t, "uword", kghla35_) \
  X(uintptr_t, "uword", kghla36_) \
  X(uintptr_t, "uword", kghla37_) \
  X(uintptr_t, "uword", kghla38_) \
  X(uintptr_t, "uword", kghla39_) \
  X(uintptr_t, "uword", kghla40_) \
  X(uintptr_t, "uword", kghla41_) \
  X(uintptr_t, "uword", kghla42_) \
  X(uintptr_t, "uword", kghla43_) \
  X(uintptr_t, "uword", kghla44_) \
  X(uintptr_t, "uword", kghla45_) \
  X(uintptr_t, "uword", kghla46_) \
  X(uintptr_t, "uword", kghla47_) \
  X(uintptr_t, "uword", kghla48_) \
  X(uintptr_t, "uword", kghla49_) \
  X(uintptr_t, "uword", kghla50_) \
  X(uintptr_t, "uword", kghla51_) \
  X(uintptr_t, "uword", kghla52_) \
  X(uintptr_t, "uword", kghla53_) \
  X(uintptr_t, "uword", kghla54_) \
  X(uintptr_t, "uword", kghla55_) \
  X(uintptr_t, "uword", kghla56_) \
  X(uintptr_t, "uword", kghla57_) \
  X(uintptr_t, "uword", kghla58_) \
  X(uintptr_t, "uword", kghla59_) \
  X(uintptr_t, "uword", kghla60_) \
  X(uintptr_t, "uword", kghla61_) \
  X(uintptr_t, "uword", kghla62_) \
  X(uintptr_t, "uword", kghla63_) \
  X(uintptr_t, "uword", kghla64_) \
  X(uintptr_t, "uword", kghla65_) \
  X(uintptr_t, "uword", kghla66_) \
  X(uintptr_t, "uword", kghla67_) \
  X(uintptr_t, "uword", kghla68_) \
  X(uintptr_t, "uword", kghla69_) \
  X(uintptr_t, "uword", kghla70_) \
  X(uintptr_t, "uword", kghla71_) \
  X(uintptr_t, "uword", kghla72_) \
  X(uintptr_t, "uword", kghla73_) \
  X(uintptr_t, "uword", kghla74_) \
  X(uintptr_t, "uword", kghla75_) \
  X(uintptr_t, "uword", kghla76_) \
  X(uintptr_t, "uword", kghla77_) \
  X(uintptr_t, "uword", kghla78_) \
  X(uintptr_t, "uword", kghla79_) \
  X(uintptr_t, "uword", kghla80_) \
  X(uintptr_t, "uword", kghla81_) \
  X(uintptr_t, "uword", kghla82_) \
  X(uintptr_t, "uword", kghla83_) \
  X(uintptr_t, "uword", kghla84_) \
  X(uintptr_t, "uword", kghla85_) \
  X(uintptr_t, "uword", kghla86_) \
  X(uintptr_t, "uword", kghla87_) \
  X(uintptr_t, "uword", kghla88_) \
  X(uintptr_t, "uword", kghla89_) \
  X(uintptr_t, "uword", kghla90_) \
  X(uintptr_t, "uword", kghla91_) \
  X(uintptr_t, "uword", kghla92_) \
  X(uintptr_t, "uword", kghla93_) \
  X(uintptr_t, "uword", kghla94_) \
  X(uintptr_t, "uword", kghla95_) \
  X(kgslt *, "kgslt *", kglsimlat_p) \
  X(kgslt *, "kgslt *", kglsimalolat_p) \
  X(kglsimsg *, "kglsimsg *", kglsimsga_) \
  X(uintptr_t, "uword", kglsimla01_) \
  X(uintptr_t, "uword", kglsimla02_) \
  X(uintptr_t, "uword", kglsimla03_) \
  X(uintptr_t, "uword", kglsimla04_) \
  X(uintptr_t, "uword", kglsimla05_) \
  X(uintptr_t, "uword", kglsimla06_) \
  X(uintptr_t, "uword", kglsimla07_) \
  X(uintptr_t, "uword", kglsimla08_) \
  X(uintptr_t, "uword", kglsimla09_) \
  X(uintptr_t, "uword", kglsimla10_) \
  X(uintptr_t, "uword", kglsimla11_) \
  X(uintptr_t, "uword", kglsimla12_) \
  X(uintptr_t, "uword", kglsimla13_) \
  X(uintptr_t, "uword", kglsimla14_) \
  X(uintptr_t, "uword", kglsimla15_) \
  X(kglsg *, "kglsg *", kglsga_) \
  X(kgs_sga_reserve_t, "kgs_sga_reserve_t", kgs_sga_) \
  X(uintptr_t, "uword", kgs_heap_where_) \
  X(uintptr_t, "uword", kgs_pool_where_) \
  X(uintptr_t, "uword", kgs_pool_swap_where_) \
  X(uintptr_t, "uword", kgs_detach_where_) \
  X(uintptr_t, "uword", kgs_detach_yield_where_) \
  X(uintptr_t, "uword", kgs_bucket_where_) \
  X(uintptr_t, "uword", kgs_bucket_retry_where_) \
  X(uintptr_t, "uword", kgs_blob_alloc_where_) \
  X(uintptr_t, "uword", kgs_blob_free_where_) \
  X(uintptr_t, "uword", kgs_create_where_) \
  X(uintptr_t, "uword", kgs_delete_where_) \
  X(kgslt *, "kgslt *", kgs_heap_latch_p) \
  X(kgslt *, "kgslt *", kgs_heap_parent_p) \
  X(kgslt *, "kgslt *", kgs_pool_latch_p) \
  X(kgslt *, "kgslt *", kgs_pool_parent_p) \
  X(kgslt *, "kgslt *", kgs_bucket_parent_p) \
  X(kgslt *, "kgslt *", kgs_blob_latch_p) \
  X(kgslt *, "kgslt *", kgs_blob_parent_p) \
  X(uintptr_t, "uword", kgb_create_where_) \
  X(uintptr_t, "uword", kgb_destroy_where_) \
  X(uintptr_t, "uword", kgb_instance_where_) \
  X(kgslt *, "kgslt *", kgb_latch_p) \
  X(kgslt *, "kgslt *", kgb_parent_p) \
  X(kgt_table_t *volatile, "kgt_table_t * volatile", kgt_sga_next_) \
  X(kgslt *, "kgslt *", kgt_latch_p) \
  X(uintptr_t, "uword", kgt_add_where_) \
  X(uintptr_t, "uword", kgt_remove_where_) \
  X(kgslt *, "kgslt *", dbgd_group_parent_p) \
  X(uintptr_t, "uword", dbgd_group_where_) \
  X(kgslt *, "kgslt *", dbgd_sync_parent_) \
  X(kgslt *, "kgslt *", dbgd_sync_child_) \
  X(kgstmSg, "kgstmSg", kgstmSg_) \
  X(int32_t, "sword", kgxgnWFinit_) \
  X(int32_t, "sword", kgxgnWFreg_) \
  X(int32_t, "sword", kgxgnWFgqry_) \
  X(int32_t, "sword", kgxgnWFdataqry_) \
  X(int32_t, "sword", kgxgnWFdataupd_) \
  X(int32_t, "sword", kgxgnWFxgrp_) \
  X(int32_t, "sword", kgxgnWFqry_) \
  X(int32_t, "sword", kgxgnWFact_) \
  X(int32_t, "sword", kgxgnWFdbg_) \
  X(int32_t, "sword", kgxgnWFxipcdmp_) \
  X(int32_t, "sword", kgzplnWEinit_) \
  X(int32_t, "sword", kgzplnWEterm_) \
  X(int32_t, "sword", kgzplnWEget_) \
  X(int32_t, "sword", kgzplnWEset_) \
  X(int32_t, "sword", kgzplnWEerr_) \
  X(int32_t, "sword", dbgrf_file_lock_wait_event_) \
  X(int32_t, "sword", dbgrf_block_file_read_wait_event_) \
  X(int32_t, "sword", dbgrf_block_file_write_wait_event_)

#define KGSMU_FIELDS(X) \
  X(kghds *, "kghds *", kgsmug_) \
  X(void *, "void *", kgsmu0_) \
  X(void *, "void *", kgsmu1_) \
  X(void *, "void *", kgsmu2_) \
  X(void *, "void *", kgsmu3_) \
  X(void *, "void *", kgsmu4_) \
  X(void *, "void *", kgsmu5_) \
  X(void *, "void *", kgsmu6_) \
  X(void *, "void *", kgsmu7_) \
  X(void *, "void *", kgsmu8_) \
  X(void *, "void *", kgsmu9_) \
  X(lxlhd *, "lxlhd *", kgsulid_) \
  X(lxglo *, "lxglo *", kgsuglo_)

#define KGSM_DECLARE_FIELD(ctype, text, name) ctype name;

// The generic process context.
struct kgsmp {
  KGSMP_FIELDS(KGSM_DECLARE_FIELD)
};

// The generic shared context.
struct kgsms {
  KGSMS_FIELDS(KGSM_DECLARE_FIELD)
};

// The generic user context.
struct kgsmu {
  KGSMU_FIELDS(KGSM_DECLARE_FIELD)
};

// A row of the published field tables; a row of zeros ends each table.
struct kgsmfv {
  const char *type_kgsmfv;
  const char *name_kgsmfv;
  uint32_t size_kgsmfv;
  uint32_t offset_kgsmfv;
};

extern const kgsmfv kgsmpfv[];
extern const kgsmfv kgsmsfv[];
extern const kgsmfv kgsmufv[];

// One read-only offset constant per field, named like the field.
#define KGSM_DECLARE_OFFSET(ctype, text, name) extern const uint32_t name;
KGSMP_FIELDS(KGSM_DECLARE_OFFSET)
KGSMS_FIELDS(KGSM_DECLARE_OFFSET)
KGSMU_FIELDS(KGSM_DECLARE_OFFSET)

// The request of the call_stack slot: six words 0, 100, 1, buffer, size, 1.
struct kgsfcsr {
  uintptr_t w0_kgsfcsr;
  uintptr_t w1_kgsfcsr;
  uintptr_t w2_kgsfcsr;
  char *buf_kgsfcsr;
  size_t size_kgsfcsr;
  uintptr_t w5_kgsfcsr;
};

// A wait record: an event number and a text naming the place of the wait,
// with the tag, flag word and time-out (hundredths of a second) that the
// repository's waits supply; fields a caller does not name stay zero.
struct kgsfwrec {
  int32_t event_kgsfwrec;
  const char *where_kgsfwrec;
  uint16_t tag_kgsfwrec;
  uint32_t flag_kgsfwrec;
  uint32_t timeout_kgsfwrec;
};

// The host's wait interface, reached through the wait_services slot.
struct kgsfws {
  void (*heap_free_kgsfws)(kgsmp *ctx, int32_t event, int32_t w1, int32_t w2, const char *name,
                           int32_t w3, void *heap, int32_t w4, uint32_t slabs, uintptr_t z1,
                           uintptr_t z2, uintptr_t z3, uintptr_t z4, uintptr_t z5, uintptr_t z6,
                           uintptr_t z7);
  void (*after_trace_kgsfws)(kgsmp *ctx);   // called after the error stack went to the trace
  void (*begin_wait_kgsfws)(kgsmp *ctx, kgsfwrec *wait);
  void (*end_wait_kgsfws)(kgsmp *ctx, kgsfwrec *wait);
};

// The service-function table: read-only callbacks and data words of the
// host. Slots marked optional are tested before each call.
struct kgsf {
  int (*trace_printf)(kgsmp *ctx, const char *fmt, ...);
  int (*trace_write)(kgsmp *ctx, const char *text, size_t len);
  int (*alert_write)(kgsmp *ctx, const char *text, size_t len);
  void (*trace_flush)(kgsmp *ctx);
  int (*trace_file_name)(kgsmp *ctx, char *buf);                   // optional
  int32_t (*event_level)(kgsmp *ctx, int32_t event);                // optional
  int (*dump)(kgsmp *ctx, int32_t level);                           // optional
  int (*latch_get)(kgsmp *ctx, kgslt *latch, int32_t mode, void *obj, uintptr_t where);
  void (*latch_free)(kgsmp *ctx, kgslt *latch);
  void (*yield)(kgsmp *ctx, int32_t how, uintptr_t z1, uintptr_t z2, uintptr_t z3, uintptr_t z4,
                uintptr_t z5, uintptr_t z6, uintptr_t z7);
  int (*interrupt_check)(kgsmp *ctx);
  int (*skip_heap_check)(kgsmp *ctx, void *user);                   // optional
  void (*crash)(kgsmp *ctx);                                        // must not return
  int (*latch_get_ordered)(kgsmp *ctx, kgslt *latch, kgslt *subpool, kgslt *held);
  kgslt *(*latch_switch)(kgsmp *ctx, kgslt *wanted, kgslt *released);
  const kgsfws *wait_services;                                      // optional
  uintptr_t call_heap_position;
  void (*latch_init)(kgsmp *ctx, kgslt *parent, void *mem);
  size_t latch_size;
  int (*latch_held)(kgsmp *ctx, kgslt *latch);
  int32_t list_check_event;
  size_t (*message_formatter)(kgsmp *ctx, char *buf, size_t size, int32_t err, int32_t argc,
                              const char *const *argv, const size_t *argl);   // optional
  int32_t (*alternate_message)(kgsmp *ctx, int32_t err);            // optional
  void (*pop_hook)(kgsmp *ctx, int32_t depth);                      // optional
  const char *product;
  const char *facility;
  const char *language;
  int32_t internal_error;
  int32_t fatal_error;
  kgsfmem *const *extent_allocators;
  int (*protect)(kgsmp *ctx, void *addr, size_t len, int32_t mode); // optional
  int32_t process_memory_error;
  int32_t shared_memory_error;
  int32_t heap_check_event;
  void (*latch_destroy)(kgsmp *ctx, kgslt *parent, void *mem);
  int (*trace_printf_typed)(kgsmp *ctx, const char *fmt, int32_t count, ...);
  void (*latch_recover_create)(kgsmp *ctx, kgslt *parent, void *mem, int32_t how);
  void (*latch_recover_destroy)(kgsmp *ctx, kgslt *parent, void *mem, int32_t how);
  void (*call_stack)(kgsmp *ctx, kgsfcsr *req);
  int (*error_hook)(kgsmp *ctx, kgefa *fac, int32_t err);           // optional
  int (*address_valid)(kgsmp *ctx, const void *addr);
  int (*incident_dump)(kgsmp *ctx, int32_t level);                  // optional
  void (*latch_release_orphan)(kgsmp *ctx, kgslt *latch);
  void *(*process_context)(kgsmp *ctx);                             // optional
  int (*resignal_mandatory)(kgsmp *ctx, kgefa *fac, int32_t err);   // optional
  int (*mandatory_check_enabled)(void);                             // optional
  // 0 when the first latch is not taken while the second is held. Optional.
  int (*latch_wait_test)(kgsmp *ctx, kgslt *latch, kgslt *held);
  // The host's OS-layer callback table, for the clients that make their own
  // process-layer and cluster contexts. Optional.
  const struct skgcb *os_callbacks;
};

// The level of a diagnostic event: asked only while the host's events word is
// nonzero and the slot is filled.
inline int32_t kgsm_event_level(kgsmp *ctx, int32_t event) {
  const kgsf *sf = ctx->kgsfpt_;
  if (!ctx->kgsdtf_ || *ctx->kgsdtf_ == 0 || !sf->event_level) return 0;
  return sf->event_level(ctx, event);
}

// True when any diagnostic event is set for the process.
inline bool kgsm_events_set(kgsmp *ctx) {
  return ctx->kgsdtf_ && *ctx->kgsdtf_ != 0 && ctx->kgsfpt_->event_level;
}

}  // extern "C"

#endif
