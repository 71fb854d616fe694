/* SPDX-License-Identifier: MIT */
/* A host built against the installed package: decodes argv[1] to argv[2]. */
#include <fcntl.h>
#include <stdio.h>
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
    if (argc != 3) {
        fprintf(stderr, "usage: consumer FILE.gz OUTPUT\n");
        return 64;
    }
    FileHost host = {0};
    host.source.begin = hostBegin;
    host.source.read = hostRead;
    host.fd = open(argv[1], O_RDONLY);
    const int32_t result = qxUnGz(&host.source, argv[2], 0, 0);
    if (host.fd >= 0) {
        close(host.fd);
    }
    return result;
}
