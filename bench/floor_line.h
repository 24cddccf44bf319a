/* The floors' caller's line: the device VORMICA_COM1 names, opened and put in raw mode (reads
 * block for one byte at least). -1 when it cannot be opened. */
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

static int open_raw_line(void) {
  const char *dev = getenv("VORMICA_COM1");
  int line = open(dev ? dev : "/dev/ttyS0", O_RDWR | O_NOCTTY);
  if (line < 0) return -1;
  struct termios t;
  if (tcgetattr(line, &t) == 0) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(line, TCSANOW, &t);
  }
  return line;
}
