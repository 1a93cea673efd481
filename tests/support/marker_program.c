/* Leaves a mark the moment it runs: its constructor appends "ctor" and its
 * main "main" to the file named by ZUVO_MARK. Built as a program and as a
 * library; a start the protection refused leaves the file empty. With an
 * argument the program then sleeps that many seconds. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Mark(const char* what) {
  const char* file = getenv("ZUVO_MARK");
  if (!file) return;
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (write(fd, what, strlen(what)) < 0) {
  }
  close(fd);
}

__attribute__((constructor)) static void Early(void) {
  Mark("ctor\n");
}

#ifndef ZUVO_MARKER_LIBRARY
int main(int argc, char** argv) {
  Mark("main\n");
  if (argc > 1) sleep((unsigned)atoi(argv[1]));
  return 0;
}
#endif
