/* Floor for the echo and idle figures: opens the line named by VORMICA_COM1 in raw mode,
 * blocks in read and writes each byte back, until the other end hangs up. */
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
  char c;
  while (read(line, &c, 1) == 1)
    if (write(line, &c, 1) != 1) return 1;
  return 0;
}
