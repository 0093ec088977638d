/* The arithmetic floor of the speed benchmark: the difference run on the
 * benchmark's files written plainly in C, as a careful programmer would for
 * this one job, and compiled with -O3 -march=native. It knows only what the
 * workload holds ("GRID" fields of one size, density 0 or 4, the same
 * density in both files) and checks nothing else; its output is compared
 * byte for byte with xminy's before it is timed.
 *
 *   plain_difference FILE1 FILE2 OUT
 *
 * File 2 is read from its start again whenever it runs out. Density 0:
 * big-endian doubles subtracted. Density 4: 16-bit codes two to a 32-bit
 * big-endian word after the minimum and the maximum (big-endian doubles);
 * codes rebuilt as code * (range / 65535) + min (the maximum within half a
 * step), subtracted, then packed again over the difference's own range. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>

enum { label_bytes = 64, max_values = 1 << 17 };

static uint64_t be64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

static void put_be64(unsigned char* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

static double get_double(const unsigned char* p) {
  const uint64_t bits = be64(p);
  double x;
  memcpy(&x, &bits, 8);
  return x;
}

static void put_double(unsigned char* p, double x) {
  uint64_t bits;
  memcpy(&bits, &x, 8);
  if (bits == 0x8000000000000000ull) bits = 0;
  put_be64(p, bits);
}

/* One record's payload into buf; its length, or -1 at the end of the file. */
static long get_record(FILE* f, unsigned char* buf, size_t room) {
  unsigned char m[4];
  if (fread(m, 1, 4, f) != 4) return -1;
  const uint32_t n = (uint32_t)m[0] << 24 | (uint32_t)m[1] << 16 | (uint32_t)m[2] << 8 | m[3];
  if (n > room || fread(buf, 1, n, f) != n || fread(m, 1, 4, f) != 4) {
    fprintf(stderr, "plain_difference: a record does not fit\n");
    exit(2);
  }
  return (long)n;
}

static void put_record(FILE* f, const unsigned char* buf, uint32_t n) {
  const unsigned char m[4] = {(unsigned char)(n >> 24), (unsigned char)(n >> 16), (unsigned char)(n >> 8),
                              (unsigned char)n};
  if (fwrite(m, 1, 4, f) != 4 || fwrite(buf, 1, n, f) != n || fwrite(m, 1, 4, f) != 4) {
    perror("plain_difference: write");
    exit(2);
  }
}

static void unpack(const unsigned char* data, size_t n, double* x) {
  const double xmin = get_double(data), xmax = get_double(data + 8);
  const double range = xmax - xmin;
  const unsigned char* codes = data + 16;
  if (fabs(range) <= 1.0e-38) {
    /* A constant field: both extremes the one of smaller magnitude. */
    const double c = (xmax >= 0.0 && xmin >= 0.0) ? xmin
                     : (xmax <= 0.0 && xmin <= 0.0) ? xmax
                     : (fabs(xmax) >= fabs(xmin)) ? xmin
                                                  : xmax;
    for (size_t i = 0; i < n; ++i) x[i] = c;
    return;
  }
  const double scale = range / 65535.0, half = range / (65535.0 * 2.0);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* w = codes + 2 * i;
    const double v = (double)((int32_t)w[0] << 8 | w[1]) * scale + xmin;
    x[i] = fabs(v - xmax) < half ? xmax : v;
  }
}

static size_t pack(const double* x, size_t n, unsigned char* data) {
  double lo = 1.0e38, hi = -1.0e38;
  for (size_t i = 0; i < n; ++i) {
    lo = x[i] < lo ? x[i] : lo;
    hi = x[i] > hi ? x[i] : hi;
  }
  const double range = hi - lo;
  const size_t words = 2 * ((n + 3) / 4);
  unsigned char* codes = data + 16;
  memset(codes, 0, words * 4);
  if (fabs(range) <= 1.0e-38) {
    const double c = (hi >= 0.0 && lo >= 0.0) ? lo : (hi <= 0.0 && lo <= 0.0) ? hi : (fabs(hi) >= fabs(lo)) ? lo : hi;
    lo = hi = c;
  } else {
    const double scale = 65535.0 / range;
    for (size_t i = 0; i < n; ++i) {
      double t = (x[i] - lo) * scale + 0.5;
      t = t >= 0.0 ? t : 0.0;
      t = t < 65535.0 ? t : 65535.0;
      const int32_t c = (int32_t)t;
      codes[2 * i] = (unsigned char)(c >> 8);
      codes[2 * i + 1] = (unsigned char)c;
    }
  }
  put_double(data, lo);
  put_double(data + 8, hi);
  return 16 + words * 4;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: plain_difference FILE1 FILE2 OUT\n");
    return 2;
  }
  _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON);
  FILE* f1 = fopen(argv[1], "rb");
  FILE* f2 = fopen(argv[2], "rb");
  FILE* out = fopen(argv[3], "wb");
  if (!f1 || !f2 || !out) {
    perror("plain_difference: open");
    return 2;
  }
  static unsigned char label1[label_bytes], label2[label_bytes], data1[8 * max_values], data2[8 * max_values],
      packed[8 * max_values];
  static double a[max_values], b[max_values];
  for (;;) {
    if (get_record(f1, label1, sizeof label1) < 0) break;
    const long n1 = get_record(f1, data1, sizeof data1);
    if (get_record(f2, label2, sizeof label2) < 0) {
      rewind(f2);
      get_record(f2, label2, sizeof label2);
    }
    get_record(f2, data2, sizeof data2);
    const size_t n = (size_t)be64(label1 + 32) * (size_t)be64(label1 + 40);
    put_record(out, label1, label_bytes);
    if (be64(label1 + 56) == 0) {
      for (size_t i = 0; i < n; ++i) {
        const double d = get_double(data1 + 8 * i) - get_double(data2 + 8 * i);
        uint64_t bits;
        memcpy(&bits, &d, 8);
        put_be64(data1 + 8 * i, bits);
      }
      put_record(out, data1, (uint32_t)n1);
    } else {
      unpack(data1, n, a);
      unpack(data2, n, b);
      for (size_t i = 0; i < n; ++i) a[i] = a[i] - b[i];
      put_record(out, packed, (uint32_t)pack(a, n, packed));
    }
  }
  if (fclose(out) != 0) {
    perror("plain_difference: close");
    return 2;
  }
  return 0;
}
