/*
 * Compiles the locales the tests need with localedef into one shared folder, under a file lock, so
 * that test processes running at once do not build the same locale together.
 */
#include "test_locales.h"

#include "oracle.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string test_locales_folder() {
    return RENUMBER_TEST_LOCALES_DIR;
}

namespace {

const char *const needed_locales[][2] = {
    {"pl_PL", "UTF-8"}, {"pl_PL", "ISO-8859-2"}, {"de_DE", "UTF-8"}, {"tr_TR", "ISO-8859-9"}};

} // namespace

bool make_test_locales(std::string *why) {
    const std::string folder = test_locales_folder();
    // An existing folder is fine; if it could not be made, opening the lock file below fails
    // instead.
    mkdir(folder.c_str(), 0755);
    const int lock = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *why = "cannot lock " + folder;
        return false;
    }
    bool made = true;
    for (const auto &locale : needed_locales) {
        const std::string name = std::string(locale[0]) + "." + locale[1];
        struct stat there;
        // Existence is enough to skip a locale, since this code gives it its final name only by
        // the rename below.
        if (stat((folder + "/" + name).c_str(), &there) == 0)
            continue;
        // Made beside its place and moved there whole.
        const std::string command = "localedef -c -i " + std::string(locale[0]) + " -f " +
                                    locale[1] + " '" + folder + "/" + name +
                                    ".new' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // The written LC_CTYPE decides, not the exit status: localedef -c can exit nonzero after
        // mere warnings.
        if (stat((folder + "/" + name + ".new/LC_CTYPE").c_str(), &there) != 0 ||
            rename((folder + "/" + name + ".new").c_str(), (folder + "/" + name).c_str()) != 0) {
            *why = "localedef could not make " + name + " (exit status " +
                   std::to_string(exited_with(status)) +
                   "; it needs the locale sources of Debian's package locales)";
            made = false;
            break;
        }
    }
    // Closing the descriptor releases the lock to the next waiting process.
    close(lock);
    return made;
}
