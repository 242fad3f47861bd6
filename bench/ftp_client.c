/* Load client for bench/ftp_bench.py: one native client for both FTP servers and the
 * ceiling probes, so every figure is measured the same way. Built with the host gcc.
 *
 * Each mode prints one line of key=value figures on stdout; errors go to stderr with
 * exit status 2. Modes:
 *   upload HOST PORT USER PASS DIR CLIENTS FILES SIZE   PASV + STOR of FILES files per client
 *   stor   HOST PORT USER PASS NAME SIZE                one STOR of SIZE bytes
 *   retr   HOST PORT USER PASS NAME                     one RETR
 *   list   HOST PORT USER PASS DIR VERB                 one LIST or NLST of DIR
 *   login  HOST PORT USER PASS CLIENTS EACH             connect, USER, PASS, QUIT, close
 *   idle   HOST PORT USER PASS CLIENTS                  log in, print READY, hold until stdin ends
 *   camera HOST PORT USER PASS /DIR CAMERAS EACH SIZE    EACH pictures per camera, a connection each:
 *                                                       greeting, USER, PASS, CWD DIR/Y/M/D/H (250 or
 *                                                       550), MKD of each level (257 or 550), CWD,
 *                                                       PASV, STOR of SIZE bytes, QUIT, close
 *   rawupload HOST PORT CLIENTS FILES SIZE              probe_smallfiles protocol
 *   rawsend   HOST PORT SIZE                            send SIZE bytes, wait for the close
 *   rawrecv   HOST PORT                                 receive until the close
 *   rawlogin  HOST PORT CLIENTS EACH [LINES]            connect, greeting, LINES (default 1) lines
 *                                                       each answered in turn, close
 *   handshake HOST PORT USER PASS COUNT                 (tls only) greeting, AUTH TLS, the handshake
 *                                                       alone timed, QUIT; COUNT times in turn
 *   rawhandshake HOST PORT COUNT                        (tls only) connect, the handshake timed, close
 *
 * `ftp_client tls MODE ...` (or `tls12`, TLS 1.2 at most) runs MODE over TLS (OpenSSL, no
 * certificate check): FTP modes log in after AUTH TLS with PBSZ 0 and PROT P, and every data
 * connection resumes its control connection's session after the 150 reply; raw modes wrap
 * every connection (rawupload's data connections resume its control connection's session).
 * A TLS data connection is ended with close_notify. Every figure line ends with cpu=, the
 * client's own CPU seconds (all threads), to show it is not what limits a row.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define CHUNK 65536

static const char* g_host;
static int g_port;
static const char* g_user;
static const char* g_pass;
static char g_payload[CHUNK];
static SSL_CTX* g_tls;  /* NULL: plain */
static SSL* g_ssl[65536];  /* each connection's TLS link by its descriptor, set and cleared by its thread */

static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "ftp_client: ");
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, "\n");
  va_end(ap);
  exit(2);
}

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void tls_setup(int max_version) {
  g_tls = SSL_CTX_new(TLS_client_method());
  if (!g_tls) die("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(g_tls, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(g_tls, max_version);
  SSL_CTX_set_verify(g_tls, SSL_VERIFY_NONE, NULL);
  /* Whole socket reads, not a record header and body each. */
  SSL_CTX_set_read_ahead(g_tls, 1);
  SSL_CTX_set_default_read_buffer_len(g_tls, CHUNK);
}

/* The client side of a handshake on `fd`, offering `resume` when given. */
static void tls_start(int fd, SSL_SESSION* resume) {
  SSL* ssl = SSL_new(g_tls);
  if (!ssl || fd >= (int)(sizeof g_ssl / sizeof g_ssl[0])) die("SSL_new");
  SSL_set_fd(ssl, fd);
  if (resume) SSL_set_session(ssl, resume);
  if (SSL_connect(ssl) != 1) die("TLS handshake: %s", ERR_error_string(ERR_get_error(), NULL));
  g_ssl[fd] = ssl;
}

/* recv through the connection's TLS link when it has one: 0 only at close_notify (or a plain end). */
static ssize_t io_recv(int fd, void* buf, size_t n) {
  SSL* ssl = g_ssl[fd];
  if (!ssl) return recv(fd, buf, n, 0);
  int k = SSL_read(ssl, buf, (int)n);
  if (k > 0) return k;
  if (SSL_get_error(ssl, k) == SSL_ERROR_ZERO_RETURN) return 0;
  die("TLS read: %s", ERR_error_string(ERR_get_error(), NULL));
  return -1;
}

/* Sends close_notify first on a TLS connection. */
static void io_close(int fd) {
  SSL* ssl = g_ssl[fd];
  if (ssl) {
    SSL_shutdown(ssl);
    g_ssl[fd] = NULL;
    SSL_free(ssl);
  }
  close(fd);
}

static int connect_to(const char* host, int port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket: %s", strerror(errno));
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, host, &a.sin_addr);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    int err = errno;
    close(fd);
    /* A full accept backlog refuses for a moment under load; try again, bounded. */
    if (err != ECONNREFUSED && err != EAGAIN && err != ETIMEDOUT) die("connect %s:%d: %s", host, port, strerror(err));
    usleep(20000);
  }
  die("connect %s:%d: refused", host, port);
  return -1;
}

