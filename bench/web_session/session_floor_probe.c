/* The floor of a session check, written by hand in plain C without the
 * library: only the calls no correct check can do without, in the order a
 * check makes them. Attach the configuration segment (look it up, check
 * its owner and size, map it read-only), seed from the kernel, test the
 * client's lock-out mark (one stat), test that the user exists (one stat of
 * the password record), open the session file, make sure it is a regular
 * file, lock it, check that the path still names the locked file, read it
 * whole, find the key, write the refreshed record back, unlock and exit.
 * The paths are handed over by the benchmark (TW_FLOOR_*), so the floor
 * does not pay for building them; the key is TW_BENCH_KEY. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kHeader = 2, kRecord = 348, kHead = 10, kLastAccess = 340, kMax = 1 << 20 };

static unsigned char file[kMax];

static int Lock(int fd, short type) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &fl);
}

int main(void) {
    const char *key_text = getenv("TARNWICK_SHM_KEY");
    const char *sessions = getenv("TW_FLOOR_SESSIONS");
    const char *passwd = getenv("TW_FLOOR_PASSWD");
    const char *mark = getenv("TW_FLOOR_LOCKMARK");
    const char *key = getenv("TW_BENCH_KEY");
    if (!key_text || !sessions || !passwd || !mark || !key || strlen(key) < kHead) return 2;

    int shmid = shmget((key_t)atoi(key_text), 0, 0);
    struct shmid_ds ds;
    if (shmid < 0 || shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz < 1712) return 3;
    const volatile int32_t *ini = shmat(shmid, NULL, SHM_RDONLY);
    if (ini == (void *)-1 || ini[0] != 1) return 3;

    unsigned seed;
    if (getrandom(&seed, sizeof seed, 0) != sizeof seed) return 4;
    srandom(seed);

    struct stat st;
    if (stat(mark, &st) == 0) return 5;
    if (stat(passwd, &st) != 0) return 6;

    int fd = open(sessions, O_RDWR | O_CLOEXEC);
    struct stat held;
    if (fd < 0 || fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return 7;
    if (Lock(fd, F_WRLCK) != 0) return 7;
    if (stat(sessions, &st) != 0 || st.st_ino != held.st_ino || st.st_dev != held.st_dev) return 7;
    if (fstat(fd, &held) != 0 || held.st_size > kMax) return 7;
    ssize_t n = read(fd, file, (size_t)held.st_size);
    if (n < kHeader || file[0] != 'V' || file[1] != '2') return 8;

    for (ssize_t at = kHeader; at + kRecord <= n; at += kRecord) {
        unsigned char *rec = file + at;
        if (memcmp(rec, key, kHead) != 0) continue;
        uint32_t now = (uint32_t)time(NULL);
        for (int i = 0; i < 4; ++i) rec[kLastAccess + i] = (unsigned char)(now >> (8 * i));
        if (pwrite(fd, rec, kRecord, at) != kRecord) return 9;
        Lock(fd, F_UNLCK);
        close(fd);
        return 0;
    }
    return 10;
}
