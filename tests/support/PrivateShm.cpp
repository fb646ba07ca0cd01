// SPDX-License-Identifier: GPL-3.0-or-later
// Gives each test process a /dev/shm of its own, before main and so before
// any thread, server or client exists; the servers and programs the test
// starts inherit it.
//
// JACK keeps per-user state there: its server registry and a metadata
// database that each server deletes as it exits. With tests running side by
// side, one test's server going away would tear that database from under
// another test's clients while they create or map it, and every JACK client
// of the user dies of SIGBUS from then on.
//
// Needs the right to make a mount namespace (root, as the test command
// runs). Without it the tests share /dev/shm, and the JACK test server
// repairs a broken database it finds before it starts.

#include <sched.h>
#include <sys/mount.h>

namespace {

bool MakePrivateShm() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Mounts made here must not reach the namespace the test came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("kvtest-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

const bool g_privateShm = MakePrivateShm();

}  // namespace
