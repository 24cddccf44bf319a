/* Floor for the paste figure: opens the line named by VORMICA_COM1 in raw mode, reads what
 * has arrived in blocks and writes each block back, until the other end hangs up. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "floor_line.h"

int main(void) {
  int line = open_raw_line();
  if (line < 0) return 1;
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
