/*
 * Passes the code straight to strerror, whose text a later call may overwrite.
 */
#include "error_text.h"

#include <cstring>

const char *describe_error(int code) {
    return std::strerror(code);
}
