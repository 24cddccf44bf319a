/* drive: plays the caller for the whole-process benchmarks. Starts a program with a fresh
 * pseudo-terminal as its COM1 (VORMICA_COM1), standard input, output and error on /dev/null
 * (so the door runs headless), talks to it through the master side and prints one measurement
 * as "key=value" words on one line. Every wait has a deadline; on any failure the child is
 * killed and drive exits 1, so a run never hangs or leaves a process behind.
 *
 *   drive idle   PROG DIR SECONDS door|floor   processor time while waiting at the prompt
 *   drive start  PROG DIR                      microseconds from fork to the first byte
 *   drive echo   PROG DIR COUNT door|floor     median microseconds from a byte in to its echo
 *   drive list   PROG DIR NAME sight|ahead     a profile listed through the viewer
 *   drive cat    FILE [BS]                     the same file by cat to a pseudo-terminal
 *                                              (by dd in writes of BS bytes when given)
 *   drive menu   PROG DIR PASSES [view]        median microseconds per menu pass: an unknown
 *                                              letter, its message, the reading pause after
 *                                              it and the menu again; with "view", B and an
 *                                              empty name instead (no pause), back to the menu
 *   drive paste  PROG DIR BYTES door|floor     bytes per second taken (and echoed) of a paste
 *                                              of BYTES letters at the menu's question
 *   drive hangup PROG DIR door|floor           microseconds from the caller's hang-up at the
 *                                              menu's question to the process's exit
 *   drive eof    PROG DIR door|floor           the same for standard input reaching its end,
 *                                              the line being standard input and output (a
 *                                              session whose port is STDIO)
 *
 * DRIVE_WRAP, when set, is a command put in front of PROG (strace for the write counts).
 * For list: DRIVE_MONITORS=N attaches N monitors to the door's node socket before the listing
 * starts, each a process that reads all the door sends it as fast as it comes; DRIVE_SAVE=FILE
 * keeps the listing's line bytes in FILE (for a cat of the same bytes, with
 * DRIVE_CAT_PROMPTS=1 so that cat may send the prompts in them). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static pid_t child = -1;
static int master = -1;
static int slave_hold = -1; /* keeps the slave open so reads never see a hang-up early */
static const char *menu_prompt = "Select a Letter:";
static const char *enter_prompt = "PRESS <ENTER> TO CONTINUE";
static const char *more_prompt = "[E] to end ";

/* Monitors reading the door's node socket (DRIVE_MONITORS). */
enum { kMostMonitors = 16 };
static pid_t monitor_pid[kMostMonitors];
static int monitors = 0;

static void die(const char *what) {
  fprintf(stderr, "drive: %s\n", what);
  for (int i = 0; i < monitors; ++i) {
    kill(monitor_pid[i], SIGKILL);
    waitpid(monitor_pid[i], NULL, 0);
  }
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
  }
  exit(1);
}

