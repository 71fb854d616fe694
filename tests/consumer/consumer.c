/* SPDX-License-Identifier: MIT */
/* A host built against the library as a consumer sees it: decodes argv[1] to argv[2]. Plain C89,
   and valid C++98 too, so that the same host checks the header in both languages. */
#define _POSIX_C_SOURCE 200112L /* open, read and close under strict C89 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <qxungz.h>

typedef struct {
    InputSource source; /* first, so the library's record address is the host's */
    int fd;
} FileHost;

static int32_t QXUNGZ_CALL hostBegin(InputSource *source) { return ((FileHost *)source)->fd >= 0; }

static int32_t QXUNGZ_CALL hostRead(InputSource *source, uint8_t *buffer, uint32_t size) {
    return (int32_t)read(((FileHost *)source)->fd, buffer, size);
}

int main(int argc, char **argv) {
    FileHost host;
    int32_t result;
    if (argc != 3) {
        fprintf(stderr, "usage: consumer FILE.gz OUTPUT\n");
        return 64;
    }
    memset(&host, 0, sizeof host);
    host.source.begin = hostBegin;
    host.source.read = hostRead;
    host.source.finish = NULL;
    host.fd = open(argv[1], O_RDONLY);
    result = qxUnGz(&host.source, argv[2], 0, 0);
    if (host.fd >= 0) {
        close(host.fd);
    }
    printf("qxungz %d.%d.%d: result %d\n", QXUNGZ_VERSION_MAJOR, QXUNGZ_VERSION_MINOR, QXUNGZ_VERSION_PATCH,
           (int)result);
    return result;
}
