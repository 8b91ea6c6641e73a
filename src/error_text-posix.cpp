/*
 * Words a failure code, catching the tool's own negative one before strerror.
 */
#include "error_text.h"

#include "messages.h"

#include <cstring>

const char *describe_error(int code) {
    if (code == in_use_by_another_program)
        return _("in use by another program");
    return std::strerror(code);
}