static void on_alarm(int sig) {
  (void)sig;
  if (child > 0) kill(child, SIGKILL);
  static const char msg[] = "drive: overall deadline passed\n";
  write(2, msg, sizeof msg - 1);
  _exit(1);
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int cmp_double(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double median(double *v, int n) {
  qsort(v, n, sizeof *v, cmp_double);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* A new pseudo-terminal; its slave path is put in VORMICA_COM1 for the child. */
static void open_pty(void) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("no pseudo-terminal");
  const char *slave = ptsname(master);
  if (!slave) die("ptsname");
  setenv("VORMICA_COM1", slave, 1);
  /* Raw from the start, so no program sees line discipline edits of its bytes. */
  int s = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) die("open slave");
  struct termios t;
  tcgetattr(s, &t);
  cfmakeraw(&t);
  tcsetattr(s, TCSANOW, &t);
  slave_hold = s;
}

/* Starts argv in dir; `out_to_slave`: standard output on the pty slave (cat). */
static void spawn(char **argv, const char *dir, int out_to_slave) {
  const char *wrap = getenv("DRIVE_WRAP");
  char *args[64];
  int n = 0;
  char *wrapcopy = NULL;
  if (wrap && *wrap) {
    wrapcopy = strdup(wrap);
    for (char *tok = strtok(wrapcopy, " "); tok && n < 40; tok = strtok(NULL, " ")) args[n++] = tok;
  }
  /* The child changes directory first: a program named by a relative path is made absolute. */
  static char prog[4096];
  if (strchr(argv[0], '/') && realpath(argv[0], prog)) argv[0] = prog;
  for (int i = 0; argv[i] && n < 63; ++i) args[n++] = argv[i];
  args[n] = NULL;
  child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    if (dir && chdir(dir) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    if (out_to_slave) {
      int s = open(getenv("VORMICA_COM1"), O_RDWR | O_NOCTTY);
      dup2(s, 1);
    } else {
      dup2(null, 1);
    }
    execvp(args[0], args);
    _exit(127);
  }
  free(wrapcopy);
}

/* Ends the child: the caller hangs up (the master closes); killed if it has not gone within
 * two seconds. Returns its resource usage. */
static struct rusage finish(void) {
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  if (slave_hold >= 0) close(slave_hold);
  slave_hold = -1;
  if (master >= 0) close(master);
  master = -1;
  for (int i = 0; i < 200; ++i) {
    int st;
    pid_t r = wait4(child, &st, WNOHANG, &ru);
    if (r == child) {
      child = -1;
      return ru;
    }
    usleep(10000);
  }
  kill(child, SIGKILL);
  wait4(child, NULL, 0, &ru);
  child = -1;
  return ru;
}

/* Received bytes are kept in a sliding window so a prompt split across reads is still seen;
 * it takes up to 64 KB a read, so the reader keeps ahead of any program it measures. */
static FILE *save_file = NULL; /* DRIVE_SAVE: where the listing's bytes are kept */
static char window[131072];
static size_t window_len = 0;
static uint64_t received = 0;
/* Where the next look for each prompt starts in the window (see count_new). */
static size_t scan_more = 0, scan_enter = 0;

static int read_some(int timeout_ms) {
  struct pollfd p = {master, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0 && errno == EINTR) return 0;
  if (r <= 0) return 0;
  if (window_len > sizeof window / 2) {
    size_t keep = 256;
    size_t shift = window_len - keep;
    memmove(window, window + shift, keep);
    window_len = keep;
    scan_more = scan_more > shift ? scan_more - shift : 0;
    scan_enter = scan_enter > shift ? scan_enter - shift : 0;
  }
  ssize_t n = read(master, window + window_len, sizeof window - window_len - 1);
  if (n <= 0) return -1;
  if (save_file && fwrite(window + window_len, 1, (size_t)n, save_file) != (size_t)n) die("save");
  window_len += (size_t)n;
  window[window_len] = 0;
  received += (uint64_t)n;
  return (int)n;
}

static int window_has(const char *s) { return memmem(window, window_len, s, strlen(s)) != NULL; }

static void forget_window(void) {
  window_len = 0;
  scan_more = scan_enter = 0;
}

/* Reads until `s` has arrived, at most `ms` milliseconds. */
static void expect(const char *s, int ms) {
  double end = now_us() + ms * 1000.0;
  while (!window_has(s)) {
    int left = (int)((end - now_us()) / 1000);
    if (left <= 0) {
      fprintf(stderr, "drive: waited for \"%s\"; last bytes:", s);
      for (size_t i = window_len > 120 ? window_len - 120 : 0; i < window_len; ++i)
        fprintf(stderr, (window[i] >= 32 && window[i] < 127) ? "%c" : "\\x%02x", (unsigned char)window[i]);
      fprintf(stderr, "\n");
      die("timed out waiting for the door");
    }
    if (read_some(left) < 0) die("the line closed");
  }
  forget_window();
}

static int to_door = -1; /* where the caller's bytes go: the master, or the door's stdin */

static void send_text(const char *s) {
  size_t n = strlen(s);
  if (write(to_door >= 0 ? to_door : master, s, n) != (ssize_t)n) die("write to line");
}

/* From the start of a session to the menu prompt: the splash and its PRESS <ENTER>. */
static void to_menu(void) {
  expect(enter_prompt, 10000);
  send_text("\r");
  expect(menu_prompt, 10000);
}

/* Processor time of a process in microseconds: the scheduler's exact figure when the kernel
 * shows it, else user + system ticks. */
static double cpu_us(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/sched", (int)pid);
  FILE *f = fopen(path, "r");
  if (f) {
    while (fgets(line, sizeof line, f)) {
      if (strncmp(line, "se.sum_exec_runtime", 19) == 0) {
        char *colon = strchr(line, ':');
        fclose(f);
        return colon ? atof(colon + 1) * 1000.0 : -1;
      }
    }
    fclose(f);
  }
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  f = fopen(path, "r");
  if (!f) return -1;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char *p = strrchr(buf, ')');
  unsigned long ut = 0, st = 0;
  if (p) sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
  return (ut + st) * 1e6 / sysconf(_SC_CLK_TCK);
}

/* A number from /proc/<pid>/status ("VmHWM", "voluntary_ctxt_switches"). */
static long status_field(pid_t pid, const char *key) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  long v = -1;
  size_t k = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, k) == 0 && line[k] == ':') v = atol(line + k + 1);
  fclose(f);
  return v;
}

