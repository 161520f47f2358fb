/*
 * Combines path handling done purely on text (cleanPath, parentPath) with file-system lookups
 * (stat, realpath, getcwd) to build absolute, cleaned paths and the edition's support folder.
 * resolved walks up from a cleaned path to its nearest existing ancestor, resolves links there,
 * then appends the missing names back as written. supportFolder picks the data home from the
 * environment and passes it through resolved.
 */
#include "Paths.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pylora::system {

namespace {

bool exists(const std::string &path)
{
    // stat follows links, so a dangling link counts as missing.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string fileName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with links resolved in the part that exists; the missing rest kept as written.
std::string resolved(const std::string &path)
{
    // For /a/b/c where only /a exists: missing becomes [b, c], and the result is realpath(/a)/b/c.
    // If realpath fails, the existing part is kept as written.
    std::string existing = cleanPath(path);
    std::vector<std::string> missing;
    while (!existing.empty() && existing != "/" && !exists(existing)) {
        missing.insert(missing.begin(), fileName(existing));
        existing = parentPath(existing);
    }
    std::string base = canonicalPath(existing).value_or(existing);
    for (const std::string &part : missing)
        base = cleanPath(base + '/' + part);
    return base;
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string cleanPath(const std::string &path)
{
    if (path.empty())
        return path;
    const bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    // `<=` makes the text after the last slash a part too; a trailing slash yields an empty part,
    // which is skipped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        // For example, "/a/./b/../c//" becomes "/a/c", and "../x/.." becomes "..".
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // Above the top, ".." stays, as the app's path cleaning keeps it.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    // A relative path that cancels out, such as "a/..", becomes ".", while an absolute one becomes
    // "/".
    return out.empty() ? "." : out;
}

std::string parentPath(const std::string &path)
{
    // Works on the text alone: "a/b/" gives "a/b", and it does not clean the path.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> canonicalPath(const std::string &path)
{
    // With a null buffer, realpath allocates the result, which is freed after copying.
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string result = real;
    std::free(real);
    return result;
}

std::string absoluteClean(const std::string &path)
{
    if (!path.empty() && path.front() == '/')
        return cleanPath(path);
    // getcwd with a null buffer and size 0 allocates; if it fails, the path is resolved against
    // "/".
    char *here = ::getcwd(nullptr, 0);
    const std::string base = here ? here : "/";
    std::free(here);
    return cleanPath(base + '/' + path);
}

std::string editionName(bool acceptance) { return acceptance ? "Pylora Acceptance" : "Pylora"; }

std::string supportFolder(bool acceptance)
{
    const std::string configured = environment("XDG_DATA_HOME");
    std::string dataHome;
    // The XDG rules ignore a relative value.
    if (!configured.empty() && configured.front() == '/') {
        dataHome = resolved(configured);
    } else {
        const std::string home = environment("HOME");
        // An empty HOME gives "//.local/share", which resolved cleans to "/.local/share".
        dataHome = resolved((home.empty() ? std::string("/") : cleanPath(home)) + "/.local/share");
    }
    return dataHome + '/' + editionName(acceptance);
}

} // namespace pylora::system
