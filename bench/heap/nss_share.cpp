// Reads every user and group through NSS and keeps nothing: under nss_wrapper and the
// heap counter, its heap peak is what nss_wrapper holds for the same files.

#include <grp.h>
#include <pwd.h>

int main() {
    // Bounded by the files nss_wrapper serves; the counts stop a runaway all the same.
    setpwent();
    for (long i = 0; i < 100'000'000 && getpwent(); ++i) {
    }
    endpwent();
    setgrent();
    for (long i = 0; i < 100'000'000 && getgrent(); ++i) {
    }
    endgrent();
    return 0;
}