static void cmd_idle(char *prog, const char *dir, int seconds, int is_door) {
  char *argv[] = {prog, NULL};
  open_pty();
  spawn(argv, dir, 0);
  if (is_door) {
    to_menu();
  } else {
    send_text("x"); /* the floor is up once it echoes */
    expect("x", 5000);
  }
  usleep(200000); /* let the last request settle */
  while (read_some(0) > 0) {
  }
  uint64_t bytes0 = received;
  double c0 = cpu_us(child);
  long w0 = status_field(child, "voluntary_ctxt_switches");
  double end = now_us() + seconds * 1e6;
  for (;;) { /* drain the line while waiting: anything the door sends counts */
    int left = (int)((end - now_us()) / 1000);
    if (left <= 0) break;
    if (read_some(left) < 0) die("the line closed while waiting");
  }
  double c1 = cpu_us(child);
  long w1 = status_field(child, "voluntary_ctxt_switches");
  uint64_t idle_bytes = received - bytes0;
  finish();
  printf("cpu_us=%.1f wakeups=%ld line_bytes=%llu\n", c1 - c0, w1 - w0,
         (unsigned long long)idle_bytes);
}

static void cmd_start(char *prog, const char *dir) {
  char *argv[] = {prog, NULL};
  open_pty();
  double t0 = now_us();
  spawn(argv, dir, 0);
  while (received == 0) {
    if (now_us() - t0 > 10e6) die("no first byte");
    if (read_some(10000) < 0) die("the line closed");
  }
  double t1 = now_us();
  finish();
  printf("first_byte_us=%.1f\n", t1 - t0);
}

static void cmd_echo(char *prog, const char *dir, int count, int is_door) {
  char *argv[] = {prog, NULL};
  open_pty();
  spawn(argv, dir, 0);
  if (is_door) to_menu();
  double *v = calloc((size_t)count, sizeof *v);
  for (int i = 0; i < count; ++i) {
    char c = (char)('a' + i % 26);
    forget_window();
    received = 0;
    double t0 = now_us();
    if (write(master, &c, 1) != 1) die("write");
    while (received < 1) {
      if (now_us() - t0 > 5e6) die("no echo");
      if (read_some(5000) < 0) die("the line closed");
    }
    v[i] = now_us() - t0;
    if (window[0] != c) die("echo was another byte");
  }
  finish();
  printf("echo_us=%.2f\n", median(v, count));
  free(v);
}

/* A paste of `bytes` letters offered as fast as the line takes them, the echo read as it
 * comes: the rate from the first byte offered to the last one echoed. */
static void cmd_paste(char *prog, const char *dir, long bytes, int is_door) {
  char *argv[] = {prog, NULL};
  open_pty();
  spawn(argv, dir, 0);
  if (is_door) to_menu();
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  char block[4096];
  memset(block, 'x', sizeof block);
  long offered = 0;
  received = 0;
  forget_window();
  double t0 = now_us();
  while ((long)received < bytes) {
    if (now_us() - t0 > 60e6) die("the paste was not echoed within a minute");
    if (offered < bytes) {
      long want = bytes - offered < (long)sizeof block ? bytes - offered : (long)sizeof block;
      ssize_t n = write(master, block, (size_t)want);
      if (n > 0) offered += n;
    }
    if (read_some(offered < bytes ? 0 : 100) < 0) die("the line closed");
    forget_window();
  }
  double t1 = now_us();
  finish();
  printf("paste_bytes_per_s=%.0f\n", bytes / ((t1 - t0) / 1e6));
}