static void send_all(int fd, const void* p, size_t n) {
  const char* c = p;
  SSL* ssl = g_ssl[fd];
  while (n > 0) {
    ssize_t k = ssl ? SSL_write(ssl, c, (int)(n > CHUNK ? CHUNK : n)) : send(fd, c, n, MSG_NOSIGNAL);
    if (k <= 0) die("send: %s", strerror(errno));
    c += k;
    n -= (size_t)k;
  }
}

static void send_payload(int fd, unsigned long long size) {
  while (size > 0) {
    size_t n = size < CHUNK ? (size_t)size : CHUNK;
    send_all(fd, g_payload, n);
    size -= n;
  }
}

/* Receives until the peer closes; returns the byte count. */
static unsigned long long drain(int fd, unsigned long long* lines) {
  static __thread char buf[CHUNK];
  unsigned long long total = 0;
  for (;;) {
    ssize_t k = io_recv(fd, buf, sizeof buf);
    if (k < 0) die("recv: %s", strerror(errno));
    if (k == 0) return total;
    if (lines)
      for (ssize_t i = 0; i < k; ++i) *lines += buf[i] == '\n';
    total += (unsigned long long)k;
  }
}

/* A control connection with its own line buffer. */
typedef struct {
  int fd;
  char buf[8192];
  size_t have;
  SSL_SESSION* session;  /* under TLS, what data connections resume */
} Ctrl;

static void read_line(Ctrl* c, char* line, size_t cap) {
  for (;;) {
    char* nl = memchr(c->buf, '\n', c->have);
    if (nl) {
      size_t n = (size_t)(nl - c->buf) + 1;
      size_t copy = n < cap ? n : cap - 1;
      memcpy(line, c->buf, copy);
      line[copy] = 0;
      memmove(c->buf, c->buf + n, c->have - n);
      c->have -= n;
      return;
    }
    if (c->have == sizeof c->buf) die("reply line too long");
    ssize_t k = io_recv(c->fd, c->buf + c->have, sizeof c->buf - c->have);
    if (k <= 0) die("control connection closed");
    c->have += (size_t)k;
  }
}

/* Reads one (possibly multi-line) reply; returns its code, the last line in `line`. */
static int read_reply(Ctrl* c, char* line, size_t cap) {
  read_line(c, line, cap);
  if (strlen(line) >= 4 && line[3] == '-') {
    char code[4];
    memcpy(code, line, 3);
    code[3] = 0;
    do read_line(c, line, cap);
    while (!(strncmp(line, code, 3) == 0 && line[3] == ' '));
  }
  return atoi(line);
}

