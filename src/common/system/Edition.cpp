/*
 * Tells whether a bundle's contents folder holds an Info.json whose CFBundleIdentifier is a string
 * equal to AcceptanceBundleIdentifier; a file that cannot be opened or parsed counts as no.
 */
#include "Edition.h"

#include "Json.h"
#include "common/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::system {

bool isAcceptanceBundle(const std::string &contentsFolder)
{
    const std::string path = contentsFolder + "/Info.json";
    struct stat status {};
    // A failed stat does not decide; the open below does.
    if (::stat(path.c_str(), &status) == 0 && size_t(status.st_size) > MaximumInfoSize)
        return false;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // Appended bytes are clamped so the text never exceeds MaximumInfoSize, even if the file
        // grew after the stat, and reading stops once that size is reached.
        text.append(buffer, std::min(size_t(count), MaximumInfoSize - text.size()));
        if (text.size() == MaximumInfoSize)
            break;
    }
    const auto info = parseJson(text);
    const JsonValue *identifier = info ? info->member("CFBundleIdentifier") : nullptr;
    return identifier && identifier->type == JsonValue::Type::String
        && identifier->string == AcceptanceBundleIdentifier;
}

} // namespace pylora::system
