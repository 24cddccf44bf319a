/* Floor for the start-up figure: the least a door can do before its first byte on the line.
 * Reads DOOR.DEF from the working directory, opens the line named by VORMICA_COM1, puts it in
 * raw mode and writes one byte. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "floor_line.h"

int main(void) {
  char buf[4096];
  int f = open("DOOR.DEF", O_RDONLY);
  if (f < 0) return 1;
  while (read(f, buf, sizeof buf) > 0) {
  }
  close(f);
  int line = open_raw_line();
  if (line < 0) return 1;
  return write(line, "\f", 1) == 1 ? 0 : 1;
}
