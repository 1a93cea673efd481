// A line-based chat client over TCP to a configured server.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <stdio.h>

int main(int argc, char **argv) {
  const char *host = argc > 1 ? argv[1] : "chat.example.test";
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  struct addrinfo hints = {0}, *res;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, "6667", &hints, &res)) { fprintf(stderr, "unknown host %s\n", host); return 1; }
  SOCKET s = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  if (connect(s, res->ai_addr, (int)res->ai_addrlen)) { fprintf(stderr, "cannot connect\n"); return 1; }
  freeaddrinfo(res);
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    send(s, line, (int)strlen(line), 0);
    int n = recv(s, line, sizeof line - 1, 0);
    if (n <= 0) break;
    line[n] = 0;
    fputs(line, stdout);
  }
  closesocket(s);
  WSACleanup();
  return 0;
}