/* Occurrences of `s` in the window from *pos on; *pos moves past what was looked at. */
static int count_new(const char *s, size_t *pos) {
  size_t k = strlen(s);
  int n = 0;
  while (window_len >= k && *pos <= window_len - k) {
    char *hit = memmem(window + *pos, window_len - *pos, s, k);
    if (!hit) {
      *pos = window_len - k + 1;
      break;
    }
    ++n;
    *pos = (size_t)(hit - window) + k;
  }
  return n;
}

/* Lists NAME's profile through the viewer. "sight": each more-prompt is answered as soon as
 * it is seen; "ahead": the caller types its answers 64 at a time, 512 at the start and 64 more
 * each time 64 prompts have shown, so the door never waits on the round trip (what it costs
 * itself). */
enum { kAheadBatch = 64, kAheadStart = 512 };

/* One reader: says Hello as a monitor, tells the driver on `ready` once the door answered,
 * then reads everything until the door closes the connection. */
static void monitor_reader(const char *path, int ready) {
  /* The caller's line is the driver's alone: a reader holding the master would keep the door
   * from seeing the hang-up at the end. */
  close(master);
  if (slave_hold >= 0) close(slave_hold);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0) _exit(2);
  /* Length 7, type 1 (Hello), "VMON", version 1, purpose 1 (monitor). */
  static const char hello[] = {0, 0, 0, 7, 1, 'V', 'M', 'O', 'N', 1, 1};
  if (write(fd, hello, sizeof hello) != (ssize_t)sizeof hello) _exit(2);
  static char buf[65536];
  int told = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!told) {
      told = 1;
      if (write(ready, "x", 1) != 1) _exit(2);
    }
  }
  _exit(0);
}

static void start_monitors(const char *dir, int n) {
  if (n <= 0) return;
  if (n > kMostMonitors) die("too many monitors");
  char sockdir[4096], path[4096 + 512];
  snprintf(sockdir, sizeof sockdir, "%s/.vormica", dir);
  DIR *d = opendir(sockdir);
  if (!d) die("no .vormica directory: the door made no node socket");
  struct dirent *e;
  path[0] = 0;
  while ((e = readdir(d)))
    if (strstr(e->d_name, ".sock")) snprintf(path, sizeof path, "%s/%s", sockdir, e->d_name);
  closedir(d);
  if (!path[0]) die("no node socket");
  int p[2];
  if (pipe(p) != 0) die("pipe");
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      close(p[0]);
      monitor_reader(path, p[1]);
    }
    monitor_pid[monitors++] = pid;
  }
  close(p[1]);
  /* Every monitor has its welcome and first screen before the listing starts; the door is
   * read meanwhile, as it sends the screen to each of them. */
  double end = now_us() + 10e6;
  int attached = 0;
  while (attached < n) {
    if (now_us() > end) die("the monitors were not answered");
    struct pollfd w = {p[0], POLLIN, 0};
    char c;
    if (poll(&w, 1, 50) > 0 && read(p[0], &c, 1) == 1) ++attached;
    read_some(0);
  }
  close(p[0]);
  forget_window();
}

/* The readers end when the door has gone; any that has not within two seconds is killed. */
static void stop_monitors(void) {
  for (int i = 0; i < monitors; ++i) {
    int gone = 0;
    for (int k = 0; k < 200 && !gone; ++k) {
      if (waitpid(monitor_pid[i], NULL, WNOHANG) == monitor_pid[i]) gone = 1;
      else usleep(10000);
    }
    if (!gone) {
      kill(monitor_pid[i], SIGKILL);
      waitpid(monitor_pid[i], NULL, 0);
    }
  }
  monitors = 0;
}

static void send_answers(int n) {
  char b[kAheadStart];
  memset(b, '\r', (size_t)n);
  if (write(master, b, (size_t)n) != n) die("write to line");
}

