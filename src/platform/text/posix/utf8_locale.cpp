/*
 * Gives the calling thread a C.UTF-8 character locale for the lifetime of an object. uselocale
 * acts on the calling thread alone, so the object must be destroyed on the thread that made it.
 */
#include "platform/text/utf8_locale.hpp"

#include <locale.h>

#include <stdexcept>

namespace platform::text {

ThreadUtf8Locale::ThreadUtf8Locale() {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (locale == nullptr) throw std::runtime_error("The C.UTF-8 locale is not available");
    locale_ = locale;
    previous_ = uselocale(locale);
}

ThreadUtf8Locale::~ThreadUtf8Locale() {
    // The earlier locale goes back first, since a locale still in use must not be freed.
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(locale_));
}

}  // namespace platform::text
