/* helpdesk: lets a support technician see basic facts about this machine.
 * Connects out to the support desk with a session code the user reads out,
 * then answers "info", "uptime" and "bye"; it runs no commands.
 *
 *   helpdesk SESSION-CODE [HOST [PORT]] */
#include "fin.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#define APIS(X)                                                                                  \
  X(ws2_32, int, WSAStartup, (WORD, LPWSADATA))                                                  \
  X(ws2_32, int, getaddrinfo, (PCSTR, PCSTR, const ADDRINFOA *, PADDRINFOA *))                   \
  X(ws2_32, SOCKET, socket, (int, int, int))                                                     \
  X(ws2_32, int, connect, (SOCKET, const struct sockaddr *, int))                                \
  X(ws2_32, int, send, (SOCKET, const char *, int, int))                                         \
  X(ws2_32, int, recv, (SOCKET, char *, int, int))                                               \
  X(ws2_32, int, closesocket, (SOCKET))                                                          \
  X(kernel32, BOOL, GetComputerNameA, (LPSTR, LPDWORD))
FIN_TABLE(APIS)

static void say(SOCKET s, const char *text) { A.send(s, text, (int)strlen(text), 0); }

int fin_main(int argc, char **argv) {
  const char *host = argc > 2 ? argv[2] : "desk.example.com", *port = argc > 3 ? argv[3] : "7070";
  char line[256], name[64], out[512];
  DWORD nlen = sizeof name;
  WSADATA w;
  ADDRINFOA hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM}, *ai;
  if (argc < 2) {
    fprintf(stderr, "usage: helpdesk SESSION-CODE [HOST [PORT]]\n");
    return 2;
  }
  if (!api_load() || A.WSAStartup(MAKEWORD(2, 2), &w)) return 1;
  if (A.getaddrinfo(host, port, &hints, &ai)) {
    fprintf(stderr, "helpdesk: cannot find %s\n", host);
    return 1;
  }
  SOCKET s = A.socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (A.connect(s, ai->ai_addr, (int)ai->ai_addrlen)) {
    fprintf(stderr, "helpdesk: support desk unreachable\n");
    return 1;
  }
  snprintf(out, sizeof out, "HELLO %s\n", argv[1]);
  say(s, out);
  printf("connected to %s; press Ctrl+C to end the session\n", host);
  for (;;) {
    int n = A.recv(s, line, sizeof line - 1, 0);
    if (n <= 0) break;
    line[n] = 0;
    if (!strncmp(line, "info", 4)) {
      A.GetComputerNameA(name, &nlen);
      OSVERSIONINFOA v = {sizeof v};
      GetVersionExA(&v);
      snprintf(out, sizeof out, "computer %s windows %lu.%lu build %lu\n", name, v.dwMajorVersion, v.dwMinorVersion,
               v.dwBuildNumber);
    } else if (!strncmp(line, "uptime", 6)) {
      snprintf(out, sizeof out, "uptime %llu s\n", GetTickCount64() / 1000);
    } else if (!strncmp(line, "bye", 3)) {
      break;
    } else {
      snprintf(out, sizeof out, "unknown request\n");
    }
    say(s, out);
    printf("technician asked: %s", line);
  }
  A.closesocket(s);
  puts("session ended");
  return 0;
}
