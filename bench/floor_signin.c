/* Floor for the sign-in figures: the sign-in's prompts with one password hash and no file work.
 *   floor_signin known HASH   the name, then a password checked against HASH
 *   floor_signin new          the name, then a new password typed twice and hashed
 *   floor_signin hash PW      prints a hash of PW (as the door makes one) and exits
 * The line is VORMICA_COM1 (see floor_line.h); each ends at the color offer's question,
 * waiting for the caller to hang up. */
#define _GNU_SOURCE
#include <crypt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "floor_line.h"

static int line = -1;

static void say(const char *text) {
  if (write(line, text, strlen(text)) < 0) _exit(1);
}

/* Reads up to CR, echoing each byte as the door's line input does. */
static void ask(const char *prompt, char *out, size_t size, int masked) {
  say(prompt);
  size_t n = 0;
  for (;;) {
    char c;
    if (read(line, &c, 1) != 1) _exit(0);
    if (c == '\r') break;
    if (n + 1 < size) out[n++] = c;
    if (write(line, masked ? "*" : &c, 1) < 0) _exit(1);
  }
  out[n] = 0;
  say("\r\n");
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "hash") == 0) {
    const char *salt = crypt_gensalt("$y$", 0, NULL, 0);
    const char *h = salt ? crypt(argv[2], salt) : NULL;
    if (!h) return 1;
    printf("%s\n", h);
    return 0;
  }
  if (argc < 2) return 2;
  line = open_raw_line();
  if (line < 0) return 1;
  char name[256], pw[256], again[256];
  ask("ENTER YOUR FIRST AND LAST NAME: ", name, sizeof name, 0);
  if (strcmp(argv[1], "known") == 0 && argc == 3) {
    ask("PASSWORD: ", pw, sizeof pw, 1);
    const char *h = crypt(pw, argv[2]);
    if (!h || strcmp(h, argv[2]) != 0) say("WRONG PASSWORD.");
  } else {
    ask("NEW PASSWORD: ", pw, sizeof pw, 1);
    ask("PASSWORD AGAIN: ", again, sizeof again, 1);
    const char *salt = crypt_gensalt("$y$", 0, NULL, 0);
    if (!salt || !crypt(pw, salt)) return 1;
  }
  say("Use COLOR (Y/N)? ");
  char c;
  while (read(line, &c, 1) == 1) {
  }
  return 0;
}
