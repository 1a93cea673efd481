// What the connect guard's kernel side and its loader share: the report of
// one refused connection or send, and the map key of an IPv6 address.
// Plain C, for both the BPF program and the C++ loader.
#ifndef ZUVO_PLATFORM_BPF_CONNECT_GUARD_EVENT_H_
#define ZUVO_PLATFORM_BPF_CONNECT_GUARD_EVENT_H_

#include <linux/types.h>

#define ZUVO_GUARD_MAX_ADDRESSES 65536
#define ZUVO_GUARD_CONNECT 1  // connect(): TCP, or UDP given a peer
#define ZUVO_GUARD_SEND 2     // sendto()/sendmsg() with an address

struct zuvo_guard_ip6 {
  __u32 addr[4];  // network byte order
};

struct zuvo_guard_event {
  __u32 tgid;     // the process
  __u32 tid;      // the thread that tried
  __u32 family;   // 4 or 6 (an IPv4-mapped IPv6 address comes as 4)
  __u32 kind;     // ZUVO_GUARD_CONNECT or ZUVO_GUARD_SEND
  __u32 port;     // host byte order
  __u32 addr[4];  // network byte order; IPv4 in addr[0]
};

#endif  // ZUVO_PLATFORM_BPF_CONNECT_GUARD_EVENT_H_
