// Refuses outgoing TCP connections and UDP sends to listed addresses before
// any packet leaves, and tells user space who tried.
//
// Attached to a cgroup as cgroup/connect4, connect6, sendmsg4 and sendmsg6.
// Returning 0 makes connect() and sendmsg() fail with EPERM.
// linux/bpf.h first: libbpf's helper headers use its types.
#include <linux/bpf.h>

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "connect_guard_event.h"

char LICENSE[] SEC("license") = "GPL";

// Keys in network byte order; the value is unused.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, ZUVO_GUARD_MAX_ADDRESSES);
  __type(key, __u32);
  __type(value, __u8);
} blocked4 SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, ZUVO_GUARD_MAX_ADDRESSES);
  __type(key, struct zuvo_guard_ip6);
  __type(value, __u8);
} blocked6 SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 256 * 1024);
} events SEC(".maps");

static __always_inline void report(struct bpf_sock_addr* ctx, __u32 family, const __u32 ip[4],
                                   __u32 kind) {
  struct zuvo_guard_event* e = bpf_ringbuf_reserve(&events, sizeof *e, 0);
  if (!e) return;  // a full buffer still refuses; only the report is lost
  __u64 id = bpf_get_current_pid_tgid();
  e->tgid = id >> 32;
  e->tid = (__u32)id;
  e->family = family;
  e->kind = kind;
  e->port = bpf_ntohs((__u16)ctx->user_port);
  e->addr[0] = ip[0];
  e->addr[1] = ip[1];
  e->addr[2] = ip[2];
  e->addr[3] = ip[3];
  bpf_ringbuf_submit(e, 0);
}

static __always_inline int judge4(struct bpf_sock_addr* ctx, __u32 kind) {
  __u32 ip = ctx->user_ip4;
  if (!bpf_map_lookup_elem(&blocked4, &ip)) return 1;
  __u32 full[4] = {ip, 0, 0, 0};
  report(ctx, 4, full, kind);
  return 0;
}

static __always_inline int judge6(struct bpf_sock_addr* ctx, __u32 kind) {
  struct zuvo_guard_ip6 key;
  key.addr[0] = ctx->user_ip6[0];
  key.addr[1] = ctx->user_ip6[1];
  key.addr[2] = ctx->user_ip6[2];
  key.addr[3] = ctx->user_ip6[3];
  // ::ffff:a.b.c.d reaches the IPv4 host a.b.c.d: judged by the IPv4 list.
  if (key.addr[0] == 0 && key.addr[1] == 0 && key.addr[2] == bpf_htonl(0xffff)) {
    __u32 ip = key.addr[3];
    if (!bpf_map_lookup_elem(&blocked4, &ip)) return 1;
    __u32 full[4] = {ip, 0, 0, 0};
    report(ctx, 4, full, kind);
    return 0;
  }
  if (!bpf_map_lookup_elem(&blocked6, &key)) return 1;
  report(ctx, 6, key.addr, kind);
  return 0;
}

SEC("cgroup/connect4")
int guard_connect4(struct bpf_sock_addr* ctx) {
  return judge4(ctx, ZUVO_GUARD_CONNECT);
}

SEC("cgroup/connect6")
int guard_connect6(struct bpf_sock_addr* ctx) {
  return judge6(ctx, ZUVO_GUARD_CONNECT);
}

SEC("cgroup/sendmsg4")
int guard_sendmsg4(struct bpf_sock_addr* ctx) {
  return judge4(ctx, ZUVO_GUARD_SEND);
}

SEC("cgroup/sendmsg6")
int guard_sendmsg6(struct bpf_sock_addr* ctx) {
  return judge6(ctx, ZUVO_GUARD_SEND);
}
