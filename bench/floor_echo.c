/* Floor for the echo and idle figures: opens the line named by VORMICA_COM1 in raw mode,
 * blocks in read and writes each byte back, until the other end hangs up. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "floor_line.h"

int main(void) {
  int line = open_raw_line();
  if (line < 0) return 1;
  char c;
  while (read(line, &c, 1) == 1)
    if (write(line, &c, 1) != 1) return 1;
  return 0;
}