static int command(Ctrl* c, char* line, size_t cap, const char* fmt, ...) {
  char out[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(out, sizeof out - 2, fmt, ap);
  va_end(ap);
  memcpy(out + n, "\r\n", 2);
  send_all(c->fd, out, (size_t)n + 2);
  return read_reply(c, line, cap);
}

static void expect(int got, int want, const char* what, const char* line) {
  if (got != want) die("%s: expected %d, got: %s", what, want, line);
}

static void ftp_open(Ctrl* c) {
  char line[1024];
  c->fd = connect_to(g_host, g_port);
  c->have = 0;
  c->session = NULL;
  expect(read_reply(c, line, sizeof line), 220, "greeting", line);
  if (g_tls) {
    expect(command(c, line, sizeof line, "AUTH TLS"), 234, "AUTH TLS", line);
    tls_start(c->fd, NULL);
  }
  int r = command(c, line, sizeof line, "USER %s", g_user);
  if (r == 331) r = command(c, line, sizeof line, "PASS %s", g_pass);
  expect(r, 230, "login", line);
  if (g_tls) {
    expect(command(c, line, sizeof line, "PBSZ 0"), 200, "PBSZ", line);
    expect(command(c, line, sizeof line, "PROT P"), 200, "PROT", line);
    /* Read after the login, so a TLS 1.3 ticket sent after the handshake is in it. */
    c->session = SSL_get1_session(g_ssl[c->fd]);
  }
}

static void ftp_quit(Ctrl* c) {
  char line[1024];
  command(c, line, sizeof line, "QUIT");
  io_close(c->fd);
  if (c->session) SSL_SESSION_free(c->session);
}

/* After the 150 reply: under PROT P the data connection's handshake. */
static void data_ready(Ctrl* c, int data) {
  if (g_tls) tls_start(data, c->session);
}

/* PASV and connect to the announced port; returns the data socket. */
static int pasv_connect(Ctrl* c) {
  char line[1024];
  expect(command(c, line, sizeof line, "PASV"), 227, "PASV", line);
  const char* p = strchr(line, '(');
  unsigned h1, h2, h3, h4, p1, p2;
  if (!p || sscanf(p + 1, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6) die("bad 227: %s", line);
  char host[32];
  snprintf(host, sizeof host, "%u.%u.%u.%u", h1, h2, h3, h4);
  return connect_to(host, (int)(p1 * 256 + p2));
}

static void ftp_stor(Ctrl* c, const char* name, unsigned long long size) {
  char line[1024];
  int data = pasv_connect(c);
  int r = command(c, line, sizeof line, "STOR %s", name);
  if (r != 150 && r != 125) die("STOR %s: %s", name, line);
  data_ready(c, data);
  send_payload(data, size);
  io_close(data);
  expect(read_reply(c, line, sizeof line), 226, "STOR end", line);
}

/* ---- modes --------------------------------------------------------------------- */

typedef struct {
  int id, files, each;
  unsigned long long size;
  const char* dir;
} Job;

static void* upload_worker(void* arg) {
  Job* j = arg;
  Ctrl c;
  char line[1024], name[512];
  ftp_open(&c);
  expect(command(&c, line, sizeof line, "TYPE I"), 200, "TYPE", line);
  for (int i = 0; i < j->files; ++i) {
    snprintf(name, sizeof name, "%s/c%02d_%05d.jpg", j->dir, j->id, i);
    ftp_stor(&c, name, j->size);
  }
  ftp_quit(&c);
  return NULL;
}

static void* login_worker(void* arg) {
  Job* j = arg;
  for (int i = 0; i < j->each; ++i) {
    Ctrl c;
    ftp_open(&c);
    ftp_quit(&c);
  }
  return NULL;
}

/* A camera's picture: the dated folder of this hour is tried, made level by level whether
 * it was there or not (the first camera makes it, the others are refused), entered, and
 * the picture stored; a whole connection per picture. DIR is absolute, so a CWD that
 * succeeds changes nothing for the rest (vsftpd run as the launching user does not chroot:
 * its DIR is the folder's path on the system). */
static char g_dated[4][64];

static void* camera_worker(void* arg) {
  Job* j = arg;
  char line[1024], path[512], name[64];
  for (int i = 0; i < j->each; ++i) {
    Ctrl c;
    ftp_open(&c);
    snprintf(path, sizeof path, "%s/%s/%s/%s/%s", j->dir, g_dated[0], g_dated[1], g_dated[2], g_dated[3]);
    int r = command(&c, line, sizeof line, "CWD %s", path);
    if (r != 250 && r != 550) die("CWD %s: %s", path, line);
    size_t len = strlen(j->dir);
    for (int level = 0; level < 4; ++level) {
      len += 1 + strlen(g_dated[level]);
      r = command(&c, line, sizeof line, "MKD %.*s", (int)len, path);
      if (r != 257 && r != 550) die("MKD %.*s: %s", (int)len, path, line);
    }
    expect(command(&c, line, sizeof line, "CWD %s", path), 250, "CWD", line);
    snprintf(name, sizeof name, "cam%02d_%05d.jpg", j->id, i);
    ftp_stor(&c, name, j->size);
    expect(command(&c, line, sizeof line, "QUIT"), 221, "QUIT", line);
    io_close(c.fd);
    if (c.session) SSL_SESSION_free(c.session);
  }
  return NULL;
}

/* probe_smallfiles: "F\n" asks for a listener, the probe answers "P port\n", the file's
 * bytes go over that connection, and "K\n" says the file is closed. */
static void* rawupload_worker(void* arg) {
  Job* j = arg;
  Ctrl c;
  char line[256];
  c.fd = connect_to(g_host, g_port);
  c.have = 0;
  c.session = NULL;
  if (g_tls) tls_start(c.fd, NULL);
  for (int i = 0; i < j->files; ++i) {
    send_all(c.fd, "F\n", 2);
    read_line(&c, line, sizeof line);
    int port = 0;
    if (sscanf(line, "P %d", &port) != 1) die("probe said: %s", line);
    int data = connect_to(g_host, port);
    /* After the first answer, so a TLS 1.3 ticket is in the session, as in ftp_open. */
    if (g_tls && !c.session) c.session = SSL_get1_session(g_ssl[c.fd]);
    data_ready(&c, data);
    send_payload(data, j->size);
    io_close(data);
    read_line(&c, line, sizeof line);
    if (line[0] != 'K') die("probe said: %s", line);
  }
  io_close(c.fd);
  if (c.session) SSL_SESSION_free(c.session);
  return NULL;
}

static int g_login_lines = 1;

/* A login's exchanges in the order a client makes them; the probe only counts lines. */
static void* rawlogin_worker(void* arg) {
  static const char* const kLines[] = {"USER bench\r\n", "PASS bench\r\n", "QUIT\r\n"};
  Job* j = arg;
  char line[256];
  for (int i = 0; i < j->each; ++i) {
    Ctrl c;
    c.fd = connect_to(g_host, g_port);
    c.have = 0;
    read_line(&c, line, sizeof line);
    for (int k = 0; k < g_login_lines; ++k) {
      const char* text = kLines[k % 3];
      send_all(c.fd, text, strlen(text));
      read_line(&c, line, sizeof line);
    }
    close(c.fd);
  }
  return NULL;
}

/* The handshake alone, COUNT times in turn; `ftp`: after the greeting and AUTH TLS, then QUIT. */
static double handshakes(int count, int ftp) {
  double total = 0;
  char line[1024];
  for (int i = 0; i < count; ++i) {
    Ctrl c = {0};
    c.fd = connect_to(g_host, g_port);
    if (ftp) {
      expect(read_reply(&c, line, sizeof line), 220, "greeting", line);
      expect(command(&c, line, sizeof line, "AUTH TLS"), 234, "AUTH TLS", line);
    }
    double t0 = now_s();
    tls_start(c.fd, NULL);
    total += now_s() - t0;
    if (ftp) expect(command(&c, line, sizeof line, "QUIT"), 221, "QUIT", line);
    io_close(c.fd);
  }
  return total;
}

/* The end of a sent stream: close_notify under TLS, then the write side shut; waits for the
 * peer's close (whatever it sends first). */
static void finish_send(int fd) {
  SSL* ssl = g_ssl[fd];
  if (ssl) {
    SSL_shutdown(ssl);
    g_ssl[fd] = NULL;
    SSL_free(ssl);
  }
  shutdown(fd, SHUT_WR);
  drain(fd, NULL);
  close(fd);
}

static double run_threads(void* (*fn)(void*), Job* jobs, int n) {
  pthread_t* t = calloc((size_t)n, sizeof *t);
  double t0 = now_s();
  for (int i = 0; i < n; ++i)
    if (pthread_create(&t[i], NULL, fn, &jobs[i])) die("pthread_create");
  for (int i = 0; i < n; ++i) pthread_join(t[i], NULL);
  double dt = now_s() - t0;
  free(t);
  return dt;
}

static Job* make_jobs(int n, int files, int each, unsigned long long size, const char* dir) {
  Job* jobs = calloc((size_t)n, sizeof *jobs);
  for (int i = 0; i < n; ++i) jobs[i] = (Job){i, files, each, size, dir};
  return jobs;
}

int main(int argc, char** argv) {
  if (argc > 1 && (!strcmp(argv[1], "tls") || !strcmp(argv[1], "tls12"))) {
    tls_setup(strcmp(argv[1], "tls12") ? TLS1_3_VERSION : TLS1_2_VERSION);
    ++argv;
    --argc;
  }
  if (argc < 4) die("usage: see the top of ftp_client.c");
  for (int i = 0; i < CHUNK; ++i) g_payload[i] = (char)(i * 2654435761u >> 13);
  const char* mode = argv[1];
  g_host = argv[2];
  g_port = atoi(argv[3]);
  int ftp = strncmp(mode, "raw", 3) != 0;
  if (ftp) {
    if (argc < 6) die("%s needs USER PASS", mode);
    g_user = argv[4];
    g_pass = argv[5];
  }
  char line[1024];

  if (!strcmp(mode, "upload") && argc == 10) {
    int clients = atoi(argv[7]), files = atoi(argv[8]);
    unsigned long long size = strtoull(argv[9], NULL, 10);
    double dt = run_threads(upload_worker, make_jobs(clients, files, 0, size, argv[6]), clients);
    printf("seconds=%.4f files=%d rate=%.2f", dt, clients * files, clients * files / dt);
  } else if (!strcmp(mode, "stor") && argc == 8) {
    Ctrl c;
    ftp_open(&c);
    expect(command(&c, line, sizeof line, "TYPE I"), 200, "TYPE", line);
    unsigned long long size = strtoull(argv[7], NULL, 10);
    double t0 = now_s();
    ftp_stor(&c, argv[6], size);
    double dt = now_s() - t0;
    ftp_quit(&c);
    printf("seconds=%.4f bytes=%llu mibps=%.1f", dt, size, size / 1048576.0 / dt);
  } else if (!strcmp(mode, "retr") && argc == 7) {
    Ctrl c;
    ftp_open(&c);
    expect(command(&c, line, sizeof line, "TYPE I"), 200, "TYPE", line);
    double t0 = now_s();
    int data = pasv_connect(&c);
    int r = command(&c, line, sizeof line, "RETR %s", argv[6]);
    if (r != 150 && r != 125) die("RETR: %s", line);
    data_ready(&c, data);
    unsigned long long got = drain(data, NULL);
    io_close(data);
    expect(read_reply(&c, line, sizeof line), 226, "RETR end", line);
    double dt = now_s() - t0;
    ftp_quit(&c);
    printf("seconds=%.4f bytes=%llu mibps=%.1f", dt, got, got / 1048576.0 / dt);
  } else if (!strcmp(mode, "list") && argc == 8) {
    Ctrl c;
    ftp_open(&c);
    double t0 = now_s();
    int data = pasv_connect(&c);
    int r = command(&c, line, sizeof line, "%s %s", argv[7], argv[6]);
    if (r != 150 && r != 125) die("%s: %s", argv[7], line);
    data_ready(&c, data);
    unsigned long long lines = 0, got = drain(data, &lines);
    io_close(data);
    expect(read_reply(&c, line, sizeof line), 226, "listing end", line);
    double dt = now_s() - t0;
    ftp_quit(&c);
    printf("seconds=%.4f bytes=%llu lines=%llu", dt, got, lines);
  } else if (!strcmp(mode, "login") && argc == 8) {
    int clients = atoi(argv[6]), each = atoi(argv[7]);
    double dt = run_threads(login_worker, make_jobs(clients, 0, each, 0, ""), clients);
    printf("seconds=%.4f logins=%d rate=%.2f", dt, clients * each, clients * each / dt);
  } else if (!strcmp(mode, "camera") && argc == 10) {
    int cameras = atoi(argv[7]), each = atoi(argv[8]);
    unsigned long long size = strtoull(argv[9], NULL, 10);
    time_t t = time(NULL);
    struct tm tm;
    localtime_r(&t, &tm);
    snprintf(g_dated[0], sizeof g_dated[0], "%04d", tm.tm_year + 1900);
    snprintf(g_dated[1], sizeof g_dated[1], "%02d", tm.tm_mon + 1);
    snprintf(g_dated[2], sizeof g_dated[2], "%02d", tm.tm_mday);
    snprintf(g_dated[3], sizeof g_dated[3], "%02d", tm.tm_hour);
    double dt = run_threads(camera_worker, make_jobs(cameras, 0, each, size, argv[6]), cameras);
    printf("seconds=%.4f pictures=%d rate=%.2f", dt, cameras * each, cameras * each / dt);
  } else if (!strcmp(mode, "idle") && argc == 7) {
    int clients = atoi(argv[6]);
    Ctrl* c = calloc((size_t)clients, sizeof *c);
    for (int i = 0; i < clients; ++i) ftp_open(&c[i]);
    printf("READY\n");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin)) {
    }
    for (int i = 0; i < clients; ++i) ftp_quit(&c[i]);
    printf("sessions=%d", clients);
  } else if (!strcmp(mode, "rawupload") && argc == 7) {
    int clients = atoi(argv[4]), files = atoi(argv[5]);
    unsigned long long size = strtoull(argv[6], NULL, 10);
    double dt = run_threads(rawupload_worker, make_jobs(clients, files, 0, size, ""), clients);
    printf("seconds=%.4f files=%d rate=%.2f", dt, clients * files, clients * files / dt);
  } else if (!strcmp(mode, "rawsend") && argc == 5) {
    unsigned long long size = strtoull(argv[4], NULL, 10);
    double t0 = now_s();
    int fd = connect_to(g_host, g_port);
    if (g_tls) tls_start(fd, NULL);
    send_payload(fd, size);
    finish_send(fd); /* the probe closes once the file is closed */
    double dt = now_s() - t0;
    printf("seconds=%.4f bytes=%llu mibps=%.1f", dt, size, size / 1048576.0 / dt);
  } else if (!strcmp(mode, "rawrecv") && argc == 4) {
    double t0 = now_s();
    int fd = connect_to(g_host, g_port);
    if (g_tls) tls_start(fd, NULL);
    unsigned long long lines = 0, got = drain(fd, &lines);
    double dt = now_s() - t0;
    io_close(fd);
    printf("seconds=%.4f bytes=%llu lines=%llu mibps=%.1f", dt, got, lines, got / 1048576.0 / dt);
  } else if (!strcmp(mode, "rawlogin") && (argc == 6 || argc == 7)) {
    int clients = atoi(argv[4]), each = atoi(argv[5]);
    if (argc == 7) g_login_lines = atoi(argv[6]);
    double dt = run_threads(rawlogin_worker, make_jobs(clients, 0, each, 0, ""), clients);
    printf("seconds=%.4f logins=%d rate=%.2f", dt, clients * each, clients * each / dt);
  } else if (g_tls && ((!strcmp(mode, "handshake") && argc == 7) || (!strcmp(mode, "rawhandshake") && argc == 5))) {
    int count = atoi(argv[argc - 1]);
    double dt = handshakes(count, ftp);
    printf("seconds=%.4f handshakes=%d ms=%.3f rate=%.2f", dt, count, dt / count * 1e3, count / dt);
  } else {
    die("bad mode or argument count: %s", mode);
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf(" cpu=%.3f\n", ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
  return 0;
}
