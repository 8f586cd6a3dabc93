/* quorvel_floor PATH
 *
 * The floor of a holder scan on this machine: the least work that can find
 * which processes have PATH open. Lists /proc once; for each pid opens
 * /proc/PID/fd, reads it with getdents64 over a large buffer and calls
 * readlinkat once per descriptor, comparing each name with PATH. The pids
 * are split over two threads by parity. Nothing else: no identity, no
 * mappings, no threads of the processes, no verdict. Prints the pids found,
 * one a line. A yardstick for the benchmark, never an answer. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kBuffer = 1 << 16 };

static const char* target;
static size_t target_length;
static long* pids;
static size_t pid_count;

static void* scan(void* parity) {
    char* buffer = malloc(kBuffer);
    char link[4096], path[64];
    if (buffer == NULL) return NULL;
    for (size_t i = (size_t)(parity != NULL); i < pid_count; i += 2) {
        snprintf(path, sizeof path, "/proc/%ld/fd", pids[i]);
        const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        int found = 0;
        long n;
        while (!found && (n = syscall(SYS_getdents64, dir, buffer, kBuffer)) > 0) {
            for (long at = 0; at < n;) {
                const struct dirent64* e = (const struct dirent64*)(buffer + at);
                at += e->d_reclen;
                if (e->d_name[0] == '.') continue;
                const ssize_t length = readlinkat(dir, e->d_name, link, sizeof link);
                if (length == (ssize_t)target_length && memcmp(link, target, target_length) == 0) found = 1;
            }
        }
        if (found) printf("%ld\n", pids[i]);
        close(dir);
    }
    free(buffer);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    target = argv[1];
    target_length = strlen(target);
    DIR* proc = opendir("/proc");
    if (proc == NULL) return 1;
    size_t capacity = 1024;
    pids = malloc(capacity * sizeof *pids);
    for (const struct dirent* e; pids != NULL && (e = readdir(proc)) != NULL;) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        if (pid_count == capacity) pids = realloc(pids, (capacity *= 2) * sizeof *pids);
        if (pids != NULL) pids[pid_count++] = atol(e->d_name);
    }
    closedir(proc);
    if (pids == NULL) return 1;
    pthread_t other;
    const int started = pthread_create(&other, NULL, scan, (void*)1) == 0;
    scan(NULL);
    if (started) pthread_join(other, NULL);
    else scan((void*)1);
    free(pids);
    return 0;
}
