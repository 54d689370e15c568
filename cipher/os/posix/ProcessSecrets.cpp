#include "tresolin/os/ProcessSecrets.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tresolin::os {

void KeepSecretsOutOfDumps() {
#ifdef __linux__
    // The only setting that also stops a core_pattern pipe (systemd-coredump, apport), which
    // the size limit does not.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    // Hard limit too: nothing in the process should ever raise it again.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace tresolin::os
