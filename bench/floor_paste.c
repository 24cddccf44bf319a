/* Floor for the paste figure: opens the line named by VORMICA_COM1 in raw mode, reads what
 * has arrived in blocks and writes each block back, until the other end hangs up. */
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

int main(void) {
  const char *dev = getenv("VORMICA_COM1");
  int line = open(dev ? dev : "/dev/ttyS0", O_RDWR | O_NOCTTY);
  if (line < 0) return 1;
  struct termios t;
  if (tcgetattr(line, &t) == 0) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(line, TCSANOW, &t);
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(line, buf, sizeof buf)) > 0)
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(line, buf + done, (size_t)(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  return 0;
}
