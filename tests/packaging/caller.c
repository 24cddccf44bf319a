/* A telnet caller for the one-door recipe tests: connects to 127.0.0.1:PORT and plays a script
 * of (text to wait for, keys to send) pairs, then waits for the door to close the connection.
 * Telnet commands from the door are taken out of what it shows; none is answered, as a
 * client that leaves every option off may. In the keys, \r and \n stand for CR and LF, and
 * \w for a second's wait before the rest.
 *
 *   caller PORT [EXPECT KEYS]...
 *
 * Exit status 0 when every text came and the connection closed, 1 otherwise (what came is
 * then on standard error). Every wait is bounded. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kWaitMs = 20000, kMax = 1 << 20 };

static char shown[kMax];  /* the door's bytes without telnet commands */
static size_t shown_len, taken;
static int iac_state;     /* 0 text, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB */

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void keep(unsigned char c) {
  switch (iac_state) {
    case 0:
      if (c == 255) iac_state = 1;
      else if (shown_len < kMax) shown[shown_len++] = (char)c;
      break;
    case 1:
      if (c == 255) {
        if (shown_len < kMax) shown[shown_len++] = (char)c;
        iac_state = 0;
      } else if (c == 250) iac_state = 3;
      else if (c >= 251) iac_state = 2;
      else iac_state = 0;
      break;
    case 2: iac_state = 0; break;
    case 3: if (c == 255) iac_state = 4; break;
    case 4: iac_state = c == 240 ? 0 : 3; break;
  }
}

/* Reads what comes within `ms`; 0 on end of file, -1 on timeout or error, 1 otherwise. */
static int fill(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  int r = poll(&p, 1, ms);
  if (r <= 0) return -1;
  unsigned char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return errno == ECONNRESET ? 0 : -1;
  if (n == 0) return 0;
  for (ssize_t i = 0; i < n; ++i) keep(buf[i]);
  return 1;
}

static void show_rest(const char* why) {
  fprintf(stderr, "caller: %s; received after the last match:\n", why);
  for (size_t i = taken; i < shown_len; ++i) {
    unsigned char c = (unsigned char)shown[i];
    if (c == 27) fputs("<ESC>", stderr);
    else if (c == '\n') fputs("<LF>\n", stderr);
    else if (c < 32 || c > 126) fprintf(stderr, "<%u>", c);
    else fputc(c, stderr);
  }
  fputc('\n', stderr);
}

static int expect(int fd, const char* text) {
  long deadline = now_ms() + kWaitMs;
  for (;;) {
    size_t len = strlen(text);
    for (size_t i = taken; i + len <= shown_len; ++i) {
      if (memcmp(shown + i, text, len) == 0) {
        taken = i + len;
        return 0;
      }
    }
    long left = deadline - now_ms();
    if (left <= 0 || fill(fd, (int)left) <= 0) {
      char why[256];
      snprintf(why, sizeof why, "never received \"%s\"", text);
      show_rest(why);
      return -1;
    }
  }
}

static int send_keys(int fd, const char* keys) {
  char out[4096];
  size_t n = 0;
  for (const char* k = keys; *k && n < sizeof out; ++k) {
    if (k[0] == '\\' && k[1] == 'r') out[n++] = '\r', ++k;
    else if (k[0] == '\\' && k[1] == 'n') out[n++] = '\n', ++k;
    else if (k[0] == '\\' && k[1] == 'w') {
      if (n > 0 && write(fd, out, n) != (ssize_t)n) return -1;
      n = 0;
      sleep(1);
      ++k;
    } else out[n++] = *k;
  }
  return n == 0 || write(fd, out, n) == (ssize_t)n ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    fprintf(stderr, "usage: caller PORT [EXPECT KEYS]...\n");
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("caller: connect");
    return 1;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    if (expect(fd, argv[i]) != 0) return 1;
    if (send_keys(fd, argv[i + 1]) != 0) {
      perror("caller: write");
      return 1;
    }
  }
  long deadline = now_ms() + kWaitMs;
  for (;;) {
    long left = deadline - now_ms();
    int r = left > 0 ? fill(fd, (int)left) : -1;
    if (r == 0) break;
    if (r < 0) {
      show_rest("the door did not close the connection");
      return 1;
    }
  }
  close(fd);
  return 0;
}
