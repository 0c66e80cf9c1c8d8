/* A host linked against the filter: calls its entry points directly, as declared by the
 * installed header, and reports what a host checks first. Exit status 0 when the answers are
 * those of this package's filter. */
#include <kelpa/host_abi.h>

#include <stdio.h>
#include <string.h>

enum { kStateSizeQuery = 2, kBuildDateQuery = 8, kExpectedStateSize = 960 };

int main(void) {
    uint16_t stateSize = 0;
    char buildDate[12];
    void* proc = NULL;

    memset(buildDate, 0, sizeof buildDate);
    if (VwGetInfo(&stateSize, kStateSizeQuery) != 1 || VwGetInfo(buildDate, kBuildDateQuery) != 1) {
        fprintf(stderr, "VwGetInfo gave no answer\n");
        return 1;
    }
    proc = VwAllocProc();
    if (proc == NULL) {
        fprintf(stderr, "VwAllocProc failed\n");
        return 1;
    }
    VwFreeProc(proc);
    printf("kelpa %s: state size %u, filter built %s\n", KELPA_PACKAGE_VERSION, (unsigned)stateSize,
           buildDate);
    return stateSize == kExpectedStateSize ? 0 : 1;
}