static void cmd_list(char *prog, const char *dir, const char *name, int ahead) {
  char *argv[] = {prog, NULL};
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.DAT", dir, name);
  struct stat st;
  if (stat(path, &st) != 0) die("no profile file to list");
  open_pty();
  spawn(argv, dir, 0);
  to_menu();
  const char *nm = getenv("DRIVE_MONITORS");
  start_monitors(dir, nm ? atoi(nm) : 0);
  send_text("B\r");
  expect("(Q)uit :", 10000);
  char line[256];
  snprintf(line, sizeof line, "%s\r", name);
  received = 0;
  forget_window();
  const char *save = getenv("DRIVE_SAVE");
  if (save && *save && !(save_file = fopen(save, "wb"))) die("DRIVE_SAVE cannot be written");
  double cpu0 = cpu_us(child);
  double t0 = now_us();
  send_text(line);
  if (ahead) send_answers(kAheadStart);
  int owed = 0;
  long prompts = 0;
  int done = 0;
  while (!done) {
    if (now_us() - t0 > 120e6) die("listing took too long");
    if (read_some(10000) < 0) die("the line closed");
    int n = count_new(more_prompt, &scan_more);
    prompts += n;
    owed += n;
    if (owed > 0 && (!ahead || owed >= kAheadBatch)) {
      send_answers(owed);
      owed = 0;
    }
    if (count_new(enter_prompt, &scan_enter)) done = 1;
  }
  double t1 = now_us();
  double door_cpu = cpu_us(child) - cpu0;
  if (save_file) fclose(save_file);
  save_file = NULL;
  long hwm_kb = status_field(child, "VmHWM");
  uint64_t line_bytes = received;
  if (!ahead) {
    send_text("\r");
    expect(menu_prompt, 10000);
  } else {
    /* The answers left typed ahead run on through the menu; wait until it is quiet. */
    double quiet = now_us();
    while (now_us() - quiet < 300000)
      if (read_some(50) > 0) quiet = now_us();
  }
  forget_window();
  send_text("D\r");
  struct rusage ru = finish();
  stop_monitors();
  double secs = (t1 - t0) / 1e6;
  printf("seconds=%.4f file_mb_per_s=%.2f line_bytes=%llu more_prompts=%ld vmhwm_kb=%ld "
         "maxrss_kb=%ld door_cpu_us=%.0f\n",
         secs, st.st_size / secs / 1e6, (unsigned long long)line_bytes, prompts, hwm_kb,
         ru.ru_maxrss, door_cpu);
}

static void cmd_cat(const char *file, const char *bs) {
  struct stat st;
  if (stat(file, &st) != 0) die("no file");
  char in[4200], size[64];
  snprintf(in, sizeof in, "if=%s", file);
  snprintf(size, sizeof size, "bs=%s", bs ? bs : "");
  char *cat_argv[] = {"cat", (char *)file, NULL};
  char *dd_argv[] = {"dd", in, size, "status=none", NULL};
  char **argv = bs ? dd_argv : cat_argv;
  /* DRIVE_CAT_PROMPTS=1: the file is what a listing sent, its prompts and all. */
  const char *po = getenv("DRIVE_CAT_PROMPTS");
  int prompts_ok = po && *po == '1';
  open_pty();
  double t0 = now_us();
  spawn(argv, NULL, 1);
  while (received < (uint64_t)st.st_size) {
    if (now_us() - t0 > 120e6) die("cat took too long");
    if (read_some(10000) < 0) die("the line closed");
    /* The reader does what it does for a listing: it looks for both prompts. */
    if ((count_new(more_prompt, &scan_more) || count_new(enter_prompt, &scan_enter)) && !prompts_ok)
      die("a prompt in the file");
  }
  double t1 = now_us();
  struct rusage ru = finish();
  double secs = (t1 - t0) / 1e6;
  printf("seconds=%.4f file_mb_per_s=%.2f maxrss_kb=%ld\n", secs, st.st_size / secs / 1e6,
         ru.ru_maxrss);
}

/* A menu pass: an unknown letter, its message, and the whole menu again to its prompt; or
 * (view) the viewer's question, answered empty, and the menu again. */
