/* The floor of a hand-over: connect to a Unix-domain socket, write 64 bytes, exit 0.
 * Built twice: plain, and linked against GTK 3 and WebKitGTK 4.1 without calling them, which
 * measures what loading those libraries costs a process that does nothing else. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
    return 2;
  }
  struct sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof(address.sun_path))
    return 2;
  strcpy(address.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0)
    return 1;
  /* A well-formed launch message padded to 64 bytes, so the running instance does the same
   * work for every kind of launch. */
  char message[64];
  memset(message, 'x', sizeof(message));
  memcpy(message, "/\0\0floor\0", 9);
  if (send(fd, message, sizeof(message), MSG_NOSIGNAL) != (ssize_t)sizeof(message))
    return 1;
  close(fd);
  return 0;
}
