/* Floor for the typed-ahead listing: the least a program must do to list a profile file the
 * way the door does, over the line named by VORMICA_COM1 in raw mode. It plays the door's
 * path from the splash to the listing in a few prompts, then sends each line of FILE as the
 * door does (color, text, CR, reset, LF), a more-prompt after every 23 lines that takes one
 * answer (read in blocks, waiting only when none is in hand), and output gathered in writes of
 * 4 KB or more. Ends at D, or when the other end hangs up.
 *
 * With FLOOR_LIST_POLL=1 in the environment it waits as a door must, which also hears
 * signals, a monitor and a time limit: in poll() on the line, a pipe and a listening socket,
 * then reads.
 *
 *   floor_list [FILE]   (BIG.DAT in the working directory when not given) */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "floor_line.h"

static int line = -1;
static struct pollfd also[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}}; /* the pipe, the socket */
static int wait_in_poll = 0;
static char in[4096];
static ssize_t in_len = 0, in_pos = 0;
static char out[65536];
static size_t out_len = 0;

static void flush_out(void) {
  for (size_t done = 0; done < out_len;) {
    ssize_t w = write(line, out + done, out_len - done);
    if (w <= 0) exit(0);
    done += (size_t)w;
  }
  out_len = 0;
}

static void put(const char *s, size_t n) {
  if (out_len + n > sizeof out) flush_out();
  memcpy(out + out_len, s, n);
  out_len += n;
  if (out_len >= 4096) flush_out();
}

static void puts_(const char *s) { put(s, strlen(s)); }

/* The next byte from the caller; what is held goes out before a wait. */
static char next_byte(void) {
  if (in_pos == in_len) {
    flush_out();
    if (wait_in_poll) {
      struct pollfd f[3] = {{line, POLLIN, 0}, also[0], also[1]};
      poll(f, 3, 60000);
    }
    in_len = read(line, in, sizeof in);
    if (in_len <= 0) exit(0);
    in_pos = 0;
  }
  return in[in_pos++];
}

/* One answer: the bytes up to Enter. Returns its first byte. */
static char answer(void) {
  char first = 0, c;
  int n = 0;
  while ((c = next_byte()) != '\r')
    if (n++ == 0) first = c;
  return first;
}

int main(int argc, char **argv) {
  FILE *f = fopen(argc > 1 ? argv[1] : "BIG.DAT", "rb");
  line = open_raw_line();
  if (!f || line < 0) return 1;
  const char *p = getenv("FLOOR_LIST_POLL");
  if (p && *p == '1') {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    also[0].fd = pipe_fds[0];
    also[1].fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr addr = {AF_UNIX, {0}}; /* bound to a name of the kernel's choosing */
    if (also[1].fd < 0 || bind(also[1].fd, &addr, sizeof(sa_family_t)) != 0 ||
        listen(also[1].fd, 1) != 0)
      return 1;
    wait_in_poll = 1;
  }
  static char buf[65536];
  setvbuf(f, NULL, _IOFBF, sizeof buf);
  puts_("PRESS <ENTER> TO CONTINUE");
  answer();
  for (;;) {
    puts_("\r\nSelect a Letter: ");
    char letter = answer();
    if (letter == 'D' || letter == 'd') break;
    if (letter != 'B' && letter != 'b') continue;
    puts_("\r\n(Q)uit : ");
    answer();
    rewind(f);
    int count = 0;
    while (fgets(buf, sizeof buf, f)) {
      size_t n = strcspn(buf, "\r\n");
      puts_("\x1b[31;40;1m");
      put(buf, n);
      puts_("\r\x1b[0m\n");
      if (++count == 23) {
        count = 0;
        puts_("\x1b[34;47m[ENTER] to continue, [E] to end ");
        char a = answer();
        puts_("\x1b[34;47m\r\x1b[0m\n");
        if (a == 'E' || a == 'e') break;
      }
    }
    puts_("\r\nPRESS <ENTER> TO CONTINUE");
    answer();
  }
  flush_out();
  return 0;
}