static void cmd_menu(char *prog, const char *dir, int passes, int view) {
  char *argv[] = {prog, NULL};
  open_pty();
  spawn(argv, dir, 0);
  to_menu();
  double *v = calloc((size_t)passes, sizeof *v);
  uint64_t bytes0 = received;
  for (int i = 0; i < passes; ++i) {
    double t0 = now_us();
    if (view) {
      send_text("B\r");
      expect("(Q)uit :", 10000);
    }
    send_text(view ? "\r" : "X\r");
    expect(menu_prompt, 10000);
    v[i] = now_us() - t0;
  }
  uint64_t per_pass = (received - bytes0) / (uint64_t)passes;
  send_text("D\r");
  struct rusage ru = finish();
  printf("pass_us=%.1f line_bytes_per_pass=%llu maxrss_kb=%ld\n", median(v, passes),
         (unsigned long long)per_pass, ru.ru_maxrss);
  free(v);
}

/* Waits for the child's exit; microseconds from t0. */
static double exit_after(double t0) {
  int st;
  if (waitpid(child, &st, 0) != child) die("waitpid");
  double t1 = now_us();
  child = -1;
  return t1 - t0;
}

/* The caller hangs up at the menu's question (the floor: once it has echoed a byte), after
 * the door has settled into its wait. */
static void cmd_hangup(char *prog, const char *dir, int is_door) {
  char *argv[] = {prog, NULL};
  open_pty();
  spawn(argv, dir, 0);
  if (is_door) {
    to_menu();
  } else {
    send_text("x");
    expect("x", 5000);
  }
  usleep(100000);
  while (read_some(0) > 0) {
  }
  close(slave_hold);
  slave_hold = -1;
  double t0 = now_us();
  close(master);
  master = -1;
  printf("exit_us=%.1f\n", exit_after(t0));
}

/* Standard input ends at the menu's question: the line is a pipe pair. */
static void cmd_eof(char *prog, const char *dir, int is_door) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  /* The child changes directory first: a program named by a relative path is made absolute. */
  static char prog_path[4096];
  if (strchr(prog, '/') && realpath(prog, prog_path)) prog = prog_path;
  child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    if (chdir(dir) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(null, 2);
    char *argv[] = {prog, NULL};
    execvp(argv[0], argv);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  master = out[0];
  to_door = in[1];
  if (is_door) {
    to_menu();
  } else {
    send_text("x");
    expect("x", 5000);
  }
  usleep(100000);
  while (read_some(0) > 0) {
  }
  double t0 = now_us();
  close(to_door);
  to_door = -1;
  double us = exit_after(t0);
  close(master);
  master = -1;
  printf("exit_us=%.1f\n", us);
}

int main(int argc, char **argv) {
  signal(SIGALRM, on_alarm);
  signal(SIGPIPE, SIG_IGN);
  alarm(180);
  if (argc < 3) die("usage: see the head of drive.c");
  const char *cmd = argv[1];
  if (!strcmp(cmd, "idle") && argc == 6) cmd_idle(argv[2], argv[3], atoi(argv[4]), !strcmp(argv[5], "door"));
  else if (!strcmp(cmd, "start") && argc == 4) cmd_start(argv[2], argv[3]);
  else if (!strcmp(cmd, "echo") && argc == 6) cmd_echo(argv[2], argv[3], atoi(argv[4]), !strcmp(argv[5], "door"));
  else if (!strcmp(cmd, "list") && argc == 6) cmd_list(argv[2], argv[3], argv[4], !strcmp(argv[5], "ahead"));
  else if (!strcmp(cmd, "cat") && (argc == 3 || argc == 4)) cmd_cat(argv[2], argc == 4 ? argv[3] : NULL);
  else if (!strcmp(cmd, "menu") && (argc == 5 || argc == 6))
    cmd_menu(argv[2], argv[3], atoi(argv[4]), argc == 6 && !strcmp(argv[5], "view"));
  else if (!strcmp(cmd, "paste") && argc == 6) cmd_paste(argv[2], argv[3], atol(argv[4]), !strcmp(argv[5], "door"));
  else if (!strcmp(cmd, "hangup") && argc == 5) cmd_hangup(argv[2], argv[3], !strcmp(argv[4], "door"));
  else if (!strcmp(cmd, "eof") && argc == 5) cmd_eof(argv[2], argv[3], !strcmp(argv[4], "door"));
  else die("usage: see the head of drive.c");
  return 0;
}
