/* Preloaded into Debian 12's umtp-responder (1.3.10) by the lab's MTP scenario. That version leaves
 * its file-system lock taken when a client asks for the objects of storage 0xFFFFFFFF ("all
 * storages"), which libgphoto2 does while it opens every PTP device; each later request then waits
 * for the lock forever and the device stops answering. Later versions give the lock back. Here a
 * thread asking again for a lock it already holds gets it at once, which is what the lock's owner
 * meant. Built on the host (scripts/lab.d/scenarios/mtp.host.sh); nothing of Tarsel uses it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

static int (*real_lock)(pthread_mutex_t *);

int pthread_mutex_lock(pthread_mutex_t *m) {
  if (!real_lock) real_lock = (int (*)(pthread_mutex_t *))dlsym(RTLD_NEXT, "pthread_mutex_lock");
  /* glibc records the owning thread of a locked mutex, of the normal kind too. */
  if (m->__data.__owner == (int)syscall(SYS_gettid)) return 0;
  return real_lock(m);
}
